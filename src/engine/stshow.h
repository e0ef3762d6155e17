// The field descriptions of the SHOW listings: the SQL type of a field
// (its row of the SQL type table) and the texts of rights.
#pragma once

#include <cstdint>

struct s_field;

// A field's row of the SQL type table (0..17): its attribute word when it
// names one, else the row of its type class.
int32_t mapDefaultTy(const s_field *f);
// The ODBC 2 SQL type code and the name of the field's row.
int32_t mapDataType(const s_field *f);
const char *mapDataName(const s_field *f);
// The row's precision and length; a row that computes them takes the
// field's length (for num the length + 2 as the length; for a class other
// than num, char and object both are the field's length).
int32_t calcPrecision(const s_field *f);
int32_t calcLength(const s_field *f);
// num: the decimals; bool and int: 0; others INT32_MIN (null).
int32_t calcScale(const s_field *f);
// num: 10; float and int: 2; others INT32_MIN (null).
int32_t calcRadix(const s_field *f);
// The four letters "idus" of the rights in bits 0-3 ("-" for a right not
// held); with grant, of the rights that may also be granted (bits 6-9). The
// text lives in a buffer of its own that the next call overwrites.
const char *permLetters(uint16_t privileges, bool grant);
