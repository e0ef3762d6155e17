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

class Connection;

// Appends v by its type; false for a type this writer does not pack (an
// object or binary value, whose words the caller builds, and an unset
// value), nothing written then.
bool packValue(Connection &c, const Value &v);

// Appends the value of a plain field (p.form not NONE) as
// packValue(c, plainValue(p)) appends it. wordTexts: the connection
// writes texts in its base form (a length word, then the bytes four to a
// word), so that a text goes out straight from the record; otherwise (a
// connection with its own text form) through the connection's String
// writer.
void packPlain(Connection &c, const PlainField &p, bool wordTexts);

// The word of a stored int field (big-endian, as ldlong reads it), inline
// for the writers that take a row's words at once.
inline int32_t storedIntWord(const char *place) {
  const unsigned char *b = reinterpret_cast<const unsigned char *>(place);
  return static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]});
}

// A row whose every column is a plain int field: its words stored into n
// words that the caller took at once (Connection::takeWords), each as
// packPlain writes it.
inline void packPlainInts(int32_t *into, const char *const *places, size_t n) {
  for (size_t i = 0; i < n; ++i) into[i] = storedIntWord(places[i]);
}
