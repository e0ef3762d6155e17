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
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

#include "dbconn/svmessage.h"
#include "except/exception.h"
#include "mrqsrv/clients.h"
#include "mrqsrv/cursors.h"
#include "mrqsrv/ipcbuffer.h"
#include "mrqsrv/objects.h"
#include "mrqsrv/replychannel.h"
#include "mrqsrv/replystream.h"
#include "mrqsrv/requeststream.h"
#include "mrqsrv/storage.h"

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

  // Objects one client may hold attached ("maxattachsperclient").
  void setMaxAttachs(int32_t n) { maxAttachs_ = n; }
  // Seconds a request waits for a record lock before Locked ("lockwait"),
  // before its PendLockNotif ("pendlocknotiftime"), and the record locks
  // one client may hold ("locksperclient").
  void setLockLimits(int32_t wait, int32_t notifyAfter, int32_t perClient) {
    lockWait_ = wait;
    pendLockNotifTime_ = notifyAfter;
    locksPerClient_ = perClient;
  }
  // Requests one client may have waiting behind a parked one.
  static constexpr size_t kMaxBacklog = 256;
  // Record changes one write set may hold.
  static constexpr size_t kMaxWriteSet = 1 << 18;
  // Bytes of new record versions one write set may hold.
  static constexpr size_t kMaxWriteSetBytes = size_t{64} << 20;
  // The writer of the server file's schema list, called at once and after
  // every committed change of the schema list; a writer that fails is
  // called again at the next housekeeping.
  void setSchemaListWriter(std::function<bool(const std::vector<std::string> &)> w);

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
    // The request waits for a lock of client `holder`: no reply yet.
    bool parked = false;
    int32_t holder = 0;
  };
  struct RecordLock {
    int32_t exclusive = 0;       // the client, or 0
    std::set<int32_t> shared;    // clients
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

  // The record requests (recordrequests.cc).
  Answer serveRecords(Client &c, int32_t objectId, const AttachedObject &o, const TableDef &t, SvMessage op,
                      RequestStream &in, ReplyStream &out);
  Answer findOrGet(Client &c, int32_t objectId, const TableDef &t, bool get, RequestStream &in, ReplyStream &out);
  Answer addRecord(Client &c, const TableDef &t, SvMessage op, RequestStream &in, ReplyStream &out);
  Answer putRecord(Client &c, const TableDef &t, RequestStream &in);
  Answer delRecord(Client &c, const TableDef &t, RequestStream &in);
  Answer updateRecord(Client &c, const TableDef &t, RequestStream &in);
  Answer freeRecord(Client &c, const TableDef &t, RequestStream &in);
  Answer insKey(Client &c, const TableDef &t, RequestStream &in);
  // Stores rec as the new version of its record in the client's write set
  // (outside a transaction: committed at once), after the not-null, unique
  // and lock checks.
  Answer writeRecord(Client &c, const TableDef &t, StoredRecord rec, const StoredRecord *before);
  Answer eraseRecord(Client &c, const TableDef &t, const StoredRecord &before);
  // Gives a new index of t the entries of the table's committed records;
  // null, or the refusal (a unique index over a key held twice).
  std::unique_ptr<Exception> fillIndex(const TableDef &t, const IndexDef &ix);
  // The change of a record in ws, made when missing (before: the version the
  // change starts from); false past the write set's bound.
  bool recordChange(WriteSet &ws, int32_t classId, int32_t recno, const StoredRecord *before);
  static std::unique_ptr<Exception> writeSetFull();
  // The index entries of a record by the definitions the client sees.
  Keyer keyer(const Client &c);
  // Writes ws in one synced LMDB transaction.
  Answer applyWriteSet(const Client &c, const WriteSet &ws);
  // Whether another client's prepared transaction writes image into the
  // unique index ix under another record than recno.
  bool reservedByPrepared(const Client &c, const TableDef &t, const IndexDef &ix, const std::string &image,
                          int32_t recno);
  // The commit of the client's record changes (validate only: ReadyToEnd,
  // which also takes the locks that keep the commit safe).
  Answer commitRecords(Client &c, bool validateOnly);
  // A lock of the record for c; false with the holder when another holds
  // one that conflicts. Only pessimistic transactions take locks.
  bool lockRecord(Client &c, const RecordKey &k, bool exclusive, int32_t &holder, bool &full);
  // lockRecord, and when it fails the answer: LockTableFull, Locked (no
  // wait) or parked.
  bool lockOrWait(Client &c, const RecordKey &rk, bool exclusive, bool noWait, Answer &a);
  void releaseLocks(int32_t clientId);
  // Another client's lock on the record, or 0.
  int32_t otherLocker(int32_t clientId, const RecordKey &k) const;
  // The clients with a request waiting for a lock.
  std::vector<int32_t> parkedClients();
  // Notifies long waits for a lock and ends those past "lockwait".
  void checkLockWaits(time_t now);
  // Serves the parked requests whose lock may have gone.
  void resumeParked();
  // Serves a client's waiting requests in order until one parks.
  void drainBacklog(Client &c);
  // Ends the client's transaction: its write set and locks go.
  void endTransaction(Client &c);
  // Whether a table holds records, committed or in some write set.
  bool holdsRecords(int32_t classId);

  // The cursor requests (cursors.cc): Attach 64 on a schema object, the
  // requests on a cursor object, Cardinal on a table object.
  Answer attachCursor(Client &c, const AttachedObject &schema, int32_t flags, RequestStream &in);
  Answer serveCursorObject(Client &c, int32_t objectId, const AttachedObject &o, SvMessage op, RequestStream &in,
                           ReplyStream &out);
  Answer setRange(CursorState &cs, const TableDef &t, const IndexDef &ix, RequestStream &in);
  Answer sendBlock(Client &c, CursorState &cs, const TableDef &t, const IndexDef &ix, bool forward, ReplyStream &out);
  Answer countRange(Client &c, const CursorState &cs, const TableDef &t, const IndexDef &ix);
  Answer countTable(Client &c, const TableDef &t);

  // The catalog requests (catalogrequests.cc): by the object addressed.
  Answer serveConnectionObject(Client &c, SvMessage op, RequestStream &in, ReplyStream &out);
  Answer serveSchemaObject(Client &c, int32_t objectId, const AttachedObject &o, SvMessage op, RequestStream &in,
                           ReplyStream &out);
  Answer serveTableObject(Client &c, int32_t objectId, const AttachedObject &o, SvMessage op, RequestStream &in,
                          ReplyStream &out);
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
  // The catalog limits a commit of p would break: a refusal, or no error.
  Answer checkCatalogLimits(const PendingDefinitions &p);
  // Another client whose pending changes hold the table (classId) or the
  // schema; null when none does.
  const Client *pendingHolder(const Client &c, int32_t schemaId, int32_t classId);
  // Whether another client reserves the name: a pending table (or, with
  // schemaId 0, schema) of that name, or a temporary table.
  bool reservedByOther(const Client &c, int32_t schemaId, const std::string &name);
  // The attach reply of a table.
  void writeTable(const TableDef &t, ReplyStream &out);
  int32_t attach(Client &c, const AttachedObject &o);
  // After a roll back: the client's objects, temporary objects and locks of
  // what it no longer sees go.
  void tidyClient(Client &c);
  // Everything a client holds goes (its end).
  void releaseClient(int32_t clientId);
  void rewriteSchemaList();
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
  ObjectTable objects_;
  struct SchemaLock {
    int32_t client = 0;
    int32_t count = 0;
  };
  std::map<int32_t, SchemaLock> schemaLocks_;  // by schema id
  int32_t maxAttachs_ = 512;
  int32_t lockWait_ = 30;
  int32_t pendLockNotifTime_ = 5;
  int32_t locksPerClient_ = 10000;
  std::map<RecordKey, RecordLock> locks_;
  std::map<int32_t, std::set<RecordKey>> locksOf_;  // by client
  bool resuming_ = false;
  int32_t resumingClient_ = 0;
  bool resumeAgain_ = false;
  std::function<bool(const std::vector<std::string> &)> schemaListWriter_;
  bool schemaListStale_ = false;
};
