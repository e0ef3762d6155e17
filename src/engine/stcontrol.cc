// The statements of schemas, transactions, locks and renames. Each acts in
// the phase its class names and returns 0 at once in the other. A statement
// that changes the catalog runs in its own transaction unless the user has
// one open; a failure rolls back whichever is open.
#include <string>

#include "basic/cdatetime.h"
#include "basic/conv.h"
#include "basic/cproc.h"
#include "dbm/dbm.h"
#include "dbm/dbrecords.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/statement.h"

namespace {

// The text of the first argument cell, or null.
const char *firstText(Node *args) { return args != nullptr && args->vtype == N_TEXT ? args->car.text : nullptr; }

const char *ownerName(int32_t schema) {
  const s_schema *sp = _GetSchPtr(schema);
  const char *name = sp != nullptr ? UserName(sp->owner) : nullptr;
  return name != nullptr ? name : "";
}

// Ends a statement's own transaction: commits it (a failed commit fails
// the statement), or inside the user's transaction leaves it open.
int endOwn(Environ &env) { return env.commitTrans(false) ? 0 : -1; }

// A failure inside the statement's transaction: rolled back, and with it
// the user's transaction when one was open.
int failOwn(Environ &env) {
  env.rollbackTrans(false);
  return -1;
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
  const int32_t schema = CreateSchema(name, "");
  if (schema < 0) {
    RunMsg("ER_SCH_CREATE", name);
    return failOwn(env);
  }
  // Every user may manipulate the new schema until its owner revokes it.
  if (endOwn(env) < 0) return -1;
  DbCheckPoint(schema);
  return 0;
}

int StDropSch::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  const char *name = firstText(args_);
  const int32_t schema = OpenSchema(name, 16);
  if (schema < 0) return RunMsg("ER_SCH_OPEN", name);
  const std::string owner = ownerName(schema);
  env.beginTrans(false);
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

// LOCK and UNLOCK TABLE need the library's table locks.
int StLockTable::run(int phase, Environ &) { return phase == 1 ? unsupported() : 0; }
int StUnLockTable::run(int phase, Environ &) { return phase == 1 ? unsupported() : 0; }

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
    const int32_t handle = OpenSchemaVersion(schema, 16, number);
    if (handle < 0) {
      if (_io_errno_ == IO_SCH_LOCKED) return RunMsg("ER_SCH_LOCKED", schema);
      if (_io_errno_ == IO_USE_PERM) {
        const char *user = UserName(_io_err_detail);
        return RunMsg("ER_NOT_USE_STAT", schema, user != nullptr ? user : "");
      }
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
      if (!stillAliased) CloseSchema(aliased);
      continue;
    }
    const int32_t schema = FindSchema(name);
    if (schema < 0) return RunMsg("ER_SCH_NOTF", name);
    const int32_t handle = schema == 0 ? CurrentSchema() : schema;
    env.delSchAliasesOf(handle);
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
    if (_io_errno_ == IO_ALTER_PERM) return RunMsg("ER_ALTER_PERM", schemaName != nullptr ? schemaName : "", ownerName(table & 0xff0000));
    return RunMsg("ER_NOT_BUILT", _detailMsg(_io_errno_));
  }
  return 0;
}

// Columns cannot be renamed, and views are not kept: each fails saying so.
int StRenameFld::run(int phase, Environ &) { return phase == 1 ? RunMsg("ER_NOT_BUILT", "RENAME COLUMN") : 0; }
int StCrView::run(int phase, Environ &) { return phase == 1 ? RunMsg("ER_NOT_BUILT", "CREATE VIEW") : 0; }
int StDropView::run(int phase, Environ &) { return phase == 1 ? RunMsg("ER_NOT_BUILT", "DROP VIEW") : 0; }

// GRANT and REVOKE need the library's privilege calls.
int StGrant::run(int phase, Environ &) { return phase == 2 ? unsupported() : 0; }
int StGrantSch::run(int phase, Environ &) { return phase == 2 ? unsupported() : 0; }
int StRevoke::run(int phase, Environ &) { return phase == 2 ? unsupported() : 0; }
int StRevokeSch::run(int phase, Environ &) { return phase == 2 ? unsupported() : 0; }
