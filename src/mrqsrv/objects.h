// ObjectTable: the server objects that clients have attached (schemas,
// tables and cursors over a table), by object id. An object is its attaching client's: a request of
// another client naming it is refused. Ids have bit 31 clear and are never
// 0, -1 or the server object's 0x70000000; they count up and wrap, skipping
// ids in use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

struct CursorState;

struct AttachedObject {
  enum class Kind { Schema, Table, Cursor };
  AttachedObject() = default;
  AttachedObject(int32_t client_, Kind kind_, int32_t schemaId_, int32_t classId_, int32_t tableObject_ = 0,
                 std::shared_ptr<CursorState> cursor_ = {})
      : client(client_), kind(kind_), schemaId(schemaId_), classId(classId_), tableObject(tableObject_),
        cursor(std::move(cursor_)) {}

  int32_t client = 0;
  Kind kind = Kind::Schema;
  int32_t schemaId = 0;
  int32_t classId = 0;  // a table's or a cursor's
  // A cursor: the table object it was attached over (it goes with that
  // object) and its state, shared by the copies a handler takes.
  int32_t tableObject = 0;
  std::shared_ptr<CursorState> cursor;
};

class ObjectTable {
 public:
  // A new object of o.client; its id.
  int32_t add(const AttachedObject &o);
  // A new object of client, within the bound on what one client may hold
  // attached: its id, or -1 past the bound.
  int32_t attach(int32_t client, const AttachedObject &o);
  // Objects one client may hold attached ("maxattachsperclient").
  void setMaxPerClient(int32_t n) { maxPerClient_ = n; }
  int32_t maxPerClient() const { return maxPerClient_; }
  // The object id of client; null when there is none or it is another's.
  const AttachedObject *find(int32_t id, int32_t client) const;
  bool exists(int32_t id) const { return objects_.count(id) != 0; }
  // Removes the object (and the cursors over it).
  void remove(int32_t id) {
    auto it = objects_.find(id);
    if (it == objects_.end()) return;
    const bool table = it->second.kind == AttachedObject::Kind::Table;
    objects_.erase(it);
    if (table) pruneCursors();
  }
  // Removes the objects of client for which pred holds (and the cursors
  // over them).
  template <class P>
  void removeIf(int32_t client, P pred) {
    for (auto it = objects_.begin(); it != objects_.end();)
      it = it->second.client == client && pred(it->second) ? objects_.erase(it) : std::next(it);
    pruneCursors();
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
  // Cursors whose table object is gone go too.
  void pruneCursors();

  std::map<int32_t, AttachedObject> objects_;
  int32_t next_ = 1;
  int32_t maxPerClient_ = 512;
};
