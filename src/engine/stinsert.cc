// INSERT ... VALUES and INSERT ... SELECT: records into one table through a
// private alias of it (its own record buffer, so that a query of the same
// table keeps its records), in one transaction.
//
// Writes are void requests (AddRecord: the server gives each record a new
// number and refuses a key that a unique index holds already, also one of
// the statement's own records). Nothing is asked per record: a record whose
// key exists is refused by the server, and the statement learns it before
// it ends: its own transaction's commit answers the first refusal, and
// inside the session's transaction the server is asked whether the
// transaction is still sound (TransOk, whose answer carries the first
// refusal). A failure of a later record asks the same question first, so
// that the statement tells the first failing record, as a probe before each
// record would have.
#include <strings.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "basic/cproc.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/list.h"
#include "engine/statement.h"
#include "engine/stsupport.h"
#include "engine/tableaccess.h"
#include "engine/value.h"
#include "except/exception.h"
#include "misc/processconfig.h"

namespace {

// The add right of a table (bit 0 of the caller's privileges) and the
// schema level that writing needs (above TEMP: MANIP or ALTER).
constexpr uint16_t TABLE_ADD_RIGHT = 1;
constexpr int16_t SCHEMA_WRITE_LEVEL = 3;
// True when the table's first index (its primary key) is unique and made of
// fields: only then does an existing key refuse the record. The "self"
// index of a table without a declared primary key is keyed by the record
// number, which the server makes new for every record.
bool hasUniquePrimaryKey(int32_t table) {
  const std::optional<IndexInfo> ix = liveIndex(table & ~0xff);
  if (!ix || !ix->unique) return false;
  return !(ix->parts.size() == 1 && (ix->parts[0].field & 0xff) == 0);
}

// The server's refusal of a record of the table (the last exception), told
// as the checks before the write tell it: a key of the first index is
// "ER_INS_EXISTS", a key of a further unique index "ER_DUP_UNIQUE" with the
// index's name; any other refusal is key with the server's reason. -1.
int refusedRecord(int32_t table, const char *key) {
  const auto *dup = Exception::last().code() == DuplicatedKey().code()
                        ? dynamic_cast<const StringStringException *>(&Exception::last())
                        : nullptr;
  // Names as the server sends them (an unnamed index's is empty or null).
  const auto same = [](const String &a, const String &b) {
    return strcasecmp(a.isNull() ? "" : toCharPtr(a), b.isNull() ? "" : toCharPtr(b)) == 0;
  };
  const std::optional<TableInfo> t = tableInfo(table);
  if (dup != nullptr && t && same(dup->first(), t->name)) {
    for (int32_t i = 0; i < t->indexes; ++i) {
      const std::optional<IndexInfo> ix = liveIndex((table & ~0xff) | i);
      if (!ix || !ix->unique || !same(ix->name, dup->second())) continue;
      if (i == 0) return RunMsg("ER_INS_EXISTS");
      return RunMsg("ER_DUP_UNIQUE", toCharPtr(ix->name));
    }
  }
  return RunMsg(key, ServerReason().c_str());
}

// After a failure of the statement once records were sent: a record before
// the failing one that the server refused is the statement's failure (the
// first one is what the server remembers). Only the server's own answer
// counts: the question is asked of a transaction the library still trusts.
void earlierRefusal(int32_t table) {
  Exception::last(Exception(0));
  if (InTransaction() && !TransOk() && Exception::last().code() != 0) refusedRecord(table, "ER_INSERT");
}

}  // namespace

int StInsert::targetFields(int32_t table, std::vector<int32_t> &fields) const {
  fields.clear();
  const Node *names = args_->cdr != nullptr && args_->cdr->vtype == N_LIST ? args_->cdr->car.listval : nullptr;
  if (names == nullptr) {
    const int32_t n = TabNFields(table);
    for (int32_t i = 1; i <= n; ++i) fields.push_back(i);
    return 0;
  }
  for (const Node *c = names; c != nullptr; c = c->cdr) {
    const char *name = c->vtype == N_TEXT ? c->car.text : nullptr;
    const int32_t f = FindDbField(table, orEmpty(name));
    if (f < 0) return RunMsg("ER_FLD_NOTF", orEmpty(name));
    fields.push_back(f & 0xff);
  }
  return 0;
}

// The record check but its unique step: a key that a unique index holds
// is the server's refusal of the record (refusedRecord tells it as the
// step would have), so no find goes per record and index.
int StInsert::checkRecord(int32_t alias) { return checkRecordMsg(alias, 1, false); }

int StInsert::insertRecord(int32_t alias, const std::vector<int32_t> &fields, Node *values) {
  if (count_nodes(values) != static_cast<int32_t>(fields.size())) return ErrMsg("E_INV_NUM_VALUES");
  std::vector<Value *> row;
  int32_t n = 0;
  for (const Node *c = values; c != nullptr; c = c->cdr, ++n) {
    // A parameter marker holds the value it was bound to; none: unset.
    Value *v = c->vtype == N_VALUE ? c->car.value : nullptr;
    if (v == nullptr || v->type() == VT_UNSET) return RunMsg("ER_PARAM_UNSET", n + 1);
    row.push_back(v);
  }
  return writeRecord(alias, fields, row);
}

int StInsert::insFromSelect(int32_t alias, int32_t table, const std::vector<int32_t> &fields, StSelect &select,
                            Environ &env) {
  if (select.run(2, env) < 0) return -1;
  if (count_nodes(select.items()) != static_cast<int32_t>(fields.size())) {
    select.closeCursor();
    return ErrMsg("E_INV_NUM_VALUES");
  }
  // Rows of the target itself are all read first: the query's cursor sees
  // the statement's own writes.
  const bool ownTable = select.reads(table);
  std::vector<std::vector<Value>> kept;
  // One row's values and the pointers that writeRecord takes, made once
  // for the statement rather than for every row.
  std::vector<Value> row;
  std::vector<Value *> values;
  row.reserve(fields.size());
  values.reserve(fields.size());
  const auto write = [&](std::vector<Value> &from) {
    values.clear();
    for (Value &v : from) values.push_back(&v);
    return writeRecord(alias, fields, values);
  };
  int r = 0;
  int result = 0;
  while (result == 0 && (r = select.nextRow()) == 0) {
    row.clear();
    for (Node *item = select.items(); item != nullptr; item = item->cdr) {
      row.push_back(Expression(item).eval(0));
      if (row.back().type() == VT_UNSET) result = -1;
    }
    if (result < 0) break;
    if (ownTable) {
      kept.push_back(row);
      continue;
    }
    result = write(row);
    if (result == 0) ++rowCount_;
  }
  select.closeCursor();
  if (result < 0 || r == 2) return -1;
  for (std::vector<Value> &keptRow : kept) {
    if (write(keptRow) < 0) return -1;
    ++rowCount_;
  }
  return 0;
}

int StInsert::writeRecord(int32_t alias, const std::vector<int32_t> &fields, const std::vector<Value *> &values) {
  InitRecord(alias);
  for (size_t n = 0; n < values.size(); ++n)
    if (ValSetFld((alias & ~0xff) | fields[n], 0, values[n], 0) < 0) return -1;
  if (checkRecord(alias) < 0) {
    // The existing key comes first, as a record is refused for it before
    // it is checked: asked only now that the record fails anyway.
    if (hasUniquePrimaryKey(alias) && FindRecord(alias & ~0xff, 1) >= 0) return RunMsg("ER_INS_EXISTS");
    return -1;
  }
  // Checked just now: the library does not check it again.
  if (_AddCheckedRecord(alias) < 0) return RunMsg("ER_INSERT", ServerReason().c_str());
  return 0;
}

int StInsert::run(int phase, Environ &env) {
  if (phase != 2) return 0;
  // A failed statement counts no rows.
  rowCount_ = 0;
  Node *target = args_ != nullptr && args_->vtype == N_LIST ? args_->car.listval : nullptr;
  const Node *kind = args_ != nullptr && args_->cdr != nullptr ? args_->cdr->cdr : nullptr;
  if (target == nullptr || kind == nullptr || kind->vtype != N_INT) return RunMsg("ER_UNS_OPER");
  StSelect *select = nullptr;
  if (kind->car.ival != 0) {
    const Node *source = kind->cdr;
    select = source != nullptr && source->vtype == N_STMT ? dynamic_cast<StSelect *>(source->car.statement) : nullptr;
    if (select == nullptr) return RunMsg("ER_UNS_OPER");
  }

  int32_t table = ListToTab(target, env);
  if (table < 0) return -1;
  if ((table & 0xff0000) == 0) table |= CurrentSchema();
  const std::optional<TableInfo> t = tableInfo(table);
  if (!t || t->recordLength == 0) return RunMsg("ER_TAB_NOTF", orEmpty(target->car.listval->cdr->car.text));
  const char *schemaName = toCharPtr(t->schemaName);
  // The owner's name is only for the text of a refusal: looked up there, not
  // on every run (it reads the user database).
  if ((TabUserPrivg(table) & TABLE_ADD_RIGHT) == 0 || !procAddPerm())
    return RunMsg("ER_NO_PERM", "INSERT", schemaName, toCharPtr(t->name), orEmpty(UserName(t->owner)));
  if (t->schemaLevel <= SCHEMA_WRITE_LEVEL)
    return RunMsg("ER_MANIP_PERM", "INSERT", schemaName, orEmpty(UserName(t->owner)));

  std::vector<int32_t> fields;
  if (targetFields(table, fields) < 0) return -1;
  ScopedAlias alias(table);
  if (alias.handle() < 0) return RunMsg("ER_CANT_CR_ALIAS", toCharPtr(t->name));

  const bool own = !Environ::inTrans();
  env.beginTrans(false);
  Node *values = kind->cdr != nullptr && kind->cdr->vtype == N_LIST ? kind->cdr->car.listval : nullptr;
  const int written = select != nullptr ? insFromSelect(alias.handle(), table, fields, *select, env)
                                        : insertRecord(alias.handle(), fields, values);
  if (written < 0) {
    if (rowCount_ > 0) earlierRefusal(table);
    rowCount_ = 0;
    env.rollbackTrans(false);
    return -1;
  }
  if (endWrite(0, own, "ER_INSERT", env, refusedRecord, table) < 0) {
    rowCount_ = 0;
    return -1;
  }
  if (select == nullptr) rowCount_ = 1;
  return 0;
}
