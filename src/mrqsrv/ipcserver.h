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
#include <deque>
#include <map>
#include <string>
#include <utility>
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
  // sets the reply queue's byte limit (msg_qbytes), and the limit of every
  // client's own queue that the server takes; above the system's limit for
  // queues (kernel.msgmnb) only a process with CAP_SYS_RESOURCE may (root
  // without it may not), and where it may not a queue keeps the system's
  // limit and limitNote() says so.
  int32_t create(int32_t serverId, int32_t replyQueueBytes = 0);
  // Removes the semaphore set, then the queues.
  void destroy();

  // How a buffer taken from the request queue proves its sender.
  //   Looks: by the looks at the queue alone (lastSender, senderProven);
  //   Sealed: its type carries its client's request secret;
  //   Unsealed: its type names a client that has a secret, without it (or
  //   with another): a forgery, or a process that goes on with a client's
  //   id after its end.
  enum class Proof { Looks, Sealed, Unsealed };

  // Receives one buffer from the queue (any type). wait false: returns at
  // once when there is none. 1 received, 0 none or interrupted (EINTR), -1
  // the queue is gone. A connect's buffer from the request queue comes with
  // senderProven: at some look at the request queue while the connect was
  // queued it was the last message, and the queue's last sender was the pid
  // the type claims (see observeRequests). The buffer's type word is the
  // low half of the message type (IpcConnection::sealedType). A request
  // under the type of a client with a secret comes back Sealed or Unsealed;
  // any other message whose high half is not 0 reads as none (it names no
  // client: a secret where none was given, or one reused after its client's
  // end), and so does a continuation piece of a client with a secret
  // without it.
  int32_t receive(Queue q, bool wait, IpcBuffer &b, bool &senderProven);
  // The next queued continuation piece of one message type (sealed with its
  // client's secret, where it has one), without waiting: 1 with the piece
  // in b, 0 when none is queued, -1 on an error.
  int32_t receivePiece(int32_t type, IpcBuffer &b);
  // The sender of the buffer received last from the request queue, as a
  // look at the queue named it (0 when none did).
  pid_t lastSender() const { return lastSender_; }
  // How the buffer received last from the request queue proved its sender.
  Proof lastProof() const { return lastProof_; }
  // Whether the owner asked for a stop (semaphore 1 raised).
  bool stopRequested();

  // Posts on the reply queue; looks at the request queue first (a reply
  // wakes its client, whose next request would hide a connect queued before
  // it). A reply's middle pieces, posted right behind its first, skip the
  // look: its client sends nothing before the last piece, which looks again.
  // To a client with a request secret only the last piece (or a go-ahead)
  // looks first, and that look stands for the one before the next receive:
  // a sealed request and its reply pay one look, where the protocol's form
  // pays three (see the README's "Identity" for why that one stays).
  Post post(int32_t type, const char *text, size_t bytes) override;
  // Copies the shared queue's messages, then those of the clients' own
  // queues (each under its type, whatever type its owner gave them).
  Peek peekAll(std::vector<QueuedMessage> &out) override;
  void drain(int32_t type) override;
  // A queue of the client's own: its owner and creator are uid, others have
  // no access, and it is none of the server's nor another type's. Its limit
  // is raised as the shared queue's; the result is the limit it then has.
  int64_t useOwnQueue(int32_t type, int32_t queueId, int32_t uid) override;
  // A secret for the messages of type, whose replies go to its own queue
  // (its owner alone reads what it is sent there): from the kernel's
  // generator, 1 .. 2^31 - 1 (the sealed type stays a positive long). The
  // client puts it in the high half of the type of every message it sends;
  // its requests are then proven by it and need no look at the queue (see
  // Proof). 0 when the type has no own queue or no secret can be drawn.
  // The secret is never logged or shown.
  uint32_t requestSecret(int32_t type) override;
  // The bounds on a client's shared reply segment: at least two of the
  // largest pieces (a smaller one carries no more than the queue), at most
  // the largest reply with room for an exception's fields (no reply needs
  // more, and each client's segment is mapped here).
  static constexpr int64_t kMinSharedReplyBytes = 16 << 10;
  static constexpr int64_t kMaxSharedReplyBytes = (1 << 20) + (64 << 10);
  // A shared-memory segment of the client's own for its long replies
  // (ReplyChannel::useSharedReplies), checked as its own queue is and more
  // (IPC_STAT): owner and creator uid, permissions exactly 0600, its creator
  // the proven connecting process pid, attached by nobody else, a size
  // within the bounds; type must have its own queue already, and none yet.
  // Then attached until the type is drained; the bytes it holds, or -1.
  int64_t useSharedReplies(int32_t type, int32_t segmentId, int32_t uid, pid_t pid) override;
  bool writeShared(int32_t type, int32_t value, int16_t code, const std::vector<int32_t> &body) override;
  // The types whose replies go to a queue of their own.
  size_t ownQueues() const { return own_.size(); }
  // The shared segments attached.
  size_t sharedSegments() const;
  // The reply queue's byte limit; -1 when it cannot be read.
  int64_t replyQueueBytes() const;

  // The largest queue message text this system takes (kernel.msgmax),
  // within kMaxPieceTextBytes; at least kIpcTextBytes.
  int32_t maxPieceTextBytes() const { return maxPieceText_; }
  // Why a queue's limit stayed below "replyqueuebytes" (empty when it did
  // not).
  const std::string &limitNote() const { return limitNote_; }

  const std::string &errorText() const { return error_; }
  int32_t requestQueue() const { return queues_[0]; }

 private:
  int32_t fail(const std::string &what);
  // Raises queue q's byte limit to the setting where the system allows it;
  // the limit it then has (-1 when it cannot be read).
  int64_t raiseLimit(int q);
  // Learns the sender of the request queue's last message: IPC_STAT gives
  // the number of messages queued and the pid of the last sender, both under
  // the queue's lock, and only the server takes messages out (in order), so
  // the sender is that of message number received_ + qnum - 1.
  void observeRequests();
  // The secret of type's messages, 0 for none.
  uint32_t secretOf(int32_t type) const;
  // Whether type's requests are proven by its secret: it has one, and no
  // message under the type came without it. One that did may be a guess
  // (31 bits can be tried in turn); the type's requests are then proven by
  // looks, as without a secret, for as long as its client lives, so that
  // guessing gains nothing over forging a type of the protocol's form.
  bool trusted(int32_t type) const;
  void distrust(int32_t type);

  // A safety bound only: the looks remember at most one sender a message
  // queued, and the kernel bounds the messages by the queue's byte limit.
  static constexpr size_t kMaxSenders = 65536;
  // Messages taken from the request queue so far: the number of the next.
  uint64_t received_ = 0;
  // The piece posted last continues in another (MSG_CONT).
  bool continued_ = false;
  // Senders learned of messages not yet taken (message number, pid), in
  // increasing number; at most one per look, none below received_.
  std::deque<std::pair<uint64_t, pid_t>> senders_;
  pid_t lastSender_ = 0;
  // The last piece of a reply to a client with a secret was looked before,
  // and nothing has been received since: the next receive needs no look
  // first.
  bool lookedAtWake_ = false;
  Proof lastProof_ = Proof::Looks;
  struct OwnQueue {
    int32_t id = -1;
    int32_t uid = 0;
    uint32_t secret = 0;  // of the type's messages; 0: none asked
    bool tried = false;   // a message came under the type without the secret
    // The client's shared reply segment, where it is attached here, and its
    // bytes (none: null).
    unsigned char *shared = nullptr;
    size_t sharedBytes = 0;
    int32_t sharedId = -1;
  };
  std::map<int32_t, OwnQueue> own_;  // by type

  int32_t wantedQueueBytes_ = 0;
  int32_t maxPieceText_ = kIpcTextBytes;
  std::string limitNote_;
  int32_t semSet_ = -1;
  int32_t queues_[3] = {-1, -1, -1};  // request, continuation, reply
  std::string error_;
};
