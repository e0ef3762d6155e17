// ExprLexer: the tokenizer of the expression language. It reads one source
// text (borrowed; it must outlive the lexer) a token at a time and keeps the
// line it has reached, counting line ends read less those stepped back over.
// An unterminated string or comment yields the invalid token with its own
// error text; every other fault is left to the parser.
#pragma once

#include <cstdint>
#include <string>

#include "itypes/string.h"

// Token codes of the expression grammar. Single-character tokens use their
// character code.
enum ExprToken : int32_t {
  TK_END = -1,
  TK_AND = 258,
  TK_BETWEEN = 259,
  TK_USER = 260,
  TK_HOUR = 261,
  TK_IN = 262,
  TK_NOT = 263,
  TK_OR = 264,
  TK_ENUMSEP = 265,
  TK_THIS = 266,
  TK_TODAY = 267,
  TK_TRUE = 268,
  TK_FALSE = 269,
  TK_NULL = 270,
  TK_VOID = 271,
  TK_NUMBER = 272,
  TK_IDENT = 273,
  TK_STRING = 274,
  TK_ENVNAME = 275,
  TK_MSGTAB = 276,
  TK_INVALID = 277,
  TK_RETURN = 278,
  TK_BREAK = 279,
  TK_CONTINUE = 280,
  TK_WHILE = 281,
  TK_IF = 282,
  TK_ELSE = 283,
  TK_FOR = 284,
  TK_EACH = 285,
  TK_BY = 286,
  TK_FROM = 287,
  TK_TO = 288,
  TK_USING = 289,
  TK_ADDASSIGN = 290,
  TK_SUBASSIGN = 291,
  TK_MULASSIGN = 292,
  TK_DIVASSIGN = 293,
  TK_OBJECT = 294,
  TK_WHEN = 295,
  TK_EQ = 296,
  TK_NE = 297,
  TK_LT = 298,
  TK_LE = 299,
  TK_GT = 300,
  TK_GE = 301,
  TK_LIKE = 302,
  TK_MATCH = 303,
};

// The keyword's token, or -1 when the word is no keyword (case-sensitive,
// whole word).
int32_t exprKeyword(const char *word, size_t len);

class ExprLexer {
 public:
  // isMsgTab decides which identifiers are message-table names; may be null.
  ExprLexer(const String &source, bool (*isMsgTab)(const String &, void *), void *ctx);

  // The next token's code (TK_END at the end of the text); text() holds the
  // text of identifiers, numbers, strings, environment and table names.
  int32_t lex();
  const std::string &text() const { return text_; }
  // The line the lexer has reached (0 before the first character is read).
  int32_t line() const { return line_; }
  // The error text of the last invalid token (null when it has none).
  const String &error() const { return error_; }

  int32_t fetch();   // next character (NUL past the end), counting lines
  void unfetch();    // steps back over the last character fetched
  int32_t get() const;  // the next character without reading it

 private:
  int32_t getpunt();
  bool skipComments(int32_t &token);
  bool atEnd() const { return current_ >= length_; }

  const char *src_;
  int32_t length_;
  int32_t current_ = 0;
  int32_t line_ = 0;
  std::string text_;
  String error_;
  bool (*isMsgTab_)(const String &, void *);
  void *ctx_;
};
