// The word-stream readers of a text after its length word, one definition
// for every transport: n is the length as the transport bounded it (the
// high value, 0 for null, else 1..65,535) and receive(n, p) takes the n
// characters as the transport packs them (n characters and a NUL into p).
// A stream that failed while the characters were read gives a null String
// or a NULL C text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "itypes/connection.h"
#include "itypes/string.h"

template <class Receive>
void readString(const Connection &c, int32_t n, String &s, Receive receive) {
  char *p = s.getBuffer(n);
  if (n > 0 && n != String::HIGH_LENGTH) {
    receive(n, p);
    if (c.failed()) s = String();
  }
}

// The text is the caller's (delete[]); (char *)1 stands for the high value.
template <class Receive>
char *readCText(const Connection &c, int32_t n, Receive receive) {
  if (n == String::HIGH_LENGTH) return reinterpret_cast<char *>(1);
  if (n == 0) return nullptr;
  char *t = new char[static_cast<size_t>(n) + 4];
  receive(n, t);
  if (c.failed()) {
    delete[] t;
    return nullptr;
  }
  return t;
}
