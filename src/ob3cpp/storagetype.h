// Storage types: the form in which a field's elements lie in a record
// buffer (a field's d.f_itype, a key part's itype), one numbering for the
// database access library and the database server, which keeps records in
// the same forms. Element sizes: ItypeSize (obfield.h).
#pragma once

#include <cstdint>

namespace itype {
constexpr int16_t kChar = 0;     // characters, NUL-terminated within length + 1 bytes
constexpr int16_t kByte = 1;     // one signed byte; -128 null
constexpr int16_t kShort = 2;    // 16-bit integer, high byte first
constexpr int16_t kLong = 3;     // 32-bit integer, high byte first
constexpr int16_t kDouble = 4;   // double, 8 bytes in the machine's order
constexpr int16_t kDate = 5;     // 16-bit day number, high byte first
constexpr int16_t kTime = 6;     // 16-bit time of day, high byte first; 0 null
constexpr int16_t kUnused = 7;   // 8 bytes, read as a double; no type class maps to it
constexpr int16_t kNum = 8;      // NUM, its 16-byte order-preserving image
constexpr int16_t kBinary = 9;   // binary-object id, three 32-bit words
constexpr int16_t kObject = 10;  // DbObject, two 32-bit words (class id, record number)
constexpr int16_t kRecno = 10;   // a key part of the record number (4 bytes)
}  // namespace itype
