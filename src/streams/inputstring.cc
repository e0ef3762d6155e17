#include "streams/inputstring.h"

#include <algorithm>
#include <cstring>

InputString::InputString(const char *t) : InputStream(0) {
  if (t != nullptr && t != reinterpret_cast<const char *>(1)) text = t;
}

InputString::InputString(String &s) : InputStream(0) {
  if (s) text.assign(toCharPtr(s), static_cast<size_t>(s.length()));
}

InputString::InputString(char **l) : InputStream(0), lines(l) {
  if (lines != nullptr && *lines == nullptr) {
    text = "\n";  // a null first entry reads as an empty line
    lines = nullptr;
  }
}

// Serves the text in pieces that the 16-bit count can hold; buf marks the
// start of the piece, so unget may step back into it.
char InputString::fill() {
  if (next == text.size() && lines != nullptr && *lines != nullptr) {
    text = std::string(*lines++) + "\n";
    next = 0;
  }
  if (next == text.size()) return InputStream::fill();
  const size_t piece = std::min(text.size() - next, static_cast<size_t>(INT16_MAX));
  buf = text.data() + next;
  cur = buf + 1;
  count = static_cast<int16_t>(piece - 1);
  next += piece;
  return *buf;
}
