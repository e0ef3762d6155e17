/*
 * Compiles edit masks into a display template and an attribute list, and lays text out through
 * them. Both compileMask and sizeOfMask read a mask item by item through processAttribute, so they
 * agree on what is valid. Layout splits the template into positions, each giving one output
 * character; applyMask relies on this to match the laid-out text with the template again and test
 * it character by character. Attributes exist only for input, hidden and check positions, so they
 * are walked separately from the positions.
 */
#include "misc/editmask.h"

#include <cstring>
#include <vector>

#include "basic/checkdigit.h"
#include "misc/chartab.h"
#include "misc/utils.h"

namespace {

enum class Kind { LITERAL, INPUT, HIDDEN, CHECK };

struct Position {
  char ch;
  Kind kind;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The alignment code of display, and in tpl where its positions begin.
char alignmentOf(const char *display, const char *&tpl) {
  // An empty display is fine: its NUL is no alignment code, so the template is empty and
  // left-aligned.
  const char a = display[0];
  if (a == 'l' || a == 'L' || a == 'r' || a == 'R') {
    tpl = display + 1;
    return a;
  }
  tpl = display;
  return 'l';
}

// The output positions of a template; a backslash quotes the next character.
std::vector<Position> positionsOf(const char *tpl) {
  std::vector<Position> ps;
  for (const char *t = tpl; *t != '\0'; ++t) {
    // A backslash at the very end has nothing to quote and stands for itself. A quoted pair
    // becomes one position, so there are at most as many positions as template characters, which
    // keeps the output within strlen(display) + 1 bytes.
    if (*t == '\\' && t[1] != '\0') {
      ps.push_back({*++t, Kind::LITERAL});
    } else if (*t == MASK_INPUT) {
      ps.push_back({*t, Kind::INPUT});
    } else if (*t == MASK_HIDDEN) {
      ps.push_back({*t, Kind::HIDDEN});
    } else if (*t == MASK_CHECK_POSITION) {
      ps.push_back({*t, Kind::CHECK});
    } else {
      ps.push_back({*t, Kind::LITERAL});
    }
  }
  return ps;
}

// 0 means "not a class letter", and processAttribute then takes the character as a literal. A new
// class therefore needs a bit of its own.
int classBits(char c) {
  switch (c) {
    case 'x': case '_': return MASK_ANY;
    case 'X': return MASK_ANY | MASK_REQUIRED;
    case 'a': return MASK_ALPHA;
    case 'A': return MASK_ALPHA | MASK_REQUIRED;
    case 'n': return MASK_DIGIT;
    case 'N': return MASK_DIGIT | MASK_REQUIRED;
    case 'h': return MASK_HEX;
    case 'H': return MASK_HEX | MASK_REQUIRED;
    case 'c': return MASK_CHECK;
    case 'C': return MASK_CHECK | MASK_REQUIRED;
    default: return 0;
  }
}

}  // namespace

// mask moves only on success; after -1 it still points at the refused item. A count of 0 is
// accepted and gives an item without positions.
int32_t processAttribute(const char *&mask, char *display, int &ch, int &attr) {
  const char *m = mask;
  bool counted = false;
  int32_t count = 0;
  for (; isDigit(*m); ++m) {
    counted = true;
    count = count * 10 + (*m - '0');
    // Testing after each digit keeps the count from overflowing, however many digits follow.
    if (count > MASK_MAX_COUNT) return -1;
  }
  if (!counted) count = 1;
  bool hidden = false;
  int mods = 0;
  // Modifiers may come in any order and repeat. On a literal they have no effect.
  for (;; ++m) {
    if (*m == '#') {
      hidden = true;
    } else if (*m == '>') {
      mods |= MASK_UPPER;
    } else if (*m == '<') {
      mods |= MASK_LOWER;
    } else {
      break;
    }
  }
  if (*m == '\0') return -1;
  const int bits = classBits(*m);
  if (bits == 0) {
    // A literal, perhaps quoted.
    if (*m == '\\') {
      if (m[1] == '\0') return -1;
      ++m;
    }
    ch = static_cast<unsigned char>(*m++);
    attr = 0;
  } else if (bits & MASK_CHECK) {
    ++m;
    // The check digit must be the last item and takes no count, not even 1.
    if (counted || *m != '\0') return -1;
    // With 'L' the layout runs on to the check position even when the text is shorter than the
    // template.
    if (display != nullptr) display[0] = 'L';
    ch = MASK_CHECK_POSITION;
    attr = bits | mods;
  } else {
    ++m;
    ch = hidden ? MASK_HIDDEN : MASK_INPUT;
    attr = bits | mods;
  }
  mask = m;
  return count;
}

int32_t compileMask(const char *mask, char *attrs, char *display) {
  char *d = display;
  char *a = attrs;
  *d++ = 'l';
  // The alignment code is already written here, because a check-digit item may change it to 'L'
  // during the loop.
  const char *m = mask != nullptr ? mask : "";
  while (*m != '\0') {
    int ch = 0;
    int attr = 0;
    const int32_t n = processAttribute(m, display, ch, attr);
    // A literal that the template would read as a position is quoted.
    const bool quote = attr == 0 && (ch == MASK_INPUT || ch == MASK_HIDDEN || ch == '\\' ||
                                     ch == MASK_CHECK_POSITION);
    const int32_t need = quote ? 2 * n : n;
    // The length so far includes the alignment code: 510N gives 1 + 510 = 511 and fits, 511N does
    // not. A quoted literal counts twice, for its backslash.
    if (n < 0 || (d - display) + need > MASK_MAX_TEMPLATE) {
      display[0] = '\0';
      attrs[0] = '\0';
      return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
      if (quote) *d++ = '\\';
      *d++ = static_cast<char>(ch);
      // Class attributes are never 0, so the NUL ends the list unambiguously.
      if (attr != 0) *a++ = static_cast<char>(attr);
    }
  }
  *d = '\0';
  *a = '\0';
  return 0;
}

int32_t sizeOfMask(const char *mask) {
  const char *m = mask != nullptr ? mask : "";
  int32_t total = 0;
  while (*m != '\0') {
    int ch = 0;
    int attr = 0;
    const int32_t n = processAttribute(m, nullptr, ch, attr);
    if (n < 0) return -1;
    total += n;
    // Checked after each item, so the sum stays small even for a long mask.
    if (total > MASK_MAX_COUNT) return -1;
  }
  return total;
}

// Left-aligned templates use the text from its start and right-aligned ones from its end; what
// finds no input position is dropped.
void processMask(char *out, const char *display, const char *text) {
  const char *tpl = nullptr;
  const char align = alignmentOf(display, tpl);
  const std::vector<Position> ps = positionsOf(tpl);
  const char *t = text != nullptr ? text : "";
  char *o = out;
  if (align == 'r' || align == 'R') {
    // Filled from the right; '#' is a literal here.
    const char *te = t + strlen(t);
    o[ps.size()] = '\0';
    for (size_t i = ps.size(); i-- > 0;) {
      const Position &p = ps[i];
      const bool input = p.kind == Kind::INPUT;
      // Once the text is used up, 'r' blanks everything to the left, while 'R' keeps the literals:
      // "1" through __-__ gives four blanks and 1 with 'r', but "  - 1" with 'R'.
      if (te == t) {
        o[i] = align == 'r' || input ? ' ' : p.ch;
      } else {
        o[i] = input ? *--te : p.ch;
      }
    }
    return;
  }
  for (const Position &p : ps) {
    // 'l' ends with the text, so a closing literal is left out: (__) with "ab" gives "(ab". 'L'
    // goes on and fills input positions with blanks.
    if (*t == '\0' && align != 'L') break;
    switch (p.kind) {
      case Kind::INPUT: {
        const char c = *t != '\0' ? *t++ : ' ';
        *o++ = c == '\001' ? ' ' : c;
        break;
      }
      case Kind::HIDDEN:
        *o++ = MASK_HIDDEN;
        // The hidden character is used up, so the next input position gets the one after it.
        if (*t != '\0') ++t;
        break;
      default:
        *o++ = p.ch;
        break;
    }
  }
  *o = '\0';
}

int TstChrMask(int c, int attr, const char *typed) {
  // A blank passes every class unless the position is required.
  if (c == ' ') return attr & MASK_REQUIRED ? 0 : ' ';
  if ((c & 0x80) && isControlChar(c)) return attr & MASK_REQUIRED ? 0 : c;
  // Conversion comes before the class tests, and the converted character is the one returned. If
  // both case bits are set, upper case wins.
  if (attr & MASK_UPPER) {
    c = toUpperCase(c);
  } else if (attr & MASK_LOWER) {
    c = toLowerCase(c);
  }
  if (attr & MASK_ANY) return c;
  if ((attr & MASK_DIGIT) && isDigitChar(c)) return c;
  if ((attr & MASK_ALPHA) && isAlphaChar(c)) return c;
  if ((attr & MASK_HEX) && isHexChar(c)) return c;
  // Reached only when no other class bit accepted the character. A negative check digit matches
  // nothing.
  if (attr & MASK_CHECK) {
    const int32_t digit = CheckDigit(toInt(typed));
    if (digit >= 0 && c == '0' + digit) return c;
  }
  return 0;
}

bool MaskIsNum(const char *attrs) {
  if (attrs == nullptr) return false;
  // An empty list counts as numeric, a null one does not.
  for (const char *a = attrs; *a != '\0'; ++a) {
    if ((static_cast<unsigned char>(*a) & ~MASK_REQUIRED) != MASK_DIGIT) return false;
  }
  return true;
}

int32_t applyMask(char *out, const char *display, const char *attrs, const char *text) {
  processMask(out, display, text);
  const char *tpl = nullptr;
  alignmentOf(display, tpl);
  const std::vector<Position> ps = positionsOf(tpl);
  const char *a = attrs;
  const int32_t len = static_cast<int32_t>(strlen(out));
  for (int32_t i = 0; i < len; ++i) {
    const Kind kind = ps[static_cast<size_t>(i)].kind;
    // Literals have no attribute; no byte past the list is read.
    if (kind == Kind::LITERAL || *a == '\0') continue;
    // The attribute is taken before the hidden test, so that later positions keep their own
    // attributes.
    const int attr = static_cast<unsigned char>(*a++);
    // A hidden position shows '#', not the typed character: nothing to test.
    if (kind == Kind::HIDDEN) continue;
    const int c = TstChrMask(static_cast<unsigned char>(out[i]), attr, text);
    if (c == 0) {
      // The cut drops the refused character and all that follows, literals included.
      out[i] = '\0';
      return i;
    }
    out[i] = static_cast<char>(c);
  }
  return len;
}
