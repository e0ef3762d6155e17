// The statements of schemas, transactions, locks and renames. Each acts in
// the phase its class names and returns 0 at once in the other. A statement
// that changes the catalog runs in its own transaction unless the user has
// one open; a failure rolls back whichever is open.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "basic/cdatetime.h"
#include "basic/conv.h"
#include "basic/cproc.h"
#include "dbm/dbm.h"
#include "engine/aliastab.h"
#include "engine/cursor.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/statement.h"
#include "engine/stsupport.h"
#include "engine/tableaccess.h"
#include "except/exception.h"

namespace {

// The text of the first argument cell, or null.
const char *firstText(Node *args) { return args != nullptr && args->vtype == N_TEXT ? args->car.text : nullptr; }

constexpr int32_t SCHEMA_USE = 1;
constexpr int32_t SCHEMA_MANIP = 4;
constexpr int32_t SCHEMA_ALTER = 8;
constexpr int32_t GRANTEE_EVERYONE = 2;
// A table right r (bits 0-3) and the right to grant it (bit r + 6).
constexpr int32_t GRANT_SHIFT = 6;

// The exception code of a connect that the database server refused because
// it takes no more clients (of this user, or in all).
constexpr int32_t kTooManyClients = 23;
// The code of the server's refusal that names a limit in its text.
constexpr int32_t kInvalidData = 35;

// The schema could not be reached because the database server took no more
// clients: its own text (the schema is not at fault), and -1; 0 when the
// failure was another.
int serverFull(const char *schema) {
  if (_io_errno_ != IO_CANT_CONNECT || Exception::last().code() != kTooManyClients) return 0;
  const auto &refusal = static_cast<const LongException &>(Exception::last());
  return RunMsg("ER_SRV_CLIENTS", schema, refusal.value());
}

}  // namespace

int StCreateSch::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  const char *name = firstText(args_);
  const int32_t current = FindSchema(nullptr) == 0 ? CurrentSchema() : -1;
  const bool wasOpen = FindSchema(name) >= 0;
  const int32_t existing = OpenSchema(name, 16);
  if (existing >= 0 || _io_errno_ == IO_DIF_CPU || _io_errno_ == IO_SCH_LOCKED) {
    // Nothing changes: a schema opened only for this test is closed again
    // and the current schema stays current.
    if (existing >= 0 && !wasOpen) CloseSchema(existing);
    if (current >= 0) SwitchToSchema(current);
    return RunMsg("ER_SCH_EXIST", name);
  }
  env.beginTrans(false);
  Exception::last(Exception(0));
  const int32_t schema = CreateSchema(name, "");
  if (schema < 0) {
    if (serverFull(name) != 0) return failOwn(env);
    // The library keeps at most two schemas open; the user must be told
    // that closing one is the remedy, not that the schema is at fault. A
    // limit of the server (its schema list) comes with the server's reason.
    std::string why;
    if (_io_errno_ == IO_TOO_MANY)
      why = MsgMsg("M_SCH_TWO_OPEN");
    else if (Exception::last().code() == kInvalidData)
      if (const String &t = static_cast<const StringException &>(Exception::last()).text(); t.length() > 0)
        why = ": " + std::string(toCharPtr(t));
    RunMsg("ER_SCH_CREATE", name, why.c_str());
    return failOwn(env);
  }
  // Every user may manipulate the new schema until its owner revokes it.
  // The schema stands whatever the server makes of the grant: a server that
  // keeps no such list leaves its own default rights.
  if (_AddSchemaPriv(schema, SCHEMA_MANIP, -1, GRANTEE_EVERYONE, true)) _FlushSchPrivileges(schema);
  FreeSchema(schema);
  if (endOwn(env) < 0) return -1;
  DbCheckPoint(schema);
  return 0;
}

int StDropSch::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  const char *name = firstText(args_);
  Exception::last(Exception(0));
  const int32_t schema = OpenSchema(name, 16);
  if (schema < 0) {
    if (serverFull(name) != 0) return -1;
    return RunMsg("ER_SCH_OPEN", name);
  }
  const std::string owner = ownerName(schema);
  env.beginTrans(false);
  Cursor::releaseSchema(schema);
  AliasTab::releaseSchema(schema);
  const int32_t rc = DropSchema(schema, true);
  if (rc != 0) {
    if (rc == -2) {
      RunMsg("ER_SCH_LOCK", name);
    } else if (_io_errno_ == IO_ALTER_PERM) {
      RunMsg("ER_ALTER_PERM", name, owner.c_str());
    } else {
      RunMsg("ER_SCH_DROP", name);
    }
    return failOwn(env);
  }
  env.delSchAliasesOf(schema);
  return endOwn(env);
}

int StBeginWk::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  if (!env.beginTrans(true)) return ErrMsg("ER_TRN_IN");
  return 0;
}

int StCommitWk::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  if (!Environ::inTrans()) return ErrMsg("ER_TRN_NO");
  return env.commitTrans(true) ? 0 : -1;
}

int StRollbackWk::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  if (!env.rollbackTrans(true)) return ErrMsg("ER_TRN_NO");
  return 0;
}

int StLockSchema::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  const char *name = firstText(args_);
  const int32_t schema = mapSchName(name, env);
  if (schema < 0) return -1;
  // The lock shuts every other client out of the schema, its owner too, for
  // as long as the holder likes: it takes the right to alter the schema,
  // which the owner (and root) always hold.
  if (schemaLevel(schema) < SCHEMA_ALTER)
    return RunMsg("ER_LOCK_PERM", schemaNameOf(schema), ownerName(schema));
  if (LockSchema(schema, 3) != 0) return RunMsg("ER_SCH_LOCK", name != nullptr ? name : "");
  return 0;
}

int StUnLockSchema::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  const int32_t schema = mapSchName(firstText(args_), env);
  if (schema < 0) return -1;
  // The release is a void request: sent now, so that the lock is free when
  // the statement has run, not at the connection's next request.
  FreeSchema(schema);
  DbFlushReq(schema);
  return 0;
}

int StLockTable::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  Node *ref = args_ != nullptr ? args_->car.listval : nullptr;
  const auto [schema, table] = refNames(ref);
  const int32_t mode = args_ != nullptr && args_->cdr != nullptr ? args_->cdr->car.ival : 0;
  const int32_t t = mapTabName(schema, orEmpty(table), env);
  if (t < 0) return -1;
  return lockTableMsg(t, mode | 3, orEmpty(table));
}

int StUnLockTable::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  const auto [schema, table] = refNames(args_ != nullptr ? args_->car.listval : nullptr);
  const int32_t t = mapTabName(schema, orEmpty(table), env);
  if (t < 0) return -1;
  FreeTable(t);
  return 0;
}

int StSetLockMode::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  const int32_t wait = args_ != nullptr ? args_->car.ival : 0;
  SelectMode mode = env.selectmode();
  if (wait != 0) {
    mode |= 4;
    if ((mode & 2) == 0) mode |= 1;
  } else {
    mode &= ~4;
  }
  env.selectmode(mode);
  return 0;
}

int StUseSch::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  rowCount_ = 0;
  Node *items = args_ != nullptr && args_->vtype == N_LIST ? args_->car.listval : nullptr;
  for (Node *item = items; item != nullptr; item = item->cdr) {
    Node *cells = item->car.listval;
    const char *schema = cells->car.text;
    const char *version = cells->cdr->car.text;
    const char *alias = cells->cdr->cdr->car.text;
    int32_t number = 0;
    if (version != nullptr) {
      const DATE d = StrToD(version);
      number = d != C_NULL_DATE ? VersionNumber(schema, d) : StrToL(version);
    }
    Exception::last(Exception(0));
    const int32_t handle = OpenSchemaVersion(schema, 16, number);
    if (handle < 0) {
      if (_io_errno_ == IO_SCH_LOCKED) return RunMsg("ER_SCH_LOCKED", schema);
      if (_io_errno_ == IO_USE_PERM) {
        const char *user = UserName(_io_err_detail);
        return RunMsg("ER_NOT_USE_STAT", schema, user != nullptr ? user : "");
      }
      if (serverFull(schema) != 0) return -1;
      return RunMsg("ER_SCH_OPEN", schema);
    }
    if (alias != nullptr) env.addSchAlias(String(alias), handle);
  }
  return 0;
}

int StCloseSch::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  Node *names = args_ != nullptr && args_->vtype == N_LIST ? args_->car.listval : nullptr;
  for (Node *n = names; n != nullptr; n = n->cdr) {
    const char *name = n->car.text;
    const int32_t aliased = env.findSchAlias(String(name));
    if (aliased >= 0) {
      env.delSchAlias(String(name));
      bool stillAliased = false;
      for (const auto &[key, schema] : env.schtable())
        if (schema == aliased) stillAliased = true;
      if (!stillAliased) {
        Cursor::releaseSchema(aliased);
        AliasTab::releaseSchema(aliased);
        CloseSchema(aliased);
      }
      continue;
    }
    const int32_t schema = FindSchema(name);
    if (schema < 0) return RunMsg("ER_SCH_NOTF", name);
    const int32_t handle = schema == 0 ? CurrentSchema() : schema;
    env.delSchAliasesOf(handle);
    Cursor::releaseSchema(handle);
    AliasTab::releaseSchema(handle);
    CloseSchema(handle);
  }
  return 0;
}

int StRenameTab::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  Node *ref = args_;
  const char *newName = ref != nullptr && ref->cdr != nullptr ? ref->cdr->car.text : nullptr;
  Node *names = ref != nullptr ? ref->car.listval : nullptr;
  if (names != nullptr && names->vtype == N_TABLE) names = names->car.listval;
  const char *schemaName = names != nullptr ? names->car.text : nullptr;
  const int32_t table = ListToTab(ref->car.listval, env);
  if (table < 0) return -1;
  const char *tableName = names != nullptr && names->cdr != nullptr ? names->cdr->car.text : "";
  if (newName == nullptr) return RunMsg("ER_TAB_NOTF", "");
  if (StrCmp(tableName, newName) == 0) return RunMsg("ER_EQUAL", "Rename table", newName);
  // The clash is looked for in the table's own schema.
  if (FindDbTable(table & 0xff0000, newName) >= 0) return RunMsg("ER_EXIST", "Rename table", newName);
  const int32_t rc = RenameTable(table, newName);
  if (rc == -2) return RunMsg("ER_SCH_LOCK", schemaName != nullptr ? schemaName : "");
  if (rc < 0) {
    if (_io_errno_ == IO_ALTER_PERM) return RunMsg("ER_ALTER_PERM", schemaNameOf(table & 0xff0000), ownerName(table & 0xff0000));
    return RunMsg("ER_RENAME", tableName != nullptr ? tableName : "", ServerReason().c_str());
  }
  return 0;
}

// Columns cannot be renamed, and views are not kept: each fails saying so.
int StRenameFld::run(int phase, Environ &) { return phase == 1 ? RunMsg("ER_NOT_BUILT", "RENAME COLUMN") : 0; }
int StCrView::run(int phase, Environ &) { return phase == 1 ? RunMsg("ER_NOT_BUILT", "CREATE VIEW") : 0; }
int StDropView::run(int phase, Environ &) { return phase == 1 ? RunMsg("ER_NOT_BUILT", "DROP VIEW") : 0; }

namespace {

struct Grantee {
  int32_t kind;
  int32_t id;
};

std::vector<Grantee> granteesOf(Node *list) {
  std::vector<Grantee> g;
  for (Node *c = list; c != nullptr && c->cdr != nullptr; c = c->cdr->cdr) g.push_back({c->car.ival, c->cdr->car.ival});
  return g;
}

// The table handles a GRANT or REVOKE applies to: the table named, or for
// "*" every allocated slot that holds a table of its own (free slots and
// alias slots skipped).
std::vector<int32_t> grantTables(Statement &st, int32_t schema, const char *table) {
  if (table == nullptr) return tablesOf(schema);
  std::vector<int32_t> tables;
  const int32_t t = st.mapTabName(schema, table);
  if (t >= 0) tables.push_back(t);
  return tables;
}

// A change of privileges under the schema's lock: the lock is freed on
// every path and the changes are sent before the statement answers.
class SchemaPrivilegeChange {
 public:
  SchemaPrivilegeChange(Statement &st, const char *name, Environ &env) {
    schema_ = st.mapSchName(name, env);
    if (schema_ < 0) return;
    // The texts name the schema itself: the statement may have named it by
    // an alias, or not at all (the current schema).
    name_ = schemaNameOf(schema_);
    if (LockSchema(schema_, 3) != 0) {
      RunMsg("ER_SCH_LOCK", name_);
      schema_ = -1;
      return;
    }
    locked_ = true;
  }
  ~SchemaPrivilegeChange() {
    if (!locked_) return;
    FreeSchema(schema_);
    DbFlushReq(schema_);
  }
  SchemaPrivilegeChange(const SchemaPrivilegeChange &) = delete;
  SchemaPrivilegeChange &operator=(const SchemaPrivilegeChange &) = delete;

  bool ok() const { return schema_ >= 0; }
  int32_t schema() const { return schema_; }
  const char *name() const { return name_; }
  // A refused pair: recorded, and the statement fails once the loop is done.
  void refused(const char *what, const char *table) {
    RunMsg("ER_NO_PERM", what, name_, orEmpty(table), ownerName(schema_));
    failed_ = true;
  }
  // The flush of the changes; -1 when a pair was refused or the server
  // refused the flush.
  int finish(bool (*flush)(int32_t)) {
    const bool sent = flush(schema_);
    if (failed_) return -1;
    if (!sent) return RunMsg("ER_PRIV_REFUSED", ServerReason().c_str());
    return 0;
  }

 private:
  const char *name_ = "";
  int32_t schema_ = -1;
  bool locked_ = false;
  bool failed_ = false;
};

// GRANT and REVOKE on tables: each privilege value for each grantee.
int changeTablePrivileges(Statement &st, Node *args, Environ &env, bool grant) {
  Node *privileges = args->car.listval;
  Node *object = args->cdr->car.listval;
  Node *grantees = args->cdr->cdr->car.listval;
  const bool withGrantOption = grant && args->cdr->cdr->cdr != nullptr && args->cdr->cdr->cdr->car.ival != 0;
  const auto [schemaName, table] = refNames(object);
  SchemaPrivilegeChange change(st, schemaName, env);
  if (!change.ok()) return -1;
  const std::vector<int32_t> tables = grantTables(st, change.schema(), table);
  if (table != nullptr && tables.empty()) return -1;
  const std::vector<Grantee> to = granteesOf(grantees);
  for (int32_t t : tables) {
    for (Node *p = privileges; p != nullptr; p = p->cdr) {
      // WITH GRANT OPTION adds the right to grant what is granted; a revoke
      // takes the right to grant it too, so that it cannot be granted back.
      int32_t bits = p->car.ival;
      if (withGrantOption || !grant) bits |= p->car.ival << GRANT_SHIFT;
      for (const Grantee &g : to) {
        const bool done = grant ? _AddGrantPrivilege(t, bits, g.id, g.kind) : _RevokePrivilege(t, bits, g.id, g.kind);
        if (!done) change.refused(grant ? "GRANT" : "REVOKE", tableNameOf(t));
      }
    }
  }
  return change.finish(_FlushTabPrivileges);
}

int changeSchemaPrivileges(Statement &st, Node *args, Environ &env, bool grant) {
  const int32_t privilege = args->car.ival;
  const char *name = args->cdr->car.text;
  const std::vector<Grantee> to = granteesOf(args->cdr->cdr->car.listval);
  // A revocation lowers each entry to the halved level (an entry it has to
  // create starts from everybody's level). A result below USE cannot be
  // kept: the statement fails before anything is sent.
  const int32_t level = grant ? privilege : privilege / 2;
  if (!grant) {
    const int32_t schema = st.mapSchName(name, env);
    if (schema < 0) return -1;
    for (const Grantee &g : to) {
      const int32_t own = g.kind == GRANTEE_EVERYONE ? -1 : schemaEntryLevel(schema, g.id, g.kind);
      const int32_t current = own >= 0 ? own : everybodysLevel(schema);
      if (std::min(current, level) < SCHEMA_USE) return RunMsg("ER_REVOKE_USE", orEmpty(name));
    }
  }
  SchemaPrivilegeChange change(st, name, env);
  if (!change.ok()) return -1;
  const char *what = grant ? "GRANT SCHEMA" : "REVOKE SCHEMA";
  for (const Grantee &g : to)
    if (!_AddSchemaPriv(change.schema(), level, g.id, g.kind, grant)) change.refused(what, "");
  return change.finish(_FlushSchPrivileges);
}

}  // namespace

int StGrant::run(int phase, Environ &env) { return phase == 2 ? changeTablePrivileges(*this, args_, env, true) : 0; }
int StRevoke::run(int phase, Environ &env) { return phase == 2 ? changeTablePrivileges(*this, args_, env, false) : 0; }
int StGrantSch::run(int phase, Environ &env) { return phase == 2 ? changeSchemaPrivileges(*this, args_, env, true) : 0; }
int StRevokeSch::run(int phase, Environ &env) {
  return phase == 2 ? changeSchemaPrivileges(*this, args_, env, false) : 0;
}
