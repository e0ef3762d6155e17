#include "misc/regexp.h"

#include <cstring>
#include <string>

#include "misc/chartab.h"

// The compiled code is a run of items, each an opcode byte and its operands,
// closed by CCEOF:
//
//   CBRA n          start of group n (0-based)
//   CCHR c          the character c
//   CDOT            any character
//   CCL map16       one of the 7-bit characters whose bit is set
//   CXCL map32      one of the characters whose bit is set
//   NCCL map16      a 7-bit character whose bit is clear (8-bit ones never)
//   CDOL            the end of the text
//   CKET n          end of group n
//   CBACK n         the text group n matched
//   CCEOF           the end of the expression
//
// CCHR, CDOT, the classes and CBACK may be repeated: opcode + STAR for zero
// or more, opcode + RNGE for a counted repetition whose operands are followed
// by the minimum and maximum bytes (a maximum of 255 is UNBOUNDED_COUNT).
// Bit c of a map is map[c >> 3] & (1 << (c & 7)).

unsigned char RegExp::compile_buf[RegExp::MAX_CODE];

namespace {

constexpr unsigned char CBRA = 2;
constexpr unsigned char CCHR = 4;
constexpr unsigned char CDOT = 8;
constexpr unsigned char CCL = 12;
constexpr unsigned char CXCL = 16;
constexpr unsigned char CDOL = 20;
constexpr unsigned char CCEOF = 22;
constexpr unsigned char CKET = 24;
constexpr unsigned char CBACK = 36;
constexpr unsigned char NCCL = 40;
constexpr unsigned char STAR = 1;
constexpr unsigned char RNGE = 3;
constexpr unsigned char OPEN_MAX = 255;  // stored maximum that means unbounded

int32_t operandSize(unsigned char base) {
  switch (base) {
    case CCHR:
    case CBACK: return 1;
    case CCL:
    case NCCL: return 16;
    case CXCL: return 32;
    default: return 0;
  }
}

bool bitSet(const unsigned char *map, unsigned char c) { return (map[c >> 3] & (1 << (c & 7))) != 0; }

// Whether the single-character item `base` with its operands accepts c.
bool accepts(unsigned char base, const unsigned char *operand, unsigned char c) {
  switch (base) {
    case CCHR: return c == operand[0];
    case CDOT: return true;
    case CCL: return c < 128 && bitSet(operand, c);
    case NCCL: return c < 128 && !bitSet(operand, c);
    default: return bitSet(operand, c);  // CXCL
  }
}

// Turns one pattern line into code in buf. Every write is preceded by a
// room() check that keeps one byte free for the closing CCEOF, so no
// pattern writes past MAX_CODE.
class Compiler {
 public:
  Compiler(unsigned char *buf, const char *pattern, int32_t len, bool wildcard)
      : buf(buf), p(reinterpret_cast<const unsigned char *>(pattern)), end(len), wildcard(wildcard) {}

  // 0, or the error number of the pattern.
  int32_t run() {
    if (!wildcard && p[0] == '^') {
      caret = true;
      i = 1;
    }
    while (i < end) {
      int32_t e = step(p[i++]);
      if (e != 0) return e;
    }
    if (depth != 0) return RegExp::ERR_UNBALANCED_GROUP;
    buf[ep++] = CCEOF;
    return 0;
  }

  int32_t codeLength() const { return ep; }
  int32_t groups() const { return nbra; }
  bool anchored() const { return caret; }

 private:
  bool room(int32_t n) const { return ep + n <= RegExp::MAX_CODE - 1; }

  int32_t item(unsigned char op, const unsigned char *operand = nullptr) {
    int32_t n = operandSize(op);
    if (!room(1 + n)) return RegExp::ERR_TOO_LONG;
    lastep = ep;
    buf[ep++] = op;
    if (n != 0) std::memcpy(buf + ep, operand, n);
    ep += n;
    return 0;
  }

  int32_t literal(unsigned char c) { return item(CCHR, &c); }

  // A repetition applies to the last plain item; a repeated item, a group
  // boundary or the start of the pattern leave nothing to repeat.
  int32_t repeat(unsigned char lo, unsigned char hi, bool counted) {
    if (counted) {
      if (!room(2)) return RegExp::ERR_TOO_LONG;
      buf[lastep] += RNGE;
      buf[ep++] = lo;
      buf[ep++] = hi;
    } else {
      buf[lastep] += STAR;
    }
    lastep = -1;
    return 0;
  }

  int32_t step(unsigned char c) {
    switch (c) {
      case '.':
        return wildcard ? literal(c) : item(CDOT);
      case '?':
        return wildcard ? item(CDOT) : literal(c);
      case '*':
        if (wildcard) {
          int32_t e = item(CDOT);
          return e != 0 ? e : repeat(0, 0, false);
        }
        return lastep < 0 ? literal(c) : repeat(0, 0, false);
      case '+':
        return lastep < 0 ? literal(c) : repeat(1, OPEN_MAX, true);
      case '{':
        return lastep < 0 ? literal(c) : counts();
      case '$':
        if (!wildcard && i == end) {
          if (!room(1)) return RegExp::ERR_TOO_LONG;
          buf[ep++] = CDOL;
          lastep = -1;
          return 0;
        }
        return literal(c);
      case '[':
        return bracket();
      case '\\':
        if (i == end) return RegExp::ERR_TRAILING_BACKSLASH;
        return escape(p[i++]);
      default:
        return literal(c);
    }
  }

  int32_t escape(unsigned char c) {
    if (c == '(') {
      if (nbra == RegExp::MAX_GROUPS) return RegExp::ERR_TOO_MANY_GROUPS;
      if (!room(2)) return RegExp::ERR_TOO_LONG;
      buf[ep++] = CBRA;
      buf[ep++] = static_cast<unsigned char>(nbra);
      open[depth++] = nbra++;
      lastep = -1;
      return 0;
    }
    if (c == ')') {
      if (depth == 0) return RegExp::ERR_UNBALANCED_GROUP;
      if (!room(2)) return RegExp::ERR_TOO_LONG;
      int32_t n = open[--depth];
      buf[ep++] = CKET;
      buf[ep++] = static_cast<unsigned char>(n);
      closed[n] = true;
      lastep = -1;
      return 0;
    }
    if (c >= '1' && c <= '9') {
      int32_t n = c - '1';
      if (n >= nbra || !closed[n]) return RegExp::ERR_BAD_REFERENCE;
      unsigned char operand = static_cast<unsigned char>(n);
      return item(CBACK, &operand);
    }
    return literal(c == 'n' ? '\n' : c);
  }

  // Reads the bounds of '{m}', '{m,}' or '{m,n}' after its '{'.
  int32_t counts() {
    int32_t lo = 0;
    if (!number(lo)) return RegExp::ERR_BAD_NUMBER;
    if (lo >= OPEN_MAX) return RegExp::ERR_COUNT_TOO_LARGE;
    int32_t hi = lo;
    if (i < end && p[i] == ',') {
      ++i;
      if (i < end && p[i] == '}') {
        hi = OPEN_MAX;
      } else {
        if (!number(hi)) return RegExp::ERR_BAD_NUMBER;
        if (hi >= OPEN_MAX) return RegExp::ERR_COUNT_TOO_LARGE;
        if (i < end && p[i] == ',') return RegExp::ERR_TOO_MANY_NUMBERS;
      }
    }
    if (i >= end || p[i] != '}') return RegExp::ERR_BRACE_EXPECTED;
    ++i;
    if (lo > hi) return RegExp::ERR_BOUNDS_ORDER;
    return repeat(static_cast<unsigned char>(lo), static_cast<unsigned char>(hi), true);
  }

  // Digits at i; the value saturates above any valid count.
  bool number(int32_t &v) {
    if (i >= end || !isDigitChar(p[i])) return false;
    v = 0;
    for (; i < end && isDigitChar(p[i]); ++i) {
      if (v < 10000) v = v * 10 + (p[i] - '0');
    }
    return true;
  }

  // Reads a set after its '['.
  int32_t bracket() {
    unsigned char map[32] = {};
    bool negated = i < end && p[i] == '^';
    if (negated) ++i;
    for (bool first = true;; first = false) {
      if (i >= end) return RegExp::ERR_OPEN_BRACKET;
      unsigned char c = p[i++];
      if (c == ']' && !first) break;
      unsigned char last = c;
      if (i + 1 < end && p[i] == '-' && p[i + 1] != ']') {
        last = p[i + 1];
        i += 2;
        if (last < c) return RegExp::ERR_BOUNDS_ORDER;
      }
      for (int32_t x = c; x <= last; ++x) map[x >> 3] |= static_cast<unsigned char>(1 << (x & 7));
    }
    bool wide = false;
    for (int32_t k = 16; k < 32; ++k) wide = wide || map[k] != 0;
    if (!wide) return item(negated ? NCCL : CCL, map);
    if (negated) {
      for (unsigned char &b : map) b = static_cast<unsigned char>(~b);
    }
    return item(CXCL, map);
  }

  unsigned char *buf;
  const unsigned char *p;
  int32_t end;
  bool wildcard;
  int32_t i = 0;
  int32_t ep = 0;
  int32_t lastep = -1;  // the last plain item, which a repetition may take
  bool caret = false;
  int32_t nbra = 0;
  int32_t depth = 0;
  int32_t open[RegExp::MAX_GROUPS] = {};
  bool closed[RegExp::MAX_GROUPS] = {};
};

// One backtracking walk of the code over a text. Recursion happens only
// where a repeated item gives characters back, one level per repeated item
// of the code, so the depth is bounded by MAX_CODE; the step budget bounds
// the time. Once the budget is spent every walk fails.
class Walk {
 public:
  Walk(const unsigned char *text, int32_t end, int32_t *bras, int32_t *kets, bool wholeRest)
      : text(text), end(end), bras(bras), kets(kets), wholeRest(wholeRest) {}

  bool spent() const { return budget < 0; }

  // The end of a match of ep at lp, or -1.
  int32_t advance(int32_t lp, const unsigned char *ep) {
    for (;;) {
      if (!spend(1)) return -1;
      unsigned char op = *ep++;
      switch (op) {
        case CCEOF:
          return wholeRest && lp != end ? -1 : lp;
        case CDOL:
          if (lp != end) return -1;
          continue;
        case CBRA:
          bras[*ep++] = lp;
          continue;
        case CKET:
          kets[*ep++] = lp;
          continue;
        default:
          break;
      }
      unsigned char base = op & ~3;
      unsigned char rep = op & 3;
      const unsigned char *operand = ep;
      ep += operandSize(base);
      int32_t lo = 1;
      int32_t hi = 1;
      if (rep == STAR) {
        lo = 0;
        hi = INT32_MAX;
      } else if (rep == RNGE) {
        lo = ep[0];
        hi = ep[1] == OPEN_MAX ? RegExp::UNBOUNDED_COUNT : ep[1];
        ep += 2;
      }
      int32_t width = 1;
      int32_t taken = 0;
      if (base == CBACK) {
        int32_t n = operand[0];
        width = kets[n] - bras[n];
        // Any number of copies of an empty group text is the empty text.
        if (width == 0) continue;
        const unsigned char *group = text + bras[n];
        while (taken < hi && lp + (taken + 1) * width <= end &&
               std::memcmp(text + lp + taken * width, group, width) == 0) {
          if (!spend(width)) return -1;
          ++taken;
        }
      } else {
        while (taken < hi && lp + taken < end && accepts(base, operand, text[lp + taken])) ++taken;
        if (!spend(taken)) return -1;
      }
      if (taken < lo) return -1;
      if (rep == 0) {
        lp += width;
        continue;
      }
      // Greedy: the most copies first, then one fewer at a time.
      for (; taken >= lo; --taken) {
        int32_t r = advance(lp + taken * width, ep);
        if (r >= 0 || spent()) return r;
      }
      return -1;
    }
  }

 private:
  bool spend(int64_t n) {
    budget -= n;
    return budget >= 0;
  }

  const unsigned char *text;
  int32_t end;
  int32_t *bras;
  int32_t *kets;
  bool wholeRest;
  int64_t budget = RegExp::STEP_LIMIT;
};

int32_t clampLow(int32_t v) { return v < 0 ? 0 : v; }

// A built text as a String, cut at the longest text a String holds.
String asString(const std::string &out) {
  size_t n = out.size() < String::MAX_LENGTH ? out.size() : String::MAX_LENGTH;
  return String(static_cast<int32_t>(n), out.data());
}

}  // namespace

RegExp::RegExp(bool wildcard) : circf(wildcard), wildcard(wildcard) {}

RegExp::RegExp(const String &pattern, bool wildcard) : circf(wildcard), wildcard(wildcard) { compile(pattern); }

RegExp::RegExp(const char *pattern, bool wildcard) : RegExp(String(pattern), wildcard) {}

RegExp::RegExp(const RegExp &other, bool wildcard) : circf(wildcard), wildcard(wildcard) {
  if (other.source.isNull()) {
    err = other.err;
  } else {
    compile(other.source);
  }
}

RegExp::~RegExp() = default;

RegExp &RegExp::operator=(const RegExp &other) {
  if (this != &other) compile(other.source);
  return *this;
}

RegExp &RegExp::operator=(const String &pattern) {
  compile(pattern);
  return *this;
}

void RegExp::compile(const String &pattern) {
  subject = String();
  noMatch();
  notAtStart = false;

  // The pattern is its first line; the high value counts as no text.
  const char *text = pattern ? toCharPtr(pattern) : "";
  int32_t len = pattern ? pattern.length() : 0;
  const void *newline = std::memchr(text, '\n', len);
  if (newline != nullptr) len = static_cast<int32_t>(static_cast<const char *>(newline) - text);

  if (len == 0) {
    // An empty pattern keeps the expression compiled before, if any.
    if (expbuf == nullptr) {
      source = String();
      err = ERR_EMPTY_PATTERN;
    }
    return;
  }
  source = pattern;
  Compiler c(compile_buf, text, len, wildcard);
  err = c.run();
  if (err != 0) {
    expbuf.reset();
    nbra = 0;
    circf = wildcard;
    return;
  }
  expbuf = std::make_unique<unsigned char[]>(c.codeLength());
  std::memcpy(expbuf.get(), compile_buf, c.codeLength());
  nbra = c.groups();
  circf = wildcard || c.anchored();
}

void RegExp::setSubject(const char *text, int32_t len) {
  subject = String(len < String::MAX_LENGTH ? len : String::MAX_LENGTH, text);
}

// Tries the code at from and then, for direction 1 or -1, at each further
// position up to the end or down to 0 (direction 0: at from alone). With
// circf only the start of the text is tried, and not at all when the search
// began after it. wholeRest makes a walk succeed only at the end of the text.
int32_t RegExp::run(int32_t from, int32_t direction, bool wholeRest) {
  const unsigned char *text = reinterpret_cast<const unsigned char *>(toCharPtr(subject));
  int32_t end = subject.length();
  if (*this && from <= end && !(circf && notAtStart)) {
    if (circf) from = 0;
    const unsigned char *code = expbuf.get();
    int32_t lead = code[0] == CCHR ? code[1] : -1;
    int32_t last = direction > 0 ? end : 0;
    Walk walk(text, end, braslist, braelist, wholeRest);
    for (int32_t pos = from;; pos += direction) {
      if (lead < 0 || (pos < end && text[pos] == lead)) {
        int32_t r = walk.advance(pos, code);
        if (r >= 0) {
          loc1 = pos;
          loc2 = r;
          matchLen = r - pos;
          return pos;
        }
        if (walk.spent()) break;
      }
      if (direction == 0 || circf || pos == last) break;
    }
  }
  return noMatch();
}

int32_t RegExp::noMatch() {
  loc1 = loc2 = matchLen = 0;
  std::memset(braslist, 0, sizeof braslist);
  std::memset(braelist, 0, sizeof braelist);
  return -1;
}

int32_t RegExp::search(const String &s, int32_t from) { return search(s, from, 0, -1); }

int32_t RegExp::search(const String &s, int32_t from, int32_t start, int32_t n) {
  int32_t len = s ? s.length() : 0;
  start = clampLow(start);
  if (start > len) start = len;
  if (n < 0 || n > len - start) n = len - start;
  if (start == 0 && n == len) {
    subject = s ? s : String();
  } else {
    setSubject(toCharPtr(s) + start, n);
  }
  from = clampLow(from);
  notAtStart = from > 0;
  return run(from, 1, false);
}

int32_t RegExp::search(const char *text, int32_t from, int32_t start, int32_t n) {
  if (text == nullptr || text == reinterpret_cast<const char *>(1)) text = "";
  start = clampLow(start);
  // Never step over the NUL: the part begins at it when start lies beyond.
  int32_t before = static_cast<int32_t>(strnlen(text, static_cast<size_t>(start)));
  const char *part = text + before;
  size_t limit = n < 0 || n > String::MAX_LENGTH ? String::MAX_LENGTH : static_cast<size_t>(n);
  setSubject(part, static_cast<int32_t>(strnlen(part, limit)));
  from = clampLow(from);
  notAtStart = from > 0;
  return run(from, 1, false);
}

int32_t RegExp::backSearch(const String &s, int32_t from) {
  subject = s ? s : String();
  notAtStart = false;
  if (from < 0) return noMatch();
  if (from > subject.length()) from = subject.length();
  return run(from, -1, false);
}

bool RegExp::match(const String &s, int32_t from) {
  subject = s ? s : String();
  from = clampLow(from);
  notAtStart = from > 0;
  return run(from, 0, true) == from;
}

String RegExp::expand(const String &replacement) const {
  if (!*this) return String();
  const char *text = toCharPtr(subject);
  const char *r = replacement ? toCharPtr(replacement) : "";
  int32_t len = replacement ? replacement.length() : 0;
  std::string out;
  for (int32_t i = 0; i < len; ++i) {
    char c = r[i];
    if (c == '&') {
      out.append(text + loc1, matchLen);
      continue;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == len) break;
    c = r[i];
    if (c >= '1' && c <= '9') {
      int32_t g = c - '1';
      if (g < nbra) out.append(text + braslist[g], braelist[g] - braslist[g]);
    } else {
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
  }
  return asString(out);
}

int32_t RegExp::slashOrAmpersand(const String &s, int32_t from) {
  if (!s) return -1;
  const char *t = toCharPtr(s);
  for (int32_t i = clampLow(from); i < s.length(); ++i) {
    if (t[i] == '\\' || t[i] == '&') return i;
  }
  return -1;
}

bool RegExp::hasMetaChars() const {
  if (expbuf == nullptr) return false;
  if (!wildcard && source[0] == '^') return true;
  const unsigned char *ep = expbuf.get();
  while (*ep == CCHR) ep += 2;
  return *ep != CCEOF;
}

char RegExp::firstChar() const {
  return expbuf != nullptr && expbuf[0] == CCHR ? static_cast<char>(expbuf[1]) : '\0';
}

String RegExp::noMetaChars(const String &text) {
  if (!text) return String();
  const char *t = toCharPtr(text);
  std::string out;
  for (int32_t i = 0; i < text.length(); ++i) {
    char c = t[i];
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    // The first seven are special in every position of one mode or the
    // other; '$', '+', '?' and the backslash are special in some.
    if (std::strchr("*.[]^{}$+?\\", c) != nullptr && c != '\0') out += '\\';
    out += c;
  }
  return asString(out);
}

namespace {

int32_t digitValue(char c, int32_t base) {
  int32_t v = isDigitChar(c) ? c - '0' : isHexChar(c) ? toLowerCase(c) - 'a' + 10 : base;
  return v < base ? v : -1;
}

}  // namespace

String decodeRegExp(const String &pattern) {
  if (!pattern) return pattern;
  const char *p = toCharPtr(pattern);
  int32_t len = pattern.length();
  std::string out;
  for (int32_t i = 0; i < len; ++i) {
    int32_t code = static_cast<unsigned char>(p[i]);
    if (p[i] == '\\' && i + 1 < len) {
      char e = p[++i];
      switch (e) {
        case 'a': code = 7; break;
        case 'b': code = 8; break;
        case 'e': code = 27; break;
        case 'f': code = 12; break;
        case 'n': code = 10; break;
        case 'r': code = 13; break;
        case 't': code = 9; break;
        case 'v': code = 11; break;
        case '\\': code = '\\'; break;
        case '0':
        case 'x': {
          int32_t base = e == '0' ? 8 : 16;
          code = 0;
          for (int32_t k = 0; k < 2 && i + 1 < len && digitValue(p[i + 1], base) >= 0; ++k) {
            code = code * base + digitValue(p[++i], base);
          }
          break;
        }
        default:
          out += '\\';
          code = static_cast<unsigned char>(e);
          break;
      }
      // A decoded newline must not end the pattern line: the pattern
      // syntax's own "\n" stands for it.
      if (code == '\n') {
        out += "\\n";
        continue;
      }
    }
    out += code == 0 ? static_cast<char>(31) : static_cast<char>(code);
  }
  return asString(out);
}
