// Node: one cell of the query engine's lists (value, next cell, tag), taken
// from the one fixed pool of 20000 cells with its mark-and-sweep collector.
// A cell owns what its tag says (a Value, a text, a statement); the pool
// releases it exactly once, by list_free or by the collector. The roots of
// the collector are the registered NodeRoot objects (the live commands) and
// the cells allocated since the last move of the keep point.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "arrays/boolarray.h"

class Node;
class Value;

// Cell tags (vtype). The names are ours; the codes are those every list
// layout of the grammar and the statements uses.
enum NodeTag : int32_t {
  N_FREE = 0,      // a free cell (never a tag of an allocated one)
  N_INT = 1,       // int32_t
  N_LONG = 2,      // int32_t
  N_VALUE = 3,     // Value*, or null; owned unless the cell refers to a binding
  N_TEXT = 4,      // char*, or null, owned; a first byte 0x01 marks a parameter or variable name
  N_POINTER = 5,   // a code or object address (printed only, never built)
  N_FIELD = 6,     // sublist of three texts (schema, table, field)
  N_TABLE = 7,     // sublist of two texts (schema, table)
  N_LIST = 8,      // sublist
  N_PAIR = 9,      // two 8-bit numbers in bits 16-23 and 8-15 (a table handle)
  N_HANDLE = 10,   // three 8-bit numbers in bits 16-23, 8-15 and 0-7 (a field handle)
  N_OPER = 11,     // operator code: arity << 16 | operator
  N_COPY = 12,     // list() only: copy the given cell (never stored)
  N_STMT = 13,     // statement, owned (shared by copies, destroyed with its last cell)
};

// The tags whose car is a sublist (a list of its own, freed with the cell).
inline bool holdsSublist(int32_t tag) { return tag == N_FIELD || tag == N_TABLE || tag == N_LIST; }

// What a statement cell needs of a statement: a virtual destructor (run when
// its last cell is reclaimed), marking of its own lists, and its debug form
// on standard error. The statement classes derive from it.
class CellStatement {
 public:
  CellStatement() = default;
  CellStatement(const CellStatement &) = delete;
  CellStatement &operator=(const CellStatement &) = delete;
  virtual ~CellStatement() = default;
  // Marks every cell the statement owns (MManagerNode::mark_list of each).
  virtual void mark() = 0;
  virtual void print() const = 0;

 private:
  friend class MManagerNode;
  friend class Node;
  uint32_t cells_ = 0;                  // allocated cells that hold it
  CellStatement *doomedNext_ = nullptr;  // the collector's list of statements to destroy
};

// A root of the collector: an owner of lists that live across requests (a
// command object). It is registered with the pool while it lives and marks
// its lists when asked. Unregister before the lists are torn down.
class NodeRoot {
 public:
  NodeRoot() = default;
  NodeRoot(const NodeRoot &) = delete;
  NodeRoot &operator=(const NodeRoot &) = delete;
  virtual void mark() = 0;

 protected:
  // Unregisters it when that was forgotten.
  virtual ~NodeRoot();

 private:
  friend class MManagerNode;
  NodeRoot *prev_ = nullptr;
  NodeRoot *next_ = nullptr;
  bool registered_ = false;
};

// The pool ran dry: a collection freed no cell. Thrown by Node::operator new
// (and so by every list function that allocates); it never leaves the
// engine: the callers of parse and run catch it and fail the command with
// its error, and grammar actions end the parse instead of letting it
// through the generated parser.
class NodePoolExhausted : public std::exception {
 public:
  const char *what() const noexcept override { return "the list cell pool is exhausted"; }
};

// The value of a cell, read according to its tag. Pointer-sized.
union NodeCar {
  int32_t ival;              // N_INT, N_LONG, N_PAIR, N_HANDLE, N_OPER
  Value *value;              // N_VALUE
  char *text;                // N_TEXT
  void *pointer;             // N_POINTER
  Node *listval;             // N_FIELD, N_TABLE, N_LIST
  CellStatement *statement;  // N_STMT
};

class Node {
 public:
  NodeCar car;
  Node *cdr;
  int32_t vtype;

  // A fresh cell: car null, no successor, tag 0 (the builder sets both).
  // The pool's own bookkeeping of a cell lives outside it, so that nothing
  // written before the constructor runs is lost.
  Node() : car{}, cdr(nullptr), vtype(N_FREE) {}
  Node(const Node &) = delete;
  Node &operator=(const Node &) = delete;

  // From the pool: the free head, collecting first when the free list is
  // empty; NodePoolExhausted when a collection frees nothing.
  static void *operator new(size_t);
  // Back to the pool, releasing what the cell owns (see release()).
  static void operator delete(void *p);
  // Cells come one at a time: an array would lie outside the pool.
  static void *operator new[](size_t) = delete;

  // The process's pool, built on first use and never destroyed.
  static class MManagerNode &mm();

  // Makes the cell hold s (tag 13), counted as one more cell of s. What the
  // cell held before is released first.
  void setStatement(CellStatement *s);
  // Makes the cell a value cell that refers to v without owning it (a
  // parameter binding, a group value): reclaiming the cell leaves v alone,
  // and a copy of the cell refers to the same v. What the cell held before
  // is released first.
  void setValueRef(Value *v);
  // A value cell that owns its Value (false for a reference).
  bool ownsValue() const;
  // Releases what the cell owns (its Value, its text, its share of a
  // statement; a sublist is a list of its own and is not touched) and
  // leaves car null; the tag stays.
  void release();
};

template <class T>
class MManager;

// The pool interface: the cells, the free list and the mark bits; the
// collector's root marking is the subclass's.
template <>
class MManager<Node> {
 public:
  explicit MManager(int32_t size);
  MManager(const MManager &) = delete;
  MManager &operator=(const MManager &) = delete;
  virtual ~MManager();
  // Marks every root's cells.
  virtual void mark(void *owner) = 0;

  // Sets the cell's mark bit; the cell must lie in the pool.
  void mark_node(Node *node);
  // A cell back to the free list, releasing what it owns; null and a cell
  // already free do nothing.
  void destroy(Node *node);

  int32_t size() const { return size_; }
  int32_t freeCount() const { return freeCount_; }
  bool inPool(const Node *node) const { return node >= chunk_ && node < chunk_ + size_; }
  // The cell is allocated (not on the free list).
  bool isAllocated(const Node *node) const { return inPool(node) && info_[index(node)].allocated; }

 protected:
  // What the pool knows of a cell beside its three fields.
  struct CellInfo {
    int32_t nextFree;   // index of the next free cell, -1 at the end
    uint64_t stamp;     // keep phase in which the cell was allocated
    bool allocated;
    bool valueRef;      // an N_VALUE cell that does not own its Value
  };
  friend class Node;

  int32_t index(const Node *node) const { return static_cast<int32_t>(node - chunk_); }
  // Takes the free head (the free list must not be empty).
  Node *take(uint64_t stamp);

  Node *chunk_;
  int32_t free_;       // index of the free head, -1 when the list is empty
  int32_t size_;
  int32_t freeCount_;
  BoolArray *marks_;
  CellInfo *info_;
};

class MManagerNode : public MManager<Node> {
 public:
  explicit MManagerNode(int32_t size);

  // Every registered root's mark(); the owner argument is not used: the
  // roots are the registry (every live command of every session).
  void mark(void *owner) override;
  // Marks the list and all it reaches: sublists, statements (their mark()),
  // along cdr; each cell is visited once. Iterative: any depth.
  void mark_list(Node *list);

  // From now on every cell allocated is kept (survives collections) until
  // the next move, whatever is freed meanwhile; the cells kept before are
  // released to the normal rule.
  void moveKeepPoint();
  // Nothing kept any more.
  void dropKeepPoint();

  void addRoot(NodeRoot *root);
  void removeRoot(NodeRoot *root);

  // Number of collections so far.
  uint64_t collections() const { return collections_; }

  // A cell from the free list, collecting first when it is empty.
  Node *allocate();
  // The cells of the list back to the pool, releasing what they own,
  // sublists too. Cells already free are left alone, and during a
  // collection a reachable (marked) cell is not freed.
  void freeList(Node *list);

  // Protects a list under construction (head is the address of its head
  // pointer, read at each collection) until unpin; pins nest.
  void pin(Node *const *head);
  void unpin(Node *const *head);

 private:
  void collect();
  // Marks what the work stack holds above base, until it is back at base.
  void drain(size_t base);
  bool marked(const Node *node) const { return (*marks_)[index(node)] != 0; }

  uint64_t keepStamp_ = 0;  // 0: nothing kept
  uint64_t lastStamp_ = 0;
  uint64_t collections_ = 0;
  bool collecting_ = false;
  NodeRoot *roots_ = nullptr;
  std::vector<Node *> work_;  // the marking and freeing stack (no recursion)
  std::vector<Node *const *> pins_;
};
