/*
 * Converts an ObjectId to and from its buffer, FILE and Connection forms, class id first, and also
 * orders it and makes its text. The ids are unsigned while the word routines take signed 32-bit
 * values, so the casts carry the same bits both ways.
 */
#include "itypes/objectid.h"

#include "itypes/connection.h"
#include "itypes/dbobject.h"
#include "itypes/string.h"
#include "misc/byteenc.h"

// Text without leading digits gives the null id, but a null String gives instance id 0x80000000,
// as toInt returns INT32_MIN for it.
ObjectId::ObjectId(const String &text)
    : classId_(0), instId_(static_cast<uint32_t>(toInt(text, 0))) {}

ObjectId toObjectId(const String &text) { return ObjectId(text); }

void ObjectId::store(char *&p) const {
  stlong(static_cast<int32_t>(classId_), p);
  stlong(static_cast<int32_t>(instId_), p + 4);
  p += 8;
}

void ObjectId::load(const char *&p) {
  classId_ = static_cast<uint32_t>(ldlong(p));
  instId_ = static_cast<uint32_t>(ldlong(p + 4));
  p += 8;
}

int ObjectId::store(FILE *f) const {
  if (stInt(f, static_cast<int32_t>(classId_)) < 0) return -1;
  return stInt(f, static_cast<int32_t>(instId_));
}

// Both words are read before the FILE state is tested, so on -1 the old ids are already
// overwritten.
int ObjectId::load(FILE *f) {
  classId_ = static_cast<uint32_t>(ldInt(f));
  instId_ = static_cast<uint32_t>(ldInt(f));
  return feof(f) || ferror(f) ? -1 : 0;
}

// Compares rather than subtracts: a difference of two 32-bit ids can overflow
// and give the wrong sign.
int cmp(const ObjectId &a, const ObjectId &b) {
  if (a.classId() != b.classId()) return a.classId() < b.classId() ? -1 : 1;
  if (a.instId() != b.instId()) return a.instId() < b.instId() ? -1 : 1;
  return 0;
}

const char *toCharPtr(const ObjectId &id) {
  static char text[DBOBJECT_TEXT_SIZE];
  return ObjToStr(DbObject{static_cast<int32_t>(id.classId()), static_cast<int32_t>(id.instId())},
                  text);
}

Connection &operator<<(Connection &c, const ObjectId &id) {
  return c << static_cast<int32_t>(id.classId()) << static_cast<int32_t>(id.instId());
}

Connection &operator>>(Connection &c, ObjectId &id) {
  int32_t cls, inst;
  c >> cls >> inst;
  id = ObjectId(static_cast<uint32_t>(cls), static_cast<uint32_t>(inst));
  return c;
}
