// RecordStore: the committed records and index entries of every table, in
// two named databases of each of the server's two LMDB environments, and
// the write set of a transaction. The main environment holds the named
// tables' records and the entries of their named indexes; the temporary
// one (opened without syncing, emptied at every start) the records of
// temporary tables, the entries of their indexes and the entries of the
// temporary indexes of named tables. Placement tells the two apart. A
// commit stages its steps in one write transaction of each environment it
// touches (WriteTxns, begun when first needed; Storage commits them), so
// that records, entries and definitions of named tables are committed and
// synced once, and nothing of a temporary is ever synced.
//
//   "records"  key: class id (4 bytes BE), record number (4 bytes BE)
//              value: StoredRecord::encode
//              record number 0 holds the table's meta: the next record
//              number (4 bytes BE) and the time stamp of its last change
//   "keys"     key: class id (4 BE), index number (4 BE), the key image of
//              the parts (RecordForm::keyImage), the record number (4 BE)
//              value: empty
// Entries of one index are contiguous and ordered by memcmp: by key, then
// record number. The store owns a reader transaction of each environment
// (renewed after a write to it); one thread uses it.
#pragma once

#include <lmdb.h>

#include <array>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "itypes/timestamp.h"

struct StoredRecord {
  int32_t recno = 0;
  TimeStamp created;
  TimeStamp modified;
  std::string fields;  // RecordForm's bytes

  std::string encode() const;
  // The same into s (its buffer reused).
  void encode(std::string &s) const;
  bool decode(const char *p, size_t n);
};

// One entry of an index: its image (without class, index and trailer) and
// the record it names.
struct IndexEntry {
  std::string image;
  int32_t recno = 0;
};

using RecordKey = std::pair<int32_t, int32_t>;  // class id, record number

// The changes of one transaction (or of one request outside a
// transaction): by record, the new version or (nullopt) its deletion.
struct RecordChange {
  std::optional<StoredRecord> after;
  bool existed = false;   // a committed version was there when first touched
  TimeStamp seenStamp;    // its modification stamp then (optimistic check)
};

// The changes of a write set by record, in chunks of entries large enough
// that a statement of many records allocates a few of them and small
// enough to come from the heap (whose pages the next write set reuses)
// rather than from fresh pages; growing moves none: the entries lie in key order (class id, record number)
// up to the first one added out of order, and an ordered walk (begin,
// lower_bound) sorts the rest and merges it in first; an open hash table
// by record finds an entry without the order. The records of an INSERT
// come in rising numbers, so that the array stays sorted as it grows. An
// erased entry stays as a hole that walks pass over, until the holes are
// more than the live entries. References and iterators last until the
// next addition, erase or ordered walk.
class ChangeMap {
 public:
  using value_type = std::pair<RecordKey, RecordChange>;

 private:
  struct Entry {
    value_type kv;
    bool live = true;
  };
  // The entries by position, in chunks of kChunk; random access for the
  // sort of what came out of order.
  class Entries {
   public:
    static constexpr size_t kChunk = 512;
    Entry &operator[](size_t i) { return chunks_[i / kChunk][i % kChunk]; }
    const Entry &operator[](size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Entry &back() { return (*this)[size_ - 1]; }
    const Entry &back() const { return (*this)[size_ - 1]; }
    void push_back(Entry &&e);
    // Keeps the first n (n <= size()); what lay past them goes, with the
    // chunks that held nothing else.
    void shrink(size_t n);
    class iterator {
     public:
      using iterator_category = std::random_access_iterator_tag;
      using value_type = Entry;
      using difference_type = std::ptrdiff_t;
      using pointer = Entry *;
      using reference = Entry &;
      iterator() = default;
      iterator(Entries *e, size_t i) : e_(e), i_(static_cast<difference_type>(i)) {}
      reference operator*() const { return (*e_)[static_cast<size_t>(i_)]; }
      pointer operator->() const { return &**this; }
      reference operator[](difference_type n) const { return (*e_)[static_cast<size_t>(i_ + n)]; }
      iterator &operator++() { return ++i_, *this; }
      iterator operator++(int) { iterator was = *this; ++i_; return was; }
      iterator &operator--() { return --i_, *this; }
      iterator operator--(int) { iterator was = *this; --i_; return was; }
      iterator &operator+=(difference_type n) { return i_ += n, *this; }
      iterator &operator-=(difference_type n) { return i_ -= n, *this; }
      friend iterator operator+(iterator a, difference_type n) { return a += n; }
      friend iterator operator+(difference_type n, iterator a) { return a += n; }
      friend iterator operator-(iterator a, difference_type n) { return a -= n; }
      friend difference_type operator-(const iterator &a, const iterator &b) { return a.i_ - b.i_; }
      friend bool operator==(const iterator &a, const iterator &b) { return a.i_ == b.i_; }
      friend auto operator<=>(const iterator &a, const iterator &b) { return a.i_ <=> b.i_; }

     private:
      Entries *e_ = nullptr;
      difference_type i_ = 0;
    };
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, size_); }

   private:
    std::vector<std::unique_ptr<Entry[]>> chunks_;
    size_t size_ = 0;
  };

 public:
  template <bool Const>
  class Iter {
   public:
    using Map = std::conditional_t<Const, const ChangeMap, ChangeMap>;
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = ChangeMap::value_type;
    using pointer = std::conditional_t<Const, const value_type *, value_type *>;
    using reference = std::conditional_t<Const, const value_type &, value_type &>;
    Iter() = default;
    Iter(Map *m, size_t i) : m_(m), i_(i) { skip(); }
    reference operator*() const { return m_->items_[i_].kv; }
    pointer operator->() const { return &m_->items_[i_].kv; }
    Iter &operator++() {
      ++i_;
      skip();
      return *this;
    }
    Iter operator++(int) {
      Iter was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const Iter &a, const Iter &b) { return a.i_ == b.i_; }

   private:
    void skip() {
      while (i_ < m_->items_.size() && !m_->items_[i_].live) ++i_;
    }
    Map *m_ = nullptr;
    size_t i_ = 0;
    friend class ChangeMap;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  // The change of the record, made (empty) when missing.
  RecordChange &operator[](const RecordKey &k);
  iterator find(const RecordKey &k) { return iterator(this, position(k)); }
  const_iterator find(const RecordKey &k) const { return const_iterator(this, position(k)); }
  size_t count(const RecordKey &k) const { return position(k) < items_.size() ? 1 : 0; }
  size_t erase(const RecordKey &k);
  // In key order.
  iterator begin() { return iterator(this, sortedStart()); }
  const_iterator begin() const { return const_iterator(this, sortedStart()); }
  iterator end() { return iterator(this, items_.size()); }
  const_iterator end() const { return const_iterator(this, items_.size()); }
  // The first change at or after k in key order.
  iterator lower_bound(const RecordKey &k) { return iterator(this, lowerBound(k)); }
  const_iterator lower_bound(const RecordKey &k) const { return const_iterator(this, lowerBound(k)); }
  size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }
  // Empties the map and gives its memory back.
  void clear();

 private:
  // The index of k's live entry, or items_.size().
  size_t position(const RecordKey &k) const;
  // Sorts what was added out of order (then 0, the first index).
  size_t sortedStart() const;
  size_t lowerBound(const RecordKey &k) const;
  void rehash(size_t capacity) const;
  void hashInsert(size_t index) const;
  void hashRemove(size_t index) const;
  size_t slotOf(const RecordKey &k) const;
  // Drops the holes (their number past the live entries).
  void compact();

  // Sorting, hashing and compacting change no content: a const map may do
  // them when asked for its order.
  mutable Entries items_;
  mutable size_t sorted_ = 0;  // items_[0, sorted_) are in key order
  // The hash table: index + 1 of a live entry, 0 for a free slot; a power
  // of two at least twice the entries (live or holes).
  mutable std::vector<uint32_t> slots_;
  size_t live_ = 0;
};

// The entries of an index that no record write maintains (a temporary
// index of a named table) lie in the temporary environment under a slot
// number: the index's own number until a build pass fills it anew, then a
// fresh number drawn for that pass (IndexDef::slot). A pass writes into its
// slot straight, and the slot becomes the index's only when the pass ends
// (outside a transaction) or its transaction commits. A slot that nothing
// holds any more (a failed pass, a roll back, a slot replaced) is orphaned:
// its entries are purged by the next purge of orphans (RecordStore::
// takeOrphans). Slot numbers are never handed out twice while the server
// runs, and the temporary environment is emptied at every start.
struct EntrySlot {
  using Orphans = std::vector<std::pair<int32_t, int32_t>>;
  EntrySlot(int32_t classId, int32_t number, std::shared_ptr<Orphans> orphans)
      : classId(classId), number(number), orphans_(std::move(orphans)) {}
  ~EntrySlot() {
    if (!adopted) orphans_->emplace_back(classId, number);
  }
  EntrySlot(const EntrySlot &) = delete;
  EntrySlot &operator=(const EntrySlot &) = delete;
  const int32_t classId;
  const int32_t number;
  // Made an index's own (its entries stay when the slot goes).
  bool adopted = false;

 private:
  std::shared_ptr<Orphans> orphans_;
};

// A set of record numbers as bits in pages of 512 numbers, keyed by the
// page: a bit per number rather than a node, so that the records a large
// statement touches cost a bit each, and adding the rising numbers of an
// INSERT finds its page at once (the page met last is kept). Walked in
// ascending order.
class RecnoSet {
 public:
  // True when r was not in the set.
  bool insert(int32_t r);
  size_t erase(int32_t r);
  size_t count(int32_t r) const;
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  void clear() {
    pages_.clear();
    last_ = nullptr;
    size_ = 0;
  }
  // The numbers in ascending order.
  std::vector<int32_t> numbers() const;

 private:
  static constexpr int kPageShift = 9;
  static constexpr int32_t kPageMask = (1 << kPageShift) - 1;
  using Page = std::array<uint64_t, (1 << kPageShift) / 64>;
  using Pages = std::map<int32_t, Page>;
  // The page of r (null when it has none); made when make.
  Page *page(int32_t r, bool make) const;
  mutable Pages pages_;  // by r >> kPageShift (a floor: negative numbers too)
  mutable Pages::value_type *last_ = nullptr;
  size_t size_ = 0;
};

struct WriteSet {
  ChangeMap changes;
  // Records read with a lock flag: the modification stamp they had.
  std::map<RecordKey, TimeStamp> lockedReads;
  // The entries the new versions give an index (class id, index number):
  // image + record number (4 bytes BE) -> record number. Made on the first
  // search of that index, then kept with every change.
  std::map<std::pair<int32_t, int32_t>, std::map<std::string, int32_t>> entries;
  // The record numbers changed, per class id.
  std::map<int32_t, RecnoSet> touched;
  // The indexes that a build pass of this transaction filled anew (class
  // id, index number; only indexes that no record write maintains): the
  // slot that holds their entries now, the client's until the commit makes
  // it the index's own; dropped (and purged) with a roll back.
  std::map<std::pair<int32_t, int32_t>, std::shared_ptr<EntrySlot>> rebuilt;
  // Bytes of the new versions held.
  size_t bytes = 0;
  bool empty() const { return changes.empty() && lockedReads.empty() && rebuilt.empty(); }
  void clear() {
    changes.clear();
    lockedReads.clear();
    entries.clear();
    touched.clear();
    rebuilt.clear();
    bytes = 0;
  }
  bool touches(int32_t classId) const;
};

// One entry a record gives an index that record writes maintain.
struct KeyOfRecord {
  int32_t index = 0;
  std::string image;
  bool unique = false;
};
// The entries of a record of a class into keys (the entries and their
// buffers reused from one record to the next), by the definitions at hand;
// false when the class names no table there.
using Keyer = std::function<bool(int32_t classId, const StoredRecord &r, std::vector<KeyOfRecord> &keys)>;

class IndexScan;

// Whether a table's records (index kRecords) or an index's entries are
// temporary: they then live in the temporary environment.
using Placement = std::function<bool(int32_t classId, int32_t index)>;

// The write transactions of one commit, one for each environment, begun
// when a step first needs it; the owner commits or aborts them.
struct WriteTxns {
  MDB_txn *main = nullptr;
  MDB_txn *temporary = nullptr;
};

class RecordStore {
 public:
  static constexpr int32_t kRecords = -1;

  RecordStore() = default;
  ~RecordStore();
  RecordStore(const RecordStore &) = delete;
  RecordStore &operator=(const RecordStore &) = delete;

  // Opens the databases in txn (a write transaction of env), of the main or
  // of the temporary environment; 0 or an LMDB error. Until a temporary
  // environment is open, everything lives in the main one.
  int open(MDB_env *env, MDB_txn *txn, bool temporary = false);
  void close();
  // Where records and entries live; must not change for what is stored.
  void placeBy(Placement p) { placement_ = std::move(p); }
  bool temporary(int32_t classId, int32_t index) const {
    return temp_.env != nullptr && placement_ && placement_(classId, index);
  }
  // The transaction of w for the environment (begun if needed). 0 or an
  // LMDB error.
  int txnOf(WriteTxns &w, bool temporary, MDB_txn *&txn);
  // Aborts w's transaction of the temporary environment, if any.
  void abortTemporary(WriteTxns &w);
  // The reader of the temporary environment lets go of its snapshot (before
  // the environment is remapped).
  void releaseTemporaryReader() { temp_.wrote(); }

  // Removes the records and entries of every class id not in keep, and
  // entries of index numbers not in keepIndexes (per class). 0 or -1.
  int32_t purge(const std::set<int32_t> &keep, const std::map<int32_t, std::set<int32_t>> &keepIndexes,
                std::string &error);

  // The committed record; false when there is none.
  bool get(int32_t classId, int32_t recno, StoredRecord &r);
  // Whether the table holds any committed record.
  bool anyRecord(int32_t classId);
  // The number of committed records of the table.
  int32_t countRecords(int32_t classId);
  // The index entries of a class that lie in the temporary environment,
  // under every index number and slot (what its temporaries hold there).
  int64_t temporaryEntries(int32_t classId);

  // The first committed entry of index at or after image (all of it,
  // trailer included when given), skipping records that skip holds; false
  // when none is left in the index, or none whose image starts with bound
  // (the walk ends at the first entry past it, so that the entries of
  // deleted records beyond it are never walked over).
  bool firstFrom(int32_t classId, int32_t index, const std::string &from, const RecnoSet &skip,
                 IndexEntry &e, const std::string &bound = std::string());
  // The last committed entry before image (nullopt: the end).
  bool lastBefore(int32_t classId, int32_t index, const std::optional<std::string> &before,
                  const RecnoSet &skip, IndexEntry &e);

  // A new record number of the table (from 1, never handed out twice while
  // the server runs, and never one that a commit stored).
  int32_t newRecno(int32_t classId);
  // Keeps recno from being handed out (a prepared set's new record, read
  // back after a restart).
  void reserveRecno(int32_t classId, int32_t recno);
  // The time stamp of the table's last committed record change.
  TimeStamp tableStamp(int32_t classId);
  // The latest of the tables' stamps of the main environment: no stamp a
  // commit stored lies after it (a start's stamps follow it).
  TimeStamp latestTableStamp();

  // Whether the committed index holds an entry with image under another
  // record than recno.
  bool holdsKey(int32_t classId, int32_t index, const std::string &image, int32_t recno);
  // The lowest record number of the committed entries of index with exactly
  // image, skipping the records in skip; 0 when there is none. One cursor
  // of the store's reader serves every call (a unique key's check per
  // written record).
  int32_t firstHolder(int32_t classId, int32_t index, const std::string &image, const RecnoSet &skip);

  // The index images of a record (a new index's entries).
  using ImageOf = std::function<std::string(const StoredRecord &)>;
  // What a staged commit changes in memory once it has committed: the
  // tables' next record numbers and stamps, the tables purged.
  struct Meta {
    int32_t next = 1;
    TimeStamp stamp;
  };
  struct Staged {
    std::map<int32_t, Meta> metas;
    std::set<int32_t> purged;
  };

  // The steps of one commit, each in the transactions of w that what it
  // changes lives in; nothing in memory changes until finished(). Each
  // gives 0, an LMDB error, or MDB_KEYEXIST for a unique key held twice
  // (dupIndex, and for stageChanges dupClass, then name it).
  //
  // ws: the entries of the committed versions (read in txn) go, the
  // records and the entries of the new versions come, unique keys
  // re-checked against the committed entries; keys gives a record's
  // entries, nullopt for a table that no longer exists (its changes are
  // dropped). (The slots of ws.rebuilt hold their entries already: the
  // commit only makes them the indexes' own, Storage::commit.)
  int stageChanges(WriteTxns &w, const WriteSet &ws, const TimeStamp &stamp, const Keyer &keys, Staged &staged,
                   int32_t &dupClass, int32_t &dupIndex);
  // A new index filled from the records of its table as w holds them.
  int stageIndex(WriteTxns &w, int32_t classId, int32_t index, bool unique, const ImageOf &image);
  // Everything of one class id goes (a dropped table), in both
  // environments (a named table's temporary indexes).
  int stagePurge(WriteTxns &w, int32_t classId, Staged &staged);
  // Every entry of one index goes (a temporary index that ended); with a
  // limit at most that many, more set when some remain.
  int stagePurgeIndex(WriteTxns &w, int32_t classId, int32_t index, size_t limit = 0, bool *more = nullptr);
  // After the commit of the staged steps in each environment, or (false)
  // their abort: what committed in the main (main) and the temporary
  // (temporary) environment takes effect in memory.
  void finished(const Staged &staged, bool main, bool temporary);

  // Fills a new index of a temporary table from its committed records, in
  // its own commit. 0; 1 when a unique index would hold a key twice
  // (nothing written); -1 with error.
  int32_t buildIndex(int32_t classId, int32_t index, bool unique, const ImageOf &image, std::string &error);
  // A fresh slot of a class's index entries (number: a temporary index
  // number never handed out before, Catalog::newTemporaryIndexNumber).
  std::shared_ptr<EntrySlot> newSlot(int32_t classId, int32_t number) {
    return std::make_shared<EntrySlot>(classId, number, orphans_);
  }
  // The slots orphaned since the last call (class id, slot number): their
  // entries are to be purged.
  EntrySlot::Orphans takeOrphans() {
    EntrySlot::Orphans taken;
    taken.swap(*orphans_);
    return taken;
  }
  // The slots purged again (their purge failed).
  void keepOrphans(const EntrySlot::Orphans &o) { orphans_->insert(orphans_->end(), o.begin(), o.end()); }
  // One entry of an index that no record write maintains (InsKey). 0; 1 when
  // a unique index holds the image already; -1 with error.
  int32_t insertKey(int32_t classId, int32_t index, const std::string &image, int32_t recno, bool unique,
                    std::string &error);

 private:
  // The first entry of the index at or after at (backward: the last one
  // before it; no at: from the end), skipping the records in skip.
  bool seek(int32_t classId, int32_t index, const std::optional<std::string> &at, bool backward,
            const RecnoSet &skip, IndexEntry &e, const std::string &bound = std::string());
  friend class IndexScan;
  friend class RecordLookup;
  // One environment: its databases and the store's reader of it.
  struct Side {
    MDB_env *env = nullptr;
    MDB_dbi records = 0;
    MDB_dbi keys = 0;
    MDB_txn *reader = nullptr;
    bool readerStale = false;
    // A cursor of the reader over keys, kept for the point probes
    // (firstHolder); renewed when the reader was.
    MDB_cursor *probe = nullptr;
    bool probeStale = false;
    std::string probeKey;  // its key buffer
    MDB_txn *read();
    MDB_cursor *probeCursor();
    // After a commit to the environment: the reader lets go of its snapshot.
    void wrote();
    void close();
  };
  Side &recordsOf(int32_t classId) { return temporary(classId, kRecords) ? temp_ : main_; }
  Side &keysOf(int32_t classId, int32_t index) { return temporary(classId, index) ? temp_ : main_; }
  int txnOf(WriteTxns &w, const Side &side, MDB_txn *&txn) { return txnOf(w, &side == &temp_, txn); }
  // One write transaction of its own on one side, committed (unsynced on
  // the temporary side); the reader of that side is renewed afterwards.
  int32_t writeAlone(Side &side, const std::function<int(MDB_txn *)> &steps, const char *what, std::string &error);
  Meta &meta(int32_t classId);

  Side main_, temp_;
  Placement placement_;
  std::map<int32_t, Meta> metas_;
  std::shared_ptr<EntrySlot::Orphans> orphans_ = std::make_shared<EntrySlot::Orphans>();
  friend class SlotWriter;
};

// The entries of one build chunk written into a slot of the temporary
// environment in one write transaction of their own (unsynced, like every
// commit there): a unique index's keys checked against the slot as the
// transaction holds it. Reads of the store may go on meanwhile (LMDB
// readers see the last commit); no other write of the temporary
// environment may begin until commit() or the destructor (which aborts).
class SlotWriter {
 public:
  SlotWriter(RecordStore &store, int32_t classId, int32_t slot, bool unique);
  ~SlotWriter();
  SlotWriter(const SlotWriter &) = delete;
  SlotWriter &operator=(const SlotWriter &) = delete;
  // 0 written (or already there for the same record); MDB_KEYEXIST when a
  // unique slot holds the image under another record; else an LMDB error
  // (the writer is then spent).
  int add(const std::string &image, int32_t recno);
  // Commits what was added: 0, or -1 with error.
  int32_t commit(std::string &error);

 private:
  RecordStore::Side &side_;
  MDB_txn *txn_ = nullptr;
  MDB_cursor *cur_ = nullptr;
  int rc_ = 0;
  std::string prefix_;  // class id and slot
  bool unique_;
  std::string key_;     // one buffer for every entry
};

// A walk over the committed entries of one index with one LMDB cursor in
// the store's reader: forward from the first entry at or after `at`,
// backward from the last one before it (nullopt: from the end), skipping
// the records in skip, ending at the first entry whose image does not start
// with bound. Nothing may write to the store while it lives.
class IndexScan {
 public:
  IndexScan(RecordStore &store, int32_t classId, int32_t index, const std::optional<std::string> &at, bool backward,
            const RecnoSet &skip, const std::string &bound = std::string());
  ~IndexScan();
  IndexScan(const IndexScan &) = delete;
  IndexScan &operator=(const IndexScan &) = delete;
  // The next entry; false at the end of the index.
  bool next(IndexEntry &e);

 private:
  MDB_cursor *cur_ = nullptr;
  std::string prefix_;
  bool backward_;
  const RecnoSet &skip_;
  int rc_ = MDB_NOTFOUND;
  bool positioned_ = false;  // the cursor stands on the entry next() gives
  MDB_val key_{0, nullptr};
};

// Committed records of one table looked up one after the other with one
// LMDB cursor in the store's reader: a record on the page of the one found
// last is found there (the next record number by one step), without a
// descent from the root, so a walk in an index's order reads its records
// at the cost of a page's search. Nothing may write to the store while it
// lives.
class RecordLookup {
 public:
  RecordLookup(RecordStore &store, int32_t classId);
  ~RecordLookup();
  RecordLookup(const RecordLookup &) = delete;
  RecordLookup &operator=(const RecordLookup &) = delete;
  // As RecordStore::get; r's buffers are reused.
  bool get(int32_t recno, StoredRecord &r);

 private:
  MDB_cursor *cur_ = nullptr;
  int32_t classId_;
  int32_t last_ = 0;  // the record number the cursor stands on (0: none)
  std::string key_;   // one buffer for every lookup
};

// The key prefixes of the databases.
std::string recordKey(int32_t classId, int32_t recno);
std::string indexKey(int32_t classId, int32_t index, const std::string &image, std::optional<int32_t> recno);
// The same into k (its buffer reused).
void recordKeyInto(int32_t classId, int32_t recno, std::string &k);
void indexKeyInto(int32_t classId, int32_t index, const std::string &image, std::optional<int32_t> recno,
                  std::string &k);
