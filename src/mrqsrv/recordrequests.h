// RecordRequests: the server's handling of records, the part of the
// dispatch below the object a request names. It serves the record requests
// and table locks of a table object and the cursor requests (cursors, their
// blocks read ahead, index builds), over the committed records merged with
// each client's write set; it holds the record locks of pessimistic
// transactions and makes the one commit of a client's changes (records and
// definitions) and the end of its transaction. The server owns it and
// gives it the client table, the storage, the attached objects and the
// table locks, which it shares; what the rest of the server must do after
// a change (serve parked requests again, rewrite the schema list) comes
// back through Hooks. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dbconn/svmessage.h"
#include "except/exception.h"
#include "mrqsrv/answer.h"
#include "mrqsrv/clients.h"
#include "mrqsrv/cursors.h"
#include "mrqsrv/ipcbuffer.h"
#include "mrqsrv/lockmanager.h"
#include "mrqsrv/objects.h"
#include "mrqsrv/recordform.h"
#include "mrqsrv/replystream.h"
#include "mrqsrv/requeststream.h"
#include "mrqsrv/storage.h"

class RecordRequests {
 public:
  // What the owner does for it: serve the parked requests whose lock may
  // have gone, rewrite the schema list after a commit changed it, and the
  // bytes of reply a cursor block may take for a client (the reply path's).
  struct Hooks {
    std::function<void()> resumeParked;
    std::function<void()> schemasChanged;
    std::function<int64_t(const Client &)> blockReplyBytes;
  };
  RecordRequests(ClientTable &clients, Storage &storage, ObjectTable &objects, LockManager &lockMgr, Hooks hooks);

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
  // Whether dropping ws frees enough heap to give it back (kTrimChanges).
  static bool largeWriteSet(const WriteSet &ws) {
    return ws.changes.size() >= kTrimChanges || ws.bytes >= kTrimBytes;
  }
  // Gives freed heap back to the system (after a large write set went).
  void trimHeap();
  // The record locks one client may hold ("locksperclient").
  void setLocksPerClient(int32_t n) { locksPerClient_ = n; }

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
  bool readAheadOn() const { return readAheadOn_; }
  // Whether a request leaves what the client's cursors see as it was (else
  // it outdates their blocks read ahead: Client::views).
  bool keepsView(const Client &c, const BatchEntry &e) const;

  // The record requests (recordrequests.cc).
  Answer serveRecords(Client &c, int32_t objectId, const AttachedObject &o, const TableDef &t, SvMessage op,
                      RequestStream &in, ReplyStream &out);
  // Lock 2 on a table object (lockrequests.cc).
  Answer lockTable(Client &c, int32_t objectId, const TableDef &t, RequestStream &in);
  // The cursor requests (cursors.cc): Attach 64 on a schema object, the
  // requests on a cursor object, Cardinal on a table object.
  Answer attachCursor(Client &c, const AttachedObject &schema, int32_t flags, RequestStream &in);
  Answer serveCursorObject(Client &c, int32_t objectId, const AttachedObject &o, SvMessage op, RequestStream &in,
                           ReplyStream &out);
  Answer countTable(Client &c, const TableDef &t);

  // Gives a new index of a temporary table t the entries of its committed
  // records; null, or the refusal (a unique index over a key held twice).
  std::unique_ptr<Exception> fillIndex(const TableDef &t, const IndexDef &ix);
  // Whether a new index of a named table could be filled from its committed
  // records (its commit fills it); null, or the refusal.
  std::unique_ptr<Exception> checkNewIndex(const TableDef &t, const IndexDef &ix);
  // Whether a table holds records, committed or in some write set.
  bool holdsRecords(int32_t classId);
  // Another client whose prepared transaction writes records of the table,
  // or null.
  const Client *preparedWriter(const Client &c, int32_t classId);

  // The one commit of a client's changes, records and definitions (either
  // may be empty) in one synced LMDB transaction: the catalog's limits with
  // what others' prepared transactions hold, the entries of the indexes p
  // adds over committed records, the records of the tables it drops; only
  // then the copies in memory. dryRun: all of it but the commit (nothing
  // written, nothing in memory changed).
  // extra: further catalog records of the same commit.
  Answer commitChanges(const Client &c, const WriteSet &ws, PendingDefinitions &p, bool dryRun,
                       std::vector<Storage::Write> extra = {});
  // The commit of the client's transaction, records and definitions
  // (prepareOnly: ReadyToEnd, which runs the whole commit but its last step
  // and then takes the locks that keep the commit safe).
  Answer commitTransaction(Client &c, bool prepareOnly, std::vector<Storage::Write> extra = {});
  // Ends the client's transaction: its write set and locks go.
  void endTransaction(Client &c);
  // The request that closed a cycle of waits: DeadLock, and its transaction
  // drops its write set and locks and stays open, uncommittable.
  void breakDeadlock(Client &c, Answer &a);
  void releaseLocks(int32_t clientId);
  // An exclusive lock of the record held by client to the end of its
  // transaction (a prepared one's, also one read back at a start).
  void holdExclusive(int32_t clientId, const RecordKey &rk);
  // The record locks of client from become those of client to (a holder
  // that takes over a prepared set).
  void handLocks(int32_t from, int32_t to);

  // Purges the entries of the slots that nothing holds any more (a failed
  // or replaced build pass, a transaction's rebuilt indexes after its roll
  // back, a dropped temporary index): RecordStore::takeOrphans; at most
  // kPurgeBudget entries of each a call (about 30 ms), the rest at the next
  // call (housekeeping makes one every second).
  void purgeOrphans();
  static constexpr size_t kPurgeBudget = 65536;

 private:
  struct RecordLock {
    int32_t exclusive = 0;       // the client, or 0
    std::set<int32_t> shared;    // clients
  };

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
  Answer writeRecord(Client &c, const TableDef &t, StoredRecord &&rec, const StoredRecord *before);
  Answer eraseRecord(Client &c, const TableDef &t, const StoredRecord &before);
  // The change of a record in ws, made when missing (before: the version the
  // change starts from); null past the write set's bound. It lasts until
  // the next change is made.
  RecordChange *recordChange(WriteSet &ws, int32_t classId, int32_t recno, const StoredRecord *before);
  static std::unique_ptr<Exception> writeSetFull();
  // The index entries of a record by the definitions the client sees.
  Keyer keyer(const Client &c);
  // The record form of a table definition, made over a copy of it that the
  // form holds (form->table(), which stays while the pointer lives: a
  // handler may commit, and a commit may move t). One form is kept per
  // table and serves while the definition at hand is equal to the one it
  // was made of, compared member by member (a client's pending definition
  // differs from the committed one under the same stamp), so that the
  // transfer objects of its fields are made once, not at every request.
  std::shared_ptr<const RecordForm> formOf(const TableDef &t);
  // Whether a client other than c holds a prepared transaction (which
  // reserves its keys and tables against every other).
  bool othersPrepared(const Client &c);
  // Writes ws in one synced LMDB transaction (a change outside a
  // transaction).
  Answer applyWriteSet(const Client &c, const WriteSet &ws);
  // Whether another client's prepared transaction writes image into the
  // unique index ix under another record than recno.
  bool reservedByPrepared(const Client &c, const TableDef &t, const IndexDef &ix, const std::string &image,
                          int32_t recno);
  // Another client whose prepared transaction changes the definition of
  // the table, or null: until it ends, no one else changes the table's
  // records (Locked), which could make its commit fail.
  const Client *preparedHolder(const Client &c, int32_t classId);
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
  // lockRecord, and when it fails the answer: Locked (no wait) or parked.
  bool lockOrWait(Client &c, const RecordKey &rk, bool exclusive, bool noWait, Answer &a);
  // Another client's lock on the record, or 0.
  int32_t otherLocker(int32_t clientId, const RecordKey &k) const;

  Answer setRange(CursorState &cs, const TableDef &t, const IndexDef &ix, RequestStream &in);
  // A block request: served from the block read ahead when it stands for a
  // walk now, else walked.
  Answer sendBlock(Client &c, CursorState &cs, const TableDef &t, const IndexDef &ix, bool forward, ReplyStream &out);
  // The walk of one block from the cursor's position, which moves past it.
  Answer walkBlock(Client &c, CursorState &cs, const TableDef &t, const IndexDef &ix, bool forward, ReplyStream &out);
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
  void resumeParked() { hooks_.resumeParked(); }

  ClientTable &clients_;
  Storage &storage_;
  ObjectTable &objects_;
  LockManager &lockMgr_;
  Hooks hooks_;
  int32_t locksPerClient_ = 10000;
  std::map<RecordKey, RecordLock> locks_;
  std::map<int32_t, std::set<RecordKey>> locksOf_;  // by client
  // The forms kept by formOf, by class id; all of them go when one more
  // than kMaxForms would be kept (a form in use lives on with its holder).
  struct KeptForm {
    explicit KeptForm(const TableDef &t) : def(t), form(def) {}
    const TableDef def;
    const RecordForm form;
  };
  static constexpr size_t kMaxForms = 1024;
  std::map<int32_t, std::shared_ptr<const KeptForm>> forms_;
  int64_t heapTrims_ = 0;
  std::string uniqueImage_;  // the key image of a unique check (its buffer reused)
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
};
