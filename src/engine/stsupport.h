// Helpers that the definition, control and SHOW statements share: table
// references, table locks, byte settings and the end of a statement's own
// transaction (the names of schemas, tables and owners for messages and the
// walk over a schema's tables come with the table seam, tableaccess.h).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/node.h"
// The names of schemas, tables and owners and the walk over a schema's
// tables read the library's records: they are the table seam's.
#include "engine/tableaccess.h"

class Environ;

inline const char *orEmpty(const char *t) { return t != nullptr ? t : ""; }

// The schema and table names of a table reference cell [table (s, t)].
std::pair<const char *, const char *> refNames(Node *ref);

// LockTable(table, flags) as a statement's step: 0, or -1 with
// "ER_TAB_LOCK" when another client holds the table, else "ER_TAB_LOCK_FAIL"
// with the server's reason (a lock without the right to it, say).
// A count of bytes set in the environment variable name (a bound of memory
// the engine may take for a query); fallback when it is unset, empty, not a
// whole non-negative number or out of range. 0 is a valid setting.
int64_t ByteSetting(const char *name, int64_t fallback);

int lockTableMsg(int32_t table, int32_t flags, const char *tableName);

// Ends a statement's own transaction: commits it (a failed commit fails
// the statement), or inside the user's transaction leaves it open.
int endOwn(Environ &env);
// A failure inside the statement's transaction: rolled back, and with it
// the user's transaction when one was open. Gives -1.
int failOwn(Environ &env);

// The message of a server's refusal of a statement's write (the last
// exception) under key, for a statement that tells some refusals of its
// table otherwise (INSERT's existing key). Gives -1.
using RefusalMsg = int (*)(int32_t table, const char *key);

// The end of a statement that wrote records (writes are void requests, so
// their refusal is known only now): result 0 commits the statement's own
// transaction (own true: a refused commit is "ER_COMMIT") or asks the
// server whether the session's transaction is still sound (refused: key
// with the server's reason); any failure rolls back, the session's
// transaction too. refused, when given, tells the refusal of the commit or
// of the session's transaction for the table instead. 0 or -1.
int endWrite(int result, bool own, const char *key, Environ &env, RefusalMsg refused = nullptr, int32_t table = 0);

// True when the list holds a statement cell (a sub-query) at any depth.
bool holdsSubquery(const Node *list);

// The library's full record check of table's record buffer, its result as
// the engine's message ("ER_CHECK_TAB", "ER_CHECK_FLD", "ER_NULL_VALUE"
// with the field's name, "ER_INLST_FAILED", "ER_REFER_FAILED",
// "ER_DUP_UNIQUE", else "ER_CHECK_REC"). mode 1 a new record, 0 a changed
// one. uniqueStep false leaves out the finds of the unique indexes after
// the first (a new record whose held keys the server refuses itself). 0 or
// -1.
int checkRecordMsg(int32_t table, int32_t mode, bool uniqueStep = true);

// A private alias of a table (its own record buffer), deleted with the
// object.
class ScopedAlias {
 public:
  explicit ScopedAlias(int32_t table);
  ~ScopedAlias();
  ScopedAlias(const ScopedAlias &) = delete;
  ScopedAlias &operator=(const ScopedAlias &) = delete;
  int32_t handle() const { return alias_; }

 private:
  int32_t alias_;
};
