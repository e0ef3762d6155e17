// Server: the request dispatch of the database server and its loop. It
// takes the buffers that arrive on the request and continuation queues,
// walks their batched messages, gathers long requests from their pieces,
// serves each message for the client whose id its type carries and answers
// every request that expects a reply exactly once (void requests and
// Disconnect never). One thread, one request at a time. The server holds
// the client table; the transport, the storage and the configuration are
// the caller's.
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
#include "mrqsrv/clients.h"
#include "mrqsrv/cursors.h"
#include "mrqsrv/ipcbuffer.h"
#include "mrqsrv/lockmanager.h"
#include "mrqsrv/objects.h"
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

  // The loop's idle work: the next block of a cursor whose client asked
  // for a block last, walked ahead while no request waits, so that the
  // client's next block request is answered at once. False when no read
  // ahead is wanted (then nothing was done).
  bool readAhead();
  bool readAheadWanted() const { return !readAheadWanted_.empty(); }
  // Blocks read ahead, those served, those dropped (something they were
  // read from had changed, or another request came for the cursor), and
  // those evicted by the bound on what is held.
  struct ReadAheadCounts {
    int64_t read = 0, served = 0, dropped = 0, evicted = 0;
  };
  const ReadAheadCounts &readAheadCounts() const { return readAheadCounts_; }
  // What the blocks read ahead may hold at most, all cursors together
  // (each cursor holds one block at most).
  static constexpr size_t kMaxReadAheadBytes = size_t{16} << 20;
  void setReadAheadBound(size_t bytes) { readAheadBound_ = bytes; }
  // Whether blocks are read ahead at all ("readahead"; off by default).
  void setReadAhead(bool on) { readAheadOn_ = on; }

  // Sends a notification (a PendLockNotif) to a client ahead of the reply
  // it waits for; any number may come before that reply. False when it
  // could not be delivered (the client has then been reaped).
  bool notify(int32_t clientId, const Exception &note);

  // Clients one user may have ("clientsperuser"); administrators are held
  // to the table's bound only.
  void setClientsPerUser(int32_t n) { clientsPerUser_ = n; }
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
  // The shared reply queue's byte limit: the replies of every client that
  // keeps it share it (see blockReplyBytes).
  void setSharedQueueBytes(int64_t bytes) { sharedQueueBytes_ = bytes; }
  // The largest reply piece's text the system lets a queue carry (msgmax):
  // the most a connect that asks for large pieces is granted.
  void setMaxPieceTextBytes(int32_t bytes) {
    maxPieceText_ = std::clamp<int32_t>(bytes, kIpcTextBytes, kMaxPieceTextBytes) / 4 * 4;
  }
  // Bytes of reply a cursor block may take for client c: what its reply
  // path carries without making the server wait for room. A client on its
  // own queue has that queue's limit to itself, less the pieces' headers;
  // the shared queue's limit is every client's, so a block takes a quarter
  // of it. At least 4 KiB (a queue below that still carries a block, in
  // turns), at most 1 MiB (a block's bytes are bounded there too).
  int64_t blockReplyBytes(const Client &c) const;
  // Requests one client may have waiting behind a parked one.
  static constexpr size_t kMaxBacklog = 256;
  // Record changes one write set may hold.
  static constexpr size_t kMaxWriteSet = 1 << 18;
  // Bytes of new record versions one write set may hold.
  static constexpr size_t kMaxWriteSetBytes = size_t{64} << 20;
  // A write set at least this large (record changes, or bytes of new
  // versions) gives the heap it held back to the system when it goes
  // (malloc_trim): the C library keeps freed memory for the process, and
  // what a transaction of many records freed would otherwise stay with the
  // server after it. Smaller ones leave what they freed for the next.
  static constexpr size_t kTrimChanges = 16384;
  static constexpr size_t kTrimBytes = size_t{4} << 20;
  // The times a large write set's heap was given back.
  int64_t heapTrims() const { return heapTrims_; }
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
  // The outcome of one request: its return value, or an exception (the
  // value is then -1). The body goes after the exception's fields.
  struct Answer {
    int32_t value = 0;
    std::unique_ptr<Exception> error;
    // The request waits for a lock of the clients `holders` (of a record or,
    // with table, of a table): no reply yet.
    bool parked = false;
    int32_t holder = 0;
    std::vector<int32_t> holders;
    bool table = false;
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
  // Serves the messages of a walked buffer from entry `from` on, in order;
  // a continuing last one begins a long request (the go-ahead is sent). A
  // malformed rest makes c's transaction uncommittable.
  void serveBatch(Client &c, const Batch &batch, size_t from, int32_t bufferWords);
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
  // Gives a new index of a temporary table t the entries of its committed
  // records; null, or the refusal (a unique index over a key held twice).
  std::unique_ptr<Exception> fillIndex(const TableDef &t, const IndexDef &ix);
  // Whether a new index of a named table could be filled from its committed
  // records (its commit fills it); null, or the refusal.
  std::unique_ptr<Exception> checkNewIndex(const TableDef &t, const IndexDef &ix);
  // The change of a record in ws, made when missing (before: the version the
  // change starts from); false past the write set's bound.
  bool recordChange(WriteSet &ws, int32_t classId, int32_t recno, const StoredRecord *before);
  static std::unique_ptr<Exception> writeSetFull();
  // The index entries of a record by the definitions the client sees.
  Keyer keyer(const Client &c);
  // Writes ws in one synced LMDB transaction (a change outside a
  // transaction).
  Answer applyWriteSet(const Client &c, const WriteSet &ws);
  // The one commit of a client's changes, records and definitions (either
  // may be empty) in one synced LMDB transaction: the catalog's limits with
  // what others' prepared transactions hold, the entries of the indexes p
  // adds over committed records, the records of the tables it drops; only
  // then the copies in memory. dryRun: all of it but the commit (nothing
  // written, nothing in memory changed).
  // extra: further catalog records of the same commit.
  Answer commitChanges(const Client &c, const WriteSet &ws, PendingDefinitions &p, bool dryRun,
                       std::vector<Storage::Write> extra = {});
  // Whether another client's prepared transaction writes image into the
  // unique index ix under another record than recno.
  bool reservedByPrepared(const Client &c, const TableDef &t, const IndexDef &ix, const std::string &image,
                          int32_t recno);
  // Another client whose prepared transaction changes the definition of
  // the table, or null: until it ends, no one else changes the table's
  // records (Locked), which could make its commit fail.
  const Client *preparedHolder(const Client &c, int32_t classId);
  // Another client whose prepared transaction writes records of the table,
  // or null.
  const Client *preparedWriter(const Client &c, int32_t classId);
  // The commit of the client's transaction, records and definitions
  // (prepareOnly: ReadyToEnd, which runs the whole commit but its last step
  // and then takes the locks that keep the commit safe).
  Answer commitTransaction(Client &c, bool prepareOnly, std::vector<Storage::Write> extra = {});
  // A lock of the record for c; false with the holders when others hold
  // what conflicts. Only pessimistic transactions take locks. Past
  // "locksperclient" record locks, c's locks in the record's table escalate
  // to a table lock (escalateLocks).
  bool lockRecord(Client &c, const RecordKey &k, bool exclusive, std::vector<int32_t> &holders);
  // Replaces c's record locks in the table by a table lock held to the end
  // of its transaction (exclusive when exclusive or any of them is); false
  // with the holders when others hold what that lock meets.
  bool escalateLocks(Client &c, int32_t classId, bool exclusive, std::vector<int32_t> &holders);
  // The other clients whose locks a lock of the table (or of a record in it,
  // or a write to it, with ofRecord) meets: their table locks; for a table
  // lock also their record locks in the table and the tables their
  // pessimistic (or prepared) transactions write.
  std::vector<int32_t> tableConflicts(const Client &c, int32_t classId, bool exclusive, bool ofRecord);
  // The answer of a conflict: Locked (no wait) or parked.
  void waitOrRefuse(const std::vector<int32_t> &holders, bool noWait, bool table, Answer &a);
  // A new record of c in the table: false with the answer while another's
  // table lock keeps writes out.
  bool mayInsert(Client &c, int32_t classId, Answer &a);
  // Lock 2 and Free 3 on a table object.
  Answer lockTable(Client &c, int32_t objectId, const TableDef &t, RequestStream &in);
  // The request that closed a cycle of waits: DeadLock, and its transaction
  // drops its write set and locks and stays open, uncommittable.
  void breakDeadlock(Client &c, Answer &a);
  // lockRecord, and when it fails the answer: Locked (no wait) or parked.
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
  // Whether a table holds records, committed or in some write set.
  bool holdsRecords(int32_t classId);

  // The cursor requests (cursors.cc): Attach 64 on a schema object, the
  // requests on a cursor object, Cardinal on a table object.
  Answer attachCursor(Client &c, const AttachedObject &schema, int32_t flags, RequestStream &in);
  Answer serveCursorObject(Client &c, int32_t objectId, const AttachedObject &o, SvMessage op, RequestStream &in,
                           ReplyStream &out);
  Answer setRange(CursorState &cs, const TableDef &t, const IndexDef &ix, RequestStream &in);
  // A block request: served from the block read ahead when it stands for a
  // walk now, else walked.
  Answer sendBlock(Client &c, CursorState &cs, const TableDef &t, const IndexDef &ix, bool forward, ReplyStream &out);
  // The walk of one block from the cursor's position, which moves past it.
  Answer walkBlock(Client &c, CursorState &cs, const TableDef &t, const IndexDef &ix, bool forward, ReplyStream &out);
  // Whether a request leaves what the client's cursors see as it was (else
  // it outdates their blocks read ahead: Client::views).
  bool keepsView(const Client &c, const BatchEntry &e) const;
  // Keeps a block read ahead within kMaxReadAheadBytes, the oldest evicted.
  void holdReadAhead(const std::shared_ptr<CursorState> &cs, CursorState::ReadAhead ra);
  Answer countRange(Client &c, const CursorState &cs, const TableDef &t, const IndexDef &ix);
  // Up to size records of the cursor's range from at in one direction
  // (nearest first), the entries of the nearest and the farthest; true when
  // the range ends with them.
  bool collect(Client &c, const CursorState &cs, const TableDef &t, const IndexDef &ix,
               const std::optional<std::string> &at, bool forward, int32_t size, std::vector<StoredRecord> &records,
               IndexEntry &nearest, IndexEntry &farthest);
  // One chunk of an index build over the cursor's range (Build 23).
  Answer buildIndex(Client &c, CursorState &cs, const TableDef &t, const IndexDef &ix, RequestStream &in);
  Answer countTable(Client &c, const TableDef &t);

  // SetPrivg on a schema object (privilegerequests.cc).
  Answer setPrivileges(Client &c, const AttachedObject &o, RequestStream &in);
  // What a reply gave the client of an object's privileges (kind 1 a
  // schema, with its owner; 2 a table): an item of a later SetPrivg equal
  // to it changes nothing.
  void rememberGiven(const Client &c, int32_t kind, int32_t id, const PrivList &l, int32_t owner = 0);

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
  // The records and entries of temporary tables and indexes that ended go,
  // in one commit.
  void purgeEnded(const Catalog::Ended &ended);
  // Purges the entries of the slots that nothing holds any more (a failed
  // or replaced build pass, a transaction's rebuilt indexes after its roll
  // back, a dropped temporary index): RecordStore::takeOrphans; at most
  // kPurgeBudget entries of each a call (about 30 ms), the rest at the next
  // call (housekeeping makes one every second).
  void purgeOrphans();
  static constexpr size_t kPurgeBudget = 65536;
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
  int64_t sharedQueueBytes_ = 16 << 10;
  std::function<bool(int32_t, IpcBuffer &)> pieceSource_;
  int32_t maxPieceText_ = kIpcTextBytes;
  // Read-ahead: the cursor object each client asked a block of last (one
  // per client), and the blocks held, oldest first (a consumed or dropped
  // one stays counted until it leaves the front: the bound is on what the
  // list counts, never less than what is held).
  std::map<int32_t, int32_t> readAheadWanted_;
  struct HeldAhead {
    std::weak_ptr<CursorState> cursor;
    uint64_t serial = 0;
    size_t bytes = 0;
  };
  std::deque<HeldAhead> heldAhead_;
  size_t heldAheadBytes_ = 0;
  size_t readAheadBound_ = kMaxReadAheadBytes;
  bool readAheadOn_ = false;
  uint64_t aheadSerial_ = 0;
  ReadAheadCounts readAheadCounts_;
  struct GivenPrivileges {
    PrivList list;
    int32_t owner = 0;
  };
  std::map<std::tuple<int32_t, int32_t, int32_t>, GivenPrivileges> given_;  // client, kind, id
  int32_t maxAttachs_ = 512;
  int32_t clientsPerUser_ = ClientTable::kDefaultClientsPerUser;
  int64_t foreignRequests_ = 0;
  int64_t heapTrims_ = 0;
  // Whether dropping ws frees enough heap to give it back (kTrimChanges).
  static bool largeWriteSet(const WriteSet &ws) {
    return ws.changes.size() >= kTrimChanges || ws.bytes >= kTrimBytes;
  }
  // Gives freed heap back to the system (after a large write set went).
  void trimHeap();
  time_t foreignLogged_ = 0;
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
