// Transaction: the transaction state of one client. A transaction begins
// pessimistic or optimistic with a stamp, may be prepared (ReadyToEnd), and
// ends by commit or roll back. A request that fails inside it without a reply
// of its own (a void request) makes it uncommittable: the first such failure
// is remembered and refuses the commit. The definitions made inside it are
// pending here until the commit writes them; a roll back drops them.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "except/exception.h"
#include "itypes/timestamp.h"
#include "mrqsrv/catalog.h"
#include "mrqsrv/recordstore.h"

class Transaction {
 public:
  enum class Mode { Pessimistic = 0, Optimistic = 1 };
  enum class State { None, Open, Prepared };

  Transaction() = default;
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;

  State state() const { return state_; }
  bool isOpen() const { return state_ != State::None; }
  Mode mode() const { return mode_; }
  const TimeStamp &stamp() const { return stamp_; }

  // Opens a transaction with a new stamp (uid as the stamp's user); false
  // when one is open (the caller answers InTrans).
  bool begin(Mode mode, int32_t uid);
  // Records the prepared state; the transaction must be open.
  void prepare();
  // A prepared transaction read back from its durable record (a
  // participant's, after a restart).
  void restore(Mode mode, const TimeStamp &stamp);
  // Takes over everything of from (which is left without a transaction):
  // a prepared set outlives its client.
  void takeOver(Transaction &from);

  // A transaction across servers, from its ReadyToEnd on: the leader, the
  // leader's stamp and the number of servers; whether this server leads;
  // whether the leader has committed (a participant then never rolls back).
  struct Across {
    std::string leader;
    TimeStamp leaderStamp;
    int32_t servers = 0;
    bool leads = false;
    time_t since = 0;  // when it was prepared
    bool committed = false;
    bool asking = false;  // a request to the leader is outstanding
    time_t nextAsk = 0;
    time_t lastLog = 0;
  };
  Across *across() { return across_ ? &*across_ : nullptr; }
  const Across *across() const { return across_ ? &*across_ : nullptr; }
  void setAcross(Across a) { across_ = std::move(a); }
  // Prepared as a participant of a transaction another server leads.
  bool participates() const { return state_ == State::Prepared && across_ && !across_->leads; }
  // Ends the transaction and forgets the remembered failure and the pending
  // definitions (a commit has written them first).
  void end();

  // The definitions made in the transaction, not yet committed.
  PendingDefinitions &pending() { return pending_; }
  const PendingDefinitions &pending() const { return pending_; }
  // The record changes made in the transaction, and the records it read
  // with a lock flag.
  WriteSet &writes() { return writes_; }
  const WriteSet &writes() const { return writes_; }

  // Marks the transaction uncommittable with e, unless it already is (the
  // first failure is the one reported). Nothing happens without a
  // transaction.
  void fail(const Exception &e);
  bool mayCommit() const { return failure_ == nullptr; }
  // The remembered failure; only while !mayCommit().
  const Exception &failure() const { return *failure_; }

  // "pessimistic", "optimistic", "prepared" or the empty text.
  const char *describe() const;

 private:
  State state_ = State::None;
  Mode mode_ = Mode::Pessimistic;
  TimeStamp stamp_;
  std::unique_ptr<Exception> failure_;
  PendingDefinitions pending_;
  WriteSet writes_;
  std::optional<Across> across_;
};
