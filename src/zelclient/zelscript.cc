#include "zelclient/zelscript.h"

#include <cctype>

std::vector<ZelStatement> ZelScript::feed(const std::string &text) {
  std::vector<ZelStatement> done;
  for (const char ch : text) {
    take(ch, done);
    if (ch == '\n') ++line_;
  }
  // Comment-only text is not kept as the start of the next statement.
  if (!significant_ && state_ == State::Text && !slash_) current_.clear();
  return done;
}

void ZelScript::significant(char ch) {
  if (!significant_ && !std::isspace(static_cast<unsigned char>(ch))) {
    // The blanks and comments before the statement are not its text.
    current_.clear();
    significant_ = true;
    startLine_ = line_;
  }
}

void ZelScript::take(char ch, std::vector<ZelStatement> &done) {
  switch (state_) {
    case State::Text:
      if (slash_) {
        // A "/" waits for the next character: a comment or an operator.
        slash_ = false;
        if (ch == '*' || ch == '/') {
          current_ += '/';
          current_ += ch;
          state_ = ch == '*' ? State::Block : State::Line;
          star_ = false;
          return;
        }
        significant('/');
        current_ += '/';
      }
      if (ch == '/') {
        slash_ = true;
        return;
      }
      if (ch == ';') {
        // An empty statement (nothing but blanks and comments before its
        // ";") is dropped.
        if (significant_) done.push_back({current_ + ch, startLine_});
        current_.clear();
        significant_ = false;
        return;
      }
      significant(ch);
      current_ += ch;
      if (ch == '\'') state_ = State::Single;
      if (ch == '"') state_ = State::Double;
      return;
    case State::Single:
    case State::Double: {
      current_ += ch;
      // As the server's lexer reads a literal: a newline ends an unclosed
      // one; a backslash before the quote or the newline keeps it in the
      // literal, and every backslash counts (a quote after two backslashes
      // is still escaped).
      const bool end = ch == (state_ == State::Single ? '\'' : '"') || ch == '\n';
      if (end && !escaped_) state_ = State::Text;
      escaped_ = !end && ch == '\\';
      return;
    }
    case State::Block:
      current_ += ch;
      if (star_ && ch == '/') state_ = State::Text;
      star_ = ch == '*';
      return;
    case State::Line:
      current_ += ch;
      if (ch == '\n') state_ = State::Text;
      return;
  }
}

bool ZelScript::pending() const { return significant_; }

std::vector<ZelStatement> ZelScript::finish() {
  if (slash_) {
    significant('/');
    current_ += '/';
  }
  std::vector<ZelStatement> last;
  if (significant_) last.push_back({current_, startLine_});
  current_.clear();
  significant_ = false;
  state_ = State::Text;
  escaped_ = false;
  slash_ = star_ = false;
  return last;
}
