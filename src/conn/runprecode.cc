/*
 * Copies bytes into the block and, after two equal ones, writes the count of further copies as
 * digits.
 */
#include "conn/runprecode.h"

#include "conn/xstream.h"

int32_t precodeBlock(X_Stream &in, uint8_t *s, int32_t capacity, bool &ended) {
  int32_t n = 0;
  bool havePrevious = false;
  int previous = 0;
  ended = false;
  for (;;) {
    int c = in.getc();
    if (c < 0) {
      ended = true;
      return n;
    }
    if (n >= capacity - 50) {
      in.ungetc(c);
      return n;
    }
    s[++n] = uint8_t(c);
    if (!havePrevious || c != previous) {
      previous = c;
      havePrevious = true;
      continue;
    }
    int32_t repeats = 0;
    int x;
    while ((x = in.getc()) == c) ++repeats;
    // Lowest digit first: 5 repeats write c, leave 2, then write c ^ 1 (1 + 2 * 2).
    for (; repeats > 0; repeats = (repeats - 1) / 2) s[++n] = uint8_t((repeats - 1) % 2 ? c ^ 1 : c);
    // Without it, such an ending byte would read as a digit or terminator.
    if (x < 0 || x == (c ^ 1) || x == (c ^ 2)) s[++n] = uint8_t(c ^ 2);
    havePrevious = x >= 0;
    if (havePrevious) {
      s[++n] = uint8_t(x);
      previous = x;
    }
  }
}
