// ReplyOutbox: the server's replies on their way to the reply queue, which
// every client shares under one byte limit. A reply is cut into pieces and
// posted without waiting; what finds no room waits here (parked, per
// message type and in order; the server serves others meanwhile) and goes
// out as room appears (retry).
//
// Who is dropped when the queue stays full: a client has one request
// outstanding at a time, so an honest one never holds pieces of two answers
// unread. A type that does (notifications are no answers; a go-ahead and
// the answer right behind it count as one) holds the queue for everyone: it
// is condemned. The queue is looked at through copies of its messages
// (nothing is taken out: a client reading meanwhile would take a later piece
// of its reply before an earlier one held out); a condemned type's messages
// are drained, what is parked for it dropped, and the type reported for
// reaping. While replies wait here, a type whose
// own queued messages have not been taken for the reply wait is condemned
// too; a type is never condemned because its own reply waits.
//
// What is known of a type (its holder) is kept while pieces are parked for
// it or its messages are queued. Types come and go: every connect's reply
// goes to a type of its own, used once, and reaped clients' types are
// drained. Once more than kIdleTypes types are known beyond those of the
// last look, the queue is looked at again and the types holding nothing
// are forgotten, so that the holders stay bounded however many clients have
// come and gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "mrqsrv/ipcbuffer.h"
#include "mrqsrv/replychannel.h"
#include "mrqsrv/replyqueue.h"
#include "mrqsrv/replystream.h"

class ReplyOutbox : public ReplyChannel {
 public:
  // Bytes of a piece's header in the queue text (value, code, length).
  static constexpr size_t kPieceHeaderBytes = 8;
  // What may wait here for one type: the pieces of the largest reply (cut
  // into the protocol's pieces: large pieces carry fewer headers), with
  // room for an exception's fields and notifications ahead of it.
  static constexpr size_t kMaxParkedBytes =
      static_cast<size_t>(ReplyStream::kMaxReplyWords) * 4 +
      (static_cast<size_t>(ReplyStream::kMaxReplyWords) / kIpcCapacity + 1) * kPieceHeaderBytes + (64 << 10);
  // While replies wait, the queue is swept at most this often.
  static constexpr int64_t kSweepIntervalMs = 200;
  // Types known beyond those of the last look before the idle ones are
  // forgotten.
  static constexpr size_t kIdleTypes = 1024;

  // replyWaitSeconds: how long a type's queued messages may stay untaken
  // while replies wait. clockMs: a monotonic clock (tests give their own).
  ReplyOutbox(ReplyQueue &queue, int32_t replyWaitSeconds, std::function<int64_t()> clockMs = {});

  int32_t sendReply(int32_t type, int32_t value, int16_t code, const std::vector<int32_t> &body,
                    int32_t pieceWords = kIpcCapacity, bool shared = false) override;
  int32_t sendGoAhead(int32_t type) override;
  void drain(int32_t type) override;
  int64_t useOwnQueue(int32_t type, int32_t queueId, int32_t uid) override {
    return queue_.useOwnQueue(type, queueId, uid);
  }
  uint32_t requestSecret(int32_t type) override { return queue_.requestSecret(type); }
  int64_t useSharedReplies(int32_t type, int32_t segmentId, int32_t uid, pid_t pid) override {
    return queue_.useSharedReplies(type, segmentId, uid, pid);
  }
  bool waiting() const override { return parkedPieces_ > 0; }
  void retry() override;
  std::vector<int32_t> takeCasualties() override;

  // Pieces waiting here for type (tests and the README's bound).
  size_t parkedFor(int32_t type) const;
  // The types known (tests: the bound on what clients leave behind).
  size_t typesKnown() const { return holders_.size(); }

 private:
  struct Piece {
    std::vector<char> text;
    bool opens = false;  // the first piece of an answer, or a go-ahead
  };
  struct Holder {
    std::deque<Piece> parked;
    size_t parkedBytes = 0;
    int64_t parkedSince = 0;  // when the oldest parked piece was parked
    int64_t queued = 0;       // messages of the type the queue holds, as far as known
    int64_t since = 0;        // when they were last seen taken, or the first was queued
  };

  int64_t now() const { return clock_(); }
  // One piece of an answer (opens: its first, or a go-ahead): posted when
  // nothing of its type waits here, else parked behind what does. 1 on its
  // way, 0 its type is condemned (nothing more goes), -1 the queue is gone.
  int32_t offer(int32_t type, const std::vector<char> &text, bool opens);
  ReplyQueue::Post post(int32_t type, Holder &h, const std::vector<char> &text);
  // False when the piece condemned its type (h is then gone).
  bool park(int32_t type, Holder &h, Piece p);
  void flushParked();
  // Judges each type by a copy of the queue's messages. False when the
  // queue is gone.
  bool sweep() { return look(true); }
  // A copy of the queue brings each type's count of queued messages up to
  // date; judge: the sweep's condemnations follow. Then the types that hold
  // nothing (none queued, none parked) are forgotten. False when the queue
  // is gone.
  bool look(bool judge);
  void condemn(int32_t type);

  ReplyQueue &queue_;
  int64_t replyWaitMs_;
  std::function<int64_t()> clock_;
  std::vector<char> piece_;  // the text of the piece being offered
  std::map<int32_t, Holder> holders_;
  std::set<int32_t> condemned_;  // until the server reaps (drains) them
  std::vector<int32_t> casualties_;
  size_t parkedPieces_ = 0;
  int64_t lastSweep_;
  size_t lookAt_ = kIdleTypes;  // the number of known types that calls for a look
};
