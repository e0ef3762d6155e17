#include "engine/stsupport.h"

#include "basic/cproc.h"
#include "dbm/dbm.h"
#include "dbm/dbrecords.h"
#include "engine/environ.h"

const char *ownerName(int32_t schema) {
  const s_schema *sp = _GetSchPtr(schema);
  const char *name = sp != nullptr ? UserName(sp->owner) : nullptr;
  return name != nullptr ? name : "";
}

const char *schemaNameOf(int32_t schema) {
  const s_schema *sp = _GetSchPtr(schema);
  return sp == nullptr || sp->name.isNull() ? "" : toCharPtr(sp->name);
}

const char *tableNameOf(int32_t table) {
  const s_table *tp = _GetTabPtr(table);
  return tp->name.isNull() ? "" : toCharPtr(tp->name);
}

std::pair<const char *, const char *> refNames(Node *ref) {
  Node *names = ref != nullptr && holdsSublist(ref->vtype) ? ref->car.listval : nullptr;
  if (names == nullptr) return {nullptr, nullptr};
  return {names->car.text, names->cdr != nullptr ? names->cdr->car.text : nullptr};
}

std::vector<int32_t> tablesOf(int32_t schema) {
  std::vector<int32_t> tables;
  const s_schema *sp = _GetSchPtr(schema);
  for (int32_t slot = 1; slot < sp->t_alloc(); ++slot) {
    const s_tabslot &ts = sp->t[static_cast<size_t>(slot)];
    if (ts.table != nullptr && ts.alias_ot == 0) tables.push_back((schema & 0xff0000) | slot << 8);
  }
  return tables;
}

int endOwn(Environ &env) { return env.commitTrans(false) ? 0 : -1; }

int failOwn(Environ &env) {
  env.rollbackTrans(false);
  return -1;
}
