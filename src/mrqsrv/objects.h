// ObjectTable: the server objects that clients have attached (schemas and
// tables), by object id. An object is its attaching client's: a request of
// another client naming it is refused. Ids have bit 31 clear and are never
// 0, -1 or the server object's 0x70000000; they count up and wrap, skipping
// ids in use.
#pragma once

#include <cstdint>
#include <map>

struct AttachedObject {
  enum class Kind { Schema, Table };
  int32_t client = 0;
  Kind kind = Kind::Schema;
  int32_t schemaId = 0;
  int32_t classId = 0;  // a table's
};

class ObjectTable {
 public:
  // A new object of o.client; its id.
  int32_t add(const AttachedObject &o);
  // The object id of client; null when there is none or it is another's.
  const AttachedObject *find(int32_t id, int32_t client) const;
  bool exists(int32_t id) const { return objects_.count(id) != 0; }
  void remove(int32_t id) { objects_.erase(id); }
  // Removes the objects of client for which pred holds.
  template <class P>
  void removeIf(int32_t client, P pred) {
    for (auto it = objects_.begin(); it != objects_.end();)
      it = it->second.client == client && pred(it->second) ? objects_.erase(it) : std::next(it);
  }
  void removeClient(int32_t client) {
    removeIf(client, [](const AttachedObject &) { return true; });
  }
  int32_t count(int32_t client) const;
  // The id of an object of client attached to the table, or -1.
  int32_t findTable(int32_t client, int32_t classId) const;
  // Whether a client other than client has attached the schema (classId 0)
  // or one of its tables, or (classId set) that table.
  bool attachedByOther(int32_t client, int32_t schemaId, int32_t classId) const;

 private:
  std::map<int32_t, AttachedObject> objects_;
  int32_t next_ = 1;
};
