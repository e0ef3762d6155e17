// The character tables of the system's ISO 8859-1 character set: the class
// table `_obx_ctype`, the transliteration of accented letters to ASCII and
// back, case conversion, case-blind comparison and substring search.
// The tables are process-wide and read-only once built; nothing here owns
// or frees caller memory.
#pragma once

#include <cstdint>

// Character classes: 257 bytes, entry 0 for the end of input (always 0),
// entry c + 1 for the code c. Index it only through charClass(), which takes
// the code as an unsigned byte, so that a negative `char` never reads in
// front of the table. EOF (-1) therefore reads as the code 255: test for the
// end of input before classifying.
extern const unsigned char _obx_ctype[257];

constexpr unsigned char CT_UPPER = 0x01;   // A-Z, 192-223
constexpr unsigned char CT_LOWER = 0x02;   // a-z, 224-255
constexpr unsigned char CT_DIGIT = 0x04;   // 0-9
constexpr unsigned char CT_SPACE = 0x08;   // 9-13 and the blank
constexpr unsigned char CT_PUNCT = 0x10;   // printable non-alphanumerics, 160-191
constexpr unsigned char CT_CONTROL = 0x20; // 0-8, 14-31, 127-159
constexpr unsigned char CT_BLANK = 0x40;   // the blank (32) only
constexpr unsigned char CT_XDIGIT = 0x80;  // 0-9, A-F, a-f

inline unsigned char charClass(int c) { return _obx_ctype[static_cast<unsigned char>(c) + 1]; }
inline bool isUpperChar(int c) { return (charClass(c) & CT_UPPER) != 0; }
inline bool isLowerChar(int c) { return (charClass(c) & CT_LOWER) != 0; }
inline bool isAlphaChar(int c) { return (charClass(c) & (CT_UPPER | CT_LOWER)) != 0; }
inline bool isDigitChar(int c) { return (charClass(c) & CT_DIGIT) != 0; }
inline bool isAlnumChar(int c) { return (charClass(c) & (CT_UPPER | CT_LOWER | CT_DIGIT)) != 0; }
inline bool isSpaceChar(int c) { return (charClass(c) & CT_SPACE) != 0; }
inline bool isPunctChar(int c) { return (charClass(c) & CT_PUNCT) != 0; }
inline bool isControlChar(int c) { return (charClass(c) & CT_CONTROL) != 0; }
inline bool isBlankChar(int c) { return (charClass(c) & CT_BLANK) != 0; }
inline bool isHexChar(int c) { return (charClass(c) & CT_XDIGIT) != 0; }

// Transliteration. The code is taken as an unsigned byte (a negative `char`
// stands for its code 128-255). orba_toascii maps 192-255 through the
// transliteration table (accented letter -> base letter, else blank) and
// leaves lower codes as they are; fromascii maps 128-255 through the inverse
// table and leaves 0-127 as they are. The tables are built on first use,
// from "codetab.bin" of the language data directory when it can be read.
int orba_toascii(int c);
int fromascii(int c);
// Both convert a zero-terminated text in place; a null pointer does nothing.
void StrToAscii(char *s);
void StrFromAscii(char *s);

// Case conversion by the class table, so accented letters change case too.
// The result is c -/+ 32, in the same representation (signed or not) as c.
int toUpperCase(int c);
int toLowerCase(int c);

// Compares n bytes after toUpperCase of each (as unsigned codes): the
// difference of the first pair that differs, 0 when all are equal.
int memCmpI(const char *a, const char *b, int32_t n);

// The first position of s where t begins, or null; t must not be empty.
const char *strStr(const char *s, const char *t);
// The last position p with begin <= p < end where t begins, or null. The
// match may run past end (it stops at a zero byte, as texts are terminated).
const char *strStrBackw(const char *begin, const char *t, const char *end);
