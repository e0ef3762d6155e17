// ObjectId: the identity of a server object, a class id and an instance id,
// both unsigned 32-bit; null when both are 0. A plain value: copies are
// independent. Its stored form is 8 bytes (both words big-endian), its
// word-stream form two words (class id, instance id).
#pragma once

#include <cstdint>
#include <cstdio>

class Connection;
class String;

class ObjectId {
 public:
  ObjectId() = default;
  ObjectId(uint32_t classId, uint32_t instId) : classId_(classId), instId_(instId) {}
  // {0, toInt(text, 0)}: the text is the instance id (decimal, octal or hex).
  explicit ObjectId(const String &text);

  uint32_t classId() const { return classId_; }
  uint32_t instId() const { return instId_; }
  void setClassId(uint32_t v) { classId_ = v; }
  void setInstId(uint32_t v) { instId_ = v; }

  bool isNull() const { return classId_ == 0 && instId_ == 0; }
  bool operator!() const { return isNull(); }
  // NULL when null, else this object.
  operator void *() const { return isNull() ? nullptr : const_cast<ObjectId *>(this); }

  // Buffer form: stlong(classId), stlong(instId); both advance p.
  int32_t storeLength() const { return 8; }
  void store(char *&p) const;
  void load(const char *&p);
  // FILE form: the same 8 bytes. 0, or -1 when the FILE failed or ran short.
  int store(FILE *f) const;
  int load(FILE *f);

 private:
  uint32_t classId_ = 0;
  uint32_t instId_ = 0;
};

inline bool operator==(const ObjectId &a, const ObjectId &b) {
  return a.classId() == b.classId() && a.instId() == b.instId();
}
inline bool operator!=(const ObjectId &a, const ObjectId &b) { return !(a == b); }

// Orders by class id, then instance id (both unsigned): -1, 0 or 1.
int cmp(const ObjectId &a, const ObjectId &b);

ObjectId toObjectId(const String &text);

// The DbObject text form of {classId, instId} ("" for null, "(high value)"
// when every bit is set, else "%08X.%08X") in a static buffer that the next
// call overwrites.
const char *toCharPtr(const ObjectId &id);

Connection &operator<<(Connection &c, const ObjectId &id);
Connection &operator>>(Connection &c, ObjectId &id);
