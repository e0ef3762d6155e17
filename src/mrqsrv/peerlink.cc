#include "mrqsrv/peerlink.h"

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <unistd.h>

#include "dbconn/ipcconnection.h"
#include "itypes/string.h"
#include "mrqsrv/definitions.h"
#include "mrqsrv/ipcbuffer.h"
#include "mrqsrv/replystream.h"
#include "mrqsrv/server.h"

namespace {

// A refused connect (another message came right behind it) is tried again
// after this pause.
constexpr int64_t kConnectRetryMs = 50;

int32_t connectType() { return (static_cast<int32_t>(getpid()) | kConnectTypeBit) + 1; }

// Posts one message (header and data) of type; false when the queue is
// gone (EAGAIN, a full queue, is no failure: retry is set).
int post(int queue, int32_t type, int32_t objectId, SvMessage op, const std::vector<int32_t> &data) {
  IpcQueueMessage m;
  m.mtype = type;
  s_MsgBuff h{type, objectId, static_cast<int16_t>(op), static_cast<uint16_t>(data.size())};
  memcpy(m.text, reinterpret_cast<const char *>(&h) + 4, 8);
  if (!data.empty()) memcpy(m.text + 8, data.data(), data.size() * 4);
  if (msgsnd(queue, &m, 8 + data.size() * 4, IPC_NOWAIT) == 0) return 1;
  return errno == EAGAIN ? 0 : -1;
}

}  // namespace

IpcPeerLink::IpcPeerLink(int32_t serverId, int64_t waitMs, std::string ownName)
    : serverId_(serverId), waitMs_(waitMs), ownName_(std::move(ownName)) {}

IpcPeerLink::~IpcPeerLink() { reset(); }

void IpcPeerLink::ask(int32_t objectId, SvMessage op, std::vector<int32_t> words, Done done) {
  // Only single-buffer requests travel between servers.
  if (words.size() > static_cast<size_t>(kIpcCapacity)) words.resize(kIpcCapacity);
  queue_.push_back(Request{objectId, op, std::move(words), std::move(done)});
}

bool IpcPeerLink::open() {
  const key_t base = IpcConnection::keyBase(serverId_);
  const int sem = semget(base, 0, 0);
  if (sem < 0 || semctl(sem, 0, GETVAL) <= 0) return false;
  requestQueue_ = msgget(base + 's', 0);
  replyQueue_ = msgget(base + 'r', 0);
  return requestQueue_ >= 0 && replyQueue_ >= 0;
}

void IpcPeerLink::reset() {
  if (id_ > 0 && requestQueue_ >= 0) post(requestQueue_, id_ + 1, SV_SERVER_OBJECT, SvMessage::Disconnect, {});
  id_ = 0;
  connecting_ = false;
  sent_ = false;
  partial_.clear();
  requestQueue_ = replyQueue_ = -1;
}

bool IpcPeerLink::sendConnect() {
  ReplyStream body;
  body << Server::kProtocolCode << static_cast<int32_t>(geteuid()) << static_cast<int32_t>(getegid())
       << stringOf("mrqsrv") << stringOf(ownName_) << String() << String() << int32_t{0};
  // A connect's answer of an earlier try must not be read for this one.
  IpcQueueMessage m;
  while (msgrcv(replyQueue_, &m, kIpcTextBytes, connectType(), IPC_NOWAIT) >= 0) {
  }
  const int r = post(requestQueue_, connectType(), SV_SERVER_OBJECT, SvMessage::Connect, body.words());
  if (r > 0) connecting_ = true;
  return r >= 0;
}

bool IpcPeerLink::sendHead() {
  const Request &q = queue_.front();
  const int r = post(requestQueue_, id_ + 1, q.objectId, q.op, q.words);
  if (r > 0) sent_ = true;
  return r >= 0;
}

int IpcPeerLink::receive(int32_t type, Outcome &o) {
  for (;;) {
    IpcQueueMessage m;
    const ssize_t n = msgrcv(replyQueue_, &m, kIpcTextBytes, type, IPC_NOWAIT);
    if (n < 0) return errno == ENOMSG || errno == EINTR ? 0 : -1;
    if (n < 8) continue;  // a go-ahead: none is asked for
    s_MsgBuff h;
    memcpy(reinterpret_cast<char *>(&h) + 4, m.text, 8);
    const size_t words = std::min<size_t>(h.len & MSG_LEN_MASK, (static_cast<size_t>(n) - 8) / 4);
    const int32_t *data = reinterpret_cast<const int32_t *>(m.text + 8);
    // Only the header matters: the answers between servers have no body
    // beyond a refusal's fields, which are bounded here all the same.
    if (partial_.size() < 4096) partial_.insert(partial_.end(), data, data + words);
    if (h.len & MSG_CONT) continue;
    partial_.clear();
    o.reached = true;
    o.value = h.objectId;
    o.code = h.serverOp;
    return 1;
  }
}

std::vector<std::pair<PeerLink::Done, PeerLink::Outcome>> IpcPeerLink::poll(int64_t nowMs) {
  std::vector<std::pair<Done, Outcome>> ended;
  while (!queue_.empty()) {
    Request &head = queue_.front();
    if (head.since < 0) head.since = nowMs;
    const auto unreached = [&] {
      ended.emplace_back(std::move(queue_.front().done), Outcome{});
      queue_.pop_front();
      reset();
    };
    if (nowMs - head.since > waitMs_) {
      unreached();
      continue;
    }
    if (id_ == 0) {
      if (nowMs < retryAt_) break;
      if (!connecting_) {
        if (requestQueue_ < 0 && !open()) {
          // Down: every request waiting for it is unreached now.
          while (!queue_.empty()) unreached();
          break;
        }
        if (!sendConnect()) {
          unreached();
          continue;
        }
        if (!connecting_) break;  // the queue is full: later
      }
      Outcome o;
      const int r = receive(connectType(), o);
      if (r < 0) {
        unreached();
        continue;
      }
      if (r == 0) break;
      connecting_ = false;
      if (o.code != 0 || o.value <= 0) {
        retryAt_ = nowMs + kConnectRetryMs;
        break;
      }
      id_ = o.value;
    }
    if (!sent_) {
      if (!sendHead()) {
        unreached();
        continue;
      }
      if (!sent_) break;
    }
    Outcome o;
    const int r = receive(id_ + 1, o);
    if (r < 0) {
      unreached();
      continue;
    }
    if (r == 0) break;
    sent_ = false;
    ended.emplace_back(std::move(head.done), o);
    queue_.pop_front();
  }
  return ended;
}
