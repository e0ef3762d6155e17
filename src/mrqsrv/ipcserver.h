// IpcServer: the server's System V objects, made from its server id: a set
// of two semaphores (0 raised with SEM_UNDO while the server runs, so that a
// crash reads as "server dead"; 1 raised by the owner to ask it to stop) and
// three queues: requests 's' and continuation buffers 'c' (0622: every user
// sends, only the server reads), replies 'r' (0644: the server sends, every
// user reads). It is the reply queue of the ReplyOutbox: messages go out
// without waiting. The server owns the objects: create() replaces stale ones
// and destroy() removes the semaphore set before the queues.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "mrqsrv/ipcbuffer.h"
#include "mrqsrv/replyqueue.h"

class IpcServer : public ReplyQueue {
 public:
  enum class Queue { Request, Continuation };

  IpcServer() = default;
  ~IpcServer() override;
  IpcServer(const IpcServer &) = delete;
  IpcServer &operator=(const IpcServer &) = delete;

  // Creates the semaphore set and the queues and raises semaphore 0. Refuses
  // (-1, errorText()) when another server holds the key (its semaphore 0 is
  // raised); removes stale objects of the key first. replyQueueBytes > 0
  // sets the reply queue's byte limit (msg_qbytes); above the system's
  // limit for queues only root may, and where it may not the queue keeps
  // the system's limit.
  int32_t create(int32_t serverId, int32_t replyQueueBytes = 0);
  // Removes the semaphore set, then the queues.
  void destroy();

  // Receives one buffer from the queue (any type). wait false: returns at
  // once when there is none. 1 received, 0 none or interrupted (EINTR), -1
  // the queue is gone. A connect's buffer from the request queue comes with
  // senderProven: right after receipt the queue showed no further message
  // and its last sender was the pid the type claims.
  int32_t receive(Queue q, bool wait, IpcBuffer &b, bool &senderProven);
  // Whether the owner asked for a stop (semaphore 1 raised).
  bool stopRequested();

  Post post(int32_t type, const char *text, size_t bytes) override;
  Peek peekAll(std::vector<QueuedMessage> &out) override;
  void drain(int32_t type) override;
  // The reply queue's byte limit; -1 when it cannot be read.
  int64_t replyQueueBytes() const;

  const std::string &errorText() const { return error_; }
  int32_t requestQueue() const { return queues_[0]; }

 private:
  int32_t fail(const std::string &what);

  int32_t semSet_ = -1;
  int32_t queues_[3] = {-1, -1, -1};  // request, continuation, reply
  std::string error_;
};
