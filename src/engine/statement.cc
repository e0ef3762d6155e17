#include "engine/statement.h"

#include <cstdio>

#include "dbm/dbm.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/list.h"
#include "engine/printlist.h"
#include "engine/rowheader.h"
#include "misc/assertion.h"

Statement::~Statement() { list_free(args_); }

void Statement::mark() { Node::mm().mark_list(args_); }

void Statement::print() const {
  std::fprintf(stderr, "( %s\n", nameOf());
  std::fflush(stderr);
  PrintList(args_);
  std::fprintf(stderr, ")\n");
  std::fflush(stderr);
}

void Statement::appendArgs(Node *list) { args_ = append(args_, list); }

int Statement::unsupported() const { return RunMsg("ER_UNS_OPER"); }

OutputStatement::OutputStatement() : rowHeader_(new RowHeader()) {}

OutputStatement::OutputStatement(Node *args) : Statement(args), rowHeader_(new RowHeader()) {}

OutputStatement::~OutputStatement() { delete rowHeader_; }

int OutputStatement::sendRow(ShadowConnection *) { return 0; }

int32_t Statement::mapSchName(const char *name) {
  const int32_t schema = FindSchema(name);
  if (schema < 0) return name != nullptr ? RunMsg("ER_SCH_NOTOPEN", name) : RunMsg("ER_SCH_NCUR");
  if (schema == 0) return CurrentSchema();
  return schema;
}

int32_t Statement::mapSchName(const char *name, Environ &env) {
  if (name != nullptr) {
    const int32_t alias = env.findSchAlias(String(name));
    if (alias >= 0) return alias;
  }
  return mapSchName(name);
}

int32_t Statement::mapTabName(int32_t schema, const char *table) {
  OB_ASSERT_TEXT(table != nullptr, "table != NULL");
  int32_t t = FindDbTable(schema, table);
  if (t < 0) return RunMsg("ER_TAB_NOTF", table);
  if (schema == 0) t |= CurrentSchema();
  return t;
}

int32_t Statement::mapTabName(const char *schema, const char *table, Environ &env) {
  const int32_t s = mapSchName(schema, env);
  if (s < 0) return -1;
  return mapTabName(s, table);
}

Node *Statement::expandFlds(int32_t table) {
  Node *fields = nullptr;
  const int32_t n = TabNFields(table);
  for (int32_t i = 1; i <= n; ++i) fields = append(fields, list(cell::Handle{table | i}));
  return fields;
}
