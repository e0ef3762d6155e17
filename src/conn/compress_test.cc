#include "conn/compress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes code(const std::string &data, unsigned char mode = 2) {
  char *out = nullptr;
  int32_t outLen = 0;
  int32_t n = reduce(data.data(), int32_t(data.size()), &out, &outLen, mode);
  EXPECT_EQ(n, outLen);
  Bytes coded(out, out + (n > 0 ? n : 0));
  std::free(out);
  return coded;
}

struct Decoded {
  int32_t result;
  std::string data;
};

Decoded decode(const Bytes &coded, int32_t limit, unsigned char mode = 2) {
  char *out = nullptr;
  int32_t outLen = 0;
  int32_t r = expand(reinterpret_cast<const char *>(coded.data()), int32_t(coded.size()), &out,
                     &outLen, mode, limit);
  Decoded d{r, std::string(out ? out : "", size_t(outLen))};
  std::free(out);
  return d;
}

Bytes hex(const std::string &text) {
  Bytes b;
  for (size_t i = 0; i < text.size(); i += 3) b.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
  return b;
}

constexpr int32_t ample = 1 << 24;

// Inputs of different shapes, sized n, from a seed.
std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = char(gen());
  return s;
}

std::string wordText(size_t n, uint32_t seed) {
  static const char *words[] = {"select ", "from ", "where ", "order by ", "client ", "42 ", "\n"};
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) s += words[gen() % 7];
  s.resize(n);
  return s;
}

// Runs of random lengths of bytes chosen from a, a ^ 1, a ^ 2 and others, so
// that the run terminators and digit values occur in every combination.
std::string runs(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  static const char alphabet[] = {'a', '`', 'c', 'b', '\0', '\x01', '\x02', '\xff'};
  std::string s;
  while (s.size() < n) s.append(gen() % 40 + 1, alphabet[gen() % 8]);
  s.resize(n);
  return s;
}

std::string periodic(size_t n, uint32_t) {
  std::string s;
  while (s.size() < n) s += "ab";
  s.resize(n);
  return s;
}

std::string allValues(size_t n, uint32_t) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i % 256);
  return s;
}

std::string leadingZeros(size_t n, uint32_t seed) {
  std::string s(n / 2, '\0');
  return s + wordText(n - n / 2, seed);
}

}  // namespace

TEST(Compress, TestVectorsAreByteExact) {
  struct Case {
    std::string input;
    const char *coded;
  } cases[] = {
      {"", "CF EE 98 00"},
      {"abc", "DF CC 59 FD CD 58 E4 80 00"},
      {"aaaaa", "5C FC C8 C8 FD CD 58 BD 20 00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(code(c.input), hex(c.coded));
    Decoded d = decode(hex(c.coded), 100);
    EXPECT_EQ(d.result, expandOk);
    EXPECT_EQ(d.data, c.input);
  }
}

TEST(Compress, RoundTripsDataOfManyShapesAndSizes) {
  using Maker = std::string (*)(size_t, uint32_t);
  const Maker makers[] = {randomBytes, wordText, runs, periodic, allValues, leadingZeros};
  // In mode 2 inputs below 13334 bytes get blocks of at most 950 symbols;
  // the sizes straddle one and two block boundaries.
  const size_t sizes[] = {1, 2, 3, 4, 5, 17, 255, 949, 950, 951, 1000, 1899, 1900, 1901,
                          4096, 13333, 13334, 40000};
  uint32_t seed = 1;
  for (Maker make : makers) {
    for (size_t n : sizes) {
      std::string input = make(n, seed++);
      SCOPED_TRACE(testing::Message() << "maker " << (&make - makers) << " size " << n);
      Bytes coded = code(input);
      Decoded d = decode(coded, int32_t(n));
      ASSERT_EQ(d.result, expandOk);
      ASSERT_EQ(d.data, input);
    }
  }
}

TEST(Compress, ModesChangeBlockSizesButNotTheData) {
  std::string input = wordText(30000, 7) + runs(20000, 8);
  for (unsigned mode : {0u, 1u, 2u, 9u, 255u}) {
    SCOPED_TRACE(mode);
    Bytes coded = code(input, (unsigned char)mode);
    for (unsigned decodeMode : {0u, 2u, 255u}) {
      Decoded d = decode(coded, int32_t(input.size()), (unsigned char)decodeMode);
      ASSERT_EQ(d.result, expandOk);
      ASSERT_EQ(d.data, input);
    }
  }
}

// A run that begins near the end of a block is finished in that block, even
// when it is long; the next block starts with the byte after it.
TEST(Compress, RunNearBlockBoundaryRoundTrips) {
  for (size_t before : {940u, 945u, 948u, 949u, 950u}) {
    std::string input = allValues(before, 0) + std::string(100000, 'q') + "rq" + wordText(900, 3);
    SCOPED_TRACE(before);
    Decoded d = decode(code(input), int32_t(input.size()));
    ASSERT_EQ(d.result, expandOk);
    ASSERT_EQ(d.data, input);
  }
}

// Well-compressed input makes the decoder's first capacity too small (-3)
// and its first repeat budget too small (-6); the retries give the same
// output as the ample capacity of mode 255.
TEST(Compress, RetriesDecodeWhatAmpleSizesDecode) {
  const std::string inputs[] = {std::string(300000, '\0'), periodic(200000, 0),
                                std::string(5000, 'x') + periodic(100000, 0)};
  for (const auto &input : inputs) {
    Bytes coded = code(input);
    ASSERT_LT(coded.size() * 3 / 10, 1000u);  // first capacity 1000, budget 2000
    for (unsigned char mode : {2, 255}) {
      Decoded d = decode(coded, int32_t(input.size()), mode);
      ASSERT_EQ(d.result, expandOk);
      ASSERT_EQ(d.data, input);
    }
  }
}

TEST(Compress, TrailingZeroBytesAreIgnored) {
  std::string input = wordText(3000, 5);
  Bytes coded = code(input);
  coded.insert(coded.end(), 37, 0);
  Decoded d = decode(coded, ample);
  EXPECT_EQ(d.result, expandOk);
  EXPECT_EQ(d.data, input);
}

TEST(Compress, InputCutInsideABlockIsTruncated) {
  for (const std::string &input : {std::string(), std::string("abc"), wordText(800, 9)}) {
    Bytes coded = code(input);
    // Dropping only the last padding byte may leave enough bits; anything
    // shorter ends inside the block.
    for (size_t cut = 0; cut + 1 < coded.size(); ++cut) {
      Bytes part(coded.begin(), coded.begin() + long(cut));
      EXPECT_EQ(decode(part, ample).result, expandTruncated) << "cut at " << cut;
    }
  }
}

TEST(Compress, BadCodeTablesAreRefused) {
  struct Case {
    const char *what;
    const char *coded;
  } cases[] = {
      {"runs describe 340 symbols", "FF FF 00 00"},
      {"symbol 258 has no code", "EF EE 00 00"},
      {"a symbol is longer than 258", "5C FE E3 00 00"},
      {"running value odd", "8C FE E5 00 00"},
      {"over-full code: four codes of one bit", "AE EE E8 00 00 00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(hex(c.coded), ample).result, expandBadTables);
  }
}

TEST(Compress, CorruptBlockContentsAreRefused) {
  struct Case {
    const char *what;
    const char *coded;
    int32_t result;
  } cases[] = {
      // symbols: rank 1, end of block; the end-of-text value never occurs
      {"no end of text", "D8 EE EE 88 00", expandEndOfText},
      // symbols: rank 256, rank 1, end of block: row 0 holds the end of text
      {"end of text reached before the end", "D8 DE EE 58 60 00", expandDataWrong},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(hex(c.coded), ample).result, c.result);
  }
}

TEST(Compress, OutputIsBoundedByTheLimit) {
  for (const std::string &input : {wordText(5000, 2), std::string(100000, 'z')}) {
    Bytes coded = code(input);
    int32_t n = int32_t(input.size());
    EXPECT_EQ(decode(coded, n).result, expandOk);
    Decoded d = decode(coded, n - 1);
    EXPECT_EQ(d.result, expandTooLong);
    EXPECT_LE(d.data.size(), size_t(n - 1));
    EXPECT_EQ(decode(coded, 0).result, expandTooLong);
  }
}

// Every mutation of valid coded data decodes to a result code, within the
// limit, without touching memory outside the buffers (the sanitizers watch).
TEST(Compress, MutatedInputNeverEscapesItsBuffers) {
  std::mt19937 gen(99);
  const std::string inputs[] = {"", "abc", wordText(2000, 4), runs(3000, 5), periodic(50000, 0)};
  for (const auto &input : inputs) {
    Bytes coded = code(input);
    for (int round = 0; round < 300; ++round) {
      Bytes m = coded;
      int edits = int(gen() % 4) + 1;
      for (int e = 0; e < edits && !m.empty(); ++e) {
        size_t at = gen() % m.size();
        switch (gen() % 3) {
          case 0: m[at] = uint8_t(gen()); break;
          case 1: m[at] ^= uint8_t(1u << (gen() % 8)); break;
          default: m.resize(at); break;
        }
      }
      Decoded d = decode(m, 70000);
      EXPECT_TRUE(d.result == 0 || (d.result >= -8 && d.result <= -1 && d.result != -7));
      EXPECT_LE(d.data.size(), 70000u);
    }
  }
}

TEST(Compress, CallerBufferIsUsedOrReplacedButNeverFreed) {
  std::string input = randomBytes(3000, 11);
  char small[16];
  char *out = small;
  int32_t outLen = sizeof small;
  int32_t n = reduce(input.data(), int32_t(input.size()), &out, &outLen, 2);
  ASSERT_GT(n, 16);
  EXPECT_NE(out, small);  // moved to a buffer of its own, now ours
  EXPECT_EQ(outLen, n);

  std::vector<char> big(size_t(n) + 100);
  char *into = big.data();
  int32_t intoLen = int32_t(big.size());
  EXPECT_EQ(reduce(input.data(), int32_t(input.size()), &into, &intoLen, 2), n);
  EXPECT_EQ(into, big.data());
  EXPECT_EQ(std::memcmp(into, out, size_t(n)), 0);

  char plain[8];
  char *decoded = plain;
  int32_t decodedLen = sizeof plain;
  EXPECT_EQ(expand(out, n, &decoded, &decodedLen, 2, 3000), expandOk);
  EXPECT_NE(decoded, plain);
  EXPECT_EQ(std::string(decoded, size_t(decodedLen)), input);
  std::free(decoded);
  std::free(out);
}

TEST(Compress, ResultTexts) {
  struct Case {
    int code;
    const char *text;
  } cases[] = {
      {0, "No error"},
      {-1, "End of file too early "},
      {-2, "False decode tables"},
      {-3, "Blocksize too small"},
      {-4, "Not exactly one end of text in block"},
      {-5, "Data wrong, too long"},
      {-6, "Too many repeats, faulty data else increase option r"},
      {-7, "Unknown error"},
      {7, "Unknown error"},
      {-8, "Decoded data longer than the limit"},
      {-9, "Unknown error"},
      {1000, "Unknown error"},
  };
  for (const auto &c : cases) EXPECT_STREQ(expand_err(c.code), c.text) << c.code;
}
