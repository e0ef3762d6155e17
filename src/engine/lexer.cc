/*
 * Turns the text of a command into tokens, one per getToken call, which wraps scanToken and
 * records where the token starts and ends. scanToken passes over blanks and comments, then picks
 * number, word or stringLiteral by the first character and decides operators in place. The
 * scanners read with readChar and hand the character that ended a number or word back with
 * putBack; token texts are placed in strpool_. Across calls, checkState_ follows a CHECK clause so
 * that getMark can give its text.
 */
#include "engine/lexer.h"

#include <algorithm>
#include <cstring>

#include "basic/conv.h"
#include "engine/errmsg.h"
#include "engine/zelgram.h"
#include "misc/assertion.h"
#include "misc/chartab.h"

namespace {

// Lies outside 0 to 255, the range in which readChar and peek return the bytes of the text.
constexpr int END = -1;

// Several spellings may share a token, as DEC and DECIMAL do, so a token does not lead back to one
// spelling.
struct Keyword {
  const char *spelling;
  int32_t token;
};

// In ASCII order of the spellings: found by binary search.
constexpr Keyword KEYWORDS[] = {
    {"ABS", T_ABS}, {"ADD", T_ADD}, {"ALL", T_ALL}, {"ALTER", T_ALTER}, {"AND", T_AND},
    {"ANY", T_ANY}, {"AS", T_AS}, {"ASC", T_ASC}, {"ASCENDING", T_ASC}, {"AVG", T_AVG},
    {"BAR", T_BAR}, {"BEGIN", T_BEGIN}, {"BETWEEN", T_BETWEEN}, {"BIGINT", T_BIGINT},
    {"BINARY", T_BINARY}, {"BIT", T_BIT}, {"BOOL", T_BOOL}, {"BY", T_BY}, {"CASCADE", T_CASCADE},
    {"CHAR", T_CHAR}, {"CHARACTER", T_CHAR}, {"CHECK", T_CHECK}, {"CLOSE", T_CLOSE},
    {"COLUMN", T_COLUMN}, {"COMMIT", T_COMMIT}, {"COUNT", T_COUNT}, {"CREATE", T_CREATE},
    {"CURRENT", T_CURRENT}, {"DATE", T_DATE}, {"DAY", T_DAY}, {"DAYNAME", T_DAYNAME},
    {"DEC", T_DEC}, {"DECIMAL", T_DEC}, {"DEFAULT", T_DEFAULT}, {"DELETE", T_DELETE},
    {"DELIMITED", T_DELIMITED}, {"DESC", T_DESC}, {"DESCENDING", T_DESC}, {"DESCR", T_DESCR},
    {"DESCRIPTION", T_DESCR}, {"DISTINCT", T_DISTINCT}, {"DOUBLE", T_DOUBLE}, {"DROP", T_DROP},
    {"EXCLUSIVE", T_EXCLUSIVE}, {"EXISTS", T_EXISTS}, {"FALSE", T_FALSE}, {"FLOAT", T_FLOAT},
    {"FOREIGN", T_FOREIGN}, {"FROM", T_FROM}, {"FULL", T_FULL}, {"GRANT", T_GRANT},
    {"GRAPH", T_GRAPH}, {"GROUP", T_GROUP}, {"HAVING", T_HAVING}, {"HOUR", T_HOUR}, {"IN", T_IN},
    {"INDEX", T_INDEX}, {"INSERT", T_INSERT}, {"INT", T_INT}, {"INTEGER", T_INT}, {"INTO", T_INTO},
    {"INVERTED", T_INVERTED}, {"IS", T_IS}, {"KEY", T_KEY}, {"KEYS", T_KEYS}, {"LENGTH", T_LENGTH},
    {"LIKE", T_LIKE}, {"LOCK", T_LOCK}, {"LOWER", T_LOWER}, {"MAJOR", T_MAJOR}, {"MANIP", T_MANIP},
    {"MAX", T_MAX}, {"MIN", T_MIN}, {"MINOR", T_MINOR}, {"MODE", T_MODE}, {"MONTH", T_MONTH},
    {"MONTHNAME", T_MONTHNAME}, {"NOT", T_NOT}, {"NULL", T_NULL}, {"NUM", T_NUM},
    {"NUMERIC", T_NUM}, {"OF", T_OF}, {"ON", T_ON}, {"OPTION", T_OPTION}, {"OR", T_OR},
    {"ORDER", T_ORDER}, {"OUTER", T_OUTER}, {"OUTPUT", T_OUTPUT}, {"PIE", T_PIE}, {"PIPE", T_PIPE},
    {"PRECISION", T_PRECISION}, {"PRIMARY", T_PRIMARY}, {"PRINTER", T_PRINTER},
    {"PRIVILEGES", T_PRIVILEGES}, {"PUBLIC", T_PUBLIC}, {"REAL", T_REAL},
    {"REFERENCES", T_REFERENCES}, {"RENAME", T_RENAME}, {"REPORT", T_REPORT},
    {"RESTRICT", T_RESTRICT}, {"REVOKE", T_REVOKE}, {"ROLLBACK", T_ROLLBACK}, {"ROUND", T_ROUND},
    {"RUNAVG", T_RUNAVG}, {"RUNCOUNT", T_RUNCOUNT}, {"RUNMAX", T_RUNMAX}, {"RUNMIN", T_RUNMIN},
    {"RUNSUM", T_RUNSUM}, {"SCHEMA", T_SCHEMA}, {"SELECT", T_SELECT}, {"SET", T_SET},
    {"SHARE", T_SHARE}, {"SHOW", T_SHOW}, {"SMALLINT", T_SMALLINT}, {"SOME", T_SOME},
    {"STACKED", T_STACKED}, {"STATISTICS", T_STATISTICS}, {"STR", T_CHAR}, {"STRING", T_CHAR},
    {"SUBINDEX", T_SUBINDEX}, {"SUM", T_SUM}, {"TABLE", T_TABLE}, {"TEMP", T_TEMP},
    {"TEMPORARY", T_TEMP}, {"TERMINAL", T_TERMINAL}, {"TEXT", T_TEXT}, {"TIME", T_TIME},
    {"TINYINT", T_TINYINT}, {"TO", T_TO}, {"TODAY", T_TODAY}, {"TRUE", T_TRUE}, {"TRUNC", T_TRUNC},
    {"TYPE", T_TYPE}, {"UNIQUE", T_UNIQUE}, {"UNLOCK", T_UNLOCK}, {"UPDATE", T_UPDATE},
    {"UPPER", T_UPPER}, {"USE", T_USE}, {"USER", T_USER}, {"VALUES", T_VALUES},
    {"VARCHAR", T_VARCHAR}, {"VARYING", T_VARYING}, {"VERSION", T_VERSION}, {"VIEW", T_VIEW},
    {"WAIT", T_WAIT}, {"WHERE", T_WHERE}, {"WITH", T_WITH}, {"WORK", T_WORK}, {"XY", T_XY}, {"YEAR", T_YEAR},
};
static_assert(sizeof KEYWORDS / sizeof KEYWORDS[0] == 150, "the language has 150 keyword spellings");

// Evaluated at compile time, because an entry out of order would make findKeyword miss keywords
// silently. Neighbours are judged at their first difference: IN may stand before INDEX since its
// closing 0 is below 'D'. Two equal spellings fail too, both being at 0 there.
constexpr bool keywordsSorted() {
  for (size_t i = 1; i < sizeof KEYWORDS / sizeof KEYWORDS[0]; ++i) {
    const char *a = KEYWORDS[i - 1].spelling;
    const char *b = KEYWORDS[i].spelling;
    while (*a != 0 && *a == *b) ++a, ++b;
    if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) return false;
  }
  return true;
}
static_assert(keywordsSorted(), "the keyword table is in ASCII order");

// Case-blind comparison of a gathered word with a keyword's spelling, each
// character of the word upper-cased first.
int compareWord(const char *word, const char *spelling) {
  for (;; ++word, ++spelling) {
    const int a = static_cast<unsigned char>(toUpperCase(static_cast<unsigned char>(*word)));
    const int b = static_cast<unsigned char>(*spelling);
    // The sign gives the order for the binary search, and a prefix sorts first: "in" against INDEX
    // gives 0 - 'D', which is negative.
    if (a != b || a == 0) return a - b;
  }
}

// The keyword's token, or 0 for an identifier.
int32_t findKeyword(const char *word) {
  size_t lo = 0;
  size_t hi = sizeof KEYWORDS / sizeof KEYWORDS[0];
  // A keyword equal to the word can only lie in the half-open range from lo to hi; an empty range
  // means there is none.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const int c = compareWord(word, KEYWORDS[mid].spelling);
    if (c == 0) return KEYWORDS[mid].token;
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return 0;
}

// END is ruled out first, so isSpaceChar is asked about bytes only.
bool isWhite(int c) { return c != END && (isSpaceChar(c) || c == 0x1F); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isLetter(int c) { return c != END && isAlphaChar(c); }
bool isWordChar(int c) { return isLetter(c) || isDigit(c) || c == '_'; }

// The one-character tokens that stand for themselves.
bool isSingle(int c) { return c != END && c != 0 && std::strchr("$%()*+,-./:;?[]^{}", c) != nullptr; }

// A gathered text of at most Lexer::MAX_TOKEN characters; what comes beyond
// is read and dropped. It lives on the stack: no allocation per token.
class TokenText {
 public:
  TokenText() { text_[0] = 0; }
  // False when the character was dropped.
  bool add(int c) {
    if (n_ >= static_cast<size_t>(Lexer::MAX_TOKEN)) return false;
    text_[n_++] = static_cast<char>(c);
    // The array has one place more than MAX_TOKEN, so the closing 0 fits even behind the last
    // character accepted.
    text_[n_] = 0;
    return true;
  }
  // Needs a kept character to remove; stringLiteral calls it only when escapeKept says the
  // backslash was stored.
  void dropLast() { text_[--n_] = 0; }
  const char *c_str() const { return text_; }
  size_t size() const { return n_; }

 private:
  char text_[Lexer::MAX_TOKEN + 1];
  size_t n_ = 0;
};

}  // namespace

Lexer::Lexer(const String &text)
    : text_(text), strpool_(std::make_unique<StringPool>(4096)) {
  // The high value is no text: it reads as an empty command.
  const bool high = text_.length() == String::HIGH_LENGTH;
  chars_ = high ? "" : toCharPtr(text_);
  length_ = high ? 0 : text_.length();
}

int Lexer::readChar() {
  // Without the cast a byte 0xff would equal END where char is signed.
  if (current_ < length_) return static_cast<unsigned char>(chars_[current_++]);
  if (atEnd_) return END;
  // The last token of a text is always followed by a blank.
  atEnd_ = true;
  // current_ does not move for this blank. For the text "12" the calls give '1', '2', ' ' and then
  // END, while current_ stays at 2, the true end of the token.
  return ' ';
}

void Lexer::putBack() {
  // Undoes one readChar. After the added blank there is nothing to undo, since current_ did not
  // count it.
  if (!atEnd_ && current_ > 0) --current_;
}

// Looks ahead without reading: 0 is the character the next readChar would give.
int Lexer::peek(int32_t ahead) const {
  const int32_t at = current_ + ahead;
  return !atEnd_ && at < length_ ? static_cast<unsigned char>(chars_[at]) : END;
}

String Lexer::getMark() const {
  // Both marks are the offsets of the parentheses themselves: "CHECK (a)" sets 6 and 8, which
  // gives the three characters "(a)". While a later clause is still open, emark_ lies before
  // bmark_ and the result is empty.
  if (bmark_ < 0 || emark_ < bmark_) return String();
  return String(chars_ + bmark_, emark_ - bmark_ + 1);
}

bool Lexer::blockComment() {
  for (int c = readChar(); c != END; c = readChar()) {
    if (c == '*' && peek(0) == '/') {
      readChar();
      return true;
    }
  }
  return false;
}

void Lexer::lineComment() {
  for (int c = readChar(); c != END && c != '\n'; c = readChar()) {
  }
}

int32_t Lexer::getToken(TokenValue *value) {
  const int32_t t = scanToken(value);
  // The end is exclusive. At the end of input both positions become length_, even when an unclosed
  // comment had set tokenStart_ to its own beginning.
  tokenEnd_ = t == 0 ? length_ : current_;
  if (t == 0) tokenStart_ = length_;
  return t;
}

int32_t Lexer::scanToken(TokenValue *value) {
  OB_PRECOND(value != nullptr);
  for (;;) {
    int c = readChar();
    while (isWhite(c)) c = readChar();
    if (c == END) return 0;
    tokenStart_ = current_ - 1;
    // Comments first: a comment between CHECK and its "(" must not hide
    // the clause (its text would be lost, or an earlier clause's taken).
    if (c == '/' && peek(0) == '*') {
      readChar();
      if (!blockComment()) {
        WarnMsg("W_UNCLOSE_COMM");
        return 0;
      }
      continue;
    }
    if (c == '/' && peek(0) == '/') {
      lineComment();
      continue;
    }
    // State 1 means that the token before was CHECK. Only a parenthesis directly after it, blanks
    // and comments aside, opens the clause; anything else drops the state.
    if (checkState_ == 1) {
      if (c == '(') {
        bmark_ = current_ - 1;
        checkState_ = 2;
        // This parenthesis is counted here and returned at once, so the case further down counts
        // only the inner ones.
        parens_ = 1;
        return '(';
      }
      checkState_ = 0;
    }
    if (c == '/') return '/';
    if (isDigit(c)) return number(c, value);
    if (isLetter(c) || c == '_') return word(c, value);
    if (c == '"' || c == '\'') return stringLiteral(c, value);
    switch (c) {
      case '!':
        // The comma operator consumes the second character before giving the token; the other
        // two-character operators do the same.
        if (peek(0) == '=') return readChar(), T_NE;
        return T_NOT;
      case '<':
        if (peek(0) == '=') return readChar(), T_LE;
        if (peek(0) == '>') return readChar(), T_NE;
        return T_LT;
      case '=':
        if (peek(0) == '=') readChar();
        return T_EQ;
      case '>':
        if (peek(0) == '=') return readChar(), T_GE;
        if (peek(0) == '<') return readChar(), T_BETWEEN;
        return T_GT;
      case '|':
        if (peek(0) == '|') return readChar(), T_CAT;
        return T_OR;
      case '&':
        return T_AND;
      case ':':
        if (peek(0) == ':') return readChar(), T_SCHEMA_SEP;
        return ':';
      case '-':
        // Nothing more is read until all four characters match, so in "--(a" the first '-' is
        // returned alone and the rest is scanned afresh.
        if (peek(0) == '-' && peek(1) == '(' && peek(2) == '*') {
          for (int i = 0; i < 3; ++i) readChar();
          return T_ESC_OPEN;
        }
        return '-';
      case '*':
        if (peek(0) == ')' && peek(1) == '-' && peek(2) == '-') {
          for (int i = 0; i < 3; ++i) readChar();
          return T_ESC_CLOSE;
        }
        return '*';
      case '(':
        if (checkState_ == 2) ++parens_;
        return '(';
      case ')':
        // For "((a))" the count runs 1, 2, 1, 0, and the last parenthesis ends the clause.
        // Parentheses inside string literals and comments never get here, as those are consumed
        // whole.
        if (checkState_ == 2 && --parens_ == 0) {
          emark_ = current_ - 1;
          checkState_ = 0;
        }
        return ')';
      default:
        break;
    }
    if (isSingle(c)) return c;
    const char shown[2] = {static_cast<char>(c), 0};
    ErrMsg("E_ILL_CHR", shown);
  }
}

// Gives an int in value->num where the digits fit one, as for 12, and otherwise the spelling in
// value->text: 1.5 as T_DECNUM, 1e3 as T_FLOATNUM. The caller has read the first digit.
int32_t Lexer::number(int c, TokenValue *value) {
  TokenText text;
  int32_t v = 0;
  // Tests for overflow before multiplying. With v at 214748364 a '7' passes, as (2147483647 - 7) /
  // 10 is 214748364, but an '8' gives 214748363 and stops the loop. The digit left in c then keeps
  // the number from being a T_INTNUM, and it goes on as text.
  while (isDigit(c) && v <= (INT32_MAX - (c - '0')) / 10) {
    v = v * 10 + (c - '0');
    text.add(c);
    c = readChar();
  }
  if (c != '.' && !isDigit(c) && c != 'e' && c != 'E') {
    putBack();
    value->num = v;
    return T_INTNUM;
  }
  for (; isDigit(c); c = readChar()) text.add(c);
  if (c == '.') {
    text.add(c);
    for (c = readChar(); isDigit(c); c = readChar()) text.add(c);
  }
  int32_t token = T_DECNUM;
  if (c == 'e' || c == 'E') {
    text.add(c);
    // The sign or first digit of the exponent.
    c = readChar();
    if (c != END) {
      text.add(c);
      c = readChar();
    }
    for (; isDigit(c); c = readChar()) text.add(c);
    token = T_FLOATNUM;
  }
  putBack();
  value->text = strpool_->newString(text.c_str());
  return token;
}

int32_t Lexer::word(int c, TokenValue *value) {
  TokenText text;
  // Stops at a full text instead of dropping characters as number does; what follows is left for
  // the next token.
  for (; isWordChar(c) && text.size() < static_cast<size_t>(MAX_TOKEN); c = readChar()) text.add(c);
  putBack();
  const int32_t keyword = findKeyword(text.c_str());
  if (keyword != 0) {
    if (keyword == T_CHECK) checkState_ = 1;
    // A keyword carries the offset just behind it: 6 for a SELECT that begins the text.
    value->num = current_;
    return keyword;
  }
  // Tested after the keyword search, so the limit concerns identifiers only. They keep their case
  // as written, since only the search is case-blind.
  if (text.size() > static_cast<size_t>(MAX_NAME)) ErrMsg("E_NM_TOO_LONG", MAX_NAME);
  value->text = strpool_->newString(text.c_str());
  return T_IDENT;
}

int32_t Lexer::stringLiteral(int quote, TokenValue *value) {
  TokenText text;
  bool closed = false;
  bool escaped = false;  // the character before was a backslash
  bool escapeKept = false;  // ... and it is the last one kept
  for (int c = readChar(); c != END; c = readChar()) {
    // In 'it\'s' the backslash was already stored when the quote arrives, so it is taken out and
    // the quote put in its place. Before a newline both characters vanish.
    if ((c == quote || c == '\n') && escaped) {
      // An escaped newline joins the lines; an escaped quote is a quote.
      if (escapeKept) text.dropLast();
      if (c == quote) text.add(c);
      escaped = false;
      continue;
    }
    if (c == quote || c == '\n') {
      // A bare newline ends the literal as well, but leaves it unclosed, just as the end of the
      // text does.
      closed = c == quote;
      break;
    }
    escaped = c == '\\';
    // When the text is full the backslash is not stored, and removing the last character for it
    // would take away a different one.
    escapeKept = text.add(c);
  }
  if (!closed) ErrMsg("E_UNCL_STR");
  char *s = strpool_->newString(text.c_str());
  // Only double-quoted literals go through StrDecode, with the pooled string as both source and
  // target; in single quotes other backslashes stay as written.
  if (quote == '"') StrDecode(s, s);
  value->text = s;
  return T_STRLIT;
}
