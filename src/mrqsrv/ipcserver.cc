#include "mrqsrv/ipcserver.h"

#include "dbconn/ipcconnection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>

namespace {

// Offsets of the queue keys from the key base, and their modes.
constexpr struct {
  int32_t key;
  int mode;
} kQueues[3] = {{'s', 0622}, {'c', 0622}, {'r', 0644}};
constexpr int kReplyQueue = 2;

int64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void pauseMs(int32_t ms) {
  timespec ts{0, static_cast<long>(ms) * 1000000};
  nanosleep(&ts, nullptr);  // an interruption only shortens the pause
}

}  // namespace

IpcServer::~IpcServer() = default;

int32_t IpcServer::fail(const std::string &what) {
  error_ = what + ": " + strerror(errno);
  return -1;
}

int32_t IpcServer::create(int32_t serverId) {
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
  sembuf up{0, 1, SEM_UNDO};
  if (semop(semSet_, &up, 1) < 0) {
    int e = errno;
    destroy();
    errno = e;
    return fail("semop");
  }
  return 0;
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
}

int32_t IpcServer::receive(Queue which, bool wait, IpcBuffer &b, bool &senderProven) {
  senderProven = false;
  const int32_t q = queues_[which == Queue::Request ? 0 : 1];
  IpcQueueMessage m;
  // MSG_NOERROR: a message longer than a buffer is cut rather than left at
  // the head of the queue, where it would block every later one.
  ssize_t n = msgrcv(q, &m, kIpcTextBytes, 0, MSG_NOERROR | (wait ? 0 : IPC_NOWAIT));
  if (n < 0) {
    if (errno == EINTR || errno == ENOMSG) return 0;
    error_ = std::string("msgrcv: ") + strerror(errno);
    return -1;
  }
  if (which == Queue::Request && m.mtype > 1 && m.mtype <= INT32_MAX && ((m.mtype - 1) & kConnectTypeBit) != 0) {
    msqid_ds ds;
    const long pid = (m.mtype - 1) & ~static_cast<long>(kConnectTypeBit);
    senderProven = msgctl(q, IPC_STAT, &ds) == 0 && ds.msg_qnum == 0 && ds.msg_lspid == pid;
  }
  // A type beyond the 32-bit word names no client: such a message is
  // dropped (it reads as no message).
  if (m.mtype > INT32_MAX) return 0;
  b.load(m, static_cast<size_t>(n));
  return 1;
}

bool IpcServer::stopRequested() { return semSet_ >= 0 && semctl(semSet_, 1, GETVAL) > 0; }

int32_t IpcServer::post(const IpcQueueMessage &m, size_t textBytes) {
  int64_t deadline = -1;
  for (;;) {
    if (msgsnd(queues_[kReplyQueue], &m, textBytes, IPC_NOWAIT) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return -1;
    int64_t now = nowMs();
    if (deadline < 0) deadline = now + kReplyRetryMs;
    if (now >= deadline) return -1;
    pauseMs(1);
  }
}

int32_t IpcServer::sendReply(int32_t type, int32_t value, int16_t code, const std::vector<int32_t> &body) {
  IpcQueueMessage m;
  m.mtype = type;
  size_t done = 0;
  do {
    const size_t n = std::min(body.size() - done, static_cast<size_t>(kIpcCapacity));
    const bool more = done + n < body.size();
    // The text is the buffer from the object id on: value, code and length,
    // then the data words.
    s_MsgBuff h{type, value, code, static_cast<uint16_t>(n | (more ? MSG_CONT : 0))};
    memcpy(m.text, reinterpret_cast<const char *>(&h) + 4, sizeof h - 4);
    if (n > 0) memcpy(m.text + sizeof h - 4, body.data() + done, n * 4);
    if (post(m, sizeof h - 4 + n * 4) < 0) return -1;
    done += n;
  } while (done < body.size());
  return 0;
}

int32_t IpcServer::sendGoAhead(int32_t type) {
  IpcQueueMessage m;
  m.mtype = type;
  return post(m, 0);
}

void IpcServer::drain(int32_t type) {
  IpcQueueMessage m;
  for (int32_t q : {queues_[kReplyQueue], queues_[1]}) {
    msqid_ds ds;
    if (q < 0 || msgctl(q, IPC_STAT, &ds) < 0) continue;
    // At most what the queue held when the drain began: a sender that keeps
    // adding messages of the type cannot hold the server here.
    for (msgqnum_t n = ds.msg_qnum; n > 0; --n)
      if (msgrcv(q, &m, kIpcTextBytes, type, IPC_NOWAIT | MSG_NOERROR) < 0) break;
  }
}
