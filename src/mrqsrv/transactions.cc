/*
 * Keeps the state changes of a client's transaction in step with the data that hangs on it: end()
 * is the one place that clears this data, and both restore() and takeOver() go through it first.
 */
#include "mrqsrv/transactions.h"

#include "misc/assertion.h"

bool Transaction::begin(Mode mode, int32_t uid) {
  if (isOpen()) return false;
  state_ = State::Open;
  mode_ = mode;
  stamp_.setUserId(uid);
  stamp_.setNow();
  // pending_ and writes_ need no clearing here, as end() left them empty.
  failure_.reset();
  return true;
}

void Transaction::prepare() {
  OB_ASSERT(isOpen());
  state_ = State::Prepared;
}

void Transaction::restore(Mode mode, const TimeStamp &stamp) {
  end();
  state_ = State::Prepared;
  mode_ = mode;
  stamp_ = stamp;
}

void Transaction::takeOver(Transaction &from) {
  end();
  // After end() this side is empty, so the swaps leave from in State::None with no changes.
  std::swap(state_, from.state_);
  std::swap(mode_, from.mode_);
  std::swap(stamp_, from.stamp_);
  std::swap(failure_, from.failure_);
  std::swap(pending_, from.pending_);
  std::swap(writes_, from.writes_);
  std::swap(across_, from.across_);
}

void Transaction::end() {
  state_ = State::None;
  across_.reset();
  failure_.reset();
  pending_.clear();
  writes_.clear();
}

void Transaction::fail(const Exception &e) {
  if (!isOpen() || failure_ != nullptr) return;
  // A clone, so the failure outlives the caller's e.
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
