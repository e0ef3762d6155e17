#include "itypes/connection.h"

#include <algorithm>
#include <cstring>

#include "itypes/string.h"
#include "itypes/textread.h"

Connection::~Connection() = default;

int32_t Connection::flushBuff() {
  int32_t r = _flush();
  if (r < 0) setFailed();
  return r;
}

int32_t Connection::fillBuff() {
  int32_t r = _fill();
  if (r < 0) setFailed();
  return r;
}

Connection::operator int32_t() { return 0; }

namespace {

// True when the word at p and the `left` words after it lie in the body of
// `buffer` (header, then `capacity` words).
bool wordsInBody(const int32_t *buffer, int32_t capacity, const int32_t *p, int32_t left) {
  if (buffer == nullptr || left < 0 || left >= capacity) return false;
  const int32_t *body = buffer + MSG_HEADER_WORDS;
  return p >= body && p + left + 1 <= body + capacity;
}

}  // namespace

// The buffer is only ever touched inside [body(), body() + capacity): a
// transport whose flush or fill leaves the pointers elsewhere fails the
// stream instead of letting a write or read run past the buffer.
int32_t Connection::available(int32_t *&p, int32_t &left, int32_t (Connection::*refill)()) {
  if (streamFailed) return 0;
  left = -1;  // the word about to move, as _flush() and _fill() expect
  if ((this->*refill)() < 0 || !wordsInBody(buffer, capacity, p, left)) {
    setFailed();
    left = 0;
    return 0;
  }
  return ++left;
}

// Words left in the buffer of a stream that has not failed are given at
// once, without available()'s call, which every word written or read would
// otherwise pay.
int32_t Connection::writable() {
  return outLeft > 0 && !streamFailed ? outLeft : available(out, outLeft, &Connection::flushBuff);
}
int32_t Connection::readable() {
  return inLeft > 0 && !streamFailed ? inLeft : available(in, inLeft, &Connection::fillBuff);
}

void Connection::pushWord(int32_t v) {
  if (writable() == 0) return;
  *out++ = v;
  --outLeft;
}

void Connection::popWord(int32_t &v) {
  if (readable() == 0) {
    v = 0;
    return;
  }
  v = *in++;
  --inLeft;
}

Connection &Connection::operator<<(int32_t v) {
  pushWord(v);
  return *this;
}

Connection &Connection::operator>>(int32_t &v) {
  popWord(v);
  return *this;
}

void Connection::send(int32_t n, const char *p) {
  if (n <= 0) return;
  int32_t whole = n / 4;
  while (whole > 0) {
    int32_t k = std::min(writable(), whole);
    if (k == 0) return;
    memcpy(out, p, static_cast<size_t>(k) * 4);
    out += k;
    outLeft -= k;
    p += static_cast<size_t>(k) * 4;
    whole -= k;
  }
  if (int32_t tail = n % 4) {
    int32_t w = 0;
    memcpy(&w, p, static_cast<size_t>(tail));
    pushWord(w);
  }
}

// Reads ceil(n/4) words and stores exactly n bytes at p. What a failed stream
// cannot deliver is stored as 0, so that p never holds stale bytes.
void Connection::pop(void *dst, int32_t n) {
  if (n <= 0) return;
  char *p = static_cast<char *>(dst);
  int32_t words = n / 4 + (n % 4 != 0);
  while (words > 0) {
    int32_t k = std::min(readable(), words);
    if (k == 0) {
      memset(p, 0, static_cast<size_t>(n));
      return;
    }
    int32_t take = std::min(n, k * 4);
    memcpy(p, in, static_cast<size_t>(take));
    in += k;
    inLeft -= k;
    p += take;
    n -= take;
    words -= k;
  }
}

void Connection::receive(int32_t n, char *p) {
  if (n <= 0) {
    p[0] = '\0';
    return;
  }
  Connection::pop(p, n);
  p[n] = '\0';
}

int32_t Connection::pop(void *p, int32_t n, int32_t room) {
  if (streamFailed) return -1;
  if (n < 0 || n > room) {
    setFailed();
    return -1;
  }
  pop(p, n);
  return streamFailed ? -1 : 0;
}

void Connection::push(const void *p, int32_t n) {
  *this << n;
  if (n > 0) send(n, static_cast<const char *>(p));
}

Connection &Connection::operator<<(const String &s) {
  int32_t n = s.length();
  *this << n;
  if (s) send(n, toCharPtr(s));
  return *this;
}

Connection &Connection::operator<<(const char *t) {
  if (t == reinterpret_cast<const char *>(1)) return *this << String::HIGH_LENGTH;
  if (t == nullptr || *t == '\0') return *this << int32_t{0};
  int32_t n = static_cast<int32_t>(strlen(t));
  *this << n;
  send(n, t);
  return *this;
}

int32_t Connection::popLength() {
  int32_t n;
  *this >> n;
  if (streamFailed) return 0;
  if (n == String::HIGH_LENGTH) return n;
  if (n <= 0) return 0;
  if (n > String::MAX_LENGTH) {
    setFailed();
    return 0;
  }
  return n;
}

Connection &Connection::operator>>(String &s) {
  readString(*this, popLength(), s, [this](int32_t n, char *p) { receive(n, p); });
  return *this;
}

Connection &Connection::operator>>(char *&t) {
  t = readCText(*this, popLength(), [this](int32_t n, char *p) { receive(n, p); });
  return *this;
}

void Connection::sendCounter(int32_t n) {
  if (n < 2) return;
  *this << REPEAT_MARKER << n;
}

// A repeat count below 1 is no count at all (the writer never sends one
// below 2), and would collide with counter()'s -1 for "no marker".
void Connection::recFirstInt(int32_t &v) {
  repeatCount = -1;
  *this >> v;
  if (streamFailed || v != REPEAT_MARKER) return;
  int32_t n;
  *this >> n;
  if (!streamFailed && n < 1) setFailed();
  if (streamFailed) {
    v = 0;
    return;
  }
  repeatCount = n;
  *this >> v;
}
