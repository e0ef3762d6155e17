// Record-field get and set by field handle: one element of a field in the
// table's record buffer, or one key part in a record image, converted
// between the field's storage type and the C-level value forms (text,
// 16-bit and 32-bit integers, doubles, Num, dates, times, object
// references, AnyValue). Conversion errors go to the conversion handler
// with the call text ("name(TABLE_FIELD)\n") and the message; the element
// is then left unchanged and a getter gives its failure value. Invalid
// handles and rows outside an array are fatal.
//
// Decimal numbers: a number field with ndec decimals stored as an integer
// or a double holds value x 10^ndec, a Num field (storage type 8) the value
// itself. The integer, double and text forms of these calls are scaled;
// the Num forms are the value itself.
#pragma once

#include <cstdint>

#include "dbm/dbrecords.h"
#include "itypes/dbobject.h"

class AnyValue;
class Date;
class Num;
class String;
class Time;

// Bytes a text buffer of GetFld, GetKeyFld and GetDspFld holds at least; a
// character field needs its length + 1 when that is more.
constexpr int32_t DB_FLD_TEXT = 64;
constexpr int32_t DB_DSP_TEXT = 520;  // a display text: 511 mask positions, a check digit, NUL

// ---- places ----
// The place of the element at row (a scalar ignores the row; a row outside
// an array is fatal, row 0 used when the handler returns); null while the
// table is detached. While an override is set (_UseRecBuffer), every
// element place is the override itself.
char *_GetFldBuff(char *record, const s_field *f, const s_table *tp, int32_t row, const char *name);
void _UseRecBuffer(char *place);  // null clears the override
// "name(TABLE_FIELD)\n" in a static buffer of 80 bytes.
const char *_MakeFullDbFuncCall(const char *name, const s_table *tp, const s_field *f);
bool IsNull(int32_t field, int32_t row = 0);
int32_t FldRows(int32_t field);

// ---- setting (a stamp field is left unchanged) ----
// Text in the field's text form: length -1 is the whole field (and skips a
// stamp field), else at most that many characters of a character field.
// Null text is "", C_HIGH_TEXT the high value.
void _SetFld(int32_t field, const char *text, int32_t row, int32_t length, const char *name);
void SetFld(int32_t field, const char *text, int32_t row = 0);
void setFld(int32_t field, const char *text, int32_t row = 0);
void setFld(int32_t field, const String &text, int32_t row = 0);
// Integers into the number, float, boolean, binary and integer classes
// ("IO_NOT_NUMERIC"), within the field's digits ("IO_OUT_OF_RANGE_L").
void SetIFld(int32_t field, int16_t v, int32_t row = 0);
void setFld(int32_t field, int16_t v, int32_t row = 0);
void SetLFld(int32_t field, int32_t v, int32_t row = 0);
void setFld(int32_t field, int32_t v, int32_t row = 0);
// A double: a double field directly, a Num field through Num (shifted by
// -ndec, "IO_OUT_OF_RANGE_N"), another field the handler with "".
void SetFFld(int32_t field, double x, int32_t row = 0);
void setFld(int32_t field, double x, int32_t row = 0);
// A Num: a Num field as it is (strictly within +-10^(length - ndec),
// "IO_OUT_OF_RANGE_N"), a double field shifted by +ndec; _SetNFld takes
// every other number form too (as a double).
void SetNFld(int32_t field, const Num *n, int32_t row = 0);
void _SetNFld(int32_t field, const Num *n, int32_t row = 0);
void setFld(int32_t field, const Num &n, int32_t row = 0);
// The 16-bit day of a date field ("IO_NOT_DATE"); a Date is clamped
// (below -32767 null, above 32765 high).
void SetDFld(int32_t field, int16_t day, int32_t row = 0);
void setFld(int32_t field, const Date &d, int32_t row = 0);
// The 16-bit time of a time field ("IO_NOT_TIME"); a Time v is 0 for
// INT32_MIN, 43200 for INT32_MAX, else its time of day (floor) / 2 + 1.
void SetTFld(int32_t field, uint16_t t, int32_t row = 0);
void setFld(int32_t field, const Time &t, int32_t row = 0);
// An object reference ("IO_NOT_OBJECT" for another class). A field that
// refers to a table takes only that table's class id, "self" only its own
// table's (else fatal "IO_DIFF_DBOBJECT"); the minimum and maximum
// references pass. "self" is row 0.
void SetObjFld(int32_t field, int32_t classId, int32_t recno, int32_t row = 0);
// One element between two fields at the same row: a character target takes
// the source's text form, equal class, length and ndec copy the bytes, a
// number, float or integer target takes a numeric source's Num value;
// anything else is "IO_EQ_BAD_TYPE".
void CopyFld(int32_t from, int32_t to, int32_t row = 0);

// ---- keys ----
// One value of a key part, read by the part's storage type: 0 `text` (null
// zero bytes, C_HIGH_TEXT 0xFF bytes, else its first part-length
// characters, a NUL after them), 1 to 3 `l` and 4 `d` (within the field's
// digits, "IO_OUT_OF_RANGE_D"), 5 and 6 `l` as the 16-bit form, 8 `num`
// (null the null Num), 10 `obj`; 7 and 9 take nothing.
struct KeyItem {
  const char *text = nullptr;
  int32_t l = 0;
  double d = 0;
  const Num *num = nullptr;
  DbObject obj{};
};
// The key parts of index from items, in order, into the record image at
// the parts' offsets; count bounds the parts set. 0, or -1 after a range
// failure (the later parts are then left unset). SetKey writes the table's
// record buffer.
int32_t SetKey(int32_t index, const KeyItem *items, int32_t count);
int32_t _SetKey(char *image, const KeyItem *items, int32_t count, int32_t index, const char *name);
// The shared key-part setter of keys and cursor bounds: the value of part
// of index (handle) into the image at the part's offset, by the part's
// storage type: 0 the text (null zero bytes, the high value 0xFF bytes, a
// NUL after the part), 1-3 toInt within the field's digits
// ("IO_OUT_OF_RANGE_D"), 4 as a double, 5 the clamped day, 6 the time of
// day, 8 the Num, 10 an object reference (the record-number part takes a
// number as the record number). 0, or -1 after a conversion error (the
// part unchanged); a part outside the index does nothing (-1).
int32_t _setKeyFld(int32_t handle, const s_index *ix, int32_t part, char *image, const AnyValue &value,
                   const char *name);
// _setKeyFld for each of count values, in part order; 0 or -1.
int32_t _setKey(char *image, const AnyValue *values, int32_t count, int32_t index, const char *name);
// A part's text into image + the part's offset (at most the part's
// length); a part outside the index is fatal ("IO_INV_FIELD"). SetKeyFld
// writes the table's record buffer.
void _SetKeyPartFld(int32_t index, int32_t part, char *image, const char *text, const char *name);
void SetKeyFld(int32_t index, int32_t part, const char *text);
// The text form of a key part of the table's record buffer into buffer
// (DB_FLD_TEXT bytes, or the part's length + 1); a bad part is fatal.
char *GetKeyFld(int32_t index, int32_t part, char *buffer);

// ---- getting ----
// The text form of the element at place (by storage: the characters, the
// integer, the double, the date and time in style 2, the scaled Num digits,
// the object reference; binary empty) into buffer, which holds DB_FLD_TEXT
// bytes or length + 1 when more. handle names the field (low byte 0 the
// record's "self").
char *_ConvFld(const char *place, int32_t handle, char *buffer, int32_t storage, int32_t length, int32_t cls,
               const s_field *f);
// The text form of the element; with field -1 the table, field and record
// come from the arguments.
char *GetFld(int32_t field, char *buffer, int32_t row = 0, s_table *tp = nullptr, s_field *f = nullptr,
             char *record = nullptr);
// The display text (masks, grouping, check digits) into buffer, which holds
// DB_DSP_TEXT bytes or the field's length + 1 when more; a binary field is
// an assertion failure.
char *GetDspFld(int32_t field, char *buffer, int32_t row = 0);
// The display width; an assertion failure for a class without one.
int32_t LenDspFld(int32_t field);
// The element's characters in the buffer; null and "IO_NOT_CHAR" for
// another storage type.
char *SFld(int32_t field, int32_t row = 0);
// 16-bit integer of storage types 1 and 2; -32768 and "IO_NOT_INT" else.
int16_t IFld(int32_t field, int32_t row = 0);
// The long of storage types 1, 2, 3 and 9; INT32_MIN and "IO_NOT_LONG" else.
int32_t LFld(int32_t field, int32_t row = 0);
int32_t getIntFld(int32_t field, int32_t row = 0);
// The (scaled) double of storage types 1 to 4; -1e50 and "IO_NOT_NUMERIC".
double FFld(int32_t field, int32_t row = 0);
// The Num value (storage types 1 to 4 shifted by -ndec, 8 as stored); null
// and "IO_NOT_NUMERIC" else.
Num NFld(int32_t field, int32_t row = 0);
Num getNumFld(int32_t field, int32_t row = 0);
// The 16-bit day of a date field; -32768 and "IO_NOT_DATE" else.
int16_t DFld(int32_t field, int32_t row = 0);
// The 16-bit time of a time field; 0 and "IO_NOT_TIME" else.
uint16_t TFld(int32_t field, int32_t row = 0);
Date getDateFld(int32_t field, int32_t row = 0);
Time getTimeFld(int32_t field, int32_t row = 0);
String getStringFld(int32_t field, int32_t row = 0);
// The identity words a, b and c of a binary field's element (its object's
// id, all zero when it names none); false with zeros and "IO_NOT_BINARY"
// for another class.
bool BinFld(int32_t field, int32_t (&words)[3], int32_t row = 0);

// ---- object records ----
// The record of the object (classId, recno) through its table's
// record-number index (GetRecord, mode 1, flags); -1 when no open table has
// that class id or the table has no record-number index.
int32_t GetObject(int32_t row, int32_t classId, int32_t recno, int32_t flags);
