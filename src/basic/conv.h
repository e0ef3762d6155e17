// The C-level conversions for callers written against plain C types: texts to
// numbers, in-place case changes, escape decoding, field cutting, pluggable
// comparison, display length, and the conversions between the small integer
// types. Every conversion carries the null and high values of its types
// (short -32768/32767, long INT32_MIN/INT32_MAX, double -1e50/1e50, byte
// -128/127); a C text that stands for a value is null when NULL or empty and
// the high value when it is the pointer value 1.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int16_t C_NULL_SHORT = INT16_MIN;
constexpr int16_t C_HIGH_SHORT = INT16_MAX;
constexpr int32_t C_NULL_LONG = INT32_MIN;
constexpr int32_t C_HIGH_LONG = INT32_MAX;
constexpr double C_NULL_DOUBLE = -1e50;
constexpr double C_HIGH_DOUBLE = 1e50;
constexpr int8_t C_NULL_BYTE = INT8_MIN;
constexpr int8_t C_HIGH_BYTE = INT8_MAX;

// The C text that stands for the high value.
inline const char *const C_HIGH_TEXT = reinterpret_cast<const char *>(1);
// Both tests are safe on either special pointer; neither reads through (char*)1.
inline bool isHighText(const char *t) { return reinterpret_cast<uintptr_t>(t) == 1; }
inline bool isNullText(const char *t) { return t == nullptr || (!isHighText(t) && *t == 0); }

extern "C" {

// A text that begins with a letter is a special word ("DAY", "MONTH",
// "YEAR": today's day, month or year; any other word 0); otherwise atoi,
// atol or atof. StrToF reads ',' as the decimal point.
int16_t StrToI(const char *text);
int32_t StrToL(const char *text);
double StrToF(const char *text);
int32_t _Special(const char *word);

// In place; NULL and (char*)1 are left untouched.
void StrToLower(char *s);
void StrToUpper(char *s);

// Backslash and caret escapes of src decoded into dst. The result is never
// longer than src, so dst needs strlen(src) + 1 bytes (it may be src itself).
// Returns dst.
char *StrDecode(char *dst, const char *src);

// Field n (from 0) of text cut at every occurrence of sep, into dst (the
// empty text when there are fewer fields). A field is never longer than
// text, so dst needs strlen(text) + 1 bytes. Returns dst.
char *strfld(char *dst, const char *text, const char *sep, int32_t n);

// The process's comparison functions (initially strcmp and strncmp), which a
// caller may replace to install a collating order; Set* return the previous.
using StrCmpFunction = int (*)(const char *, const char *);
using StrNCmpFunction = int (*)(const char *, const char *, size_t);
int StrCmp(const char *a, const char *b);
int StrNCmp(const char *a, const char *b, int32_t n);
StrCmpFunction SetStrCmp(StrCmpFunction f);
StrNCmpFunction SetStrNCmp(StrNCmpFunction f);

// Characters that take a place on a terminal: letters, digits, punctuation
// and the blank count one; an escape sequence (27 up to and including the
// next letter) and every other character count nothing.
int32_t StrDspLen(const char *text);

const char *BaseName(const char *path);
char COMMA();
char DECPOINT();

// Conversions between short (I), long (L), double (F) and signed byte (B).
// Null and high values map onto the target's; other values convert as in C,
// the narrowing ones keeping the low bits (LtoI(70000) is 4464).
int32_t ItoL(int16_t v);
double ItoF(int16_t v);
double LtoF(int32_t v);
int16_t LtoI(int32_t v);
int16_t FtoI(double v);
int32_t FtoL(double v);
double BtoF(int8_t v);
int32_t BtoL(int8_t v);
int16_t BtoI(int8_t v);
int8_t ItoB(int16_t v);
int8_t LtoB(int32_t v);
int8_t FtoB(double v);

}  // extern "C"
