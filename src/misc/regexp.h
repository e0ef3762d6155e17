// RegExp: a pattern compiled once into a compact item code (at most 1024
// bytes) and matched against texts by a bounded backtracking walk, in the
// line-editor syntax or, for LRegExp, in the wildcard syntax ('*' any text,
// '?' any character). The object owns its code and a private copy of the text
// it last searched; match positions and groups are offsets into that copy.
#pragma once

#include <cstdint>
#include <memory>

#include "itypes/string.h"

class RegExp {
 public:
  // Longest compiled code, its end item included.
  static constexpr int32_t MAX_CODE = 1024;
  static constexpr int32_t MAX_GROUPS = 9;
  // A counted repetition stores its bounds in a byte each; the maximum 255
  // stands for this many repetitions ('+' and '{m,}').
  static constexpr int32_t UNBOUNDED_COUNT = 20000;
  // Work units (items tried and characters scanned) one search may spend;
  // a search that needs more fails as if nothing matched, so that no pattern
  // and text can hold the process.
  static constexpr int64_t STEP_LIMIT = int64_t{1} << 24;

  // Error numbers left in error() by a pattern that does not compile.
  enum Error : int32_t {
    ERR_COUNT_TOO_LARGE = 11,   // repetition count of 255 or more
    ERR_BAD_NUMBER = 16,        // not a number in '{...}'
    ERR_BAD_REFERENCE = 25,     // reference to a group not closed before it
    ERR_TRAILING_BACKSLASH = 36,
    ERR_EMPTY_PATTERN = 41,     // empty pattern and no earlier expression
    ERR_UNBALANCED_GROUP = 42,
    ERR_TOO_MANY_GROUPS = 43,
    ERR_TOO_MANY_NUMBERS = 44,  // more than two numbers in '{...}'
    ERR_BRACE_EXPECTED = 45,
    ERR_BOUNDS_ORDER = 46,      // first bound above the second ('{...}' or a range)
    ERR_OPEN_BRACKET = 49,
    ERR_TOO_LONG = 50,          // compiled code longer than MAX_CODE
  };

  explicit RegExp(bool wildcard = false);
  RegExp(const String &pattern, bool wildcard = false);
  RegExp(const char *pattern, bool wildcard = false);
  // Compiles other's pattern in the given mode.
  RegExp(const RegExp &other, bool wildcard = false);
  ~RegExp();

  // Both recompile in this object's own mode.
  RegExp &operator=(const RegExp &other);
  RegExp &operator=(const String &pattern);

  // True when an expression is in place and the last pattern compiled.
  explicit operator bool() const { return expbuf != nullptr && err == 0; }
  bool operator!() const { return !static_cast<bool>(*this); }
  const String &pattern() const { return source; }
  // 0, or the Error of the last pattern compiled.
  int32_t error() const { return err; }

  // Anchors the match at the start of the searched text, or frees it;
  // compiling a pattern sets it again from the pattern and the mode.
  void fromBeginning(bool anchored) { circf = anchored; }
  bool fromBeginning() const { return circf; }

  // The position of the first match that begins at or after from, or -1.
  int32_t search(const String &s, int32_t from = 0);
  // The same within the n characters of s from start (n -1: to the end);
  // from and the result are counted from start.
  int32_t search(const String &s, int32_t from, int32_t start, int32_t n);
  // The same on a C text (n -1: up to the NUL; never read past the NUL).
  int32_t search(const char *text, int32_t from, int32_t start, int32_t n);
  // The position of the last match that begins at or before from (from past
  // the end counts as the end), or -1; -1 for a negative from.
  int32_t backSearch(const String &s, int32_t from);
  // True when the expression matches the whole rest of s from from.
  bool match(const String &s, int32_t from = 0);
  // Length of the last match; 0 after a failed search.
  int32_t length() const { return matchLen; }

  // replacement with '&' replaced by the last match, "\1".."\9" by its
  // groups, "\n" and "\t" by newline and tab and "\c" by c; null when the
  // pattern did not compile.
  String expand(const String &replacement) const;
  // The position of the next '\' or '&' at or after from, or -1.
  static int32_t slashOrAmpersand(const String &s, int32_t from);

  // False when the expression is a plain run of literal characters (and,
  // in the line-editor syntax, not anchored by '^').
  bool hasMetaChars() const;
  // The literal character the expression must begin with, else NUL.
  char firstChar() const;
  // text with every character that the syntax would read as special
  // escaped, so that it compiles (in either mode) as a literal pattern.
  static String noMetaChars(const String &text);

 private:
  void compile(const String &pattern);
  int32_t compileCode(const char *p, int32_t len);
  // Searches the text `subject` from position from; see the .cc.
  int32_t run(int32_t from, int32_t direction, bool wholeRest);
  // Clears the match positions and groups; returns -1.
  int32_t noMatch();
  void setSubject(const char *text, int32_t len);

  // Work area of the compiler: the code is built here and then copied.
  static unsigned char compile_buf[MAX_CODE];

  int32_t braslist[MAX_GROUPS] = {};  // group starts of the last match
  int32_t braelist[MAX_GROUPS] = {};  // group ends of the last match
  int32_t nbra = 0;
  int32_t loc1 = 0;
  int32_t loc2 = 0;
  bool circf = false;
  std::unique_ptr<unsigned char[]> expbuf;
  String source;
  String subject;
  int32_t err = 0;
  int32_t matchLen = 0;
  bool wildcard;
  bool notAtStart = false;
};

// A RegExp in the wildcard syntax: '*' any text, '?' any character, '.',
// '$' and '^' literal; always anchored at the start of the searched text.
class LRegExp : public RegExp {
 public:
  LRegExp() : RegExp(true) {}
  LRegExp(const String &pattern) : RegExp(pattern, true) {}
  LRegExp(const char *pattern) : RegExp(pattern, true) {}
  LRegExp(const RegExp &other) : RegExp(other, true) {}
  LRegExp(const LRegExp &other) : RegExp(other, true) {}
  using RegExp::operator=;
  LRegExp &operator=(const LRegExp &other) {
    RegExp::operator=(other);
    return *this;
  }
};

// The pattern with its character escapes turned into characters, before
// it is compiled: "\0oo" octal, "\xhh" hexadecimal, "\a" "\b" "\e" "\f"
// "\n" "\r" "\t" "\v", "\\" one backslash; any other backslash stays with
// its character. A code 0 becomes 31, and a newline is written as "\n" so
// that it does not end the pattern line.
String decodeRegExp(const String &pattern);
