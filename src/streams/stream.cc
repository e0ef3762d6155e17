/*
 * Holds what the streams have in common: the buffer, text output, text input up to a stop
 * character, and a binary form for numbers. The readers and writers here go through getByte and
 * put one byte at a time, while derived classes supply fill and flush. Both sides share buf, cur
 * and count, which discard resets for output. Failures and the end of input are kept as state
 * flags, so a caller must test the stream to tell a loaded 0 from missing input.
 */
#include "streams/stream.h"

#include <cstdio>
#include <cstring>

#include "misc/assertion.h"
#include "misc/chartab.h"
#include "misc/utils.h"

Stream::Stream(int16_t size) : bufSize(size), cur(nullptr), buf(nullptr) {
  OB_ASSERT(size >= 0);
  if (size > 0) buf = new char[static_cast<size_t>(size)];
  cur = buf;
}

// A stream without a buffer of its own (bufSize 0) may point buf at text it
// reads; only an allocated buffer is freed.
Stream::~Stream() {
  if (bufSize > 0) delete[] buf;
}

char InputStream::fill() {
  count = 0;
  addState(END);
  return 0;
}

InputStream &InputStream::operator>>(char &c) {
  getByte(c);
  return *this;
}

InputStream &InputStream::operator>>(unsigned char &c) {
  char b;
  getByte(b);
  c = static_cast<unsigned char>(b);
  return *this;
}

InputStream &InputStream::operator>>(int32_t &v) {
  load(*this, v);
  return *this;
}

InputStream &InputStream::operator>>(String &s) { return get(s, '\n'); }

InputStream &InputStream::get(String &s, char stop) {
  s = String();
  char piece[255];
  int32_t n = 0;
  char c;
  while (getByte(c)) {
    // The stop character is consumed but not stored. A stop of 0 ends at the first character that
    // isAlnumChar rejects. This test comes before the '\r' filter, so '\r' itself can serve as the
    // stop.
    if (stop == 0 ? !isAlnumChar(c) : c == stop) break;
    if (c == '\r') continue;
    piece[n++] = c;
    // Text is appended in blocks of 255: a line of 300 characters is added as 255 here and 45
    // after the loop.
    if (n == static_cast<int32_t>(sizeof piece)) {
      s += String(n, piece);
      n = 0;
    }
  }
  if (n > 0) s += String(n, piece);
  return *this;
}

InputStream &InputStream::unget(char c) {
  // There must be a byte before cur to step back onto. After a fill that left cur at buf + 1, one
  // unget succeeds and a second sets ERR.
  if (buf == nullptr || cur <= buf) {
    addState(ERR);
    return *this;
  }
  *--cur = c;
  ++count;
  return *this;
}

void OutputStream::flush() {}
void OutputStream::endMsg() { flush(); }
void OutputStream::closeMsg() { flush(); }
int OutputStream::pause() {
  flush();
  return 0;
}
int OutputStream::pause(const String &, const String &) {
  flush();
  return 0;
}

void OutputStream::discard() {
  cur = buf;
  // A 1024-byte buffer gives 1023, which leaves out the byte makeRoom is asked to fit. A stream
  // without a buffer gets -1, which makeRoom takes as no room.
  count = static_cast<int16_t>(bufSize - 1);
}

// After flush() there must be room for the byte being written; a stream
// whose flush made none drops the byte rather than write past its buffer.
bool OutputStream::makeRoom() {
  flush();
  if (count >= 0 && cur < buf + bufSize) return true;
  count = 0;
  addState(ERR);
  return false;
}

void OutputStream::write(const char *t) {
  for (; *t != '\0'; ++t) put(*t);
}

OutputStream &OutputStream::operator<<(const char *t) {
  if (t == nullptr) return *this;
  // The pointer value 1 marks the high value and must be caught before write reads through it.
  write(t == reinterpret_cast<const char *>(1) ? "(high value)" : t);
  return *this;
}

OutputStream &OutputStream::operator<<(const String &s) {
  if (s.length() == String::HIGH_LENGTH) {
    write("(high value)");
    return *this;
  }
  const char *p = toCharPtr(s);
  for (int32_t i = 0, n = s.length(); i < n; ++i) put(p[i]);
  return *this;
}

OutputStream &OutputStream::operator<<(int32_t v) { return *this << toCharPtr(v, 0, -10); }

OutputStream &OutputStream::operator<<(const void *p) {
  char text[32];
  std::snprintf(text, sizeof text, "%10lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  write(text);
  return *this;
}

OutputStream &OutputStream::operator<<(bool b) { return *this << (b ? "true" : "false"); }

OutputStream &OutputStream::operator<<(Date d) { return *this << toCharPtr(d, 0x04); }

OutputStream &OutputStream::operator<<(Time t) { return *this << toCharPtr(t, 0x06); }

OutputStream &flush(OutputStream &os) {
  os.flush();
  return os;
}

OutputStream &endl(OutputStream &os) {
  os.put('\n');
  os.flush();
  return os;
}

OutputStream &endMsg(OutputStream &os) {
  os.endMsg();
  return os;
}

namespace {
void storeBig(OutputStream &os, uint32_t v, int bytes) {
  // Most significant byte first on every machine: 0x1234 in 2 bytes goes out as 0x12, 0x34.
  for (int i = bytes - 1; i >= 0; --i) os.put(static_cast<char>(v >> (8 * i)));
}
uint32_t loadBig(InputStream &is, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    char c;
    // Input that ends early gives 0, not the bytes read so far.
    if (!is.getByte(c)) return 0;
    v = (v << 8) | static_cast<unsigned char>(c);
  }
  return v;
}
}  // namespace

void store(OutputStream &os, char c) { os.put(c); }
void store(OutputStream &os, signed char c) { os.put(static_cast<char>(c)); }
void store(OutputStream &os, unsigned char c) { os.put(static_cast<char>(c)); }
void store(OutputStream &os, int16_t v) { storeBig(os, static_cast<uint16_t>(v), 2); }
void store(OutputStream &os, int32_t v) { storeBig(os, static_cast<uint32_t>(v), 4); }
void store(OutputStream &os, double v) {
  char b[sizeof v];
  // Unlike the integers, a double keeps the machine's own byte order.
  std::memcpy(b, &v, sizeof v);
  for (char c : b) os.put(c);
}

void load(InputStream &is, char &c) { is.getByte(c); }
void load(InputStream &is, signed char &c) {
  char b;
  is.getByte(b);
  c = static_cast<signed char>(b);
}
void load(InputStream &is, unsigned char &c) {
  char b;
  is.getByte(b);
  c = static_cast<unsigned char>(b);
}
void load(InputStream &is, int16_t &v) { v = static_cast<int16_t>(loadBig(is, 2)); }
void load(InputStream &is, int32_t &v) { v = static_cast<int32_t>(loadBig(is, 4)); }
void load(InputStream &is, double &v) {
  char b[sizeof v];
  for (char &c : b) {
    if (!is.getByte(c)) {
      v = 0;
      return;
    }
  }
  std::memcpy(&v, b, sizeof v);
}
