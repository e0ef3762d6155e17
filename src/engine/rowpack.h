// RowPack: how a row's columns go into a getRow reply. Each column is one
// value in the connection's own word form, by the value's type: a Num for
// num and float, a String for char, a Date, a Time, a word for int and bool
// (the null boolean the null int word). Two writers give the same words:
// packValue from a Value (every column), packPlain from a field's bytes in
// its record buffer (a field that plainField reads), with no Value made,
// for the select items that are plain fields.
#pragma once

#include <cstdint>

#include "engine/tableaccess.h"
#include "engine/value.h"
#include "misc/byteenc.h"

class Connection;

// Appends v by its type; false for a type this writer does not pack (an
// object or binary value, whose words the caller builds, and an unset
// value), nothing written then.
bool packValue(Connection &c, const Value &v);

// Appends the value of a plain field (p.form not NONE) as
// packValue(c, plainValue(p)) appends it; a text goes out straight from
// the record.
void packPlain(Connection &c, const PlainField &p);

// A row whose every column is a plain int field: its words stored into n
// words that the caller took at once (Connection::takeWords), each as
// packPlain writes it.
inline void packPlainInts(int32_t *into, const char *const *places, size_t n) {
  for (size_t i = 0; i < n; ++i) into[i] = ldlong(places[i]);
}
