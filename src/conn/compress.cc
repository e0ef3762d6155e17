#include "conn/compress.h"

#include <cstring>
#include <new>

#include "conn/blocksort.h"
#include "conn/huffgen.h"
#include "conn/runprecode.h"
#include "conn/xstream.h"
#include "misc/assertion.h"

namespace {

constexpr int32_t symbolCount = 259;  // 0, 1 zero-run digits; 2..257 ranks 1..256
constexpr int32_t endOfBlock = 258;
constexpr int32_t endOfText = 256;    // the last value of the move-to-front list
constexpr int32_t listSize = 257;
// Blocks stay below 2^23 entries: the decoder packs an occurrence number of
// 23 bits beside each value, and the frequencies stay below the tree's
// absent-node weight. A multiple of 1000 below 8388608.
constexpr int32_t maxCapacity = 8388000;
// Internal result: the output buffer could not grow (reported as -1 with the
// caller's buffer left alone).
constexpr int32_t outOfMemory = -100;

const char *const errtab[] = {
    "No error",
    "End of file too early ",
    "False decode tables",
    "Blocksize too small",
    "Not exactly one end of text in block",
    "Data wrong, too long",
    "Too many repeats, faulty data else increase option r",
    "Unknown error",
    "Decoded data longer than the limit",
};
constexpr int32_t unknownError = 7;

// len x (mode + 1) / divisor, raised to the next multiple of 1000 above it,
// and kept within maxCapacity.
int32_t blockCapacity(int32_t len, unsigned char mode, int32_t divisor) {
  int64_t raw = int64_t(len) * (mode + 1) / divisor;
  int64_t capacity = (raw / 1000 + 1) * 1000;
  return capacity < maxCapacity ? int32_t(capacity) : maxCapacity;
}

// Moves list[rank] to the front and returns it.
int32_t moveToFront(uint16_t *list, int32_t rank) {
  uint16_t value = list[rank];
  std::memmove(list + 1, list, size_t(rank) * sizeof *list);
  list[0] = value;
  return value;
}

void resetList(uint16_t *list) {
  for (int32_t v = 0; v < listSize; ++v) list[v] = uint16_t(v);
}

// ---- Encoder ----

// Writes bits most significant first; a byte goes out as soon as 8 are pending.
class BitWriter {
 public:
  explicit BitWriter(X_Stream &out) : out_(out) {}
  void put(uint32_t value, int32_t bits) {
    acc_ = (acc_ << bits) | value;
    pending_ += bits;
    while (pending_ >= 8) {
      pending_ -= 8;
      if (out_.putc(int(acc_ >> pending_) & 0xFF) < 0) failed_ = true;
    }
    acc_ &= (uint64_t(1) << pending_) - 1;
  }
  // The pending bits and zeros up to 16 bits: exactly two more bytes.
  void pad() { put(0, 16 - pending_); }
  bool failed() const { return failed_; }

 private:
  X_Stream &out_;
  uint64_t acc_ = 0;
  int32_t pending_ = 0;
  bool failed_ = false;
};

// Appends the bijective base-2 digits of a run of k zero ranks.
int32_t putZeroRun(uint16_t *symbols, int32_t count, int32_t k) {
  for (; k > 0; k = (k - 1) / 2) symbols[count++] = uint16_t((k - 1) % 2);
  return count;
}

// Bijective base-4 digits of a run of n table entries, as nibbles base + d - 1.
void putTableRun(BitWriter &bits, int32_t n, uint32_t base) {
  for (; n > 0; n = (n - 1) / 4) bits.put(base + uint32_t((n - 1) % 4), 4);
}

// The code-length table, symbol 0 to 258, relative to the previous length.
void putLengthTable(BitWriter &bits, const int32_t *lengths) {
  int32_t previous = 1, sameRun = 0, zeroRun = 0;
  for (int32_t sym = 0; sym < symbolCount; ++sym) {
    int32_t len = lengths[sym];
    if (len == 0 || len != previous) {
      putTableRun(bits, sameRun, 8);
      sameRun = 0;
    }
    if (len == 0) {
      ++zeroRun;
      continue;
    }
    putTableRun(bits, zeroRun, 12);
    zeroRun = 0;
    if (len == previous) {
      ++sameRun;
      continue;
    }
    int32_t d = ((len - previous + 3) % maxCodeLength + maxCodeLength) % maxCodeLength;
    if (d <= 6)
      bits.put(uint32_t(d + 1), 4);
    else
      bits.put(0x40 + uint32_t(d - 7), 8);
    previous = len;
  }
  putTableRun(bits, sameRun, 8);
}

// Scratch layout of the encoder, in 32-bit words, for one capacity.
struct EncoderArea {
  int32_t *order;      // capacity words: the positions in context order
  int32_t *scratch;    // sort scratch, then the coded symbol list
  uint8_t *symbols;    // capacity bytes: s[0..N]
  static int64_t words(int32_t capacity) {
    return capacity + blockSortScratchWords(capacity) + capacity / 4 + 1;
  }
  EncoderArea(uint32_t *work, int32_t capacity)
      : order(reinterpret_cast<int32_t *>(work)),
        scratch(order + capacity),
        symbols(reinterpret_cast<uint8_t *>(scratch + blockSortScratchWords(capacity))) {}
};

// Codes one block; returns false when the output cannot grow.
bool reduceBlock(const uint8_t *s, int32_t n, const EncoderArea &area, BitWriter &bits) {
  blockSort(s, n, area.order, area.scratch);

  // Output column, move-to-front ranks and zero runs, straight into the
  // symbol list (the sort scratch is free now and holds n + 1 symbols).
  uint16_t *symbols = reinterpret_cast<uint16_t *>(area.scratch);
  uint16_t list[listSize];
  resetList(list);
  int32_t count = 0, zeros = 0;
  for (int32_t row = 0; row <= n; ++row) {
    int32_t p = area.order[row];
    int32_t value = p == n ? endOfText : s[p + 1];
    int32_t rank = 0;
    while (list[rank] != value) ++rank;
    moveToFront(list, rank);
    if (rank == 0) {
      ++zeros;
      continue;
    }
    count = putZeroRun(symbols, count, zeros);
    zeros = 0;
    symbols[count++] = uint16_t(rank + 1);
  }
  count = putZeroRun(symbols, count, zeros);

  int32_t code[symbolCount] = {};
  int32_t lengths[symbolCount];
  for (int32_t i = 0; i < count; ++i) ++code[symbols[i]];
  code[endOfBlock] = 1;
  huffgen(code, lengths, symbolCount);

  putLengthTable(bits, lengths);
  for (int32_t i = 0; i < count; ++i) bits.put(uint32_t(code[symbols[i]]), lengths[symbols[i]]);
  bits.put(uint32_t(code[endOfBlock]), lengths[endOfBlock]);
  bits.pad();
  return !bits.failed();
}

// Codes the whole input block by block; returns the bytes written, or -1
// when the output cannot grow.
int32_t _reduce(X_Stream &in, X_Stream &out, uint32_t *work, int32_t capacity) {
  EncoderArea area(work, capacity);
  BitWriter bits(out);
  bool ended = false;
  while (!ended) {
    int32_t n = precodeBlock(in, area.symbols, capacity, ended);
    if (!reduceBlock(area.symbols, n, area, bits)) return -1;
  }
  return out.length();
}

// ---- Decoder ----

class BitReader {
 public:
  explicit BitReader(X_Stream &in) : in_(in) {}
  // Makes at least n bits available; false when the input ends first.
  bool fill(int32_t n) {
    while (pending_ < n) {
      int c = in_.getc();
      if (c < 0) return false;
      acc_ = (acc_ << 8) | uint32_t(c);
      pending_ += 8;
    }
    return true;
  }
  uint32_t peek(int32_t n) const { return uint32_t(acc_ >> (pending_ - n)) & ((1u << n) - 1); }
  void skip(int32_t n) {
    pending_ -= n;
    acc_ &= (uint64_t(1) << pending_) - 1;
  }
  uint32_t take(int32_t n) {
    uint32_t v = peek(n);
    skip(n);
    return v;
  }
  // After a block: drops the rest of the current byte and the zero bytes that
  // follow. Returns false at the end of the input, true when another block
  // begins (its first byte is then buffered).
  bool nextBlock() {
    skip(pending_ % 8);
    for (;;) {
      if (pending_ >= 8) {
        if (peek(8) != 0) return true;
        skip(8);
        continue;
      }
      int c = in_.getc();
      if (c < 0) return false;
      if (c == 0) continue;
      acc_ = uint32_t(c);
      pending_ = 8;
      return true;
    }
  }

 private:
  X_Stream &in_;
  uint64_t acc_ = 0;
  int32_t pending_ = 0;
};

// Reads the code-length table. Runs must not describe more than 259 symbols.
int32_t readLengthTable(BitReader &bits, int32_t *lengths) {
  enum { none, zeroRun, sameRun } runKind = none;
  int32_t previous = 1, digit = 0, sym = 0;
  while (sym < symbolCount) {
    if (!bits.fill(8)) return expandTruncated;
    int32_t nibble = int32_t(bits.take(4));
    if (nibble >= 8) {
      bool zero = nibble >= 12;
      int32_t kind = zero ? zeroRun : sameRun;
      if (runKind != kind) digit = 0;
      runKind = decltype(runKind)(kind);
      // Digit k weighs 4^k; a fifth digit already describes 256 symbols or more.
      if (digit > 4) return expandBadTables;
      int32_t n = (zero ? nibble - 11 : nibble - 7) << (2 * digit++);
      if (n > symbolCount - sym) return expandBadTables;
      for (int32_t i = 0; i < n; ++i) lengths[sym++] = zero ? 0 : previous;
      continue;
    }
    runKind = none;
    int32_t len = nibble == 4 ? previous + int32_t(bits.take(4)) + 4 : previous + nibble - 4;
    if (len > maxCodeLength) len -= maxCodeLength;
    if (len < 1) len += maxCodeLength;
    lengths[sym++] = previous = len;
  }
  return expandOk;
}

// Decoding tables of one block's canonical code. Symbols of length L are
// sorted[base[L]] onwards, in descending symbol order, with the codes
// start[L], start[L] + 1, ...; first[] resolves every code of up to 8 bits
// from the next 8 bits ((symbol << 5) | length, length 0 for a longer code).
struct Decoder {
  int32_t maxLen = 0;
  int32_t start[lengthSlots] = {};
  int32_t base[lengthSlots] = {};
  uint16_t sorted[symbolCount] = {};
  uint16_t first[256] = {};

  // Symbol 258 must have a code and none may be longer; the lengths must
  // form a complete prefix code.
  int32_t build(const int32_t *lengths) {
    maxLen = lengths[endOfBlock];
    if (maxLen == 0) return expandBadTables;
    int32_t count[lengthSlots] = {};
    for (int32_t sym = 0; sym < symbolCount; ++sym) {
      if (lengths[sym] > maxLen) return expandBadTables;
      ++count[lengths[sym]];
    }
    if (!canonicalStarts(count, maxLen, start)) return expandBadTables;
    int32_t next = 0;
    for (int32_t len = 1; len <= maxLen; ++len) {
      base[len] = next;
      for (int32_t sym = symbolCount - 1; sym >= 0; --sym)
        if (lengths[sym] == len) sorted[next++] = uint16_t(sym);
    }
    std::memset(first, 0, sizeof first);
    for (int32_t len = 1; len <= maxLen && len <= 8; ++len) {
      for (int32_t i = 0; i < count[len]; ++i) {
        uint32_t code = uint32_t(start[len] + i);
        uint16_t entry = uint16_t(sorted[base[len] + i] << 5 | len);
        for (uint32_t y = code << (8 - len); y < (code + 1) << (8 - len); ++y) first[y] = entry;
      }
    }
    return expandOk;
  }

  // Decodes one symbol, or -1 when the input ends before max(8, maxLen) bits.
  int32_t decode(BitReader &bits) const {
    if (!bits.fill(maxLen > 8 ? maxLen : 8)) return -1;
    uint16_t entry = first[bits.peek(8)];
    if (entry & 31) {
      bits.skip(entry & 31);
      return entry >> 5;
    }
    // Longer codes: the left-aligned start of each length, from 9 upward;
    // completeness of the code makes the first match in range.
    uint32_t window = bits.peek(maxLen);
    for (int32_t len = 9;; ++len) {
      int32_t prefix = int32_t(window >> (maxLen - len));
      if (prefix >= start[len]) {
        bits.skip(len);
        return sorted[base[len] + prefix - start[len]];
      }
    }
  }
};

// Entries pack a value (0 to 256) above its occurrence number in the block.
constexpr int32_t occurrenceBits = 23;
constexpr uint32_t occurrenceMask = (uint32_t(1) << occurrenceBits) - 1;

// Reads the symbols of a block into entries; sets count[v] to the number of
// writes of each value. Returns the number of entries or a negative result.
int32_t readEntries(BitReader &bits, const Decoder &code, uint32_t *entries, int32_t capacity,
                    int32_t *count) {
  uint16_t list[listSize];
  resetList(list);
  std::memset(count, 0, listSize * sizeof *count);
  int32_t used = 0;
  // Pending zero run; saturates above the capacity, which it then cannot fit.
  int64_t run = 0, weight = 1;
  auto write = [&](int32_t value) {
    entries[used++] = uint32_t(value) << occurrenceBits | uint32_t(count[value]++);
  };
  for (;;) {
    int32_t sym = code.decode(bits);
    if (sym < 0) return expandTruncated;
    if (sym <= 1) {
      run += (sym + 1) * weight;
      if (run > capacity) run = int64_t(capacity) + 1;
      if (weight <= capacity) weight *= 2;
      continue;
    }
    if (run > 0) {
      if (run > capacity - used) return expandBlockTooSmall;
      for (int64_t i = 0; i < run; ++i) write(list[0]);
      run = 0;
      weight = 1;
    }
    if (sym == endOfBlock) return used;
    int32_t value = moveToFront(list, sym - 1);
    if (used >= capacity) return expandBlockTooSmall;
    write(value);
  }
}

// Output of the inverse sort, bounded by the caller's limit.
struct Output {
  X_Stream &out;
  int32_t limit;
  int32_t put(int32_t value, int64_t times) {
    if (times > int64_t(limit) - out.length()) return expandTooLong;
    for (int64_t i = 0; i < times; ++i)
      if (out.putc(value) < 0) return outOfMemory;
    return expandOk;
  }
};

// Inverse sort with run decoding. Row 0 is the empty beginning; each entry
// leads to the row of the next position. The end-of-text value is the last
// row reached and is never output; reaching it earlier means corrupt data.
int32_t walkBlock(const uint32_t *entries, int32_t used, const int32_t *count, int64_t budget,
                  Output &output) {
  int32_t start[endOfText];
  int32_t below = 1;
  for (int32_t v = 0; v < endOfText; ++v) {
    start[v] = below;
    below += count[v];
  }
  int32_t row = 0, remaining = used - 1;
  // Takes the next value; -1 past the block's entries or at the end of text.
  auto take = [&]() -> int32_t {
    if (remaining == 0) return -1;
    --remaining;
    uint32_t entry = entries[row];
    int32_t value = int32_t(entry >> occurrenceBits);
    if (value == endOfText) return -1;
    row = int32_t(entry & occurrenceMask) + start[value];
    return value;
  };
  int64_t repeats = 0;
  bool havePrevious = false;
  int32_t previous = 0;
  while (remaining > 0) {
    int32_t c = take();
    if (c < 0) return expandDataWrong;
    if (int32_t r = output.put(c, 1)) return r;
    if (!havePrevious || c != previous) {
      previous = c;
      havePrevious = true;
      continue;
    }
    // A pair c c: digits follow while value ^ c <= 1. The count saturates
    // far above any budget so that it cannot overflow.
    int64_t n = 0, weight = 1;
    int32_t v;
    while ((v = take()) >= 0 && (v ^ c) <= 1) {
      if (n < (int64_t(1) << 40)) {
        n += ((v ^ c) + 1) * weight;
        weight *= 2;
      }
    }
    if (v < 0) return expandDataWrong;
    if (int64_t(output.limit) - output.out.length() < n) return expandTooLong;
    repeats += n;
    if (repeats > budget) return expandTooManyRepeats;
    if (int32_t r = output.put(c, n)) return r;
    havePrevious = v != (c ^ 2);
    if (havePrevious) {
      if (int32_t r = output.put(v, 1)) return r;
      previous = v;
    }
  }
  return expandOk;
}

int32_t expandBlock(BitReader &bits, uint32_t *entries, int32_t capacity, int64_t budget,
                    Output &output) {
  int32_t lengths[symbolCount];
  if (int32_t r = readLengthTable(bits, lengths)) return r;
  Decoder code;
  if (int32_t r = code.build(lengths)) return r;
  int32_t count[listSize];
  int32_t used = readEntries(bits, code, entries, capacity, count);
  if (used < 0) return used;
  if (count[endOfText] != 1) return expandEndOfText;
  return walkBlock(entries, used, count, budget, output);
}

// Decodes all blocks; the repeat budget of a block is capacity x repeatFactor.
int32_t _expand(X_Stream &in, X_Stream &out, int32_t capacity, uint32_t *entries,
                int32_t repeatFactor, int32_t limit) {
  BitReader bits(in);
  Output output{out, limit};
  for (;;) {
    if (int32_t r = expandBlock(bits, entries, capacity, int64_t(capacity) * repeatFactor, output))
      return r;
    if (!bits.nextBlock()) return expandOk;
  }
}

}  // namespace

int32_t reduce(const char *src, int32_t len, char **out, int32_t *outLen, unsigned char mode) {
  OB_PRECOND(len >= 0 && *outLen >= 0);
  int32_t capacity = blockCapacity(len, mode, 40);
  uint32_t *work = new (std::nothrow) uint32_t[size_t(EncoderArea::words(capacity))];
  if (work == nullptr) return -1;
  // The input stream is only read.
  X_Stream in(len, const_cast<char *>(src), len);
  X_Stream coded(*outLen, *out, 0);
  int32_t result = _reduce(in, coded, work, capacity);
  delete[] work;
  if (result < 0) return -1;
  if (coded.owned()) *out = coded.release();
  *outLen = result;
  return result;
}

// Retries: -3 doubles the capacity, -6 the repeat factor, and decoding starts
// again. Both are bounded by the limit: a block of more than 2 x limit + 1
// entries, or a budget of limit repeats exhausted, cannot decode within it.
int32_t expand(const char *src, int32_t len, char **out, int32_t *outLen, unsigned char mode,
               int32_t limit) {
  OB_PRECOND(len >= 0 && *outLen >= 0 && limit >= 0);
  int32_t capacity = blockCapacity(len, mode, 10);
  int32_t repeatFactor = 2;
  X_Stream in(len, const_cast<char *>(src), len);
  X_Stream decoded(*outLen, *out, 0);
  int32_t result;
  for (;;) {
    uint32_t *entries = new (std::nothrow) uint32_t[size_t(capacity) + 16];
    if (entries == nullptr) return expandTruncated;
    result = _expand(in, decoded, capacity, entries, repeatFactor, limit);
    delete[] entries;
    if (result == expandBlockTooSmall) {
      if (capacity > 2 * int64_t(limit) + 1) {
        result = expandTooLong;
        break;
      }
      if (capacity >= maxCapacity) break;
      capacity = capacity <= maxCapacity / 2 ? capacity * 2 : maxCapacity;
    } else if (result == expandTooManyRepeats) {
      if (int64_t(capacity) * repeatFactor >= limit) {
        result = expandTooLong;
        break;
      }
      repeatFactor *= 2;
    } else {
      break;
    }
    in.rewind();
    decoded.clear();
  }
  if (result == outOfMemory) return expandTruncated;
  if (decoded.owned()) *out = decoded.release();
  *outLen = decoded.length();
  return result;
}

const char *expand_err(int code) {
  int32_t index = code < 0 ? -code : code;
  constexpr int32_t known = int32_t(sizeof errtab / sizeof *errtab);
  return errtab[index < known ? index : unknownError];
}
