#include "mrqsrv/ipcserver.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/random.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include "dbconn/ipcconnection.h"

namespace {

// Offsets of the queue keys from the key base, and their modes.
constexpr struct {
  int32_t key;
  int mode;
} kQueues[3] = {{'s', 0622}, {'c', 0622}, {'r', 0644}};
constexpr int kReplyQueue = 2;
// A reply's text begins with value, code and length.
constexpr size_t kHeaderBytes = 8;

// The system's bound on a queue message's text (kernel.msgmax), within what
// a reply piece can describe; the protocol's piece when it cannot be read.
int32_t systemMessageBytes() {
  FILE *f = std::fopen("/proc/sys/kernel/msgmax", "r");
  long v = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld", &v) != 1) v = 0;
    std::fclose(f);
  }
  return static_cast<int32_t>(std::clamp<long>(v, kIpcTextBytes, kMaxPieceTextBytes));
}

// A queue message of the largest piece (a reply is posted from here).
struct LargeQueueMessage {
  long mtype;
  unsigned char text[kMaxPieceTextBytes];
};

// Takes the messages of one type out of a queue: at most what it held when
// the drain began, so that a sender that keeps adding messages of the type
// cannot hold the server here.
void drainQueue(int q, long type) {
  msqid_ds ds;
  if (q < 0 || msgctl(q, IPC_STAT, &ds) < 0) return;
  IpcQueueMessage m;
  for (msgqnum_t n = ds.msg_qnum; n > 0; --n)
    if (msgrcv(q, &m, kIpcTextBytes, type, IPC_NOWAIT | MSG_NOERROR) < 0) break;
}

}  // namespace

IpcServer::~IpcServer() = default;

int32_t IpcServer::fail(const std::string &what) {
  error_ = what + ": " + strerror(errno);
  return -1;
}

int32_t IpcServer::create(int32_t serverId, int32_t replyQueueBytes) {
  // The clients compute the keys with the same function.
  const key_t base = IpcConnection::keyBase(serverId);
  if (base == -1) {
    error_ = "server id " + std::to_string(serverId) + " cannot name IPC keys";
    return -1;
  }
  int stale = semget(base, 0, 0);
  if (stale >= 0) {
    int alive = semctl(stale, 0, GETVAL);
    if (alive < 0) return fail("semctl");
    if (alive > 0) {
      error_ = "another server runs on the IPC keys of server id " + std::to_string(serverId);
      return -1;
    }
    if (semctl(stale, 0, IPC_RMID) < 0 && errno != EIDRM && errno != EINVAL) return fail("removing a stale semaphore set");
  } else if (errno != ENOENT) {
    return fail("semget");
  }
  for (const auto &q : kQueues) {
    int old = msgget(base + q.key, 0);
    if (old >= 0 && msgctl(old, IPC_RMID, nullptr) < 0 && errno != EIDRM && errno != EINVAL)
      return fail("removing a stale queue");
  }
  semSet_ = semget(base, 2, IPC_CREAT | IPC_EXCL | 0644);
  if (semSet_ < 0) return fail("semget");
  for (int i = 0; i < 3; ++i) {
    queues_[i] = msgget(base + kQueues[i].key, IPC_CREAT | IPC_EXCL | kQueues[i].mode);
    if (queues_[i] < 0) {
      int e = errno;
      destroy();
      errno = e;
      return fail("msgget");
    }
  }
  maxPieceText_ = systemMessageBytes();
  wantedQueueBytes_ = replyQueueBytes;
  raiseLimit(queues_[kReplyQueue]);
  sembuf up{0, 1, SEM_UNDO};
  if (semop(semSet_, &up, 1) < 0) {
    int e = errno;
    destroy();
    errno = e;
    return fail("semop");
  }
  return 0;
}

// Room for ordinary bursts of replies and for a whole cursor block. A
// refusal leaves the system's limit, which the outbox copes with: raising a
// queue's msg_qbytes above kernel.msgmnb takes CAP_SYS_RESOURCE, which root
// lacks where the capability is dropped (a container's bounding set): EPERM.
int64_t IpcServer::raiseLimit(int q) {
  msqid_ds ds;
  if (msgctl(q, IPC_STAT, &ds) != 0) return -1;
  if (wantedQueueBytes_ > 0 && ds.msg_qbytes != static_cast<msglen_t>(wantedQueueBytes_)) {
    const msglen_t had = ds.msg_qbytes;
    ds.msg_qbytes = static_cast<msglen_t>(wantedQueueBytes_);
    if (msgctl(q, IPC_SET, &ds) != 0) {
      if (limitNote_.empty())
        limitNote_ = "reply queues keep " + std::to_string(had) + " bytes, not the " +
                     std::to_string(wantedQueueBytes_) + " of \"replyqueuebytes\" (" + strerror(errno) +
                     ": above kernel.msgmnb only a process with CAP_SYS_RESOURCE may raise them)";
      ds.msg_qbytes = had;
    }
  }
  return static_cast<int64_t>(ds.msg_qbytes);
}

void IpcServer::destroy() {
  // The semaphore set first: a client that finds it gone knows the server
  // is dead, and never waits on a queue that is about to vanish.
  if (semSet_ >= 0) semctl(semSet_, 0, IPC_RMID);
  semSet_ = -1;
  for (int32_t &q : queues_) {
    if (q >= 0) msgctl(q, IPC_RMID, nullptr);
    q = -1;
  }
  // The clients' own queues go with the server: no client reads them again.
  while (!own_.empty()) drain(own_.begin()->first);
}

void IpcServer::observeRequests() {
  msqid_ds ds;
  if (queues_[0] < 0 || msgctl(queues_[0], IPC_STAT, &ds) != 0 || ds.msg_lspid <= 0) return;
  // An empty queue names the sender of the message taken last.
  if (ds.msg_qnum == 0 && received_ == 0) return;
  const uint64_t last = received_ + ds.msg_qnum - 1;
  if (!senders_.empty() && senders_.back().first >= last) return;
  // Bounded by the queue's own bound on messages; a look that would pass
  // it forgets the oldest (a connect whose sender is forgotten is refused,
  // and the client library retries).
  if (senders_.size() >= kMaxSenders) senders_.pop_front();
  senders_.emplace_back(last, ds.msg_lspid);
}

int32_t IpcServer::receive(Queue which, bool wait, IpcBuffer &b, bool &senderProven) {
  senderProven = false;
  const bool requests = which == Queue::Request;
  // What was sent while the server served the last request, unless the
  // look before its reply's last piece saw it already.
  if (!lookedAtWake_) observeRequests();
  lookedAtWake_ = false;
  const int32_t q = queues_[requests ? 0 : 1];
  IpcQueueMessage m;
  // MSG_NOERROR: a message longer than a buffer is cut rather than left at
  // the head of the queue, where it would block every later one.
  ssize_t n = msgrcv(q, &m, kIpcTextBytes, 0, MSG_NOERROR | (wait ? 0 : IPC_NOWAIT));
  if (n < 0) {
    if (errno == EINTR || errno == ENOMSG) return 0;
    error_ = std::string("msgrcv: ") + strerror(errno);
    return -1;
  }
  const uint64_t sealed = static_cast<uint64_t>(m.mtype);
  const uint32_t low = static_cast<uint32_t>(sealed), high = static_cast<uint32_t>(sealed >> 32);
  // A type beyond the 32-bit word names no client: it is never cut into one.
  const uint32_t secret = low <= INT32_MAX ? secretOf(static_cast<int32_t>(low)) : 0;
  const bool names = low <= INT32_MAX && (secret != 0 || high == 0);
  if (requests) {
    const uint64_t number = received_++;
    lastProof_ = secret == 0 ? Proof::Looks : high != secret ? Proof::Unsealed : trusted(low) ? Proof::Sealed : Proof::Looks;
    // Someone tried the type without its secret: it may be guessing, so from
    // now on the type's requests are proven by looks again, as without one.
    if (lastProof_ == Proof::Unsealed) distrust(static_cast<int32_t>(low));
    // A sealed request proves itself; the look would only delay it.
    if (lastProof_ != Proof::Sealed) observeRequests();
    while (!senders_.empty() && senders_.front().first < number) senders_.pop_front();
    pid_t sender = 0;
    if (!senders_.empty() && senders_.front().first == number) {
      sender = senders_.front().second;
      senders_.pop_front();
    }
    lastSender_ = sender;
    if (names && high == 0 && low > 1 && ((low - 1) & kConnectTypeBit) != 0)
      senderProven = sender > 0 && sender == static_cast<pid_t>((low - 1) & ~static_cast<uint32_t>(kConnectTypeBit));
  } else if (secret != 0 && high != secret) {
    distrust(static_cast<int32_t>(low));
    return 0;  // a piece without its client's secret
  }
  if (!names) return 0;
  m.mtype = static_cast<long>(low);
  b.load(m, static_cast<size_t>(n));
  return 1;
}

int32_t IpcServer::receivePiece(int32_t type, IpcBuffer &b) {
  if (type <= 1) return 0;
  IpcQueueMessage m;
  ssize_t n = msgrcv(queues_[1], &m, kIpcTextBytes, IpcConnection::sealedType(type, secretOf(type)),
                     MSG_NOERROR | IPC_NOWAIT);
  if (n < 0) {
    if (errno == EINTR || errno == ENOMSG) return 0;
    error_ = std::string("msgrcv: ") + strerror(errno);
    return -1;
  }
  m.mtype = type;
  b.load(m, static_cast<size_t>(n));
  return 1;
}

uint32_t IpcServer::secretOf(int32_t type) const {
  const auto own = own_.find(type);
  return own != own_.end() ? own->second.secret : 0;
}

bool IpcServer::trusted(int32_t type) const {
  const auto own = own_.find(type);
  return own != own_.end() && own->second.secret != 0 && !own->second.tried;
}

void IpcServer::distrust(int32_t type) {
  if (const auto own = own_.find(type); own != own_.end()) own->second.tried = true;
}

uint32_t IpcServer::requestSecret(int32_t type) {
  const auto own = own_.find(type);
  if (own == own_.end()) return 0;
  uint32_t secret = 0;
  for (int tries = 0; secret == 0 && tries < 4; ++tries) {
    if (getrandom(&secret, sizeof secret, 0) != static_cast<ssize_t>(sizeof secret)) return 0;
    secret &= IpcConnection::kMaxRequestSecret;
  }
  own->second.secret = secret;
  return secret;
}

bool IpcServer::stopRequested() { return semSet_ >= 0 && semctl(semSet_, 1, GETVAL) > 0; }

ReplyQueue::Post IpcServer::post(int32_t type, const char *text, size_t bytes) {
  // The length word of a piece's text (after value and code) carries MSG_CONT.
  uint16_t length = 0;
  if (bytes >= 8) memcpy(&length, text + 6, sizeof length);
  const bool continues = (length & MSG_CONT) != 0;
  const auto own = own_.find(type);
  const bool sealed = trusted(type);
  // A sealed reply looks before its last piece (or go-ahead) only: that is
  // what wakes its client, and the look stands for the one before the next
  // receive.
  if (sealed ? !continues : !(continued_ && continues)) observeRequests();
  if (sealed && !continues) lookedAtWake_ = true;
  static LargeQueueMessage m;
  m.mtype = type;
  const size_t n = std::min(bytes, static_cast<size_t>(maxPieceText_));
  if (n > 0) memcpy(m.text, text, n);
  const int q = own != own_.end() ? own->second.id : queues_[kReplyQueue];
  for (;;) {
    if (msgsnd(q, &m, n, IPC_NOWAIT) == 0) {
      if (!sealed) continued_ = continues;
      return Post::Sent;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return Post::Full;
    // A client's own queue that is gone (or that its owner closed to the
    // server) loses that client alone.
    return own != own_.end() ? Post::Lost : Post::Gone;
  }
}

int64_t IpcServer::useOwnQueue(int32_t type, int32_t queueId, int32_t uid) {
  if (queueId < 0 || own_.count(type) != 0) return -1;
  for (int32_t q : queues_)
    if (q == queueId) return -1;
  for (const auto &[t, o] : own_)
    if (o.id == queueId) return -1;
  msqid_ds ds;
  if (msgctl(queueId, IPC_STAT, &ds) != 0) return -1;
  if (ds.msg_perm.uid != static_cast<uid_t>(uid) || ds.msg_perm.cuid != static_cast<uid_t>(uid) ||
      (ds.msg_perm.mode & 0077) != 0)
    return -1;
  // The server raises it: the client owns the queue, but only a privileged
  // process may pass the system's limit, and the setting is the server's.
  const int64_t limit = raiseLimit(queueId);
  if (limit < 0) return -1;
  own_[type] = OwnQueue{queueId, uid};
  return limit;
}

int64_t IpcServer::useSharedReplies(int32_t type, int32_t segmentId, int32_t uid, pid_t pid) {
  const auto own = own_.find(type);
  if (own == own_.end() || own->second.shared != nullptr || segmentId < 0 || uid < 0 || pid <= 0) return -1;
  // The client's own making, and no one else's view: what the server writes
  // there reaches the connecting process alone. A segment marked for
  // removal (SHM_DEST beside the permissions) is fine: it lives while
  // attached.
  shmid_ds ds;
  if (shmctl(segmentId, IPC_STAT, &ds) != 0) return -1;
  if (ds.shm_perm.uid != static_cast<uid_t>(uid) || ds.shm_perm.cuid != static_cast<uid_t>(uid) ||
      (ds.shm_perm.mode & 0777) != 0600 || ds.shm_cpid != pid || ds.shm_nattch != 1 ||
      ds.shm_segsz < static_cast<size_t>(kMinSharedReplyBytes) || ds.shm_segsz > static_cast<size_t>(kMaxSharedReplyBytes))
    return -1;
  void *at = shmat(segmentId, nullptr, 0);
  if (at == reinterpret_cast<void *>(-1)) return -1;
  own->second.shared = static_cast<unsigned char *>(at);
  own->second.sharedId = segmentId;
  own->second.sharedBytes = ds.shm_segsz / 4 * 4;
  return static_cast<int64_t>(own->second.sharedBytes);
}

bool IpcServer::writeShared(int32_t type, int32_t value, int16_t code, const std::vector<int32_t> &body) {
  const auto own = own_.find(type);
  if (own == own_.end() || own->second.shared == nullptr) return false;
  const size_t bytes = kHeaderBytes + body.size() * 4;
  if (bytes > own->second.sharedBytes) return false;
  // value, code and 0 where a piece has its length: the announcement counts
  // the words.
  unsigned char *to = own->second.shared;
  const uint16_t none = 0;
  memcpy(to, &value, 4);
  memcpy(to + 4, &code, 2);
  memcpy(to + 6, &none, 2);
  if (!body.empty()) memcpy(to + kHeaderBytes, body.data(), body.size() * 4);
  return true;
}

size_t IpcServer::sharedSegments() const {
  return static_cast<size_t>(std::count_if(own_.begin(), own_.end(), [](const auto &o) { return o.second.shared != nullptr; }));
}

ReplyQueue::Peek IpcServer::peekAll(std::vector<QueuedMessage> &out) {
#ifndef MSG_COPY
  constexpr int kMsgCopy = 040000;  // Linux: copy the message at an index
#else
  constexpr int kMsgCopy = MSG_COPY;
#endif
  msqid_ds ds;
  if (msgctl(queues_[kReplyQueue], IPC_STAT, &ds) < 0) return Peek::Gone;
  IpcQueueMessage m;
  // The index counts from the queue's head; a reader taking a message ahead
  // of it moves later ones down, so the walk can only skip, never repeat.
  for (msgqnum_t i = 0; i < ds.msg_qnum;) {
    const ssize_t got = msgrcv(queues_[kReplyQueue], &m, kIpcTextBytes, static_cast<long>(i),
                               IPC_NOWAIT | MSG_NOERROR | kMsgCopy);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return Peek::Unsupported;
      if (errno == EIDRM || errno == EINVAL) return Peek::Gone;
      break;  // ENOMSG: readers took the rest
    }
    // Only this server writes here, so every type fits 32 bits.
    out.push_back(QueuedMessage{static_cast<int32_t>(m.mtype), std::vector<char>(m.text, m.text + got)});
    ++i;
  }
  // A client's own queue holds its type's messages only (its owner may put
  // others there: they count against that client alone).
  for (const auto &[type, own] : own_) {
    if (msgctl(own.id, IPC_STAT, &ds) < 0) continue;  // gone: its next post finds it lost
    for (msgqnum_t i = 0; i < ds.msg_qnum;) {
      const ssize_t got =
          msgrcv(own.id, &m, kIpcTextBytes, static_cast<long>(i), IPC_NOWAIT | MSG_NOERROR | kMsgCopy);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == ENOSYS) return Peek::Unsupported;
        break;
      }
      out.push_back(QueuedMessage{type, std::vector<char>(m.text, m.text + got)});
      ++i;
    }
  }
  return Peek::Done;
}

int64_t IpcServer::replyQueueBytes() const {
  msqid_ds ds;
  if (queues_[kReplyQueue] < 0 || msgctl(queues_[kReplyQueue], IPC_STAT, &ds) < 0) return -1;
  return static_cast<int64_t>(ds.msg_qbytes);
}

void IpcServer::drain(int32_t type) {
  const auto own = own_.find(type);
  // Its pieces carry its secret; once it is forgotten they name no client.
  const long sealed = IpcConnection::sealedType(type, secretOf(type));
  if (own != own_.end()) {
    // The client is gone (or dropped): its queue goes with it, unless the
    // id now names another's queue.
    msqid_ds ds;
    if (msgctl(own->second.id, IPC_STAT, &ds) == 0 && ds.msg_perm.cuid == static_cast<uid_t>(own->second.uid))
      msgctl(own->second.id, IPC_RMID, nullptr);
    // Its segment goes with the last attachment: the library marks it for
    // removal at once, and the server does so too, for a client that did
    // not (while attached here the id names no other segment).
    if (own->second.shared != nullptr) {
      shmctl(own->second.sharedId, IPC_RMID, nullptr);
      shmdt(own->second.shared);
    }
    own_.erase(own);
  }
  drainQueue(queues_[kReplyQueue], type);
  drainQueue(queues_[1], type);
  if (sealed != type) drainQueue(queues_[1], sealed);
}
