// doFormat: the process's one printf-like engine. It hands every character
// it produces to a put function, so the same directives write to a FILE, a
// buffer or a String. Conversion letters map to conversion functions in a
// process-wide table that callers may extend; the engine owns no output.
#pragma once

#include <cstdarg>
#include <cstdint>

// Receives one produced character; -1 stops the formatting.
using PutFunction = int (*)(int c, void *arg);

// Bytes of the work area a conversion function may write its text into.
constexpr int32_t FORMAT_WORK_SIZE = 512;
// Precision and '#' value of a directive that does not give them.
constexpr int32_t FORMAT_UNSET = INT32_MAX;
// Widths and precisions above this are taken as this.
constexpr int32_t FORMAT_MAX_FIELD = 65535;

// A conversion function: called with the conversion letter; the format
// position after the letter (it may read further characters and advance
// it); the size modifier ('l', 'h' or ' '); the directive's precision; the
// argument list, from which it takes its arguments (advancing it); a work
// area of FORMAT_WORK_SIZE bytes, or of strlen(mask) + 1 when a mask is
// longer; the directive's edit mask or nullptr; and
// the directive's '#' value. Precision and '#' value are FORMAT_UNSET when
// the directive gives none; the function may change both. It returns the
// NUL-terminated text to lay out (in the work area or any storage that
// outlives the call).
using Conversion = const char *(int32_t c, const char **fmt, int32_t size, int32_t *precision, va_list *args,
                                char *work, const char *mask, int32_t *hashValue);
using ConvertFunction = Conversion *;

// Formats fmt with args, handing each character to put(c, arg). Returns the
// number of characters produced, or -1 as soon as put returns -1.
int32_t doFormat(PutFunction put, void *arg, const char *fmt, va_list args);

// Makes fn the conversion of the letter c (' '..'~'); nullptr empties it.
void addConvertFunction(int32_t c, ConvertFunction fn);
// The conversion of c; nullptr when there is none or c is outside ' '..'~'.
ConvertFunction functionPointer(int c);

// The conversions registered at start-up, for callers that wrap them.
Conversion integerConversion;  // d u o x X b
Conversion charPtrConversion;  // s
Conversion stringConversion;   // S
Conversion numConversion;      // N e f g
Conversion boolConversion;     // B
Conversion environmentVar;     // $
