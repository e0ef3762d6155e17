/*
 * Walks a table one node at a time: next() takes the node saved earlier or else scans on for a
 * non-empty bucket, then saves the new node's successor.
 */
#include "hash/basehashtabcursor.h"

BaseHashTabCursor::BaseHashTabCursor(BaseHashTab *table)
    : table_(table), index_(-1), nextNode_(nullptr), current_(nullptr) {
  first();
}

void BaseHashTabCursor::first() {
  index_ = -1;
  nextNode_ = nullptr;
  current_ = nullptr;
  next();
}

void BaseHashTabCursor::next() {
  current_ = nextNode_;
  while (current_ == nullptr) {
    if (++index_ >= table_->modulo()) {
      index_ = -1;
      nextNode_ = nullptr;
      return;
    }
    current_ = table_->bucket(index_);
  }
  nextNode_ = current_->next;
}
