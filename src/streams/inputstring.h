// A stream over a text in memory. It reads its own copy of the text, so
// that unget never writes into text it does not own.
#pragma once

#include <string>

#include "streams/stream.h"

class InputString : public InputStream {
 public:
  // The text up to its NUL (null and the high-value pointer read as empty).
  explicit InputString(const char *text);
  // The high value counts as null.
  explicit InputString(String &s);
  // Each text of the null-terminated array followed by a newline.
  explicit InputString(char **lines);

 protected:
  char fill() override;

 private:
  std::string text;
  size_t next = 0;         // offset in text of the first byte not yet served
  char **lines = nullptr;  // the next text of the array form
};
