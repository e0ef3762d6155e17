#include "mrqsrv/transactions.h"

#include "misc/assertion.h"

bool Transaction::begin(Mode mode, int32_t uid) {
  if (isOpen()) return false;
  state_ = State::Open;
  mode_ = mode;
  stamp_.setUserId(uid);
  stamp_.setNow();
  failure_.reset();
  return true;
}

void Transaction::prepare() {
  OB_ASSERT(isOpen());
  state_ = State::Prepared;
}

void Transaction::end() {
  state_ = State::None;
  failure_.reset();
  pending_.clear();
  writes_.clear();
}

void Transaction::fail(const Exception &e) {
  if (!isOpen() || failure_ != nullptr) return;
  failure_.reset(e.clone());
}

const char *Transaction::describe() const {
  switch (state_) {
    case State::None:
      return "";
    case State::Prepared:
      return "prepared";
    case State::Open:
      break;
  }
  return mode_ == Mode::Optimistic ? "optimistic" : "pessimistic";
}
