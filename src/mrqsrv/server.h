// Server: the request dispatch of the database server and its loop. It
// takes the buffers that arrive on the request and continuation queues,
// walks their batched messages, gathers long requests from their pieces,
// serves each message for the client whose id its type carries and answers
// every request that expects a reply exactly once (void requests and
// Disconnect never). One thread, one request at a time. The dispatch by
// the object a request names lies beside serve (server.cc); the handlers
// of the server object, schemas, tables and transactions are its own, the
// records, write sets, record locks and cursors are RecordRequests'
// (records_), which it owns. The server holds the client table, the
// attached objects and the table locks; the transport, the storage and the
// configuration are the caller's.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <deque>
#include <utility>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>
#include <sys/types.h>

#include "dbconn/svmessage.h"
#include "except/exception.h"
#include "mrqsrv/answer.h"
#include "mrqsrv/clients.h"
#include "mrqsrv/ipcbuffer.h"
#include "mrqsrv/lockmanager.h"
#include "mrqsrv/objects.h"
#include "mrqsrv/recordrequests.h"
#include "mrqsrv/peerlink.h"
#include "mrqsrv/replychannel.h"
#include "mrqsrv/replystream.h"
#include "mrqsrv/requeststream.h"
#include "mrqsrv/storage.h"
#include "mrqsrv/twophase.h"

class IpcServer;

class Server {
 public:
  // The protocol code a connect must carry, and the version a schema open
  // reports.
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
  // sender: the process that sent it, when a look at the request queue
  // named it (0 unknown). A request under a client's id from another
  // process is refused: nothing of it is served, and the sender's own
  // clients are reaped. unsealed: it names a client that has a request
  // secret without carrying it (IpcServer::Proof::Unsealed): refused so
  // too, whoever the sender.
  void onRequestBuffer(const IpcBuffer &b, bool senderProven, pid_t sender = 0, bool unsealed = false);
  // Where the pieces a client sent before its next request buffer are
  // taken from: the next queued continuation piece of a message type (true
  // and the piece in b, false when none is queued). The loop polls the
  // continuation queue before the request queue, but a client can put its
  // last piece and its next buffer into the two queues between those two
  // looks; its pieces are taken first, so that its next request does not
  // end the long one it has already sent whole.
  void setPieceSource(std::function<bool(int32_t type, IpcBuffer &b)> source) { pieceSource_ = std::move(source); }
  // Requests refused so far because they came from another process than
  // their client's, or without their client's secret.
  int64_t foreignRequests() const { return foreignRequests_; }
  // A buffer from the continuation queue.
  void onContinuation(const IpcBuffer &b);
  // The periodic checks: clients whose process is gone are reaped, long
  // requests whose pieces stopped coming are dropped.
  void housekeeping(time_t now);
  // Rolls back every open transaction (the stop).
  void rollBackAll();

  // The handling of records, write sets, record locks and cursors.
  RecordRequests &records() { return records_; }

  // Sends a notification (a PendLockNotif) to a client ahead of the reply
  // it waits for; any number may come before that reply. False when it
  // could not be delivered (the client has then been reaped).
  bool notify(int32_t clientId, const Exception &note);

  // Clients one user may have ("clientsperuser"); administrators are held
  // to the table's bound only.
  void setClientsPerUser(int32_t n) { clientsPerUser_ = n; }
  // Objects one client may hold attached ("maxattachsperclient").
  void setMaxAttachs(int32_t n) { objects_.setMaxPerClient(n); }
  // Seconds a request waits for a record lock before Locked ("lockwait"),
  // before its PendLockNotif ("pendlocknotiftime"), and the record locks
  // one client may hold ("locksperclient").
  void setLockLimits(int32_t wait, int32_t notifyAfter, int32_t perClient) {
    lockWait_ = wait;
    pendLockNotifTime_ = notifyAfter;
    records_.setLocksPerClient(perClient);
  }
  // Whether the shared reply segments that clients offer are taken
  // ("sharedreplies"; by default they are).
  void setSharedReplies(bool on) { sharedReplies_ = on; }
  // The shared reply queue's byte limit: the replies of every client that
  // keeps it share it (see blockReplyBytes).
  void setSharedQueueBytes(int64_t bytes) { sharedQueueBytes_ = bytes; }
  // The largest reply piece's text the system lets a queue carry (msgmax):
  // the most a connect that asks for large pieces is granted.
  void setMaxPieceTextBytes(int32_t bytes) {
    maxPieceText_ = std::clamp<int32_t>(bytes, kIpcTextBytes, kMaxPieceTextBytes) / 4 * 4;
  }
  // Bytes of reply a cursor block may take for client c: what its reply
  // path carries without making the server wait for room. A marked request
  // of a client with a shared segment has the segment, less the reply's
  // header; a client on its own queue has that queue's limit to itself,
  // less the pieces' headers; the shared queue's limit is every client's,
  // so a block takes a quarter of it. At least 4 KiB (a queue below that
  // still carries a block, in turns), at most 1 MiB (a block's bytes are
  // bounded there too).
  int64_t blockReplyBytes(const Client &c) const;
  // Requests one client may have waiting behind a parked one.
  static constexpr size_t kMaxBacklog = 256;
  // The writer of the server file's schema list, called at once and after
  // every committed change of the schema list; a writer that fails is
  // called again at the next housekeeping.
  void setSchemaListWriter(std::function<bool(const std::vector<std::string> &)> w);

  // Transactions across servers: this server's name (a ReadyToEnd naming
  // it makes this server the leader; without a name every ReadyToEnd does),
  // the server id of a server by name (0 when it has no usable server file),
  // the link to another server, "transtimeout" (a leader's prepared set
  // rolls back after it) and the seconds between questions to a leader.
  struct TwoPhaseSetup {
    std::string name;
    std::function<int32_t(const std::string &)> serverIdOf;
    std::function<std::unique_ptr<PeerLink>(int32_t serverId)> link;
    int32_t transTimeout = 600;
    int32_t askEvery = 2;
  };
  void setTwoPhase(TwoPhaseSetup s) { twoPhase_ = std::move(s); }
  // Takes up the records of transactions across servers that the storage
  // read at its open: prepared sets (held and locked again until their
  // leader's outcome), decisions and confirmations. -1 with why for a
  // damaged record.
  int32_t recoverTwoPhase(std::string &why);
  // Runs what the links to other servers finished.
  void pollPeers();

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
  // The class words of an Attach and a Drop, and the kind word of an
  // Attach: open, create, define again.
  static constexpr int32_t kSchemaClass = 16;
  static constexpr int32_t kTableClass = 32;
  static constexpr int32_t kAttachOpen = 0;
  static constexpr int32_t kAttachCreate = 1;
  static constexpr int32_t kAttachRedefine = 3;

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
  // Serves the messages of a walked buffer from entry `from` on, in order;
  // a continuing last one begins a long request (the go-ahead is sent). A
  // malformed rest makes c's transaction uncommittable.
  void serveBatch(Client &c, const Batch &batch, size_t from, int32_t bufferWords);
  Answer serve(Client &c, const BatchEntry &e, RequestStream &in, ReplyStream &out);
  // The dispatch by the object addressed: the server object, a schema, a
  // table (a cursor's requests go to records_).
  Answer serveConnectionObject(Client &c, SvMessage op, RequestStream &in, ReplyStream &out);
  Answer serveSchemaObject(Client &c, int32_t objectId, const AttachedObject &o, SvMessage op, RequestStream &in,
                           ReplyStream &out);
  Answer serveTableObject(Client &c, int32_t objectId, const AttachedObject &o, SvMessage op, RequestStream &in,
                          ReplyStream &out);
  Answer serveGetInfo(Client &c, RequestStream &in, ReplyStream &out);
  Answer serveTransaction(Client &c, SvMessage op, RequestStream &in, ReplyStream &out);
  void writeClientRecords(ReplyStream &out);

  // The clients with a request waiting for a lock.
  std::vector<int32_t> parkedClients();
  // Notifies long waits for a lock and ends those past "lockwait".
  void checkLockWaits(time_t now);
  // Serves the parked requests whose lock may have gone.
  void resumeParked();
  // Serves a client's waiting requests in order until one parks.
  void drainBacklog(Client &c);
  // Transactions across servers (twophaserequests.cc).
  Answer readyToEnd(Client &c, RequestStream &in);
  // EndTransact of a participant's prepared set: roll back at once, or ask
  // the leader (the request parks until it answers).
  Answer endPrepared(Client &c, int32_t commit);
  // The client's EndTransact after a participant's request ended its
  // transaction (nothing is open any more).
  Answer toldByPeer(Client &c, int32_t commit);
  // The leader's commit: its decision record goes into the same commit.
  Answer commitLeader(Client &c);
  // EndTransact 2, 3 and 4 from another server.
  Answer servePeerRequest(Client &c, int32_t kind, RequestStream &in);
  // A participant's prepared set outlives the client: a holder takes it
  // over with its locks.
  void adoptPrepared(Client &c);
  // Leaves a prepared transaction for a new one (BegTransact): a
  // participant's set is kept, a leader's rolled back.
  void leavePrepared(Client &c);
  // The client or holder of the participant's prepared set of that stamp.
  Client *ownerOf(const TimeStamp &stamp);
  void askLeader(Client &owner, int32_t kind);
  void onLeaderAnswer(const TimeStamp &stamp, const PeerLink::Outcome &o);
  // The leader committed: so does the participant (a commit it cannot
  // write stays prepared and is tried again).
  void applyCommitted(Client &owner);
  // The leader rolled back (or the client said so).
  void rollBackPrepared(Client &owner, const std::string &why);
  // The end of a transaction's owner: a holder goes, a client is tidied and
  // its waiting EndTransact (if any) answered.
  void finishOwner(Client &owner, Answer a);
  void answerWaiting(Client &c, Answer a);
  void sendConfirmation(const std::string &key);
  void twoPhaseHousekeeping(time_t now);
  PeerLink *linkTo(const std::string &server);
  void logPrepared(Client &owner, const std::string &what);

  // SetPrivg on a schema object (privilegerequests.cc).
  Answer setPrivileges(Client &c, const AttachedObject &o, RequestStream &in);
  // What a reply gave the client of an object's privileges (kind 1 a
  // schema, with its owner; 2 a table): an item of a later SetPrivg equal
  // to it changes nothing.
  void rememberGiven(const Client &c, int32_t kind, int32_t id, const PrivList &l, int32_t owner = 0);

  // The catalog requests (catalogrequests.cc).
  Answer openSchema(Client &c, RequestStream &in, ReplyStream &out);
  Answer createSchema(Client &c, RequestStream &in, ReplyStream &out);
  Answer dropSchema(Client &c, RequestStream &in);
  Answer attachTable(Client &c, const AttachedObject &o, RequestStream &in, ReplyStream &out);
  Answer createTable(Client &c, const AttachedObject &o, int32_t kind, RequestStream &in, ReplyStream &out);
  Answer dropTable(Client &c, const AttachedObject &o, RequestStream &in);
  Answer createIndex(Client &c, const AttachedObject &o, RequestStream &in);
  Answer dropIndex(Client &c, const AttachedObject &o, RequestStream &in);
  Answer renameTable(Client &c, const AttachedObject &o, RequestStream &in);
  Answer setAttrib(Client &c, const AttachedObject &o, RequestStream &in);
  Answer lockSchema(Client &c, const AttachedObject &o);
  // Detach: one of the client's objects of that kind (a table of that
  // schema) goes.
  Answer detach(Client &c, RequestStream &in, AttachedObject::Kind kind, int32_t schemaId);
  // Another client that holds the schema lock, or null.
  const Client *schemaLockHolder(const Client &c, int32_t schemaId);
  // A change of the client's named definitions: made into its transaction,
  // or (outside one) committed at once.
  Answer finishChange(Client &c, PendingDefinitions &scratch);
  Answer commitPending(Client &c, PendingDefinitions &p);
  // Another client whose pending changes hold the table (classId) or the
  // schema; null when none does.
  const Client *pendingHolder(const Client &c, int32_t schemaId, int32_t classId);
  // Whether another client reserves the name: a pending table (or, with
  // schemaId 0, schema) of that name, or a temporary table.
  bool reservedByOther(const Client &c, int32_t schemaId, const std::string &name);
  // The attach reply of a table.
  void writeTable(const TableDef &t, ReplyStream &out);
  // After a roll back: the client's objects, temporary objects and locks of
  // what it no longer sees go.
  void tidyClient(Client &c);
  // Everything a client holds goes (its end).
  void releaseClient(int32_t clientId);
  // The records and entries of temporary tables and indexes that ended go,
  // in one commit.
  void purgeEnded(const Catalog::Ended &ended);
  void rewriteSchemaList();
  // Sends an answer; false when it could not be delivered (the client has
  // then been reaped).
  bool reply(int32_t type, Answer &a, ReplyStream &out, int32_t clientId);
  void reap(int32_t clientId);
  // Before a refusal to a type of no client: drains an earlier one of that
  // type and, past the bound, the oldest unread ones.
  void forgetRefusals(int32_t type);
  void refuseForeign(const Client &c, pid_t sender);
  // The reply piece (its text bytes) granted to a connect that asked for
  // pieces of asked bytes and whose own queue holds queueBytes.
  int32_t grantPiece(int32_t asked, int64_t queueBytes) const;
  bool refusalPending(int32_t type) const;
  bool isAdministrator(const Client &c) const;

  ReplyChannel &channel_;
  Storage &storage_;
  uid_t owner_;
  ClientTable clients_;
  bool stopAdmitted_ = false;
  std::deque<std::pair<int32_t, int64_t>> refusals_;  // type, when sent; oldest first
  ObjectTable objects_;
  LockManager lockMgr_;
  // After the client table, the objects and the table locks it shares.
  RecordRequests records_;
  int64_t sharedQueueBytes_ = 16 << 10;
  std::function<bool(int32_t, IpcBuffer &)> pieceSource_;
  int32_t maxPieceText_ = kIpcTextBytes;
  bool sharedReplies_ = true;
  struct GivenPrivileges {
    PrivList list;
    int32_t owner = 0;
  };
  std::map<std::tuple<int32_t, int32_t, int32_t>, GivenPrivileges> given_;  // client, kind, id
  int32_t clientsPerUser_ = ClientTable::kDefaultClientsPerUser;
  int64_t foreignRequests_ = 0;
  time_t foreignLogged_ = 0;
  int32_t lockWait_ = 30;
  int32_t pendLockNotifTime_ = 5;
  bool resuming_ = false;
  int32_t resumingClient_ = 0;
  bool resumeAgain_ = false;
  std::function<bool(const std::vector<std::string> &)> schemaListWriter_;
  bool schemaListStale_ = false;
  TwoPhaseSetup twoPhase_;
  std::map<std::string, std::unique_ptr<PeerLink>> peers_;  // by server name
  std::map<std::string, twophase::Decision> decisions_;     // by record key
  struct Unconfirmed {
    twophase::Confirmation c;
    bool asking = false;
    time_t nextAsk = 0;
  };
  std::map<std::string, Unconfirmed> unconfirmed_;  // by record key
};
