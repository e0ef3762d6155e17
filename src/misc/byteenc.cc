#include "misc/byteenc.h"

#include <cstring>

#include "itypes/string.h"

namespace {

// Writes the low n bytes of v to f, most significant first.
int putBigEndian(FILE *f, uint32_t v, int n) {
  for (int shift = 8 * (n - 1); shift >= 0; shift -= 8) {
    if (putc(static_cast<int>((v >> shift) & 0xFF), f) == EOF) return -1;
  }
  return 0;
}

// Reads n bytes from f, most significant first; 0 when the file runs short.
uint32_t getBigEndian(FILE *f, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    int c = getc(f);
    if (c == EOF) return 0;
    v = (v << 8) | static_cast<uint32_t>(c);
  }
  return v;
}

}  // namespace

void stInt(int32_t v, char *&p) {
  stlong(static_cast<int32_t>(static_cast<uint32_t>(v) ^ 0x80000000u), p);
  p += 4;
}

int32_t ldInt(const char *&p) {
  int32_t v = static_cast<int32_t>(static_cast<uint32_t>(ldlong(p)) ^ 0x80000000u);
  p += 4;
  return v;
}

void stdbl(double v, void *p) { memcpy(p, &v, sizeof v); }

double lddbl(const void *p) {
  double v;
  memcpy(&v, p, sizeof v);
  return v;
}

int stInt(FILE *f, int32_t v) { return putBigEndian(f, static_cast<uint32_t>(v), 4); }
int32_t ldInt(FILE *f) { return static_cast<int32_t>(getBigEndian(f, 4)); }

int stShort(FILE *f, int16_t v) { return putBigEndian(f, static_cast<uint16_t>(v), 2); }
int16_t ldShort(FILE *f) { return static_cast<int16_t>(getBigEndian(f, 2)); }

int stUnShort(FILE *f, uint16_t v) { return putBigEndian(f, v, 2); }
uint16_t ldUnShort(FILE *f) { return static_cast<uint16_t>(getBigEndian(f, 2)); }

int stChar(FILE *f, int8_t v) { return putBigEndian(f, static_cast<uint8_t>(v), 1); }
int8_t ldChar(FILE *f) { return static_cast<int8_t>(getBigEndian(f, 1)); }

int stByte(FILE *f, int8_t v) { return stChar(f, v); }
int8_t ldByte(FILE *f) { return ldChar(f); }

int stUnByte(FILE *f, uint8_t v) { return putBigEndian(f, v, 1); }
uint8_t ldUnByte(FILE *f) { return static_cast<uint8_t>(getBigEndian(f, 1)); }

int stBool(FILE *f, bool v) { return putBigEndian(f, v ? 1 : 0, 1); }
bool ldBool(FILE *f) { return getBigEndian(f, 1) != 0; }

namespace {
constexpr uint16_t FILE_HIGH_LENGTH = 0xFFFF;
}  // namespace

// A text of exactly 65,535 characters has no FILE form of its own (its length
// is the high value's mark): it goes out as the high value, without its
// characters, so that the next record still starts where a reader expects.
int stString(FILE *f, const String &s) {
  int32_t n = s.length();
  if (!s || n >= FILE_HIGH_LENGTH) return stUnShort(f, s.isNull() ? 0 : FILE_HIGH_LENGTH);
  if (stUnShort(f, static_cast<uint16_t>(n)) < 0) return -1;
  return fwrite(toCharPtr(s), 1, static_cast<size_t>(n), f) == static_cast<size_t>(n) ? 0 : -1;
}

String ldString(FILE *f) {
  uint16_t n = ldUnShort(f);
  String s;
  if (n == FILE_HIGH_LENGTH) {
    s.getBuffer(String::HIGH_LENGTH);
  } else if (n > 0) {
    char *p = s.getBuffer(n);
    if (fread(p, 1, n, f) != n) s = String();
  }
  return s;
}

int32_t stStringLength(const String &s) {
  int32_t n = s.length();
  return !s || n >= FILE_HIGH_LENGTH ? 2 : 2 + n;
}
