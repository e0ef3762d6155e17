// PeerLink: this server as a client of another database server on this
// machine (the leader of a transaction across servers), over that server's
// queues. It never blocks: every queue operation is IPC_NOWAIT and the
// server's loop polls the link while it has a request outstanding. Requests
// go one at a time, in order; each ends with the other server's answer or,
// when that server is down, its queues vanished or no answer came within the
// wait, unreached (the link then starts afresh with a new connect, so that a
// late answer to the old id is never taken for a newer request's).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "dbconn/svmessage.h"

class PeerLink {
 public:
  struct Outcome {
    bool reached = false;  // an answer came
    int32_t value = 0;
    int16_t code = 0;      // the exception's code of a refusal
  };
  using Done = std::function<void(const Outcome &)>;

  virtual ~PeerLink() = default;
  // Queues a request to the other server's object objectId.
  virtual void ask(int32_t objectId, SvMessage op, std::vector<int32_t> words, Done done) = 0;
  // Sends and receives what can be without waiting; the requests that ended,
  // for the caller to run (never run inside poll, so that they may ask again).
  virtual std::vector<std::pair<Done, Outcome>> poll(int64_t nowMs) = 0;
  // Whether a request is outstanding (the loop then polls).
  virtual bool busy() const = 0;
};

// The link over System V queues to the server of serverId.
class IpcPeerLink : public PeerLink {
 public:
  // waitMs: how long a request may go unanswered (connect included).
  IpcPeerLink(int32_t serverId, int64_t waitMs, std::string ownName);
  ~IpcPeerLink() override;
  void ask(int32_t objectId, SvMessage op, std::vector<int32_t> words, Done done) override;
  std::vector<std::pair<Done, Outcome>> poll(int64_t nowMs) override;
  bool busy() const override { return !queue_.empty(); }

 private:
  struct Request {
    int32_t objectId;
    SvMessage op;
    std::vector<int32_t> words;
    Done done;
    int64_t since = -1;  // when it became the head
  };
  // Opens the other server's queues; false while it is not serving.
  bool open();
  void reset();
  bool sendConnect();
  bool sendHead();
  // One whole message of type for this link; 1 got, 0 none yet, -1 failed.
  int receive(int32_t type, Outcome &o);

  int32_t serverId_;
  int64_t waitMs_;
  std::string ownName_;
  int requestQueue_ = -1;
  int replyQueue_ = -1;
  int32_t id_ = 0;
  bool connecting_ = false;
  bool sent_ = false;
  int64_t retryAt_ = 0;
  std::deque<Request> queue_;
  std::vector<int32_t> partial_;  // pieces of an answer in arrival
};
