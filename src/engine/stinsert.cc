// INSERT ... VALUES and INSERT ... SELECT: records into one table through a
// private alias of it (its own record buffer, so that a query of the same
// table keeps its records), in one transaction.
//
// Writes are void requests: the server's refusal of a record (a key that
// exists, a unique index) reaches the client only at the end of the
// transaction. So the statement reports success and its row count only once
// the outcome is known: its own transaction's commit must succeed, and
// inside the session's transaction the server is asked whether the
// transaction is still sound (TransOk) before the statement succeeds.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "basic/cproc.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "dbm/dbrecords.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/list.h"
#include "engine/statement.h"
#include "engine/stsupport.h"
#include "engine/value.h"
#include "misc/processconfig.h"

namespace {

// The add right of a table (bit 0 of the caller's privileges) and the
// schema level that writing needs (above TEMP: MANIP or ALTER).
constexpr uint16_t TABLE_ADD_RIGHT = 1;
constexpr int16_t SCHEMA_WRITE_LEVEL = 3;
// True when the table's first index (its primary key) is unique: only then
// does an existing key refuse the record before it is sent.
bool hasUniquePrimaryKey(int32_t table) {
  const s_table *tp = _GetTabPtr(table);
  return tp != nullptr && !tp->indexes.empty() && tp->indexes[0].in_use == IND_IN_USE &&
         (tp->indexes[0].flags & IND_UNIQUE) != 0;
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

int StInsert::checkRecord(int32_t alias) { return checkRecordMsg(alias, 1); }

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
  int r = 0;
  int result = 0;
  while (result == 0 && (r = select.nextRow()) == 0) {
    std::vector<Value> row;
    for (Node *item = select.items(); item != nullptr; item = item->cdr) {
      row.push_back(Expression(item).eval(0));
      if (row.back().type() == VT_UNSET) result = -1;
    }
    if (result < 0) break;
    if (ownTable) {
      kept.push_back(std::move(row));
      continue;
    }
    std::vector<Value *> values;
    for (Value &v : row) values.push_back(&v);
    result = writeRecord(alias, fields, values);
    if (result == 0) ++rowCount_;
  }
  select.closeCursor();
  if (result < 0 || r == 2) return -1;
  for (std::vector<Value> &row : kept) {
    std::vector<Value *> values;
    for (Value &v : row) values.push_back(&v);
    if (writeRecord(alias, fields, values) < 0) return -1;
    ++rowCount_;
  }
  return 0;
}

int StInsert::writeRecord(int32_t alias, const std::vector<int32_t> &fields, const std::vector<Value *> &values) {
  InitRecord(alias);
  for (size_t n = 0; n < values.size(); ++n)
    if (ValSetFld((alias & ~0xff) | fields[n], 0, values[n], 0) < 0) return -1;
  if (hasUniquePrimaryKey(alias) && FindRecord(alias & ~0xff, 1) >= 0) return RunMsg("ER_INS_EXISTS");
  if (checkRecord(alias) < 0) return -1;
  if (PutRecord(alias) < 0) return RunMsg("ER_INSERT", ServerReason().c_str());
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
  const s_table *tp = _GetTabPtr(table);
  if (tp == nullptr || tp->d.len == 0) return RunMsg("ER_TAB_NOTF", orEmpty(target->car.listval->cdr->car.text));
  const s_schema *sp = tp->schema;
  const char *schemaName = toCharPtr(sp->name);
  // The owner's name is only for the text of a refusal: looked up there, not
  // on every run (it reads the user database).
  if ((TabUserPrivg(table) & TABLE_ADD_RIGHT) == 0 || !procAddPerm())
    return RunMsg("ER_NO_PERM", "INSERT", schemaName, toCharPtr(tp->name), orEmpty(UserName(sp->owner)));
  if (sp->user_privg <= SCHEMA_WRITE_LEVEL)
    return RunMsg("ER_MANIP_PERM", "INSERT", schemaName, orEmpty(UserName(sp->owner)));

  std::vector<int32_t> fields;
  if (targetFields(table, fields) < 0) return -1;
  ScopedAlias alias(table);
  if (alias.handle() < 0) return RunMsg("ER_CANT_CR_ALIAS", toCharPtr(tp->name));

  const bool own = !Environ::inTrans();
  env.beginTrans(false);
  Node *values = kind->cdr != nullptr && kind->cdr->vtype == N_LIST ? kind->cdr->car.listval : nullptr;
  const int written = select != nullptr ? insFromSelect(alias.handle(), table, fields, *select, env)
                                        : insertRecord(alias.handle(), fields, values);
  if (written < 0) {
    rowCount_ = 0;
    env.rollbackTrans(false);
    return -1;
  }
  if (endWrite(0, own, "ER_INSERT", env) < 0) return -1;
  if (select == nullptr) rowCount_ = 1;
  return 0;
}
