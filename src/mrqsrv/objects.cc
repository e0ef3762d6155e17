/*
 * Keeps the attached objects in one map shared by all clients, with ownership checked per lookup
 * rather than by separate tables. Counts and searches walk the whole map, so their cost grows with
 * the objects of every client.
 */
#include "mrqsrv/objects.h"

#include "dbconn/svmessage.h"

int32_t ObjectTable::add(const AttachedObject &o) {
  for (;;) {
    const int32_t id = next_;
    // Wrapping from INT32_MAX to 1 avoids signed overflow and keeps ids positive.
    next_ = next_ == INT32_MAX ? 1 : next_ + 1;
    if (id != SV_SERVER_OBJECT && objects_.count(id) == 0) {
      objects_[id] = o;
      return id;
    }
  }
}

int32_t ObjectTable::attach(int32_t client, const AttachedObject &o) {
  // Schemas, tables and cursors all count; with a bound of 2, the third attach gives -1.
  if (count(client) >= maxPerClient_) return -1;
  AttachedObject a = o;
  a.client = client;
  return add(a);
}

const AttachedObject *ObjectTable::find(int32_t id, int32_t client) const {
  auto it = objects_.find(id);
  return it == objects_.end() || it->second.client != client ? nullptr : &it->second;
}

int32_t ObjectTable::count(int32_t client) const {
  int32_t n = 0;
  for (const auto &[id, o] : objects_)
    if (o.client == client) ++n;
  return n;
}

bool ObjectTable::attachedByOther(int32_t client, int32_t schemaId, int32_t classId) const {
  for (const auto &[id, o] : objects_) {
    if (o.client == client || o.schemaId != schemaId) continue;
    // With classId 0 a cursor in the schema counts as well; otherwise only a table object matches.
    if (classId == 0 || (o.kind == AttachedObject::Kind::Table && o.classId == classId)) return true;
  }
  return false;
}

int32_t ObjectTable::findTable(int32_t client, int32_t classId) const {
  for (const auto &[id, o] : objects_)
    if (o.client == client && o.kind == AttachedObject::Kind::Table && o.classId == classId) return id;
  return -1;
}

void ObjectTable::pruneCursors() {
  for (auto it = objects_.begin(); it != objects_.end();) {
    // A cursor left behind would seem to belong to a new object once ids wrap and its table's id
    // is reused.
    const bool orphan = it->second.kind == AttachedObject::Kind::Cursor && objects_.count(it->second.tableObject) == 0;
    it = orphan ? objects_.erase(it) : std::next(it);
  }
}
