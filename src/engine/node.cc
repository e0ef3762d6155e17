#include "engine/node.h"

#include <new>

#include "engine/value.h"
#include "misc/assertion.h"
#include "streams/fdfile.h"
#include "streams/stream.h"

namespace {

// Cells of the process's pool.
constexpr int32_t NODE_POOL_SIZE = 20000;

}  // namespace

NodeRoot::~NodeRoot() {
  if (registered_) Node::mm().removeRoot(this);
}

MManagerNode &Node::mm() {
  static MManagerNode *pool = new MManagerNode(NODE_POOL_SIZE);
  return *pool;
}

void *Node::operator new(size_t) { return mm().allocate(); }

void Node::operator delete(void *p) { mm().destroy(static_cast<Node *>(p)); }

bool Node::ownsValue() const {
  MManagerNode &pool = mm();
  return vtype == N_VALUE && !(pool.inPool(this) && pool.info_[pool.index(this)].valueRef);
}

void Node::release() {
  MManagerNode &pool = mm();
  const bool ref = pool.inPool(this) && pool.info_[pool.index(this)].valueRef;
  switch (vtype) {
    case N_VALUE:
      if (!ref) delete car.value;
      break;
    case N_TEXT:
      delete[] car.text;
      break;
    case N_STMT:
      if (CellStatement *s = car.statement; s != nullptr && --s->cells_ == 0) {
        car.statement = nullptr;
        delete s;
      }
      break;
    default:
      break;
  }
  if (pool.inPool(this)) pool.info_[pool.index(this)].valueRef = false;
  car.pointer = nullptr;
}

void Node::setStatement(CellStatement *s) {
  // Counted first, so that releasing a cell that already held s keeps it.
  if (s != nullptr) ++s->cells_;
  release();
  vtype = N_STMT;
  car.statement = s;
}

void Node::setValueRef(Value *v) {
  release();
  vtype = N_VALUE;
  car.value = v;
  MManagerNode &pool = mm();
  if (pool.inPool(this)) pool.info_[pool.index(this)].valueRef = true;
}

MManager<Node>::MManager(int32_t size)
    : chunk_(static_cast<Node *>(::operator new(sizeof(Node) * static_cast<size_t>(size)))),
      free_(size > 0 ? 0 : -1),
      size_(size),
      freeCount_(size),
      marks_(new BoolArray(size)),
      info_(new CellInfo[static_cast<size_t>(size)]) {
  for (int32_t i = 0; i < size; ++i) {
    ::new (static_cast<void *>(&chunk_[i])) Node();
    info_[i] = CellInfo{i + 1 < size ? i + 1 : -1, 0, false, false};
  }
}

MManager<Node>::~MManager() {
  // The cells are plain storage; what they own is not released (the one
  // pool of the process is never destroyed).
  ::operator delete(chunk_);
  delete[] info_;
  delete marks_;
}

void MManager<Node>::mark_node(Node *node) {
  OB_ASSERT_TEXT(inPool(node), "node >= chunk_ && node < chunk_ + size_");
  (*marks_)[index(node)] = 1;
}

void MManager<Node>::destroy(Node *node) {
  if (node == nullptr || !isAllocated(node)) return;
  node->release();
  node->car.pointer = nullptr;
  node->cdr = nullptr;
  node->vtype = N_FREE;
  CellInfo &info = info_[index(node)];
  info.allocated = false;
  info.nextFree = free_;
  free_ = index(node);
  ++freeCount_;
}

Node *MManager<Node>::take(uint64_t stamp) {
  const int32_t i = free_;
  CellInfo &info = info_[i];
  free_ = info.nextFree;
  info.allocated = true;
  info.valueRef = false;
  info.stamp = stamp;
  --freeCount_;
  return &chunk_[i];
}

MManagerNode::MManagerNode(int32_t size) : MManager<Node>(size) {
  work_.reserve(static_cast<size_t>(size > 0 ? size : 0));
}

void MManagerNode::mark(void * /*owner*/) {
  for (NodeRoot *r = roots_; r != nullptr; r = r->next_) r->mark();
}

void MManagerNode::mark_list(Node *list) {
  if (list == nullptr) return;
  const size_t base = work_.size();
  work_.push_back(list);
  drain(base);
}

void MManagerNode::drain(size_t base) {
  while (work_.size() > base) {
    Node *c = work_.back();
    work_.pop_back();
    // A marked cell was reached before, and so was all that follows it.
    for (; c != nullptr; c = c->cdr) {
      OB_ASSERT_TEXT(inPool(c), "node >= chunk_ && node < chunk_ + size_");
      if (marked(c)) break;
      (*marks_)[index(c)] = 1;
      if (holdsSublist(c->vtype) && c->car.listval != nullptr) {
        work_.push_back(c->car.listval);
      } else if (c->vtype == N_STMT && c->car.statement != nullptr) {
        c->car.statement->mark();
      }
    }
  }
}

void MManagerNode::moveKeepPoint() { keepStamp_ = ++lastStamp_; }

void MManagerNode::dropKeepPoint() { keepStamp_ = 0; }

void MManagerNode::addRoot(NodeRoot *root) {
  if (root->registered_) return;
  root->prev_ = nullptr;
  root->next_ = roots_;
  if (roots_ != nullptr) roots_->prev_ = root;
  roots_ = root;
  root->registered_ = true;
}

void MManagerNode::removeRoot(NodeRoot *root) {
  if (!root->registered_) return;
  if (root->prev_ != nullptr) {
    root->prev_->next_ = root->next_;
  } else {
    roots_ = root->next_;
  }
  if (root->next_ != nullptr) root->next_->prev_ = root->prev_;
  root->prev_ = root->next_ = nullptr;
  root->registered_ = false;
}

void MManagerNode::pin(Node *const *head) { pins_.push_back(head); }

void MManagerNode::unpin(Node *const *head) {
  OB_ASSERT(!pins_.empty() && pins_.back() == head);
  pins_.pop_back();
}

Node *MManagerNode::allocate() {
  // Statement destructors run inside a collection and must not allocate.
  OB_ASSERT_TEXT(!collecting_, "!collecting_");
  if (free_ < 0) collect();
  return take(keepStamp_);
}

void MManagerNode::freeList(Node *list) {
  if (list == nullptr) return;
  const size_t base = work_.size();
  work_.push_back(list);
  while (work_.size() > base) {
    Node *c = work_.back();
    work_.pop_back();
    while (c != nullptr) {
      OB_ASSERT_TEXT(inPool(c), "node >= chunk_ && node < chunk_ + size_");
      // A free cell ends what is left to free of this list; a reachable one
      // (only known during a collection) is not garbage, nor is its tail.
      if (!isAllocated(c) || (collecting_ && marked(c))) break;
      Node *next = c->cdr;
      if (holdsSublist(c->vtype) && c->car.listval != nullptr) work_.push_back(c->car.listval);
      // May run a statement's destructor, which frees its own lists here.
      destroy(c);
      c = next;
    }
  }
}

void MManagerNode::collect() {
  ++collections_;
  *stdMsg() << "<< Garbage collection started ...";
  stdMsg()->flush();
  const int32_t before = freeCount_;
  collecting_ = true;
  marks_->setAll(false);
  for (int32_t i = 0; i < size_; ++i) {
    if (keepStamp_ != 0 && info_[i].allocated && info_[i].stamp == keepStamp_) mark_list(&chunk_[i]);
  }
  for (Node *const *pin : pins_) mark_list(*pin);
  mark(nullptr);

  // Statements that only unreachable cells hold: taken out of their cells
  // first, so that no destructor meets one of them again, then destroyed
  // before any swept cell is cleared.
  CellStatement *doomed = nullptr;
  for (int32_t i = 0; i < size_; ++i) {
    Node &c = chunk_[i];
    if (!info_[i].allocated || marked(&c) || c.vtype != N_STMT || c.car.statement == nullptr) continue;
    CellStatement *s = c.car.statement;
    c.car.statement = nullptr;
    if (--s->cells_ == 0) {
      s->doomedNext_ = doomed;
      doomed = s;
    }
  }
  while (doomed != nullptr) {
    CellStatement *s = doomed;
    doomed = s->doomedNext_;
    delete s;
  }
  for (int32_t i = 0; i < size_; ++i) {
    if (info_[i].allocated && !marked(&chunk_[i])) destroy(&chunk_[i]);
  }
  collecting_ = false;
  *stdMsg() << " done (" << (freeCount_ - before) << " nodes freed) >>\n";
  stdMsg()->flush();
  if (free_ < 0) throw NodePoolExhausted();
}
