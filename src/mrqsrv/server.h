// Server: the request dispatch of the database server and its loop. It
// takes the buffers that arrive on the request and continuation queues,
// walks their batched messages, gathers long requests from their pieces,
// serves each message for the client whose id its type carries and answers
// every request that expects a reply exactly once (void requests and
// Disconnect never). One thread, one request at a time. The server holds
// the client table; the transport, the storage and the configuration are
// the caller's.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>
#include <deque>
#include <utility>
#include <functional>
#include <memory>
#include <sys/types.h>

#include "dbconn/svmessage.h"
#include "except/exception.h"
#include "mrqsrv/clients.h"
#include "mrqsrv/ipcbuffer.h"
#include "mrqsrv/replychannel.h"
#include "mrqsrv/replystream.h"
#include "mrqsrv/requeststream.h"
#include "mrqsrv/storage.h"

class IpcServer;

class Server {
 public:
  // The protocol code a connect must carry.
  static constexpr int32_t kProtocolCode = 1101;
  // Seconds a long request may wait for its next piece before it is dropped.
  static constexpr time_t kPieceTimeout = 10;
  // Refusals to types of no client (connects, unknown ids) that may stay
  // unread in the reply queue (see forgetRefusals).
  static constexpr size_t kMaxRefusals = 64;

  // owner: the uid that, beside root, may stop the server.
  Server(ReplyChannel &channel, Storage &storage, uid_t owner, std::function<uint32_t()> random = {});

  // A buffer from the request queue; senderProven as IpcServer::receive
  // reports it for a connect.
  void onRequestBuffer(const IpcBuffer &b, bool senderProven);
  // A buffer from the continuation queue.
  void onContinuation(const IpcBuffer &b);
  // The periodic checks: clients whose process is gone are reaped, long
  // requests whose pieces stopped coming are dropped.
  void housekeeping(time_t now);
  // Rolls back every open transaction (the stop).
  void rollBackAll();

  // Sends a notification (a PendLockNotif) to a client ahead of the reply
  // it waits for; any number may come before that reply. False when it
  // could not be delivered (the client has then been reaped).
  bool notify(int32_t clientId, const Exception &note);

  // An administrator's Stop was admitted and answered.
  bool stopAdmitted() const { return stopAdmitted_; }
  ClientTable &clients() { return clients_; }

  // Serves until a stop: an admitted Stop, semaphore 1 raised, SIGTERM or
  // SIGINT. A 1-second timer interrupts every wait for the checks. 0, or -1
  // when the queues failed (errorText of ipc).
  int32_t run(IpcServer &ipc);
  // Makes SIGTERM and SIGINT ask for the stop from now on (before run, so
  // that one that comes during the start-up is not lost: run then stops at
  // once, in order).
  static void catchStopSignals();

 private:
  // The outcome of one request: its return value, or an exception (the
  // value is then -1). The body goes after the exception's fields.
  struct Answer {
    int32_t value = 0;
    std::unique_ptr<Exception> error;
  };

  // The answer -1 with why.
  static Answer refusal(std::unique_ptr<Exception> why);

  void connect(int32_t type, const BatchEntry &e, bool senderProven);
  // A buffer under an id this server does not serve: the go-ahead of a
  // continued first buffer, and for a request that expects a reply the
  // refusal ZombieClient (an id reaped lately) or InvalidClientId.
  void refuseUnknown(int32_t type, int32_t id, const Batch &batch);
  // Reaps the clients the reply channel found holding the queue (drains
  // the types of no client).
  void reapCasualties();
  // Serves one message of client c. False when the rest of the buffer must
  // not be served (the client is gone, or the server stops).
  bool dispatch(Client &c, const BatchEntry &e);
  Answer serve(Client &c, const BatchEntry &e, RequestStream &in, ReplyStream &out);
  Answer serveGetInfo(Client &c, RequestStream &in, ReplyStream &out);
  Answer serveTransaction(Client &c, SvMessage op, RequestStream &in, ReplyStream &out);
  void writeClientRecords(ReplyStream &out);
  // Sends an answer; false when it could not be delivered (the client has
  // then been reaped).
  bool reply(int32_t type, Answer &a, ReplyStream &out, int32_t clientId);
  void reap(int32_t clientId);
  // Before a refusal to a type of no client: drains an earlier one of that
  // type and, past the bound, the oldest unread ones.
  void forgetRefusals(int32_t type);
  bool refusalPending(int32_t type) const;
  bool isAdministrator(const Client &c) const;

  ReplyChannel &channel_;
  Storage &storage_;
  uid_t owner_;
  ClientTable clients_;
  bool stopAdmitted_ = false;
  std::deque<std::pair<int32_t, int64_t>> refusals_;  // type, when sent; oldest first
};
