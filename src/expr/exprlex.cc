/*
 * Splits expression source into tokens, one for each call of lex(). A call clears the last text
 * and error, skips blanks and comments, then picks a branch by peeking at the next character:
 * environment name, number, string, punctuation, and finally a word, which is tried as keyword,
 * message table and identifier in that order. All reading goes through fetch, unfetch and get,
 * which share the position and the line count. Names, numbers and strings leave their characters
 * in text_; unterminated constructs leave a message in error_.
 */
#include "expr/exprlex.h"

#include <cstring>

#include "misc/chartab.h"
#include "misc/handlers.h"
#include "msgtable/message.h"

namespace {

struct Keyword {
  const char *word;
  int32_t token;
};

// Sorted by strcmp for the binary search.
constexpr Keyword kSymtab[] = {
    {"and", TK_AND},       {"between", TK_BETWEEN}, {"break", TK_BREAK}, {"by", TK_BY},
    {"continue", TK_CONTINUE}, {"each", TK_EACH}, {"else", TK_ELSE},   {"false", TK_FALSE},
    {"for", TK_FOR},       {"from", TK_FROM},       {"hour", TK_HOUR},   {"if", TK_IF},
    {"in", TK_IN},         {"like", TK_LIKE},       {"match", TK_MATCH}, {"not", TK_NOT},
    {"null", TK_NULL},     {"object", TK_OBJECT},   {"or", TK_OR},       {"return", TK_RETURN},
    {"this", TK_THIS},     {"to", TK_TO},           {"today", TK_TODAY}, {"true", TK_TRUE},
    {"user", TK_USER},     {"using", TK_USING},     {"void", TK_VOID},   {"when", TK_WHEN},
    {"while", TK_WHILE},
};
// The search takes its size from the array, so only this count has to change along with the table.
static_assert(sizeof(kSymtab) / sizeof(kSymtab[0]) == 29, "the keyword table has 29 words");

bool isWordChar(int32_t c) { return c == '_' || isAlnumChar(c); }

// The error text of an unterminated construct that began on line.
String startLineError(const char *key, int32_t line) {
  return libMsg(key)(AnyValue(line), NULL_ANYVALUE);
}

}  // namespace

// Compares by length because word need not end in a zero byte. When one word is a prefix of the
// other, the shorter sorts first: "to" against "today" matches in two bytes, then goes left and is
// found as its own entry. Case matters, and -1 means no keyword.
int32_t exprKeyword(const char *word, size_t len) {
  size_t lo = 0, hi = sizeof(kSymtab) / sizeof(kSymtab[0]);
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const char *k = kSymtab[mid].word;
    const size_t klen = strlen(k);
    int c = memcmp(word, k, len < klen ? len : klen);
    if (c == 0) c = len < klen ? -1 : (len > klen ? 1 : 0);
    if (c == 0) return kSymtab[mid].token;
    if (c < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return -1;
}

ExprLexer::ExprLexer(const String &source, bool (*isMsgTab)(const String &, void *), void *ctx)
    : src_(toCharPtr(source)), length_(source ? source.length() : 0), isMsgTab_(isMsgTab), ctx_(ctx) {
  // A String can pair a null pointer with a length, so the length is forced to 0 and src_ is not
  // read.
  if (src_ == nullptr) length_ = 0;
}

int32_t ExprLexer::fetch() {
  if (line_ == 0) line_ = 1;
  if (current_ >= length_) {
    // One position past the end, so that unfetch steps back correctly.
    current_ = length_ + 1;
    // A zero byte in the source also returns 0, so loops must ask atEnd() and not test for 0.
    return 0;
  }
  const unsigned char c = static_cast<unsigned char>(src_[current_++]);
  if (c == '\n') ++line_;
  return c;
}

void ExprLexer::unfetch() {
  if (current_ == 0) return;
  --current_;
  // The bound is needed after stepping back from one past the end, where current_ equals length_
  // and there is no character to look at.
  if (current_ < length_ && src_[current_] == '\n') --line_;
}

int32_t ExprLexer::get() const {
  return current_ < length_ ? static_cast<unsigned char>(src_[current_]) : 0;
}

// Skips white space and comments. False with token set to TK_INVALID when a
// block comment does not end.
bool ExprLexer::skipComments(int32_t &token) {
  for (;;) {
    while (!atEnd() && isSpaceChar(get())) fetch();
    if (atEnd() || get() != '/') return true;
    fetch();
    const int32_t next = get();
    if (next == '/') {
      while (!atEnd() && get() != '\n') fetch();
    } else if (next == '*') {
      // Kept before the body is read, since newlines inside the comment advance line_ and the
      // error must name its first line.
      const int32_t startLine = line_;
      fetch();
      bool closed = false;
      while (!atEnd()) {
        if (fetch() == '*' && get() == '/') {
          fetch();
          closed = true;
          break;
        }
      }
      if (!closed) {
        error_ = startLineError("UNTERMINATEDCOMMENT", startLine);
        token = TK_INVALID;
        return false;
      }
    } else {
      // A lone slash is handed back for getpunt, which tells '/' from "/=".
      unfetch();
      return true;
    }
  }
}

// Takes the longer operator where one fits, so "<==" gives TK_LE and then '='. A result of -1
// means no punctuation, with the character put back for lex() to try as a word.
int32_t ExprLexer::getpunt() {
  const int32_t c = fetch();
  const int32_t next = get();
  switch (c) {
    case '!':
      if (next == '=') return fetch(), TK_NE;
      return TK_INVALID;
    case '+':
      if (next == '=') return fetch(), TK_ADDASSIGN;
      return c;
    case '-':
      if (next == '=') return fetch(), TK_SUBASSIGN;
      return c;
    case '*':
      if (next == '=') return fetch(), TK_MULASSIGN;
      return c;
    case '/':
      if (next == '=') return fetch(), TK_DIVASSIGN;
      return c;
    case ':':
      if (next == ':') return fetch(), TK_ENUMSEP;
      return c;
    case '<':
      if (next == '=') return fetch(), TK_LE;
      return TK_LT;
    case '>':
      if (next == '=') return fetch(), TK_GE;
      return TK_GT;
    case '=':
      if (next == '=') return fetch(), TK_EQ;
      return c;
    case '(': case ')': case ',': case '.': case ';': case '?':
    case '[': case ']': case '{': case '}':
      return c;
    default:
      unfetch();
      return -1;
  }
}

int32_t ExprLexer::lex() {
  text_.clear();
  error_ = String();
  int32_t token = 0;
  if (!skipComments(token)) return token;
  if (atEnd()) {
    fetch();  // reading the end still starts the line count of an empty text
    unfetch();
    return TK_END;
  }
  const int32_t c = get();
  if (c == '$') {
    fetch();
    while (!atEnd() && isWordChar(get())) text_ += static_cast<char>(fetch());
    return TK_ENVNAME;
  }
  if (isDigitChar(c)) {
    bool dot = false;
    // Only one dot is taken: "1.2.3" yields the number 1.2, then '.', then the number 3.
    while (!atEnd() && (isDigitChar(get()) || (get() == '.' && !dot))) {
      if (get() == '.') dot = true;
      text_ += static_cast<char>(fetch());
    }
    return TK_NUMBER;
  }
  if (c == '\'' || c == '"') {
    // Peeking does not start the line count, so line_ is still 0 when the quote is the very first
    // character.
    const int32_t startLine = line_ == 0 ? 1 : line_;
    fetch();
    while (!atEnd() && get() != c) text_ += static_cast<char>(fetch());
    if (atEnd()) {
      error_ = startLineError("UNTERMINATEDSTRING", startLine);
      return TK_INVALID;
    }
    fetch();
    return TK_STRING;
  }
  const int32_t punct = getpunt();
  if (punct >= 0) return punct;
  while (!atEnd() && isWordChar(get())) text_ += static_cast<char>(fetch());
  // A character that starts no token is not consumed: nothing in the
  // grammar accepts the invalid token, so the text fails there.
  if (text_.empty()) return TK_INVALID;
  // Keywords go first, so a message table named like one is never asked for.
  const int32_t keyword = exprKeyword(text_.data(), text_.size());
  if (keyword >= 0) return keyword;
  if (isMsgTab_ != nullptr && isMsgTab_(String(text_.c_str(), static_cast<int32_t>(text_.size())), ctx_))
    return TK_MSGTAB;
  return TK_IDENT;
}
