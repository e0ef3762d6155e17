// The list functions over Node cells: the typed list builder, freeing and
// copying whole lists, walking and comparing them. Every function that
// allocates may throw NodePoolExhausted; it then leaves nothing of its own
// behind and takes nothing that was handed to it.
#pragma once

#include <cstdint>

#include "engine/node.h"

class Value;

// The cell kinds of list(): each argument makes one cell, its tag fixed by
// the argument's type.
namespace cell {
struct Int { int32_t v; };              // N_INT
struct Long { int32_t v; };             // N_LONG
struct Val { const Value *v; };         // N_VALUE: a new copy of *v (null stays null)
struct Text { const char *s; };         // N_TEXT: a new copy (null stays null)
struct Field { Node *list; };           // N_FIELD: the cell takes the sublist
struct Table { Node *list; };           // N_TABLE: the cell takes the sublist
struct Sub { Node *list; };             // N_LIST: the cell takes the sublist
struct Pair { int32_t v; };             // N_PAIR
struct Handle { int32_t v; };           // N_HANDLE
struct Oper { int32_t code; };          // N_OPER
struct Copy { const Node *node; };      // the given cell's tag and value, a Value or text copied
struct Stmt { CellStatement *s; };      // N_STMT: one more cell of the statement
}  // namespace cell

namespace list_detail {
// n fresh cells chained along cdr; all or none.
Node *allocateCells(int n);
void fill(Node *c, const cell::Int &x);
void fill(Node *c, const cell::Long &x);
void fill(Node *c, const cell::Val &x);
void fill(Node *c, const cell::Text &x);
void fill(Node *c, const cell::Field &x);
void fill(Node *c, const cell::Table &x);
void fill(Node *c, const cell::Sub &x);
void fill(Node *c, const cell::Pair &x);
void fill(Node *c, const cell::Handle &x);
void fill(Node *c, const cell::Oper &x);
void fill(Node *c, const cell::Copy &x);
void fill(Node *c, const cell::Stmt &x);
}  // namespace list_detail

// A new list, one cell per argument, in order: list(cell::Text{"abc"},
// cell::Int{7}). The cells are all taken before any is filled, so on
// exhaustion nothing was copied or taken.
template <class... Cells>
Node *list(const Cells &...cells) {
  Node *c = list_detail::allocateCells(static_cast<int>(sizeof...(Cells)));
  Node *head = c;
  ((list_detail::fill(c, cells), c = c->cdr), ...);
  return head;
}

// Frees the whole list: each cell releases what it owns (a Value, a text, a
// statement with its last cell) and its sublists are freed too.
void list_free(Node *list);
// A copy of the list: sublists copied, a Value or text copied, a statement
// shared (one more cell of it), a value reference referring to the same
// Value, other values as they are.
Node *list_copy(Node *list);
// A copy of one cell (its cdr null), with its value copied as list_copy does.
Node *node_copy(Node *node);
// A new copy of a text (delete[]); null gives null.
char *str_save(const char *s);

// l2 linked after the last cell of l1; l1, or l2 when l1 is null.
Node *append(Node *l1, Node *l2);
// The cell n steps along cdr (n = 0: the first), null past the end.
Node *nth(Node *list, int n);
Node *nth_cdr(Node *list, int n);
int count_nodes(Node *list);
Node *last(Node *list);
// Same length and equal_car cell by cell; two null lists are equal.
bool equal(Node *l1, Node *l2);
// Same tag and equal values: value cells by Value::compare (two values that
// do not compare are not equal), texts by strcmp (null equals null),
// sublists by equal, other cells by their word.
bool equal_car(Node *n1, Node *n2);
