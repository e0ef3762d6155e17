// Expr: the stored form (a big-endian byte buffer), the connection form (the
// word stream), validation of code that comes from either, and re-binding of
// function and method ids by name in the receiving expression.
//
// Both forms come from outside (files and peers): every length, instruction,
// operand and address is checked before it is kept, and a malformed form
// leaves the expression without code and the reason in errorDescr().
#include <cstring>
#include <vector>

#include "expr/expr.h"
#include "expr/exprcode.h"
#include "itypes/connection.h"
#include "misc/byteenc.h"
#include "misc/handlers.h"
#include "msgtable/message.h"

namespace {

using I = Instruction;

// The length word that stands for the high value; like a zero length, it has no characters after
// it.
constexpr uint32_t HIGH_STRING = 0x7fffffff;

void put16(char *&p, uint16_t v) {
  stshort(v, p);
  p += 2;
}

// Writes the high half first, so 0x00010203 goes out as 0x0001 and then 0x0203. The pointer is
// taken by reference and ends up behind the value.
void put32(char *&p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v >> 16));
  put16(p, static_cast<uint16_t>(v));
}

// Bytes a String takes in the stored form: the length word, and the
// characters unless it is null or the high value.
int32_t stringBytes(const String &s) {
  int32_t n = s.length();
  return 4 + (n == String::HIGH_LENGTH ? 0 : n);
}

// A bounded reader over the stored form; every read fails once the bytes
// run out.
class Reader {
 public:
  Reader(const char *p, const char *end) : p_(p), end_(end) {}
  bool u16(uint16_t &v) {
    // The bytes left are compared as a difference, so no pointer past the end is ever formed.
    if (end_ - p_ < 2) return false;
    v = static_cast<uint16_t>(ldshort(p_));
    p_ += 2;
    return true;
  }
  bool u32(uint32_t &v) {
    uint16_t hi, lo;
    // All four bytes are checked before the first half is read, so a short input does not leave
    // the position in the middle of a value.
    if (end_ - p_ < 4 || !u16(hi) || !u16(lo)) return false;
    v = (static_cast<uint32_t>(hi) << 16) | lo;
    return true;
  }
  bool string(String &s) {
    if (end_ - p_ < 4) return false;
    // Only peeks at the length; load() below reads it again and moves the position past the whole
    // string.
    const uint32_t n = static_cast<uint32_t>(ldlong(p_));
    // With 8 bytes left, 4 belong to the length, so a claimed length of 5 is refused. The
    // remainder is compared as a signed 64-bit value, which keeps a huge claimed length from
    // wrapping.
    if (n != 0 && n != HIGH_STRING && (n > static_cast<uint32_t>(String::MAX_LENGTH) || end_ - p_ - 4 < static_cast<int64_t>(n)))
      return false;
    return s.load(p_) == 0;
  }
  bool num(Num &n) {
    if (end_ - p_ < NUM_KEY_LENGTH) return false;
    n.load(p_);
    return true;
  }
  const char *position() const { return p_; }

 private:
  const char *p_;
  const char *end_;
};

}  // namespace

// ---- stored form ----

int32_t Expr::storeLength() const {
  // Must agree with store() step by step, since it tells how much room store() needs. The 8 is the
  // flags and the code length, four bytes each, written even when there is no code.
  int32_t n = stringBytes(source_) + 8;
  if (code_ == nullptr) return n;
  for (int32_t i = 0; i < codeLength_;) {
    ExprWord w = code_[i];
    n += 2;
    // In memory a string operand is an index into strings_, but its text is what gets stored, so
    // its size comes from the text and not from operandWords().
    if (w == I::string_type)
      n += stringBytes(operandString(code_ + i + 1));
    else if (w == I::num_type)
      n += NUM_KEY_LENGTH;
    else
      n += 2 * I::operandWords(w);
    if (w == I::null) break;
    i += 1 + I::operandWords(w);
  }
  return n;
}

// The buffer must have room for storeLength() bytes, as nothing here checks its end. Returns the
// number of bytes written.
int32_t Expr::store(void *buffer) const {
  char *start = static_cast<char *>(buffer);
  char *p = start;
  source_.store(p);
  put32(p, static_cast<uint32_t>(flags_));
  // The length counts code words, not bytes. Zero means there is only a source, and load() stops
  // after it.
  put32(p, code_ == nullptr ? 0 : static_cast<uint32_t>(codeLength_));
  if (code_ != nullptr) {
    for (int32_t i = 0; i < codeLength_;) {
      ExprWord w = code_[i];
      const ExprWord *op = code_ + i + 1;
      put16(p, w);
      if (w == I::string_type) {
        operandString(op).store(p);
      } else if (w == I::num_type) {
        Num n = readCodeNum(op);
        n.store(p);
      } else if (w == I::time_type || w == I::date_type || w == I::int_type) {
        // Goes through the 32-bit value so that the high half comes first, however the operand
        // lies in the code words.
        put32(p, static_cast<uint32_t>(readCodeLong(op)));
      } else {
        for (int32_t k = 0; k < I::operandWords(w); k++) put16(p, op[k]);
      }
      if (w == I::null) break;
      i += 1 + I::operandWords(w);
    }
  }
  return static_cast<int32_t>(p - start);
}

// Returns the number of bytes used, so that a caller can read on behind the expression, or -1 when
// the form is refused. Size bounds every read.
int32_t Expr::load(const void *buffer, int32_t size) {
  // A used expression starts over with only the built-in functions, so that
  // re-binding finds them at their usual ids.
  if (code_ != nullptr) {
    fullClear();
    addDefFunctions();
  } else {
    clear();
  }
  errorText = String();
  const char *start = static_cast<const char *>(buffer);
  // A negative size counts as empty, which makes the first read fail.
  Reader in(start, start + (size < 0 ? 0 : size));
  // Every refusal ends here, so no half-read code stays behind. The general message is set only if
  // errorText is still null after clear().
  auto refuse = [this] {
    clear();
    if (errorText.isNull()) errorText = libMsg("EXPRBADFORM");
    return -1;
  };
  uint32_t flags = 0, length = 0;
  if (!in.string(source_) || !in.u32(flags) || !in.u32(length)) return refuse();
  flags_ = static_cast<int32_t>(flags);
  if (length == 0) return static_cast<int32_t>(in.position() - start);
  // Checked before the allocation, so a damaged length cannot ask for an enormous array.
  if (length > static_cast<uint32_t>(EXPR_MAX_CODE)) return refuse();
  codeLength_ = static_cast<int32_t>(length);
  code_ = new ExprWord[codeLength_]();
  for (int32_t i = 0;;) {
    uint16_t w;
    // The instruction number must be known before operandWords() is asked about it. Reaching
    // codeLength_ here means that no null was met in time.
    if (i >= codeLength_ || !in.u16(w) || w >= I::count) return refuse();
    int32_t words = I::operandWords(w);
    // The instruction and its operand must fit inside the declared length.
    if (i + 1 + words > codeLength_) return refuse();
    code_[i] = w;
    ExprWord *op = code_ + i + 1;
    if (w == I::string_type) {
      String s;
      if (!in.string(s)) return refuse();
      // The text gets a new place in this expression's strings_, and the operand becomes its
      // index. memcpy is used because the operand is a run of 16-bit words.
      uint32_t index = static_cast<uint32_t>(strings_.size());
      strings_.push_back(s);
      memcpy(op, &index, sizeof index);
    } else if (w == I::num_type) {
      Num n;
      if (!in.num(n)) return refuse();
      writeCodeNum(op, n);
    } else if (w == I::time_type || w == I::date_type || w == I::int_type) {
      uint32_t v;
      if (!in.u32(v)) return refuse();
      writeCodeLong(op, static_cast<int32_t>(v));
    } else {
      for (int32_t k = 0; k < words; k++)
        if (!in.u16(op[k])) return refuse();
    }
    i += 1 + words;
    // Null must fill the declared length exactly: a form that declares 10 words but has its null
    // end at 8 is refused.
    if (w == I::null) {
      if (i != codeLength_) return refuse();
      break;
    }
  }
  // The order matters: rebindNames() steps through the code and looks up strings without checks of
  // its own, relying on validateCode() having passed.
  if (!validateCode() || !rebindNames()) return refuse();
  return static_cast<int32_t>(in.position() - start);
}

// ---- validation and re-binding ----

bool Expr::validateCode() {
  if (code_ == nullptr) return true;
  // Instruction boundaries: every address must name one, so that running
  // from it reads whole instructions and meets the final null.
  std::vector<bool> boundary(codeLength_, false);
  int32_t i = 0;
  for (;;) {
    if (i >= codeLength_) return false;
    ExprWord w = code_[i];
    if (w >= I::count || i + 1 + I::operandWords(w) > codeLength_) return false;
    boundary[i] = true;
    // Flags that follow from the instructions are added to those that came with the form, so a
    // form cannot hide what its code contains.
    flags_ |= flagsOf(w);
    // The sign is tested first, because a negative index would turn into a huge one in the
    // unsigned comparison that follows.
    if (w == I::string_type && readCodeLong(code_ + i + 1) < 0) return false;
    if (w == I::string_type && static_cast<size_t>(readCodeLong(code_ + i + 1)) >= strings_.size()) return false;
    i += 1 + I::operandWords(w);
    if (w == I::null) break;
  }
  if (i != codeLength_) return false;
  // Zero stands for no address and passes only where that is allowed. An if at word 0 has its
  // operands in words 1 to 3, so address 2 lies inside it and is refused.
  auto valid = [&](ExprWord a, bool zeroAllowed) {
    if (a == 0) return zeroAllowed;
    return a < codeLength_ && boundary[a];
  };
  for (i = 0; i < codeLength_; i += 1 + I::operandWords(code_[i])) {
    const ExprWord *op = code_ + i + 1;
    switch (code_[i]) {
      case I::if_inst:
        // Only the second address, the else-branch, may be missing.
        if (!valid(op[0], false) || !valid(op[1], true) || !valid(op[2], false)) return false;
        break;
      case I::while_inst:
      case I::foreach_inst:
        if (!valid(op[0], false) || !valid(op[1], false)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// Ids are positions in the tables of the expression that wrote the code, and the same name may
// have another id here. If a form calls f with id 12 and this expression knows f as 30, the
// operand becomes 30. Ids of locals are not rewritten, only compared. Returns false when the code
// does not have the expected shape.
bool Expr::rebindNames() {
  const String *name = nullptr;
  ExprWord *id = nullptr;
  // The last two instructions before this one, pads left out: a function or
  // method call is its name, its id and the call, in that order, and only
  // that id may be rewritten.
  int32_t last = -1;
  int32_t beforeLast = -1;
  for (int32_t i = 0; i < codeLength_; i += 1 + I::operandWords(code_[i])) {
    ExprWord w = code_[i];
    ExprWord *op = code_ + i + 1;
    // Taken before the update below, so at a call previous is the id and previous2 the name.
    const int32_t previous = last;
    const int32_t previous2 = beforeLast;
    if (w != I::pad) {
      beforeLast = last;
      last = i;
    }
    switch (w) {
      case I::string_type:
        name = &operandString(op);
        break;
      case I::int_type:
        id = op;
        break;
      case I::function:
      case I::method: {
        // Since the two neighbours are an int and a string, id and name must point at exactly
        // these. Otherwise an unrelated number earlier in the code could be overwritten.
        if (previous < 0 || previous2 < 0 || code_[previous] != I::int_type ||
            code_[previous2] != I::string_type)
          return false;
        int32_t n = w == I::function ? addFunction(*name, nullptr, nullptr) : addMethod(*name, nullptr, nullptr);
        writeCodeLong(id, n);
        break;
      }
      case I::local_decl:
        if (name == nullptr || id == nullptr) return false;
        // An id of -1 marks a local that is not yet resolved and is left alone. Otherwise the
        // declarations are repeated in code order and each must yield the id it carries.
        if (readCodeLong(id) != -1) {
          localsInstalled = true;
          if (installLocalObject(*name) != readCodeLong(id)) return false;
        }
        break;
      case I::local_set:
      case I::local_get:
        if (name == nullptr || id == nullptr) return false;
        // A resolved use must carry the id of the local installed under that name, so an id that
        // belongs to another name is refused.
        if (readCodeLong(id) != -1 && resolveLocalObject(*name) != readCodeLong(id)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// ---- connection form ----

Connection &operator<<(Connection &c, const Expr &e) {
  c << e.source_ << e.flags_;
  if (e.code_ != nullptr) {
    for (int32_t i = 0; i < e.codeLength_; i += 1 + I::operandWords(e.code_[i])) {
      ExprWord w = e.code_[i];
      if (w == I::null) break;
      const ExprWord *op = e.code_ + i + 1;
      c << static_cast<int32_t>(w);
      if (w == I::string_type) {
        // The text is sent, as the index means nothing in the receiver's strings_.
        c << e.operandString(op);
      } else if (w == I::num_type) {
        Num n = readCodeNum(op);
        c << n;
      } else if (w == I::time_type || w == I::date_type || w == I::int_type) {
        c << readCodeLong(op);
      } else {
        for (int32_t k = 0; k < I::operandWords(w); k++) c << static_cast<int32_t>(op[k]);
      }
    }
  }
  c << static_cast<int32_t>(I::null);
  return c;
}

// Rebuilds the code through begin(), code() and end() instead of filling an array, because the
// length is not known in advance.
Connection &operator>>(Connection &c, Expr &e) {
  String source;
  int32_t flags = 0;
  c >> source;
  e.begin();
  e.errorText = String();
  e.source_ = source;
  c >> flags;
  e.flags_ = flags;
  // end() closes the build that begin() opened, and clear() then drops its result. The message is
  // set last so that clear() cannot remove it. The connection is marked failed because the rest of
  // this expression is still unread and nothing after it could be located.
  auto refuse = [&c, &e]() -> Connection & {
    e.end();
    e.clear();
    e.errorText = libMsg("EXPRBADFORM");
    c.setFailed();
    return c;
  };
  for (;;) {
    // Starts as an invalid number, so a read that leaves w untouched is refused as well. Testing
    // the overflow on each round ends a stream that never sends null.
    int32_t w = -1;
    c >> w;
    if (c.failed() || w < 0 || w >= I::count || Expr::bufferOverflow_) return refuse();
    if (w == I::null) break;
    switch (w) {
      case I::string_type: {
        String s;
        c >> s;
        e.code(s);
        break;
      }
      case I::num_type: {
        Num n;
        c >> n;
        e.code(n);
        break;
      }
      case I::time_type:
      case I::date_type:
      case I::int_type: {
        int32_t v = 0;
        c >> v;
        // code() picks the instruction by the type of its argument, so without these conversions a
        // time or date would come back as a plain int.
        if (w == I::time_type)
          e.code(toTime(v));
        else if (w == I::date_type)
          e.code(toDate(v));
        else
          e.code(v);
        break;
      }
      case I::bool_type: {
        int32_t v = 0;
        c >> v;
        e.code(v != 0);
        break;
      }
      case I::foreach_inst:
      case I::while_inst:
      case I::if_inst: {
        ExprWord ops[3];
        int32_t n = I::operandWords(w);
        for (int32_t k = 0; k < n; k++) {
          int32_t v = 0;
          c >> v;
          // Checked before narrowing to 16 bits: 65536 would otherwise become 0, which passes as a
          // missing else-branch.
          if (v < 0 || v > 0xffff) return refuse();
          ops[k] = static_cast<ExprWord>(v);
        }
        e.code(static_cast<I::Id>(w), ops, n);
        break;
      }
      default:
        e.code(static_cast<I::Id>(w));
        break;
    }
  }
  // The loop leaves on null without coding it, so it is added here.
  e.code(I::null);
  // end() has to come before validateCode() and rebindNames(), which work on the finished code_
  // and not on the build buffer.
  if (c.failed() || e.end() != 0 || !e.validateCode() || !e.rebindNames()) return refuse();
  return c;
}
