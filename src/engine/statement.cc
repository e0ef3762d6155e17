/*
 * Turns the schema, table and field names in a statement's cells into integer handles, and frees,
 * prints and marks the argument list that holds them. A qualified field is resolved from the
 * outside in: schema, then table, then field, each step using the handle the step before gave. A
 * field handle is its table handle with the field number OR-ed in. Failures come back negative,
 * with the message set where the lookup failed.
 */
#include "engine/statement.h"

#include <cstdio>

#include "dbm/dbm.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/list.h"
#include "engine/opername.h"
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

// append returns the head, which is new when args_ was still null, so it is stored back.
void Statement::appendArgs(Node *list) { args_ = append(args_, list); }

int Statement::unsupported() const { return RunMsg("ER_UNS_OPER"); }

OutputStatement::OutputStatement() : rowHeader_(new RowHeader()) {}

OutputStatement::OutputStatement(Node *args) : Statement(args), rowHeader_(new RowHeader()) {}

OutputStatement::~OutputStatement() { delete rowHeader_; }

int OutputStatement::sendRow(ShadowConnection *) { return 0; }

int32_t Statement::mapSchName(const char *name) {
  const int32_t schema = FindSchema(name);
  if (schema < 0) return name != nullptr ? RunMsg("ER_SCH_NOTOPEN", name) : RunMsg("ER_SCH_NCUR");
  // FindSchema answers 0 for the current schema; CurrentSchema() puts its handle in place of the
  // 0.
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
  // A table looked up under schema 0 still needs the current schema's slot; with it the handle
  // equals one found through the schema's own handle, and mapFldName compares handles with ==.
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

namespace {

// The table handle of a from-list element [table cell, ...]; -1 for
// another shape.
int32_t fromTable(const Node *element) {
  const Node *first = element != nullptr && element->vtype == N_LIST ? element->car.listval : nullptr;
  return first != nullptr && first->vtype == N_PAIR ? first->car.ival : -1;
}

}  // namespace

int32_t Statement::mapFldName(Node *field, Node *fromList, Environ &env) {
  Node *names = field->car.listval;
  const char *schema = names->car.text;
  const char *table = names->cdr->car.text;
  const char *name = names->cdr->cdr->car.text;
  if (table != nullptr) {
    const int32_t t = mapTabName(schema, table, env);
    if (t < 0) return -1;
    // The field is looked up before the from-list is searched, so an unknown field gives
    // ER_FLD_NOTF even for a table that is not listed.
    const int32_t f = FindDbField(t, name);
    if (f < 0) return RunMsg("ER_FLD_NOTF", name);
    if (fromList == nullptr) return f;
    for (const Node *e = fromList; e != nullptr; e = e->cdr)
      if (fromTable(e) == t) return f;
    return RunMsg("ER_TAB_NOTP", table);
  }
  // The first listed table that has the field wins, so the order of the from-list decides.
  for (const Node *e = fromList; e != nullptr; e = e->cdr) {
    const int32_t t = fromTable(e);
    if (t < 0) continue;
    const int32_t f = FindDbField(t, name);
    if (f >= 0) return f;
  }
  return RunMsg("ER_FLD_NOTF", name);
}

// Cells resolved before a failure stay replaced; a later pass skips them, as N_HANDLE matches
// neither branch.
int Statement::mapFldNames(Node *list, Node *fromList, Environ &env) {
  for (Node *c = list; c != nullptr; c = c->cdr) {
    if (c->vtype == N_FIELD) {
      const int32_t f = mapFldName(c, fromList, env);
      if (f < 0) return -1;
      Node *names = c->car.listval;
      c->vtype = N_HANDLE;
      c->car.ival = f;
      list_free(names);
    } else if (c->vtype == N_LIST && c->car.listval != nullptr) {
      Node *sub = c->car.listval;
      if (sub->vtype == N_OPER && sub->car.ival == OP_INTBL) {
        // Only the tested operand: the sub-query resolves its own names.
        Node *tested = sub->cdr;
        if (tested != nullptr) {
          // Cut the operand off so that the recursive walk stops after it, and relink before rc is
          // tested, so that a failure leaves the list whole too.
          Node *rest = tested->cdr;
          tested->cdr = nullptr;
          const int rc = mapFldNames(tested, fromList, env);
          tested->cdr = rest;
          if (rc < 0) return -1;
        }
      } else if (mapFldNames(sub, fromList, env) < 0) {
        return -1;
      }
    }
  }
  return 0;
}

Node *Statement::expandAllFlds(Node *fromList) {
  Node *fields = nullptr;
  for (const Node *e = fromList; e != nullptr; e = e->cdr) {
    const int32_t t = fromTable(e);
    if (t >= 0) fields = append(fields, expandFlds(t));
  }
  return fields;
}
