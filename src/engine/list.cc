/*
 * Builds, copies, joins, walks and compares lists of Node cells taken from the process's one pool.
 * Taking a cell can start a collection, so the functions that allocate pin their unfinished result
 * first, and on NodePoolExhausted they free it and rethrow. list() first takes its cells through
 * allocateCells and then sets each with a fill overload. Copying recurses from list_copy through
 * node_copy and copyCar into the sublists.
 */
#include "engine/list.h"

#include <cstring>

#include "engine/value.h"

namespace {

bool holdsWord(int32_t tag) {
  return tag == N_INT || tag == N_LONG || tag == N_PAIR || tag == N_HANDLE || tag == N_OPER;
}

// Protects a list being built from the collections its own allocations
// may start.
class PinnedList {
 public:
  // Pins the address of the caller's variable, not its present value, so cells linked in later are
  // protected too. Pins must be removed in reverse order, which unpin asserts and scoped objects
  // ensure.
  explicit PinnedList(Node *const *head) : head_(head) { Node::mm().pin(head_); }
  ~PinnedList() { Node::mm().unpin(head_); }
  PinnedList(const PinnedList &) = delete;
  PinnedList &operator=(const PinnedList &) = delete;

 private:
  Node *const *head_;
};

void setWord(Node *c, int32_t tag, int32_t v) {
  c->vtype = tag;
  // Clears the full pointer width first, since ival can be narrower than a pointer.
  c->car.pointer = nullptr;
  c->car.ival = v;
}

void setSublist(Node *c, int32_t tag, Node *l) {
  c->vtype = tag;
  c->car.listval = l;
}

// c takes the value of from as a copy of its own (c is a fresh cell).
void copyCar(Node *c, const Node *from) {
  switch (from->vtype) {
    case N_VALUE:
      if (from->ownsValue()) {
        c->vtype = N_VALUE;
        c->car.value = from->car.value != nullptr ? new Value(*from->car.value) : nullptr;
      } else {
        // The copy stays a reference to the same Value and is flagged as such in the pool, so
        // releasing the cell does not delete it.
        c->setValueRef(from->car.value);
      }
      break;
    case N_TEXT:
      c->vtype = N_TEXT;
      c->car.text = str_save(from->car.text);
      break;
    case N_STMT: c->setStatement(from->car.statement); break;
    case N_FIELD:
    case N_TABLE:
    // list_copy finishes before c is changed; if it throws, c is still an empty cell that
    // node_copy can free.
    case N_LIST: setSublist(c, from->vtype, list_copy(from->car.listval)); break;
    default:
      c->vtype = from->vtype;
      c->car = from->car;
      break;
  }
}

}  // namespace

namespace list_detail {

Node *allocateCells(int n) {
  Node *head = nullptr;
  Node **tail = &head;
  PinnedList pin(&head);
  try {
    for (int i = 0; i < n; ++i) {
      *tail = new Node;
      tail = &(*tail)->cdr;
    }
  } catch (const NodePoolExhausted &) {
    // If the third of three cells cannot be had, the first two go back to the pool here.
    list_free(head);
    throw;
  }
  return head;
}

// The fill overloads take no cells from the pool themselves, so list() can run them without a pin.
void fill(Node *c, const cell::Int &x) { setWord(c, N_INT, x.v); }
void fill(Node *c, const cell::Long &x) { setWord(c, N_LONG, x.v); }
void fill(Node *c, const cell::Val &x) {
  c->vtype = N_VALUE;
  c->car.value = x.v != nullptr ? new Value(*x.v) : nullptr;
}
void fill(Node *c, const cell::Text &x) {
  c->vtype = N_TEXT;
  c->car.text = str_save(x.s);
}
void fill(Node *c, const cell::Field &x) { setSublist(c, N_FIELD, x.list); }
void fill(Node *c, const cell::Table &x) { setSublist(c, N_TABLE, x.list); }
void fill(Node *c, const cell::Sub &x) { setSublist(c, N_LIST, x.list); }
void fill(Node *c, const cell::Pair &x) { setWord(c, N_PAIR, x.v); }
void fill(Node *c, const cell::Handle &x) { setWord(c, N_HANDLE, x.v); }
void fill(Node *c, const cell::Oper &x) { setWord(c, N_OPER, x.code); }
void fill(Node *c, const cell::Stmt &x) { c->setStatement(x.s); }

void fill(Node *c, const cell::Copy &x) {
  // A sublist is taken as it is, as the other sublist kinds are.
  if (holdsSublist(x.node->vtype)) {
    // Both cells now refer to one sublist. copyCar would call list_copy here, which needs cells
    // that list() has not set aside.
    setSublist(c, x.node->vtype, x.node->car.listval);
  } else {
    copyCar(c, x.node);
  }
}

}  // namespace list_detail

void list_free(Node *list) { Node::mm().freeList(list); }

Node *node_copy(Node *node) {
  if (node == nullptr) return nullptr;
  Node *c = new Node;
  PinnedList pin(&c);
  try {
    copyCar(c, node);
  } catch (const NodePoolExhausted &) {
    list_free(c);
    throw;
  }
  return c;
}

Node *list_copy(Node *list) {
  Node *head = nullptr;
  Node **tail = &head;
  PinnedList pin(&head);
  try {
    // Only the copy is pinned. The source must be reachable in some other way, or a collection
    // started by node_copy could sweep it.
    for (Node *c = list; c != nullptr; c = c->cdr) {
      *tail = node_copy(c);
      tail = &(*tail)->cdr;
    }
  } catch (const NodePoolExhausted &) {
    list_free(head);
    throw;
  }
  return head;
}

char *str_save(const char *s) {
  if (s == nullptr) return nullptr;
  const size_t n = strlen(s) + 1;
  char *t = new char[n];
  memcpy(t, s, n);
  return t;
}

Node *append(Node *l1, Node *l2) {
  if (l1 == nullptr) return l2;
  // Walks all of l1 on each call. l2 must not be l1 itself, or the list becomes a ring that the
  // other walks never leave.
  last(l1)->cdr = l2;
  return l1;
}

Node *nth(Node *list, int n) {
  for (; list != nullptr && n > 0; --n) list = list->cdr;
  // In a list of two cells, n = 2 runs off the end with n at 0 and gives null, and n = 3 stops
  // with n at 1 and gives null too. A negative n skips the loop and also gives null.
  return n == 0 ? list : nullptr;
}

Node *nth_cdr(Node *list, int n) { return nth(list, n); }

int count_nodes(Node *list) {
  int n = 0;
  for (; list != nullptr; list = list->cdr) ++n;
  return n;
}

Node *last(Node *list) {
  if (list == nullptr) return nullptr;
  while (list->cdr != nullptr) list = list->cdr;
  return list;
}

bool equal(Node *l1, Node *l2) {
  for (; l1 != nullptr && l2 != nullptr; l1 = l1->cdr, l2 = l2->cdr) {
    if (!equal_car(l1, l2)) return false;
  }
  // At least one list has ended here; if the other has cells left, the lengths differ.
  return l1 == nullptr && l2 == nullptr;
}

bool equal_car(Node *n1, Node *n2) {
  if (n1->vtype != n2->vtype) return false;
  switch (n1->vtype) {
    case N_VALUE: {
      const Value *a = n1->car.value;
      const Value *b = n2->car.value;
      if (a == nullptr || b == nullptr) return a == b;
      return a->compare(*b) == 0;
    }
    case N_TEXT: {
      const char *a = n1->car.text;
      const char *b = n2->car.text;
      if (a == nullptr || b == nullptr) return a == b;
      return strcmp(a, b) == 0;
    }
    case N_FIELD:
    case N_TABLE:
    case N_LIST: return equal(n1->car.listval, n2->car.listval);
    default:
      if (holdsWord(n1->vtype)) return n1->car.ival == n2->car.ival;
      // Statement cells end up here, so they are equal only when they hold the same statement
      // object.
      return n1->car.pointer == n2->car.pointer;
  }
}
