// Record-field get and set by field handle: one element of a field in the
// table's record buffer. So far the element place, the null test and the
// integer forms; conversion errors go to the conversion handler with the
// call text and the message, and leave the element unchanged.
#pragma once

#include <cstdint>

#include "dbm/dbrecords.h"

class AnyValue;

// The place of the element at row (a scalar ignores the row; a row outside
// an array is fatal, row 0 used when the handler returns); null while the
// table is detached.
char *_GetFldBuff(char *record, const s_field *f, const s_table *tp, int32_t row, const char *name);
bool IsNull(int32_t field, int32_t row = 0);
int32_t FldRows(int32_t field);
// Integers into the number, float, boolean, binary and integer classes
// ("IO_NOT_NUMERIC"), within the field's digits ("IO_OUT_OF_RANGE_L"); the
// stored form is scaled (value x 10^ndec) as the caller gives it.
void SetLFld(int32_t field, int32_t v, int32_t row = 0);
// The long of storage types 1, 2, 3 and 9; LONG_MIN and "IO_NOT_LONG" else.
int32_t LFld(int32_t field, int32_t row = 0);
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
