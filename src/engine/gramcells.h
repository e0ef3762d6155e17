// The small cell builders of the grammar's actions: each makes the one cell
// (or the one cell with its sublist) that a production's layout names. They
// allocate from the cell pool and so may throw NodePoolExhausted, which the
// grammar's actions turn into the end of the parse.
#pragma once

#include <cstdint>

#include "engine/list.h"
#include "engine/opername.h"

inline Node *cInt(int32_t v) { return list(cell::Int{v}); }
inline Node *cLong(int32_t v) { return list(cell::Long{v}); }
// A copy of s (null stays null).
inline Node *cText(const char *s) { return list(cell::Text{s}); }
// A sublist cell that takes l (null allowed).
inline Node *cList(Node *l) { return list(cell::Sub{l}); }
inline Node *cOper(int32_t code) { return list(cell::Oper{code}); }
// A statement cell: the cell owns s once this returns.
inline Node *cStmt(CellStatement *s) { return list(cell::Stmt{s}); }
// [field (schema, table, field)] and [table (schema, table)].
inline Node *cField(const char *schema, const char *table, const char *field) {
  return list(cell::Field{list(cell::Text{schema}, cell::Text{table}, cell::Text{field})});
}
inline Node *cTable(const char *schema, const char *table) {
  return list(cell::Table{list(cell::Text{schema}, cell::Text{table})});
}
// l2 after l1.
inline Node *cat(Node *l1, Node *l2) { return append(l1, l2); }
// n cells "sub-list null".
inline Node *nullLists(int n) {
  Node *l = nullptr;
  for (int i = 0; i < n; ++i) l = cat(cList(nullptr), l);
  return l;
}
