// Number texts of the formatter: integers in any base, doubles in the 'e',
// 'f' and 'g' forms, and the implied-decimals layout with grouping. They keep
// the null and high values of the plain types (long INT32_MIN / INT32_MAX,
// short -32768 / 32767, double -1e50 / 1e50) and write only into the caller's
// buffer, whose size each function states.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest precision floatToStr honours; a larger one is taken as this.
constexpr int32_t FLOAT_MAX_PRECISION = 100;
// Bytes that hold any text of floatToStr (a value near 1e308 in the 'f' form
// with FLOAT_MAX_PRECISION decimals, sign and NUL included).
constexpr int32_t FLOAT_TEXT_SIZE = 512;
// Widest field of FmtNum; buffers for FmtNum hold FMTNUM_SIZE bytes.
constexpr int32_t FMTNUM_MAX_WIDTH = 255;
constexpr int32_t FMTNUM_SIZE = FMTNUM_MAX_WIDTH + 1;
// Bytes that hold any text of IToStr, LToStr and FToStr.
constexpr int32_t NUMTEXT_SIZE = 24;

// The digits of v written backwards so that they end just before `end`
// ("0123456789abcdef"); |base| in 2..16, a negative base for a signed
// conversion with a '-'. INT32_MIN with base -10 gives the empty text.
// Returns the start of the text (no NUL is written).
char *longToStr(int32_t v, char *end, int32_t base);

// x as text: kind 0 the 'e' form, 1 'f', 2 'g' (precision is then the room
// the whole text takes). -1e50 gives the empty text, 1e50 "(high value)";
// infinities and NaN give "inf", "-inf" and "nan". buf holds FLOAT_TEXT_SIZE
// bytes. Any other kind stops the process.
void floatToStr(double x, char *buf, int32_t precision, int32_t kind);

// Lays out the digit text `digits` (characters before its first digit, such
// as a sign, stay in front) right-aligned in a field of width characters with
// dec implied decimals and, with group, thousands separators. A width of 0
// takes what the text needs. buf holds FMTNUM_SIZE bytes; a text wider than
// the field loses its leftmost characters.
void FmtNum(char *buf, const char *digits, int32_t width, int32_t dec, bool group);

// -32768 the empty text, 32767 "(high value)", else the decimal text.
void IToStr(int16_t v, char *buf);
// INT32_MIN the empty text, INT32_MAX "(high value)", else the decimal text.
void LToStr(int32_t v, char *buf);
// -1e50 the empty text, 1e50 "(high value)", a magnitude of 1e16 or more
// "(Overflow)", else the value rounded to an integer.
void FToStr(double x, char *buf);
// -1e50 the empty text, else "%*.*g" of width, width and x, cut to fit
// size bytes.
void FmtFloat(char *buf, size_t size, double x, int32_t width);
