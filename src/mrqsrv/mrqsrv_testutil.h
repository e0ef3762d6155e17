// Test helpers of the database server: a raw System V client that writes
// buffers byte by byte (so that tests can send what the client library never
// would: forged ids, malformed batches), a reply channel in memory, and a
// server run in a forked child on a private server id.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dbconn/ipcconnection.h"
#include "dbconn/svmessage.h"
#include "itypes/string.h"
#include "mrqsrv/ipcbuffer.h"
#include "mrqsrv/mrqsrvprogram.h"
#include "mrqsrv/replychannel.h"
#include "testenv/testenv.h"

namespace mrqsrv_test {

// The words of a String as the word stream writes it: its length, then its
// bytes four to a word, the last one padded with zeros.
inline void appendString(std::vector<int32_t> &w, const std::string &s) {
  w.push_back(static_cast<int32_t>(s.size()));
  for (size_t i = 0; i < s.size(); i += 4) {
    int32_t word = 0;
    memcpy(&word, s.data() + i, std::min<size_t>(4, s.size() - i));
    w.push_back(word);
  }
}

inline std::vector<int32_t> stringWords(const std::string &s) {
  std::vector<int32_t> w;
  appendString(w, s);
  return w;
}

// The parts one after the other.
inline std::vector<int32_t> join(std::initializer_list<std::vector<int32_t>> parts) {
  std::vector<int32_t> w;
  for (const auto &p : parts) w.insert(w.end(), p.begin(), p.end());
  return w;
}

// The header word holding serverOp (low half) and len (high half).
inline int32_t opLen(int16_t op, uint16_t len) {
  s_MsgBuff h{0, 0, op, len};
  int32_t w;
  memcpy(&w, reinterpret_cast<const char *>(&h) + 8, 4);
  return w;
}

// One message: header then data.
inline std::vector<int32_t> message(int32_t clientWord, int32_t object, SvMessage op, const std::vector<int32_t> &data,
                                    uint16_t flags = 0) {
  std::vector<int32_t> w{clientWord, object, opLen(static_cast<int16_t>(op), static_cast<uint16_t>(data.size() | flags))};
  w.insert(w.end(), data.begin(), data.end());
  return w;
}

// The body of an IPC connect: code, uid, gid, program, args, node, tty,
// secondary.
inline std::vector<int32_t> connectBody(int32_t uid, int32_t gid, int32_t code = 1101) {
  std::vector<int32_t> w{code, uid, gid};
  appendString(w, "raw-client");
  appendString(w, "a b");
  appendString(w, "node1");
  appendString(w, "");
  w.push_back(0);
  return w;
}

inline IpcBuffer bufferOf(const std::vector<int32_t> &words) {
  IpcBuffer b;
  b.nWords = static_cast<int32_t>(std::min<size_t>(words.size(), kIpcBufferWords));
  memcpy(b.words, words.data(), static_cast<size_t>(b.nWords) * 4);
  return b;
}

struct Reply {
  int32_t type = 0;
  int32_t value = 0;
  int16_t code = 0;
  uint16_t flags = 0;
  std::vector<int32_t> body;  // the data words of every piece, in order
  int32_t pieces = 0;
};

// Replies kept in memory, one entry per sendReply.
class MemoryChannel : public ReplyChannel {
 public:
  int32_t sendReply(int32_t type, int32_t value, int16_t code, const std::vector<int32_t> &body,
                    int32_t pieceWords = kIpcCapacity, bool shared = false) override {
    replies.push_back(Reply{type, value, code, 0, body, 1});
    pieceWordsOf.push_back(pieceWords);
    sharedOf.push_back(shared);
    return failSends ? -1 : 0;
  }
  int32_t sendGoAhead(int32_t type) override {
    goAheads.push_back(type);
    return 0;
  }
  void drain(int32_t type) override { drained.push_back(type); }
  // Takes every own queue, with the byte limit ownQueueBytes (-1: none).
  int64_t useOwnQueue(int32_t, int32_t, int32_t) override { return ownQueueBytes; }
  // Gives every asking client the same secret (0: none).
  uint32_t requestSecret(int32_t) override { return secret; }
  // Takes every shared segment, with sharedBytes (-1: none), and keeps what
  // it was asked.
  int64_t useSharedReplies(int32_t type, int32_t segmentId, int32_t uid, pid_t pid) override {
    sharedAsked.push_back({type, segmentId, uid, static_cast<int32_t>(pid)});
    return sharedBytes;
  }

  int64_t ownQueueBytes = -1;
  uint32_t secret = 0;
  int64_t sharedBytes = -1;
  std::vector<std::vector<int32_t>> sharedAsked;  // type, segment, uid, pid
  std::vector<bool> sharedOf;                     // of each reply: it may use the segment
  std::vector<Reply> replies;
  std::vector<int32_t> pieceWordsOf;  // of each reply, as the server cut it
  std::vector<int32_t> goAheads;
  std::vector<int32_t> drained;
  bool failSends = false;
};

inline int64_t monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A client that speaks to the server's queues directly.
class RawClient {
 public:
  explicit RawClient(int32_t serverId) {
    const key_t base = IpcConnection::keyBase(serverId);
    requestQueue = msgget(base + 's', 0);
    continuationQueue = msgget(base + 'c', 0);
    replyQueue = msgget(base + 'r', 0);
  }
  bool ok() const { return requestQueue >= 0 && continuationQueue >= 0 && replyQueue >= 0; }

  // The connect's type: (pid | 0x40000000) + 1.
  static int32_t connectType(pid_t pid) { return (static_cast<int32_t>(pid) | kConnectTypeBit) + 1; }

  // Sends a connect claiming pid, uid and gid; the reply's value (-1 with
  // the reply in lastReply on refusal), or INT32_MIN without a reply.
  int32_t connect(pid_t pid, int32_t uid, int32_t gid, int32_t code = 1101) {
    const int32_t type = connectType(pid);
    if (send(requestQueue, message(type, SV_SERVER_OBJECT, SvMessage::Connect, connectBody(uid, gid, code))) < 0)
      return INT32_MIN;
    if (!receive(type, lastReply)) return INT32_MIN;
    if (lastReply.value > 0 && lastReply.code == 0) id = lastReply.value;
    return lastReply.value;
  }
  int32_t connect() { return connect(getpid(), static_cast<int32_t>(geteuid()), static_cast<int32_t>(getegid())); }

  // Connects as the client library does: with a reply queue of its own
  // (0600) and, when askSecret, the ask for a request secret. The id as
  // connect gives it; then replies are read from the own queue, secret is
  // the one given (0: none) and request() seals with it.
  // segment: the id of a shared reply segment to offer (-1: none).
  int32_t connectOwn(bool askSecret = true, int32_t segment = -1) {
    ownQueue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    if (ownQueue < 0) return INT32_MIN;
    ownQueueHolder_ = std::shared_ptr<void>(nullptr, [q = ownQueue](void *) { msgctl(q, IPC_RMID, nullptr); });
    std::vector<int32_t> body = connectBody(static_cast<int32_t>(geteuid()), static_cast<int32_t>(getegid()));
    body.insert(body.end(), {IpcConnection::kOwnReplyQueueTag, ownQueue});
    if (askSecret) body.insert(body.end(), {IpcConnection::kRequestSecretTag, 1});
    if (segment >= 0) body.insert(body.end(), {IpcConnection::kSharedRepliesTag, segment});
    const int32_t type = connectType(getpid());
    if (send(requestQueue, message(type, SV_SERVER_OBJECT, SvMessage::Connect, body)) < 0) return INT32_MIN;
    if (!receive(type, lastReply)) return INT32_MIN;
    if (lastReply.value != 0 || lastReply.code != 0) return lastReply.value;
    replyQueue = ownQueue;
    Reply told;
    if (!receive(0, told) || told.value <= 0) return INT32_MIN;
    id = told.value;
    idBody = told.body;
    if (told.body.size() >= 3 && told.body[1] == IpcConnection::kRequestSecretTag)
      secret = static_cast<uint32_t>(told.body[2]);
    return id;
  }

  int32_t type() const { return id + 1; }

  // A buffer of words (the first is replaced by the type) to a queue, its
  // message type sealed with seal (0: the protocol's type).
  int send(int queue, std::vector<int32_t> words, uint32_t seal = 0) {
    IpcQueueMessage m;
    m.mtype = IpcConnection::sealedType(words.empty() ? type() : words[0], seal);
    size_t bytes = words.size() * 4 - 4;
    memcpy(m.text, words.data() + 1, bytes);
    return msgsnd(queue, &m, bytes, IPC_NOWAIT);
  }
  // One request of this client to the server object (sealed with its
  // secret, when it has one).
  int request(SvMessage op, const std::vector<int32_t> &data, uint16_t flags = 0) {
    return send(requestQueue, message(type(), SV_SERVER_OBJECT, op, data, flags), secret);
  }

  // Receives one reply of type, gathering its pieces; false after timeoutMs
  // without a whole reply.
  bool receive(int32_t t, Reply &r, int timeoutMs = 5000) {
    r = Reply{};
    r.type = t;
    const int64_t deadline = monotonicMs() + timeoutMs;
    for (;;) {
      IpcQueueMessage m;
      ssize_t n = msgrcv(replyQueue, &m, kIpcTextBytes, t, IPC_NOWAIT);
      if (n < 0) {
        if (monotonicMs() > deadline) return false;
        usleep(500);
        continue;
      }
      if (n < 8) return false;
      s_MsgBuff h;
      memcpy(reinterpret_cast<char *>(&h) + 4, m.text, 8);
      r.value = h.objectId;
      r.code = h.serverOp;
      r.flags = h.len & ~MSG_LEN_MASK;
      int32_t words = h.len & MSG_LEN_MASK;
      EXPECT_EQ(static_cast<size_t>(n), 8 + static_cast<size_t>(words) * 4) << "a piece's length is its byte count";
      const int32_t *data = reinterpret_cast<const int32_t *>(m.text + 8);
      r.body.insert(r.body.end(), data, data + words);
      ++r.pieces;
      if ((r.flags & MSG_CONT) == 0) return true;
    }
  }
  bool receive(Reply &r, int timeoutMs = 5000) { return receive(type(), r, timeoutMs); }

  // Waits for the empty go-ahead of this client.
  bool goAhead(int timeoutMs = 5000) {
    const int64_t deadline = monotonicMs() + timeoutMs;
    IpcQueueMessage m;
    for (;;) {
      ssize_t n = msgrcv(replyQueue, &m, kIpcTextBytes, type(), IPC_NOWAIT);
      if (n >= 0) return n == 0;
      if (monotonicMs() > deadline) return false;
      usleep(500);
    }
  }

  // Messages waiting for this client in the reply queue.
  int pending() {
    int n = 0;
    IpcQueueMessage m;
    while (msgrcv(replyQueue, &m, kIpcTextBytes, type(), IPC_NOWAIT) >= 0) ++n;
    return n;
  }

  int requestQueue = -1;
  int continuationQueue = -1;
  int replyQueue = -1;
  int ownQueue = -1;  // made by connectOwn, removed with the client
  int32_t id = 0;
  uint32_t secret = 0;
  std::vector<int32_t> idBody;  // the data words of the id message on the own queue
  Reply lastReply;

 private:
  std::shared_ptr<void> ownQueueHolder_;  // removes the own queue with the last copy
};

// Value of semaphore 0 of a server id's set; -1 when there is no set.
inline int aliveValue(int32_t serverId) {
  int s = semget(IpcConnection::keyBase(serverId), 0, 0);
  return s < 0 ? -1 : semctl(s, 0, GETVAL);
}

// Waits until the server of serverId takes requests (semaphore 0 raised and
// the queues there), or the child has exited. Its data directory may still
// be opening: the first answer shows that it serves.
inline bool awaitServer(int32_t serverId, pid_t child, int timeoutMs = 10000) {
  const int64_t deadline = monotonicMs() + timeoutMs;
  while (monotonicMs() < deadline) {
    if (aliveValue(serverId) > 0 && RawClient(serverId).ok()) return true;
    if (waitpid(child, nullptr, WNOHANG) == child) return false;
    usleep(2000);
  }
  return false;
}

// A private server id with the server file "t" (dbase under the test's
// root), and servers started as forked children running mrqsrvMain.
class ServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
    env = std::make_unique<TestEnv>();
    ASSERT_TRUE(env->ok());
    serverId = env->ipcBase() + 1;
    dbase = env->root() + "/db";
    mkdir((env->marquena() + "/servers").c_str(), 0755);
    std::ofstream(env->marquena() + "/servers/t.sv")
        << "ServerId\t\t" << serverId << "\nDBase\t\t" << dbase << "\nLockWait\t\t5\n";
  }
  void TearDown() override {
    for (pid_t p : servers) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    env.reset();
  }

  // Forks a server; the child runs what `mrqsrv t` runs. 0 when it did not
  // come up.
  pid_t startServer() {
    fflush(stdout);
    pid_t p = fork();
    if (p == 0) _exit(mrqsrvMain("t", false));
    servers.push_back(p);
    return awaitServer(serverId, p) ? p : 0;
  }
  // The exit status of a server after it was asked to stop, -1 when it did
  // not stop within the time.
  int awaitExit(pid_t p, int timeoutMs = 5000) {
    const int64_t deadline = monotonicMs() + timeoutMs;
    int status = 0;
    while (monotonicMs() < deadline) {
      if (waitpid(p, &status, WNOHANG) == p) {
        servers.erase(std::find(servers.begin(), servers.end(), p));
        return status;
      }
      usleep(2000);
    }
    return -1;
  }
  // Runs f in a child as the fixture user; its exit code (0 for success).
  int asUser(const std::function<int()> &f) {
    pid_t p = fork();
    if (p == 0) {
      if (setgid(TestEnv::kGid) != 0 || setuid(TestEnv::kUid) != 0) _exit(100);
      _exit(f());
    }
    int status = 0;
    waitpid(p, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
  }

  std::unique_ptr<TestEnv> env;
  int32_t serverId = 0;
  std::string dbase;
  std::vector<pid_t> servers;
};

}  // namespace mrqsrv_test
