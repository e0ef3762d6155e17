// LockManager: the table and schema locks of the server's clients and the
// wait-for graph of every request that waits for a lock (of a record or of
// a table). Record locks themselves stay with the record requests; the
// manager answers which other clients' table locks a record lock or a write
// meets, and whether a new wait would close a cycle (a deadlock).
//
// Table locks: shared or exclusive, one per client and table (a stronger
// re-lock upgrades); a lock taken inside a transaction ends with it at the
// latest. Schema locks: exclusive, counted per holder, never waited for.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

class LockManager {
 public:
  // The clients other than client whose table locks on classId conflict
  // with a lock of that kind: an exclusive one meets every other lock, a
  // shared one the exclusive ones.
  std::vector<int32_t> tableHolders(int32_t client, int32_t classId, bool exclusive) const;
  // Grants client its lock (or the stronger of the two it then holds).
  void lockTable(int32_t client, int32_t classId, bool exclusive, bool inTransaction);
  // Grants client the lock that its record locks in the table escalate to
  // (taken in its transaction): it covers them, so it ends with the
  // transaction only, whatever a Free or a Detach says meanwhile.
  void escalate(int32_t client, int32_t classId, bool exclusive);
  // Frees client's lock of the table (its Free, its last Detach); false
  // when it held none or holds it for escalated record locks.
  bool freeTable(int32_t client, int32_t classId);
  // Ends client's table locks taken in its transaction; false when none.
  bool endTransaction(int32_t client);
  bool holdsTable(int32_t client, int32_t classId) const;
  // Whether client's escalated table lock covers a record lock of that kind
  // in the table (an exclusive one covers both kinds). Only an escalated
  // lock does: any other may be freed before the transaction ends.
  bool covers(int32_t client, int32_t classId, bool exclusive) const;

  // The client holding the schema's lock, or 0.
  int32_t schemaHolder(int32_t schemaId) const;
  // One more Lock of client; false (nothing changed) when another holds it.
  bool lockSchema(int32_t client, int32_t schemaId);
  // Undoes one Lock of client (a lock not held is no failure).
  void freeSchema(int32_t client, int32_t schemaId);
  // Ends client's lock of the schema whatever its count (its Detach).
  void endSchema(int32_t client, int32_t schemaId);
  // Ends whoever holds the schema's lock (the schema is gone).
  void dropSchema(int32_t schemaId);
  // Ends client's schema locks for which gone holds.
  void endSchemasIf(int32_t client, const std::function<bool(int32_t schemaId)> &gone);

  // Whether client waiting for holders would close a cycle of waits.
  bool closesCycle(int32_t client, const std::vector<int32_t> &holders) const;
  // client now waits for holders (replacing what it waited for).
  void setWaits(int32_t client, const std::vector<int32_t> &holders);
  void clearWaits(int32_t client);

  // Everything of client goes: table and schema locks, its waits.
  void releaseClient(int32_t client);

 private:
  struct TableLock {
    bool exclusive = false;
    bool inTransaction = false;
    bool escalated = false;  // stands for record locks: kept to the transaction's end
  };
  // Ends client's lock of the table whatever it stands for.
  bool drop(int32_t client, int32_t classId);
  struct SchemaLock {
    int32_t client = 0;
    int32_t count = 0;
  };
  std::map<int32_t, std::map<int32_t, TableLock>> tables_;  // class id -> client -> lock
  std::map<int32_t, std::set<int32_t>> tablesOf_;           // client -> class ids
  std::map<int32_t, SchemaLock> schemas_;                   // schema id -> holder
  std::map<int32_t, std::vector<int32_t>> waits_;           // waiter -> holders
};
