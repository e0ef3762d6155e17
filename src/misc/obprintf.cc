/*
 * Hands each format and its arguments to doFormat together with a put function and that function's
 * target, a stream or a bounded buffer. A put function returns 0 to go on and -1 when the
 * character could not be written.
 */
#include "misc/obprintf.h"

#include <cstdarg>

#include "misc/chartab.h"
#include "misc/doformat.h"

namespace {

int putFile(int c, void *f) { return fputc(c, static_cast<FILE *>(f)) == EOF ? -1 : 0; }

int putAscii(int c, void *f) { return aputc(c, static_cast<FILE *>(f)) == EOF ? -1 : 0; }

// A bounded buffer: room for the characters, one byte kept for the NUL.
struct Buffer {
  char *p;
  // The byte kept for the NUL; p may reach it but not pass it, so the terminator in sprintf stays
  // in bounds.
  char *last;
};

int putBuffer(int c, void *arg) {
  Buffer *b = static_cast<Buffer *>(arg);
  if (b->p == b->last) return -1;
  *b->p++ = static_cast<char>(c);
  return 0;
}

}  // namespace

int aputc(int c, FILE *f) { return fputc(orba_toascii(c), f); }

namespace ob {

int printf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = doFormat(putFile, stdout, fmt, args);
  va_end(args);
  return n;
}

int fprintf(FILE *f, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = doFormat(putFile, f, fmt, args);
  va_end(args);
  return n;
}

int aprintf(FILE *f, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = doFormat(putAscii, f, fmt, args);
  va_end(args);
  return n;
}

int sprintf(char *buf, size_t size, const char *fmt, ...) {
  // Without this check, size - 1 would wrap around, and there is no byte for the NUL.
  if (size == 0) return -1;
  Buffer b{buf, buf + size - 1};
  va_list args;
  va_start(args, fmt);
  const int n = doFormat(putBuffer, &b, fmt, args);
  va_end(args);
  *b.p = '\0';
  return n;
}

}  // namespace ob
