// ZelScript: cuts ZEL text into statements at the ";" that ends each, the
// way the server's lexer reads the text: a ";" inside a string literal
// (single or double quotes, a backslash escaping the quote), a block comment
// "/* */" or a line comment "//" ends nothing; an empty statement (a ";"
// after nothing but blanks and comments) is dropped. Text is fed in pieces (lines
// of a terminal or a file); complete statements come out with the line on
// which each begins, and the unfinished rest waits for more.
#pragma once

#include <string>
#include <vector>

struct ZelStatement {
  std::string text;  // the statement with its ";", from its first character that is no blank or comment
  int line = 1;      // the line of its first character, from 1
};

class ZelScript {
 public:
  // Appends text and returns the statements that it completes; text that
  // holds nothing but blanks and comments gives none.
  std::vector<ZelStatement> feed(const std::string &text);
  // The rest after the last complete statement, when it holds more than
  // blanks and comments (a statement without its ";").
  bool pending() const;
  // Takes the rest as a last statement (the end of a file); empty when
  // nothing is pending.
  std::vector<ZelStatement> finish();

 private:
  enum class State { Text, Single, Double, Block, Line };
  void take(char ch, std::vector<ZelStatement> &done);
  // Marks the statement as begun at this line unless ch is a blank.
  void significant(char ch);

  std::string current_;
  int line_ = 1;        // line of the next character fed
  int startLine_ = 1;   // line of current_'s first significant character
  bool significant_ = false;  // current_ holds more than blanks and comments
  State state_ = State::Text;
  bool escaped_ = false;  // in a literal: the last character was a backslash
  bool slash_ = false;    // a "/" read in text, not yet known to start a comment
  bool star_ = false;     // in a block comment: the last character was "*"
};
