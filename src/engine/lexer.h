// Lexer: the tokens of one ZEL command text (a batch of statements) for the
// grammar. Keywords are found case-insensitively; identifier, string and
// non-integer number texts are copied into the lexer's StringPool, which
// lives as long as the lexer. The lexer also marks where the parenthesised
// clause after the keyword CHECK begins and ends, so that the grammar can
// keep a check constraint as source text.
//
// Lexical faults do not stop the scan: "E_NM_TOO_LONG", "E_UNCL_STR" and
// "E_ILL_CHR" are recorded as compile errors, "W_UNCLOSE_COMM" as a warning,
// in the current error slot (engine/errmsg.h), and scanning goes on.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/stringpool.h"
#include "itypes/string.h"

// One word of a token's value: a keyword's end offset or an integer
// literal's value in num; a pooled text for strings, identifiers and the
// two non-integer number forms.
union TokenValue {
  int32_t num;
  char *text;
};

class Lexer {
 public:
  // Longest identifier that is not an error.
  static constexpr int32_t MAX_NAME = 16;
  // Longest text kept of a word, string or number literal.
  static constexpr int32_t MAX_TOKEN = 1023;

  explicit Lexer(const String &text);
  Lexer(const Lexer &) = delete;
  Lexer &operator=(const Lexer &) = delete;

  // The next token's number (the grammar's token numbers, or a character's
  // code for the one-character tokens), its value in *value; 0 at the end.
  int32_t getToken(TokenValue *value);

  // The last complete CHECK clause with its outer parentheses; null when no
  // clause has been closed since the last one began.
  String getMark() const;

  // The pool of the token texts (the grammar keeps its own texts there too).
  StringPool &pool() { return *strpool_; }
  // Where the token given last begins and ends in the text (byte offsets;
  // both the text's length after the end), and the text itself.
  int32_t tokenStart() const { return tokenStart_; }
  int32_t tokenEnd() const { return tokenEnd_; }
  const char *chars() const { return chars_; }

 private:
  int32_t scanToken(TokenValue *value);
  int readChar();
  void putBack();
  // The character `ahead` positions after the next one to read, or -1.
  int peek(int32_t ahead) const;
  int32_t number(int c, TokenValue *value);
  int32_t word(int c, TokenValue *value);
  int32_t stringLiteral(int quote, TokenValue *value);
  // Skips a block comment (after its "/*"); false when the text ended first.
  bool blockComment();
  void lineComment();

  bool atEnd_ = false;
  String text_;
  const char *chars_;  // the text's characters (never the high value's mark)
  int32_t length_;
  int32_t bmark_ = -1;
  int32_t emark_ = -1;
  int32_t current_ = 0;
  int32_t tokenStart_ = 0;
  int32_t tokenEnd_ = 0;
  int32_t parens_ = -1;
  int32_t checkState_ = 0;  // 0 none, 1 CHECK just read, 2 inside its parentheses
  std::unique_ptr<StringPool> strpool_;
};
