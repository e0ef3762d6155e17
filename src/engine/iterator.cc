/*
 * Advances one list cell at a time and returns the first non-null statement; once past the end,
 * next keeps returning null until reset is called.
 */
#include "engine/iterator.h"

#include "misc/assertion.h"

CellStatement *Iterator::next() {
  for (;;) {
    if (atStart_) {
      current_ = list_;
      atStart_ = false;
    } else if (current_ != nullptr) {
      current_ = current_->cdr;
    }
    if (current_ == nullptr) return nullptr;
    OB_ASSERT_TEXT(current_->vtype == N_LIST, "(current_)->vtype == 8");
    Node *head = current_->car.listval;
    OB_ASSERT_TEXT(head != nullptr && head->vtype == N_STMT, "(current_->car.listval)->vtype == 13");
    // current_ stays on this cell, so the following call resumes behind it.
    if (head->car.statement != nullptr) return head->car.statement;
  }
}

void Iterator::mark() const { Node::mm().mark_list(list_); }
