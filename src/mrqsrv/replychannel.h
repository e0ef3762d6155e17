// ReplyChannel: what the request dispatch needs from the transport. The
// server's own implementation is the ReplyOutbox over the reply queue; the
// fuzz target and unit tests implement it in memory. Types are message
// types (client id + 1, or a connect's (pid | 0x40000000) + 1).
#pragma once

#include <cstdint>
#include <vector>
#include <sys/types.h>

#include "mrqsrv/ipcbuffer.h"

class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  // One reply: return value, exception code (0 success) and body, cut into
  // as many pieces as it needs, each of at most pieceWords data words (the
  // protocol's kIpcCapacity unless the client was granted large pieces and
  // marked the request). shared: the client waits for this reply to a
  // request it marked, and has a shared segment (useSharedReplies); a body
  // longer than one piece that fits the segment then goes there whole,
  // announced by one message on its queue. 0 once it is on its way (it may
  // wait in the server for room), or -1 when it cannot be delivered (the
  // client is then treated as dead).
  virtual int32_t sendReply(int32_t type, int32_t value, int16_t code, const std::vector<int32_t> &body,
                            int32_t pieceWords = kIpcCapacity, bool shared = false) = 0;
  // The empty message that lets a client send the rest of a long request.
  virtual int32_t sendGoAhead(int32_t type) = 0;
  // Drops every message of type still waiting in the reply and continuation
  // queues, and in the server (a client that is gone).
  virtual void drain(int32_t type) = 0;

  // From now on the replies of type go to queueId, the client's own queue,
  // which must be uid's alone (its owner and creator, no access for others):
  // the queue's byte limit (msg_qbytes, raised to the server's
  // "replyqueuebytes" where the system allows it). -1 when it is not the
  // client's or the server cannot use it (the shared queue stays). The
  // drain of the type removes the queue.
  virtual int64_t useOwnQueue(int32_t /*type*/, int32_t /*queueId*/, int32_t /*uid*/) { return -1; }
  // A secret that the messages of type (a client with its own queue) carry
  // in the high half of their message type from now on, proving their
  // sender (IpcServer::requestSecret); it goes to the client on its own
  // queue and nowhere else. 0: none (the client keeps the proof by looks).
  virtual uint32_t requestSecret(int32_t /*type*/) { return 0; }
  // From now on the long replies of type (a client with its own queue) may
  // be written into segmentId, a System V shared-memory segment that the
  // connecting process pid made for them: its owner and creator uid, mode
  // 0600, attached by that process alone, of a size within the server's
  // bounds (IpcServer::kMinSharedReplyBytes .. kMaxSharedReplyBytes). The
  // bytes of reply text it takes, or -1 when it is refused (the replies stay
  // in pieces). The server keeps it attached until the type is drained.
  virtual int64_t useSharedReplies(int32_t /*type*/, int32_t /*segmentId*/, int32_t /*uid*/, pid_t /*pid*/) {
    return -1;
  }

  // Whether replies wait in the server for room in the queue; the loop then
  // polls (retry) instead of blocking.
  virtual bool waiting() const { return false; }
  // Sends what waits, as far as there is room, and applies the bounds.
  virtual void retry() {}
  // Types found holding the queue (see ReplyOutbox), to be reaped (or
  // drained, for a type of no client); the list is emptied.
  virtual std::vector<int32_t> takeCasualties() { return {}; }
};
