// The library's printf family, formatted by doFormat (its directives, not the
// C library's). The functions live in namespace ob so that the C and C++
// runtimes keep their own printf, fprintf and sprintf. Each returns the
// number of characters written, or -1 when the output refused one.
#pragma once

#include <cstddef>
#include <cstdio>

namespace ob {

// To the standard output.
int printf(const char *fmt, ...);
// To f.
int fprintf(FILE *f, const char *fmt, ...);
// To f, every character transliterated to ASCII (orba_toascii).
int aprintf(FILE *f, const char *fmt, ...);
// Into buf, which holds size bytes; the text always ends in a NUL when size
// is not 0. A text that does not fit is cut and gives -1.
int sprintf(char *buf, size_t size, const char *fmt, ...);

}  // namespace ob

// Writes orba_toascii(c) to f; the put function of aprintf.
int aputc(int c, FILE *f);
