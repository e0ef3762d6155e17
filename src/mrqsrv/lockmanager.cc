/*
 * Keeps each table lock in two maps that mirror each other, tables_ by table and tablesOf_ by
 * client, so that conflicts are looked up by table and ends by client. lockTable and drop change
 * both maps together, and the other table methods go through them or only read or adjust a lock.
 * Granting a table lock checks no conflicts: the caller asks tableHolders first. Waits are a
 * separate graph, which closesCycle walks without changing it.
 */
#include "mrqsrv/lockmanager.h"

std::vector<int32_t> LockManager::tableHolders(int32_t client, int32_t classId, bool exclusive) const {
  std::vector<int32_t> holders;
  auto t = tables_.find(classId);
  if (t == tables_.end()) return holders;
  for (const auto &[holder, lock] : t->second)
    if (holder != client && (exclusive || lock.exclusive)) holders.push_back(holder);
  return holders;
}

void LockManager::lockTable(int32_t client, int32_t classId, bool exclusive, bool inTransaction) {
  auto &locks = tables_[classId];
  auto held = locks.find(client);
  if (held == locks.end()) {
    locks[client] = TableLock{exclusive, inTransaction};
  } else {
    held->second.exclusive = held->second.exclusive || exclusive;
    // A lock taken outside a transaction outlives it.
    held->second.inTransaction = held->second.inTransaction && inTransaction;
  }
  // endTransaction and releaseClient find a client's locks through this set alone, so a lock
  // missing here would outlive both.
  tablesOf_[client].insert(classId);
}

void LockManager::escalate(int32_t client, int32_t classId, bool exclusive) {
  // A lock already held from outside the transaction keeps inTransaction false here, so it
  // survives endTransaction and only loses its escalated mark.
  lockTable(client, classId, exclusive, true);
  tables_[classId][client].escalated = true;
}

bool LockManager::freeTable(int32_t client, int32_t classId) {
  auto t = tables_.find(classId);
  if (t != tables_.end()) {
    auto held = t->second.find(client);
    if (held != t->second.end() && held->second.escalated) return false;
  }
  return drop(client, classId);
}

bool LockManager::drop(int32_t client, int32_t classId) {
  auto t = tables_.find(classId);
  if (t == tables_.end() || t->second.erase(client) == 0) return false;
  // No empty entry stays in either map.
  if (t->second.empty()) tables_.erase(t);
  auto mine = tablesOf_.find(client);
  if (mine != tablesOf_.end()) {
    mine->second.erase(classId);
    if (mine->second.empty()) tablesOf_.erase(mine);
  }
  return true;
}

bool LockManager::endTransaction(int32_t client) {
  auto mine = tablesOf_.find(client);
  if (mine == tablesOf_.end()) return false;
  // drop erases from the very set walked here, and may erase the set itself, so the classes are
  // gathered first. With table 10 locked inside the transaction and 11 outside, only 10 is
  // gathered and dropped.
  std::vector<int32_t> ending;
  for (int32_t cls : mine->second) {
    TableLock &l = tables_[cls][client];
    // A lock taken outside the transaction outlives it, now as itself.
    l.escalated = false;
    if (l.inTransaction) ending.push_back(cls);
  }
  for (int32_t cls : ending) drop(client, cls);
  return !ending.empty();
}

bool LockManager::covers(int32_t client, int32_t classId, bool exclusive) const {
  auto t = tables_.find(classId);
  if (t == tables_.end()) return false;
  auto held = t->second.find(client);
  return held != t->second.end() && held->second.escalated && (held->second.exclusive || !exclusive);
}

bool LockManager::holdsTable(int32_t client, int32_t classId) const {
  auto t = tables_.find(classId);
  return t != tables_.end() && t->second.count(client) != 0;
}

int32_t LockManager::schemaHolder(int32_t schemaId) const {
  auto it = schemas_.find(schemaId);
  return it == schemas_.end() ? 0 : it->second.client;
}

bool LockManager::lockSchema(int32_t client, int32_t schemaId) {
  // A schema without an entry gets one with client 0, which means free and is claimed at once;
  // client ids must therefore not be 0.
  SchemaLock &l = schemas_[schemaId];
  if (l.client != 0 && l.client != client) return false;
  l.client = client;
  ++l.count;
  return true;
}

void LockManager::freeSchema(int32_t client, int32_t schemaId) {
  auto it = schemas_.find(schemaId);
  // The count goes down only for the holder: after two locks, the first call leaves 1 and the
  // second erases the entry.
  if (it != schemas_.end() && it->second.client == client && --it->second.count <= 0) schemas_.erase(it);
}

void LockManager::endSchema(int32_t client, int32_t schemaId) {
  auto it = schemas_.find(schemaId);
  if (it != schemas_.end() && it->second.client == client) schemas_.erase(it);
}

void LockManager::dropSchema(int32_t schemaId) { schemas_.erase(schemaId); }

void LockManager::endSchemasIf(int32_t client, const std::function<bool(int32_t)> &gone) {
  for (auto it = schemas_.begin(); it != schemas_.end();)
    it = it->second.client == client && gone(it->first) ? schemas_.erase(it) : std::next(it);
}

// With 1 waiting for 2, and 2 for 3 and 4, a wait of 4 for 1 walks 1, 2, 4 and returns true; for
// client 5 the walk runs out and returns false.
bool LockManager::closesCycle(int32_t client, const std::vector<int32_t> &holders) const {
  // A walk over the waits from the holders: reaching client closes a cycle.
  std::vector<int32_t> todo(holders.begin(), holders.end());
  std::set<int32_t> seen;
  while (!todo.empty()) {
    const int32_t at = todo.back();
    todo.pop_back();
    if (at == client) return true;
    // Clients already visited are skipped, so the walk ends even on a cycle that leaves client
    // out.
    if (!seen.insert(at).second) continue;
    auto w = waits_.find(at);
    if (w != waits_.end()) todo.insert(todo.end(), w->second.begin(), w->second.end());
  }
  return false;
}

void LockManager::setWaits(int32_t client, const std::vector<int32_t> &holders) { waits_[client] = holders; }

void LockManager::clearWaits(int32_t client) { waits_.erase(client); }

void LockManager::releaseClient(int32_t client) {
  auto mine = tablesOf_.find(client);
  if (mine != tablesOf_.end()) {
    // A copy, because drop shrinks the original set and erases it with its last class.
    const std::set<int32_t> classes = mine->second;
    for (int32_t cls : classes) drop(client, cls);
  }
  for (auto it = schemas_.begin(); it != schemas_.end();)
    it = it->second.client == client ? schemas_.erase(it) : std::next(it);
  // Other waiters' lists may still name client, but a walk that reaches it finds no waits to
  // follow.
  waits_.erase(client);
}
