// Iterator: walks the statements of a statement list as parse returns it
// (one N_LIST cell per statement, whose sublist begins with the N_STMT
// cell), skipping the cells whose statement is null. It does not own the
// list; its owner (the command) marks the list through it.
#pragma once

#include "engine/node.h"

class Iterator {
 public:
  explicit Iterator(Node *list) : list_(list), current_(nullptr), atStart_(true) {}

  // Back to before the first statement.
  void reset() {
    current_ = nullptr;
    atStart_ = true;
  }
  Node *list() const { return list_; }
  // The next statement, or null after the last one.
  CellStatement *next();
  // Marks the whole list for the collector.
  void mark() const;

 private:
  Node *list_;
  Node *current_;
  bool atStart_;
};
