// ReplyQueue: the reply queue as the ReplyOutbox uses it, one message at a
// time and never waiting. IpcServer implements it over System V; the unit
// tests of the outbox implement it in memory with a byte limit. A message's
// text is the buffer from the object id on (value, code, length and flags,
// then the data words); an empty text is a go-ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include <sys/types.h>

struct QueuedMessage {
  int32_t type = 0;
  std::vector<char> text;
};

class ReplyQueue {
 public:
  // Lost: the type's own queue (ReplyChannel::useOwnQueue) is gone or
  // refuses the message: its client can read no more replies.
  enum class Post { Sent, Full, Gone, Lost };

  virtual ~ReplyQueue() = default;
  // Appends one message without waiting: Full when the queue has no room
  // for it now, Gone when the queue no longer exists.
  virtual Post post(int32_t type, const char *text, size_t bytes) = 0;
  enum class Peek { Done, Gone, Unsupported };
  // Copies, without taking them out and without waiting, the messages the
  // queue holds, oldest first. Readers go on taking theirs meanwhile, so a
  // copy can miss a message, never show one twice or out of order (the
  // server, the only writer, posts nothing during it). Unsupported: the
  // kernel cannot copy a queued message. Taking messages out to look at
  // them is no substitute: a client reading meanwhile would take a later
  // piece of its reply before the one held out, and its stream would break.
  virtual Peek peekAll(std::vector<QueuedMessage> &out) = 0;
  // Drops the messages of type from the reply and continuation queues (a
  // queue of the type's own is removed).
  virtual void drain(int32_t type) = 0;
  // See ReplyChannel::useOwnQueue.
  virtual int64_t useOwnQueue(int32_t /*type*/, int32_t /*queueId*/, int32_t /*uid*/) { return -1; }
  // See ReplyChannel::requestSecret.
  virtual uint32_t requestSecret(int32_t /*type*/) { return 0; }
  // See ReplyChannel::useSharedReplies.
  virtual int64_t useSharedReplies(int32_t /*type*/, int32_t /*segmentId*/, int32_t /*uid*/, pid_t /*pid*/) {
    return -1;
  }
  // Writes a reply's text (value, code, 0, then the body words, as its
  // pieces would carry them) into type's shared segment; false, writing
  // nothing, when the type has none or the text does not fit it.
  virtual bool writeShared(int32_t /*type*/, int32_t /*value*/, int16_t /*code*/,
                           const std::vector<int32_t> & /*body*/) {
    return false;
  }
};
