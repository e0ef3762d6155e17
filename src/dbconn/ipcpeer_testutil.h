// IpcPeer: a scripted database-server side over real System V objects, for
// tests of the IPC transport and of code that relays over it. It creates the
// semaphore set and the three queues under one server id's keys (as the
// server does), lets a test raise or lower the semaphores, receive request
// buffers, send go-aheads and reply buffers, and removes everything it made
// on destruction. runPeer() plays a script in a forked child, so that the
// client under test may block in the same test process.
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "dbconn/svmessage.h"

// One queue message as the peer sees it: the type, then the bytes after the
// type word (the IPC buffer from its object id on).
struct IpcPeerMessage {
  long mtype = 0;
  std::vector<unsigned char> text;

  // Word i of the IPC buffer (1: object id or return value); 0 beyond the
  // bytes received.
  int32_t word(size_t i) const {
    int32_t w = 0;
    if (i >= 1 && (i - 1) * 4 + 4 <= text.size()) std::memcpy(&w, text.data() + (i - 1) * 4, 4);
    return w;
  }
  // The header that begins at word `at` of the IPC buffer (0: the first
  // one, whose clientId is the type); zeros beyond the bytes received.
  s_MsgBuff header(size_t at = 0) const {
    s_MsgBuff h{};
    h.clientId = at == 0 ? static_cast<int32_t>(mtype) : word(at);
    const size_t from = at * 4;  // offset in text of the word after clientId
    if (from + 8 <= text.size()) std::memcpy(reinterpret_cast<char *>(&h) + 4, text.data() + from, 8);
    return h;
  }
  int32_t objectId() const { return header().objectId; }
  int16_t serverOp() const { return header().serverOp; }
  uint16_t count() const { return header().len & MSG_LEN_MASK; }
  bool continues() const { return (header().len & MSG_CONT) != 0; }
  // The data words after the first header, as many as arrived.
  std::vector<int32_t> data() const {
    std::vector<int32_t> d;
    for (size_t i = MSG_HEADER_WORDS; (i - 1) * 4 + 4 <= text.size(); ++i) d.push_back(word(i));
    return d;
  }
};

class IpcPeer {
 public:
  enum Queue : int { Requests = 's', Continuations = 'c', Replies = 'r' };

  // Creates the objects of serverId exclusively (a test's private id), the
  // alive semaphore raised or not.
  explicit IpcPeer(int32_t serverId, bool alive = true) : base_(static_cast<key_t>(serverId) << 8) {
    sem_ = semget(base_, 2, IPC_CREAT | IPC_EXCL | 0644);
    requests_ = msgget(base_ + Requests, IPC_CREAT | IPC_EXCL | 0622);
    continuations_ = msgget(base_ + Continuations, IPC_CREAT | IPC_EXCL | 0622);
    replies_ = msgget(base_ + Replies, IPC_CREAT | IPC_EXCL | 0644);
    if (ok()) setSemaphore(0, alive ? 1 : 0);
  }
  ~IpcPeer() {
    if (guard_ > 0) {
      kill(guard_, SIGKILL);
      waitpid(guard_, nullptr, 0);
    }
    remove();
  }
  IpcPeer(const IpcPeer &) = delete;
  IpcPeer &operator=(const IpcPeer &) = delete;

  bool ok() const { return sem_ >= 0 && requests_ >= 0 && continuations_ >= 0 && replies_ >= 0; }

  void setSemaphore(int n, int value) const { semctl(sem_, n, SETVAL, value); }
  int semaphore(int n) const { return semctl(sem_, n, GETVAL); }

  // Waits up to timeoutMs for a message of type (0: any) on q.
  bool receive(Queue q, IpcPeerMessage &m, long type = 0, int timeoutMs = 5000) const {
    RawMessage raw;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      ssize_t got = msgrcv(id(q), &raw, sizeof raw.text, type, IPC_NOWAIT);
      if (got >= 0) {
        m.mtype = raw.mtype;
        m.text.assign(raw.text, raw.text + got);
        return true;
      }
      if (errno != ENOMSG || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // True when nothing waits on q (after a short grace for late senders).
  bool empty(Queue q, int graceMs = 100) const {
    std::this_thread::sleep_for(std::chrono::milliseconds(graceMs));
    struct msqid_ds ds;
    return msgctl(id(q), IPC_STAT, &ds) == 0 && ds.msg_qnum == 0;
  }

  // Sends text as the bytes after the type word.
  bool sendRaw(Queue q, long type, const void *text, size_t size) const {
    RawMessage raw;
    if (size > sizeof raw.text) return false;
    raw.mtype = type;
    if (size > 0) std::memcpy(raw.text, text, size);
    return msgsnd(id(q), &raw, size, 0) == 0;
  }
  // The empty go-ahead for the continuation buffers of a request.
  bool goAhead(long type) const { return sendRaw(Replies, type, nullptr, 0); }
  // A reply buffer: the return value, an exception code, the data words and
  // the flags of len (MSG_CONT when more buffers follow); count overrides the
  // header's word count when not negative.
  bool reply(long type, int32_t value, int16_t code, const std::vector<int32_t> &data,
             uint16_t flags = 0, int count = -1) const {
    std::vector<int32_t> words(2 + data.size());
    s_MsgBuff h{static_cast<int32_t>(type), value, code,
                static_cast<uint16_t>((count < 0 ? data.size() : static_cast<size_t>(count)) | flags)};
    std::memcpy(words.data(), reinterpret_cast<const char *>(&h) + 4, 8);
    if (!data.empty()) std::memcpy(words.data() + 2, data.data(), data.size() * 4);
    return sendRaw(Replies, type, words.data(), words.size() * 4);
  }

  // A client that waits for an answer the test never sends would wait for
  // ever while the server looks alive. The guard (a forked child) removes
  // the semaphore set after `seconds`, so such a client finds the server
  // dead at its next alarm and the test fails instead of hanging.
  void guard(int seconds) {
    int sem = sem_;
    guard_ = fork();
    if (guard_ == 0) {
      sleep(static_cast<unsigned>(seconds));
      semctl(sem, 0, IPC_RMID);
      _exit(0);
    }
  }

  // One queue goes away while the server (its semaphore set) stays.
  void removeQueue(Queue q) {
    int &qid = q == Requests ? requests_ : q == Continuations ? continuations_ : replies_;
    if (qid >= 0) msgctl(qid, IPC_RMID, nullptr);
    qid = -1;
  }

  // The server goes away: its semaphore set first, then (remove) the rest.
  void removeSemaphores() {
    if (sem_ >= 0) semctl(sem_, 0, IPC_RMID);
    sem_ = -1;
  }
  void remove() {
    removeSemaphores();
    for (int *q : {&requests_, &continuations_, &replies_}) {
      if (*q >= 0) msgctl(*q, IPC_RMID, nullptr);
      *q = -1;
    }
  }

 private:
  // A queue message as msgsnd and msgrcv take it.
  struct RawMessage {
    long mtype;
    unsigned char text[1020];
  };

  int id(Queue q) const { return q == Requests ? requests_ : q == Continuations ? continuations_ : replies_; }

  key_t base_;
  int sem_ = -1;
  int requests_ = -1;
  int continuations_ = -1;
  int replies_ = -1;
  pid_t guard_ = -1;
};

// Plays script in a forked child; the child's exit status is the script's
// result (0: every step went as expected). The child leaves with _exit, so
// it never runs the test process's exit handlers nor removes the peer's
// objects.
inline pid_t runPeer(const std::function<int()> &script) {
  pid_t pid = fork();
  if (pid == 0) _exit(script());
  return pid;
}

// The script's result, or -1 when the child did not end normally within
// timeoutSeconds (it is then killed).
inline int awaitPeer(pid_t pid, int timeoutSeconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
