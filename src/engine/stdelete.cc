// DELETE, searched and positioned: the records of one table that a locking
// Cursor delivers (every record, or those that satisfy the condition), or
// the record on which a named session cursor stands, deleted in one
// transaction.
//
// Deletions are void requests: a refusal reaches the client only at the
// end of the transaction. The row count is told only once the outcome is
// known (the statement's own commit succeeded, or the session's
// transaction is still sound); a failure rolls everything back and counts
// no row.
#include <cstring>
#include <optional>
#include <string>

#include "except/exception.h"
#include "basic/cproc.h"
#include "dbm/dbcursor.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "engine/cursor.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/list.h"
#include "engine/statement.h"
#include "engine/stsupport.h"
#include "engine/stwrite.h"
#include "engine/tableaccess.h"
#include "engine/value.h"
#include "misc/processconfig.h"

namespace {

// The delete right of a table (the value 2 of the caller's privileges).
constexpr uint16_t TABLE_DELETE_RIGHT = 2;

enum DeleteClause : int32_t { WHAT = 0, FROM, WHERE };

Node *clause(Node *args, int32_t n) {
  Node *c = nthClause(args, n);
  return c != nullptr && c->vtype == N_LIST ? c->car.listval : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// What DELETE and UPDATE share: the target, the condition, the end.

Node *nthClause(Node *args, int32_t n) {
  Node *c = args;
  for (int32_t i = 0; i < n && c != nullptr; ++i) c = c->cdr;
  return c;
}

std::pair<std::string, std::string> targetNames(Node *fromList) {
  Node *ref = fromList != nullptr && fromList->vtype == N_LIST ? fromList->car.listval : nullptr;
  const auto [schema, table] = refNames(ref != nullptr && ref->vtype == N_TABLE ? ref : nullptr);
  return {orEmpty(schema), orEmpty(table)};
}

int32_t targetTable(Node *fromList) {
  Node *first = fromList != nullptr && fromList->vtype == N_LIST ? fromList->car.listval : nullptr;
  return first != nullptr && first->vtype == N_PAIR ? first->car.ival : -1;
}

int32_t writeTarget(Statement &st, Node *fromList, const WriteRights &rights, Environ &env) {
  // One element, [table reference] only: no alias.
  Node *first = fromList != nullptr && fromList->vtype == N_LIST && fromList->cdr == nullptr
                    ? fromList->car.listval
                    : nullptr;
  if (first == nullptr || (first->vtype != N_TABLE && first->vtype != N_PAIR) || first->cdr != nullptr)
    return RunMsg("ER_UNS_OPER");
  const auto [schemaText, tableText] = refNames(first->vtype == N_TABLE ? first : nullptr);
  int32_t table = -1;
  if (first->vtype == N_PAIR) {
    // A run after the first finds the table cell.
    table = first->car.ival;
  } else {
    table = st.mapTabName(schemaText, orEmpty(tableText), env);
    if (table < 0) return -1;
  }
  const std::optional<TableInfo> tp = tableInfo(table);
  if (!tp || tp->recordLength == 0) return RunMsg("ER_TAB_NOTF", orEmpty(tableText));
  const char *schemaName = schemaText != nullptr ? schemaText : toCharPtr(tp->schemaName);
  // The owner's name is only for the text of a refusal: looked up there, not
  // on every run (it reads the user database).
  if ((TabUserPrivg(table) & rights.tableRight) == 0 || !rights.permitted)
    return RunMsg("ER_NO_PERM", rights.what, schemaName, toCharPtr(tp->name), orEmpty(UserName(tp->owner)));
  // Changing records needs a level above TEMP on the schema.
  if (tp->schemaLevel <= 3)
    return RunMsg("ER_MANIP_PERM", rights.what, toCharPtr(tp->schemaName), orEmpty(UserName(tp->owner)));
  if (first->vtype == N_TABLE) {
    // The element's first cell becomes the table cell.
    list_free(first->car.listval);
    first->vtype = N_PAIR;
    first->car.ival = table & 0xffff00;
  }
  return table & 0xffff00;
}

int resolveCondition(Statement &st, Node *whereCell, Node *fromList, Environ &env) {
  if (whereCell == nullptr || whereCell->vtype != N_LIST || whereCell->car.listval == nullptr) return 0;
  if (st.mapFldNames(whereCell->car.listval, fromList, env) < 0) return -1;
  int aggregated = -1;
  if (Expression(whereCell).resolve(nullptr, &aggregated) == -1) return -1;
  if (Expression(whereCell).pre_eval(false, 0).type() != VT_BOOL) return RunMsg("ER_UNS_OPER");
  return 0;
}

int openLocking(Cursor &cursor, CursorFields fields, Environ &env) {
  // The database cursor reads with exclusive record locks, waiting or not
  // as the session's lock mode says.
  const SelectMode saved = env.selectmode();
  env.selectmode(2 | (saved & 4));
  const int r = cursor.open(fields);
  env.selectmode(saved);
  return r;
}

int readFailure(const String &before) {
  const String &now = currentErrorSlot().error;
  const bool recorded = !now.isNull() && (before.isNull() || std::strcmp(toCharPtr(now), toCharPtr(before)) != 0);
  // The cursor's own read failure is the lock (or the record) the server
  // refused: told as the statement's read failure.
  if (recorded && std::strncmp(toCharPtr(now), "(ER_CUR_LOCK)", 13) != 0) return -1;
  return RunMsg("IO_CUR_LOCK", ServerReason().c_str());
}

namespace {

// The records of the database cursor carry the table's primary key (whole
// records, or a projection that holds every key part): only then does the
// buffer name the record delivered last, and not another.
bool fetchesPrimaryKey(int32_t dbCursor, int32_t table) {
  const std::optional<std::vector<int32_t>> fields = cursorProjection(dbCursor);
  const std::optional<IndexInfo> primary = indexInfo(table & ~0xff);
  if (!fields || !primary) return false;
  if (fields->empty()) return true;
  for (const KeyPartInfo &p : primary->parts) {
    // The record number comes with every record's prefix.
    bool found = (p.field & 0xff) == 0;
    for (const int32_t f : *fields) found = found || (f & 0xff) == (p.field & 0xff);
    if (!found) return false;
  }
  return true;
}

}  // namespace

Cursor *positionedCursor(const char *name, int32_t table, const char *what, Environ &env) {
  Cursor *c = env.findCursor(String(name));
  if (c == nullptr) {
    RunMsg("ER_CURSOR_NOTF", what, name);
    return nullptr;
  }
  // It stands on a row when its database cursor has a current record:
  // that record, the row delivered last, comes into the table's buffer
  // again.
  const int32_t db = c->deletable() ? c->nthtable(0) : -1;
  if (db < 0 || (db & 0xffff00) != (table & 0xffff00) || !fetchesPrimaryKey(db, table) || FetchCursorThis(db) < 0) {
    RunMsg("ER_CURSOR_BAD", what, name);
    return nullptr;
  }
  return c;
}

int lockCurrent(int32_t table, const char *what, const char *name, Environ &env) {
  // Read by the primary key that the buffer holds, exclusively locked; not
  // waiting unless the session's lock mode says WAIT.
  const int32_t flags = 1 | ((env.selectmode() & 4) != 0 ? 0 : 2);
  const int32_t r = GetRecord(table & ~0xff, 1, flags);
  if (r >= 0) return 0;
  if (r == -1 && Exception::last().code() == 0) return RunMsg("ER_CURSOR_BAD", what, name);
  return readFailure(String());
}

// ---------------------------------------------------------------------------
// StBaseDelete

StBaseDelete::StBaseDelete(Node *args) : Statement(args) {
  const auto [schema, table] = targetNames(clause(args, FROM));
  schemaName_ = schema;
  tableName_ = table;
}

StBaseDelete::~StBaseDelete() = default;

void StBaseDelete::mark() {
  Statement::mark();
  if (cursor_ != nullptr) cursor_->mark();
}

int32_t StBaseDelete::table() const { return targetTable(clause(args_, FROM)); }

int StBaseDelete::resolveDelete(Environ &env) {
  Node *whereCell = nthClause(args_, WHERE);
  if (whereCell != nullptr && whereCell->vtype == N_LIST && holdsSubquery(whereCell->car.listval))
    return RunMsg("ER_UNS_OPER");
  Node *from = clause(args_, FROM);
  const WriteRights rights{"DELETE", TABLE_DELETE_RIGHT, procDelPerm()};
  if (writeTarget(*this, from, rights, env) < 0) return -1;
  if (resolved_) return 0;
  if (resolveCondition(*this, whereCell, from, env) < 0) return -1;
  resolved_ = true;
  return 0;
}

// ---------------------------------------------------------------------------
// StDelete

StDelete::~StDelete() { delete cursor_; }

int StDelete::deleteRecords(int32_t &count) {
  const int32_t t = table();
  const String before = currentErrorSlot().error;
  int r = 0;
  while ((r = cursor_->fetchNext()) == 0) {
    // The table's record buffer holds the record read (its key at least).
    if (DelRecord(t) < 0) return RunMsg("ER_DELETE", ServerReason().c_str());
    ++count;
  }
  if (r == 2) return readFailure(before);
  return 0;
}

int StDelete::run(int phase, Environ &env) {
  rowCount_ = -1;
  if (phase != 2) return 0;
  rowCount_ = 0;
  if (resolveDelete(env) < 0) return -1;
  if (cursor_ == nullptr) cursor_ = new Cursor(args_, env, String());
  const bool own = !Environ::inTrans();
  env.beginTrans(false);
  int32_t count = 0;
  int result = openLocking(*cursor_, referencedAndKey, env);
  if (result == 0) result = deleteRecords(count);
  cursor_->close();
  if (endWrite(result, own, "ER_DELETE", env) < 0) return -1;
  rowCount_ = count;
  return 0;
}

// ---------------------------------------------------------------------------
// StPosDelete

int StPosDelete::run(int phase, Environ &env) {
  rowCount_ = -1;
  if (phase != 2) return 0;
  rowCount_ = 0;
  if (resolveDelete(env) < 0) return -1;
  Node *what = nthClause(args_, WHAT);
  Node *nameCell = what != nullptr && what->vtype == N_LIST ? what->car.listval : nullptr;
  const char *name = nameCell != nullptr && nameCell->vtype == N_TEXT ? orEmpty(nameCell->car.text) : "";
  if (positionedCursor(name, table(), nameOf(), env) == nullptr) return -1;
  const bool own = !Environ::inTrans();
  env.beginTrans(false);
  int result = lockCurrent(table(), nameOf(), name, env);
  if (result == 0 && DelRecord(table()) < 0) result = RunMsg("ER_DELETE", ServerReason().c_str());
  if (endWrite(result, own, "ER_DELETE", env) < 0) return -1;
  rowCount_ = 1;
  return 0;
}
