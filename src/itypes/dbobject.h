// DbObject: a reference to a record of the database, passed by value: the
// class id of the record's table and the record's number. The null and the
// minimum reference are {0, 0}, the maximum has every bit set. The functions
// have C linkage so that the C-level API shares them.
#pragma once

#include <cstdint>

extern "C" {

struct DbObject {
  int32_t classId;   // class id of the referenced table
  int32_t recordNo;  // the record's number
};

// Equality tests: 1 when equal, else 0. DbObjectCmp is an equality test too,
// not an ordering.
int DbObjectCmp(DbObject a, DbObject b);
int _isMinDbObject(DbObject o);
int _isMaxDbObject(DbObject o);
int _isNullDbObject(DbObject o);

// The text form: the null reference is the empty text, the maximum
// "(high value)", any other "%08X.%08X" (class id, record number). buf needs
// DBOBJECT_TEXT_SIZE bytes; returns buf.
char *ObjToStr(DbObject o, char *buf);
// Reads the text form: NULL and "" give {0, 0}; (char*)1 and "(high value)"
// give {-1, -1}; anything else is read as "%08X.%08X" (a part that is not
// there, or not hexadecimal, reads as 0).
DbObject StrToObj(const char *text);

}  // extern "C"

constexpr int DBOBJECT_TEXT_SIZE = 18;  // "XXXXXXXX.XXXXXXXX" and its NUL

constexpr DbObject MIN_DBOBJECT = {0, 0};
constexpr DbObject NULL_DBOBJECT = {0, 0};
constexpr DbObject MAX_DBOBJECT = {-1, -1};

inline bool operator==(DbObject a, DbObject b) {
  return a.classId == b.classId && a.recordNo == b.recordNo;
}
inline bool operator!=(DbObject a, DbObject b) { return !(a == b); }
