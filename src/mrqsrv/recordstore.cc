#include "mrqsrv/recordstore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mrqsrv/recordform.h"

namespace {

MDB_val val(const std::string &s) { return MDB_val{s.size(), const_cast<char *>(s.data())}; }

bool startsWith(const MDB_val &k, const std::string &prefix) {
  return k.mv_size >= prefix.size() && memcmp(k.mv_data, prefix.data(), prefix.size()) == 0;
}

constexpr size_t kStampBytes = 8;

// Deletes every key of db that starts with prefix; with a limit, at most
// that many, more set when keys of the prefix remain.
int deletePrefix(MDB_txn *txn, MDB_dbi db, const std::string &prefix, size_t limit = 0, bool *more = nullptr) {
  MDB_cursor *cur = nullptr;
  int rc = mdb_cursor_open(txn, db, &cur);
  if (rc != 0) return rc;
  MDB_val k = val(prefix), v;
  rc = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE);
  for (size_t n = 0; rc == 0 && startsWith(k, prefix); ++n) {
    if (limit != 0 && n == limit) {
      if (more != nullptr) *more = true;
      break;
    }
    if ((rc = mdb_cursor_del(cur, 0)) != 0) break;
    rc = mdb_cursor_get(cur, &k, &v, MDB_GET_CURRENT);
    if (rc == EINVAL) rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT);
  }
  mdb_cursor_close(cur);
  return rc == MDB_NOTFOUND || rc == 0 ? 0 : rc;
}

// Whether the index entries that cur's transaction holds under probe (class,
// index and an image) name another record than recno. rc gets an LMDB
// error of the walk (0 otherwise).
bool heldByOther(MDB_cursor *cur, const std::string &probe, int32_t recno, int &rc) {
  MDB_val pk = val(probe), pv;
  int r = mdb_cursor_get(cur, &pk, &pv, MDB_SET_RANGE);
  for (; r == 0 && pk.mv_size == probe.size() + 4 && startsWith(pk, probe); r = mdb_cursor_get(cur, &pk, &pv, MDB_NEXT))
    if (ldlong(static_cast<const char *>(pk.mv_data) + probe.size()) != recno) return true;
  rc = r == MDB_NOTFOUND || r == 0 ? 0 : r;
  return false;
}

// The keys of db from `from` on, as long as they start with prefix.
int64_t countFrom(MDB_txn *t, MDB_dbi db, const std::string &from, const std::string &prefix) {
  MDB_cursor *cur = nullptr;
  if (mdb_cursor_open(t, db, &cur) != 0) return 0;
  MDB_val key = val(from), v;
  int64_t n = 0;
  for (int rc = mdb_cursor_get(cur, &key, &v, MDB_SET_RANGE); rc == 0 && startsWith(key, prefix);
       rc = mdb_cursor_get(cur, &key, &v, MDB_NEXT))
    ++n;
  mdb_cursor_close(cur);
  return n;
}

}  // namespace

std::string recordKey(int32_t classId, int32_t recno) {
  std::string k;
  recordKeyInto(classId, recno, k);
  return k;
}

void recordKeyInto(int32_t classId, int32_t recno, std::string &k) {
  k.resize(8);
  stlong(classId, k.data());
  stlong(recno, k.data() + 4);
}

std::string indexKey(int32_t classId, int32_t index, const std::string &image, std::optional<int32_t> recno) {
  std::string k;
  indexKeyInto(classId, index, image, recno, k);
  return k;
}

void indexKeyInto(int32_t classId, int32_t index, const std::string &image, std::optional<int32_t> recno,
                  std::string &k) {
  k.resize(8);
  stlong(classId, k.data());
  stlong(index, k.data() + 4);
  k += image;
  if (recno) {
    k.resize(k.size() + 4);
    stlong(*recno, k.data() + k.size() - 4);
  }
}

std::string StoredRecord::encode() const {
  std::string s;
  encode(s);
  return s;
}

void StoredRecord::encode(std::string &s) const {
  s.resize(4 + 2 * kStampBytes);
  stlong(recno, s.data());
  char *p = s.data() + 4;
  created.store(p);
  modified.store(p);
  s += fields;
}

bool StoredRecord::decode(const char *p, size_t n) {
  if (n < 4 + 2 * kStampBytes) return false;
  recno = ldlong(p);
  const char *q = p + 4;
  created.load(q);
  modified.load(q);
  // Into the buffer as it is (a walk's records are most often of one
  // size): no general replace per record.
  fields.resize(n - 4 - 2 * kStampBytes);
  if (!fields.empty()) memcpy(fields.data(), q, fields.size());
  return true;
}

void ChangeMap::Entries::push_back(Entry &&e) {
  if (size_ == chunks_.size() * kChunk) chunks_.push_back(std::make_unique<Entry[]>(kChunk));
  (*this)[size_++] = std::move(e);
}

void ChangeMap::Entries::shrink(size_t n) {
  for (size_t i = n; i < size_ && i % kChunk != 0; ++i) (*this)[i] = Entry{};
  size_ = n;
  chunks_.resize((n + kChunk - 1) / kChunk);
  if (n == 0) std::vector<std::unique_ptr<Entry[]>>().swap(chunks_);
}

RecordChange &ChangeMap::operator[](const RecordKey &k) {
  const size_t at = position(k);
  if (at < items_.size()) return items_[at].kv.second;
  if (items_.size() >= UINT32_MAX - 1) abort();  // bounded far below by the write set's limit
  const bool inOrder = sorted_ == items_.size() && (items_.empty() || items_.back().kv.first < k);
  items_.push_back(Entry{value_type{k, RecordChange{}}, true});
  if (inOrder) sorted_ = items_.size();
  ++live_;
  if (slots_.size() < 2 * items_.size()) {
    rehash(std::max<size_t>(16, 4 * items_.size()));
  } else {
    hashInsert(items_.size() - 1);
  }
  return items_.back().kv.second;
}

size_t ChangeMap::erase(const RecordKey &k) {
  const size_t at = position(k);
  if (at == items_.size()) return 0;
  hashRemove(at);
  items_[at].live = false;
  items_[at].kv.second = RecordChange{};  // its version's memory goes now
  --live_;
  if (live_ == 0) {
    clear();
  } else if (items_.size() - live_ > live_ && items_.size() > 64) {
    compact();
  }
  return 1;
}

void ChangeMap::clear() {
  items_.shrink(0);
  std::vector<uint32_t>().swap(slots_);
  sorted_ = 0;
  live_ = 0;
}

size_t ChangeMap::slotOf(const RecordKey &k) const {
  const uint64_t x = (uint64_t{static_cast<uint32_t>(k.first)} << 32 | static_cast<uint32_t>(k.second)) *
                     0x9E3779B97F4A7C15ULL;
  return static_cast<size_t>(x >> 32) & (slots_.size() - 1);
}

size_t ChangeMap::position(const RecordKey &k) const {
  if (slots_.empty()) return items_.size();
  for (size_t s = slotOf(k);; s = (s + 1) & (slots_.size() - 1)) {
    const uint32_t v = slots_[s];
    if (v == 0) return items_.size();
    if (items_[v - 1].kv.first == k) return v - 1;
  }
}

void ChangeMap::hashInsert(size_t index) const {
  size_t s = slotOf(items_[index].kv.first);
  while (slots_[s] != 0) s = (s + 1) & (slots_.size() - 1);
  slots_[s] = static_cast<uint32_t>(index + 1);
}

void ChangeMap::hashRemove(size_t index) const {
  const size_t mask = slots_.size() - 1;
  size_t s = slotOf(items_[index].kv.first);
  while (slots_[s] != index + 1) s = (s + 1) & mask;
  // Linear probing without tombstones: the entries after the freed slot
  // move back where their probe would reach them.
  for (size_t next = (s + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
    const size_t home = slotOf(items_[slots_[next] - 1].kv.first);
    // The entry at next stays unless the freed slot lies on its probe path
    // (cyclically in [home, next)).
    if (((next - home) & mask) >= ((next - s) & mask)) {
      slots_[s] = slots_[next];
      s = next;
    }
  }
  slots_[s] = 0;
}

void ChangeMap::rehash(size_t capacity) const {
  size_t n = 16;
  while (n < capacity) n *= 2;
  slots_.assign(n, 0);
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].live) hashInsert(i);
}

size_t ChangeMap::sortedStart() const {
  if (sorted_ < items_.size()) {
    const auto byKey = [](const Entry &a, const Entry &b) { return a.kv.first < b.kv.first; };
    const auto middle = items_.begin() + static_cast<std::ptrdiff_t>(sorted_);
    std::sort(middle, items_.end(), byKey);
    std::inplace_merge(items_.begin(), middle, items_.end(), byKey);
    sorted_ = items_.size();
    rehash(slots_.size());
  }
  return 0;
}

size_t ChangeMap::lowerBound(const RecordKey &k) const {
  sortedStart();
  return static_cast<size_t>(
      std::lower_bound(items_.begin(), items_.end(), k,
                       [](const Entry &e, const RecordKey &key) { return e.kv.first < key; }) -
      items_.begin());
}

void ChangeMap::compact() {
  size_t kept = 0, sortedKept = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i].live) continue;
    if (i < sorted_) ++sortedKept;
    if (kept != i) items_[kept] = std::move(items_[i]);
    ++kept;
  }
  items_.shrink(kept);
  // The survivors of the sorted part lead, still in order.
  sorted_ = sortedKept;
  rehash(4 * items_.size());
}

RecnoSet::Page *RecnoSet::page(int32_t r, bool make) const {
  const int32_t key = r >> kPageShift;
  if (last_ != nullptr && last_->first == key) return &last_->second;
  auto it = pages_.find(key);
  if (it == pages_.end()) {
    if (!make) return nullptr;
    it = pages_.emplace(key, Page{}).first;
  }
  last_ = &*it;
  return &it->second;
}

bool RecnoSet::insert(int32_t r) {
  uint64_t &word = (*page(r, true))[static_cast<size_t>((r & kPageMask) >> 6)];
  const uint64_t bit = uint64_t{1} << (r & 63);
  if (word & bit) return false;
  word |= bit;
  ++size_;
  return true;
}

size_t RecnoSet::erase(int32_t r) {
  Page *p = page(r, false);
  if (p == nullptr) return 0;
  uint64_t &word = (*p)[static_cast<size_t>((r & kPageMask) >> 6)];
  const uint64_t bit = uint64_t{1} << (r & 63);
  if (!(word & bit)) return 0;
  word &= ~bit;
  --size_;
  if (std::all_of(p->begin(), p->end(), [](uint64_t w) { return w == 0; })) {
    pages_.erase(r >> kPageShift);
    last_ = nullptr;
  }
  return 1;
}

size_t RecnoSet::count(int32_t r) const {
  if (size_ == 0) return 0;
  const Page *p = page(r, false);
  return p != nullptr && ((*p)[static_cast<size_t>((r & kPageMask) >> 6)] >> (r & 63) & 1) != 0 ? 1 : 0;
}

std::vector<int32_t> RecnoSet::numbers() const {
  std::vector<int32_t> v;
  v.reserve(size_);
  for (const auto &[key, p] : pages_)
    for (size_t w = 0; w < p.size(); ++w)
      for (uint64_t bits = p[w]; bits != 0; bits &= bits - 1)
        v.push_back(static_cast<int32_t>(static_cast<uint32_t>(key) << kPageShift) +
                    static_cast<int32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
  return v;
}

bool WriteSet::touches(int32_t classId) const {
  auto it = touched.find(classId);
  return it != touched.end() && !it->second.empty();
}

RecordStore::~RecordStore() { close(); }

int RecordStore::open(MDB_env *env, MDB_txn *txn, bool temporary) {
  Side &side = temporary ? temp_ : main_;
  side.close();
  if (!temporary) close();
  int rc = mdb_dbi_open(txn, "records", MDB_CREATE, &side.records);
  if (rc == 0) rc = mdb_dbi_open(txn, "keys", MDB_CREATE, &side.keys);
  if (rc == 0) side.env = env;
  return rc;
}

void RecordStore::Side::close() {
  if (probe != nullptr) mdb_cursor_close(probe);
  probe = nullptr;
  if (reader != nullptr) mdb_txn_abort(reader);
  reader = nullptr;
  env = nullptr;
}

void RecordStore::close() {
  main_.close();
  temp_.close();
  metas_.clear();
}

void RecordStore::Side::wrote() {
  // Reset at once: a reader left on its old snapshot would keep LMDB from
  // reusing every page that later commits free (a table filled a commit a
  // record would grow the file by its tree's depth in pages each time).
  if (reader != nullptr && !readerStale) mdb_txn_reset(reader);
  readerStale = true;
}

MDB_txn *RecordStore::Side::read() {
  if (env == nullptr) return nullptr;
  if (reader != nullptr && readerStale) {
    if (mdb_txn_renew(reader) != 0) {
      mdb_txn_abort(reader);
      reader = nullptr;
    }
  }
  if (readerStale || reader == nullptr) probeStale = true;
  readerStale = false;
  if (reader == nullptr && mdb_txn_begin(env, nullptr, MDB_RDONLY, &reader) != 0) reader = nullptr;
  return reader;
}

MDB_cursor *RecordStore::Side::probeCursor() {
  MDB_txn *t = read();
  if (t == nullptr) return nullptr;
  if (probe != nullptr && probeStale && mdb_cursor_renew(t, probe) != 0) {
    mdb_cursor_close(probe);
    probe = nullptr;
  }
  if (probe == nullptr && mdb_cursor_open(t, keys, &probe) != 0) probe = nullptr;
  probeStale = false;
  return probe;
}

int RecordStore::txnOf(WriteTxns &w, bool temporary, MDB_txn *&txn) {
  Side &side = temporary && temp_.env != nullptr ? temp_ : main_;
  MDB_txn *&t = &side == &temp_ ? w.temporary : w.main;
  int rc = 0;
  if (t == nullptr) {
    if (side.env == nullptr) return EINVAL;
    rc = mdb_txn_begin(side.env, nullptr, 0, &t);
    if (rc != 0) t = nullptr;
  }
  txn = t;
  return rc;
}

void RecordStore::abortTemporary(WriteTxns &w) {
  if (w.temporary != nullptr) mdb_txn_abort(w.temporary);
  w.temporary = nullptr;
}

int32_t RecordStore::writeAlone(Side &side, const std::function<int(MDB_txn *)> &steps, const char *what,
                                std::string &error) {
  MDB_txn *txn = nullptr;
  int rc = side.env == nullptr ? EINVAL : mdb_txn_begin(side.env, nullptr, 0, &txn);
  if (rc == 0) {
    rc = steps(txn);
    rc = rc == 0 ? mdb_txn_commit(txn) : (mdb_txn_abort(txn), rc);
  }
  side.wrote();
  if (rc != 0 && rc != MDB_KEYEXIST) error = std::string(what) + ": " + mdb_strerror(rc);
  return rc;
}

RecordStore::Meta &RecordStore::meta(int32_t classId) {
  auto it = metas_.find(classId);
  if (it != metas_.end()) return it->second;
  Meta m;
  Side &side = recordsOf(classId);
  MDB_txn *r = side.read();
  std::string k = recordKey(classId, 0);
  MDB_val key = val(k), v;
  if (r != nullptr && mdb_get(r, side.records, &key, &v) == 0 && v.mv_size == 4 + kStampBytes) {
    const char *p = static_cast<const char *>(v.mv_data);
    m.next = ldlong(p);
    p += 4;
    m.stamp.load(p);
  }
  return metas_[classId] = m;
}

int32_t RecordStore::newRecno(int32_t classId) {
  Meta &m = meta(classId);
  // Record ids stop short of the values the wire reserves (the run marker
  // and the high value).
  if (m.next >= 0x7ffffffe || m.next < 1) return -1;
  return m.next++;
}

void RecordStore::reserveRecno(int32_t classId, int32_t recno) {
  Meta &m = meta(classId);
  m.next = std::max(m.next, recno + 1);
}

TimeStamp RecordStore::tableStamp(int32_t classId) { return meta(classId).stamp; }

TimeStamp RecordStore::latestTableStamp() {
  // Each class's meta is its first record (number 0): one seek per class.
  TimeStamp latest;
  MDB_txn *r = main_.read();
  MDB_cursor *cur = nullptr;
  if (r == nullptr || mdb_cursor_open(r, main_.records, &cur) != 0) return latest;
  std::string k = recordKey(0, 0);
  MDB_val key = val(k), v;
  int rc = mdb_cursor_get(cur, &key, &v, MDB_SET_RANGE);
  while (rc == 0 && key.mv_size == 8) {
    const int32_t cls = ldlong(static_cast<const char *>(key.mv_data));
    if (ldlong(static_cast<const char *>(key.mv_data) + 4) == 0 && v.mv_size == 4 + kStampBytes) {
      const char *p = static_cast<const char *>(v.mv_data) + 4;
      TimeStamp t;
      t.load(p);
      if (latest.isNull() || t > latest) latest = t;
    }
    // Class ids order as unsigned big-endian words.
    if (static_cast<uint32_t>(cls) == UINT32_MAX) break;
    recordKeyInto(static_cast<int32_t>(static_cast<uint32_t>(cls) + 1), 0, k);
    key = val(k);
    rc = mdb_cursor_get(cur, &key, &v, MDB_SET_RANGE);
  }
  mdb_cursor_close(cur);
  return latest;
}

bool RecordStore::get(int32_t classId, int32_t recno, StoredRecord &r) {
  Side &side = recordsOf(classId);
  MDB_txn *t = side.read();
  if (t == nullptr || recno <= 0) return false;
  std::string k = recordKey(classId, recno);
  MDB_val key = val(k), v;
  if (mdb_get(t, side.records, &key, &v) != 0) return false;
  return r.decode(static_cast<const char *>(v.mv_data), v.mv_size);
}

bool RecordStore::anyRecord(int32_t classId) {
  Side &side = recordsOf(classId);
  MDB_txn *t = side.read();
  if (t == nullptr) return false;
  MDB_cursor *cur = nullptr;
  if (mdb_cursor_open(t, side.records, &cur) != 0) return false;
  std::string k = recordKey(classId, 1);
  MDB_val key = val(k), v;
  bool any = mdb_cursor_get(cur, &key, &v, MDB_SET_RANGE) == 0 && startsWith(key, be32(classId));
  mdb_cursor_close(cur);
  return any;
}

int32_t RecordStore::countRecords(int32_t classId) {
  Side &side = recordsOf(classId);
  MDB_txn *t = side.read();
  return t == nullptr ? 0 : static_cast<int32_t>(countFrom(t, side.records, recordKey(classId, 1), be32(classId)));
}

int64_t RecordStore::temporaryEntries(int32_t classId) {
  MDB_txn *t = temp_.read();
  return t == nullptr ? 0 : countFrom(t, temp_.keys, be32(classId), be32(classId));
}

bool RecordStore::firstFrom(int32_t classId, int32_t index, const std::string &from, const RecnoSet &skip,
                            IndexEntry &e, const std::string &bound) {
  return seek(classId, index, from, false, skip, e, bound);
}

bool RecordStore::lastBefore(int32_t classId, int32_t index, const std::optional<std::string> &before,
                             const RecnoSet &skip, IndexEntry &e) {
  return seek(classId, index, before, true, skip, e);
}

bool RecordStore::seek(int32_t classId, int32_t index, const std::optional<std::string> &at, bool backward,
                       const RecnoSet &skip, IndexEntry &e, const std::string &bound) {
  IndexScan scan(*this, classId, index, at, backward, skip, bound);
  return scan.next(e);
}

IndexScan::IndexScan(RecordStore &store, int32_t classId, int32_t index, const std::optional<std::string> &at,
                     bool backward, const RecnoSet &skip, const std::string &bound)
    : prefix_(indexKey(classId, index, bound, std::nullopt)), backward_(backward), skip_(skip) {
  RecordStore::Side &side = store.keysOf(classId, index);
  MDB_txn *t = side.read();
  if (t == nullptr || mdb_cursor_open(t, side.keys, &cur_) != 0) {
    cur_ = nullptr;
    return;
  }
  // Without a position: the first key past the index (or the end).
  std::string k = at ? indexKey(classId, index, *at, std::nullopt) : indexKey(classId, index + 1, {}, std::nullopt);
  if (!at && index == INT32_MAX) k = be32(classId + 1);
  key_ = val(k);
  MDB_val v;
  rc_ = mdb_cursor_get(cur_, &key_, &v, MDB_SET_RANGE);
  if (backward) rc_ = mdb_cursor_get(cur_, &key_, &v, rc_ == 0 ? MDB_PREV : MDB_LAST);
  positioned_ = true;
}

IndexScan::~IndexScan() {
  if (cur_ != nullptr) mdb_cursor_close(cur_);
}

bool IndexScan::next(IndexEntry &e) {
  if (cur_ == nullptr) return false;
  MDB_val v;
  for (;;) {
    if (!positioned_) rc_ = mdb_cursor_get(cur_, &key_, &v, backward_ ? MDB_PREV : MDB_NEXT);
    positioned_ = false;
    if (rc_ != 0 || !startsWith(key_, prefix_)) {
      rc_ = MDB_NOTFOUND;
      positioned_ = true;  // stays at the end
      return false;
    }
    if (key_.mv_size < 12) continue;
    // Into e's own buffer: no entry is made per step.
    const char *k = static_cast<const char *>(key_.mv_data);
    e.recno = ldlong(k + key_.mv_size - 4);
    if (!skip_.empty() && skip_.count(e.recno) != 0) continue;
    e.image.resize(key_.mv_size - 12);
    if (!e.image.empty()) memcpy(e.image.data(), k + 8, e.image.size());
    return true;
  }
}

RecordLookup::RecordLookup(RecordStore &store, int32_t classId) : classId_(classId) {
  RecordStore::Side &side = store.recordsOf(classId);
  MDB_txn *t = side.read();
  if (t == nullptr || mdb_cursor_open(t, side.records, &cur_) != 0) cur_ = nullptr;
}

RecordLookup::~RecordLookup() {
  if (cur_ != nullptr) mdb_cursor_close(cur_);
}

bool RecordLookup::get(int32_t recno, StoredRecord &r) {
  if (cur_ == nullptr || recno <= 0) return false;
  std::string &k = key_;
  recordKeyInto(classId_, recno, k);
  MDB_val key = val(k), v;
  int rc = MDB_NOTFOUND;
  if (last_ != 0 && recno == last_ + 1) {
    // The next record number is most often the next key.
    MDB_val at;
    rc = mdb_cursor_get(cur_, &at, &v, MDB_NEXT);
    if (rc == 0 && (at.mv_size != k.size() || memcmp(at.mv_data, k.data(), k.size()) != 0)) rc = MDB_NOTFOUND;
  }
  // An initialised cursor searches its own page first.
  if (rc != 0) rc = mdb_cursor_get(cur_, &key, &v, MDB_SET_KEY);
  if (rc != 0) {
    last_ = 0;  // the cursor may stand anywhere
    return false;
  }
  last_ = recno;
  return r.decode(static_cast<const char *>(v.mv_data), v.mv_size);
}

bool RecordStore::holdsKey(int32_t classId, int32_t index, const std::string &image, int32_t recno) {
  IndexEntry e;
  const RecnoSet none;
  if (!firstFrom(classId, index, image, none, e)) return false;
  return e.image == image && e.recno != recno;
}

int32_t RecordStore::firstHolder(int32_t classId, int32_t index, const std::string &image,
                                 const RecnoSet &skip) {
  Side &side = keysOf(classId, index);
  MDB_cursor *cur = side.probeCursor();
  if (cur == nullptr) return 0;
  std::string &k = side.probeKey;
  indexKeyInto(classId, index, image, std::nullopt, k);
  MDB_val key = val(k), v;
  for (int rc = mdb_cursor_get(cur, &key, &v, MDB_SET_RANGE); rc == 0 && key.mv_size == k.size() + 4 &&
                                                              startsWith(key, k);
       rc = mdb_cursor_get(cur, &key, &v, MDB_NEXT)) {
    const int32_t recno = ldlong(static_cast<const char *>(key.mv_data) + k.size());
    if (skip.count(recno) == 0) return recno;
  }
  return 0;
}

int RecordStore::stageChanges(WriteTxns &w, const WriteSet &ws, const TimeStamp &stamp, const Keyer &keys,
                              Staged &staged, int32_t &dupClass, int32_t &dupIndex) {
  // The entries each change's versions give; a change of a table that no
  // longer exists (dropped meanwhile) writes nothing. The buffers of keys,
  // entries and the record's stored form serve every change in turn.
  int rc = 0;
  std::map<int32_t, int32_t> highest;  // per class, the highest record number written
  // The transactions of a class's records and of an index's entries.
  MDB_txn *rtxn = nullptr, *ktxn = nullptr;
  Side *rside = nullptr, *kside = nullptr;
  int32_t rclass = 0;
  const auto recordsTxn = [&](int32_t cls) {
    if (rtxn != nullptr && rclass == cls) return 0;
    rclass = cls;
    rside = &recordsOf(cls);
    return txnOf(w, *rside, rtxn);
  };
  const auto keysTxn = [&](int32_t cls, int32_t index) {
    kside = &keysOf(cls, index);
    return txnOf(w, *kside, ktxn);
  };
  // One cursor per environment for the unique re-checks, closed at the end
  // (opening one costs an allocation).
  // The puts go through one cursor per database and environment too: an
  // initialised cursor searches its own page first, and the puts come in
  // runs of rising keys (the records of a class by number, the entries of
  // an index), so that most land on the page of the one before. A run
  // whose first key lies past the last one of the database appends (LMDB
  // then fills each page before it begins the next, rather than splitting
  // them in halves).
  enum class Run { Unknown, Append, Plain };
  struct Held {
    MDB_cursor *cur = nullptr;
    Run run = Run::Unknown;
  };
  struct Cursors {
    MDB_cursor *main = nullptr, *temporary = nullptr;
    Held records[2], keys[2];
    ~Cursors() {
      for (MDB_cursor *c : {main, temporary, records[0].cur, records[1].cur, keys[0].cur, keys[1].cur})
        if (c != nullptr) mdb_cursor_close(c);
    }
  } cursors;
  // A run of rising keys begins.
  const auto newRun = [&cursors] {
    for (Held *h : {&cursors.records[0], &cursors.records[1], &cursors.keys[0], &cursors.keys[1]})
      h->run = Run::Unknown;
  };
  const auto put = [&](Held (&held)[2], const Side &side, MDB_txn *txn, MDB_dbi db, MDB_val &key,
                       MDB_val &value) {
    Held &h = held[&side == &temp_ ? 1 : 0];
    if (h.cur == nullptr) {
      const int r = mdb_cursor_open(txn, db, &h.cur);
      if (r != 0) {
        h.cur = nullptr;
        return r;
      }
    }
    if (h.run == Run::Unknown) {
      MDB_val last, data;
      const int r = mdb_cursor_get(h.cur, &last, &data, MDB_LAST);
      if (r != 0 && r != MDB_NOTFOUND) return r;
      const auto bytes = [](const MDB_val &v) {
        return std::string_view(static_cast<const char *>(v.mv_data), v.mv_size);
      };
      h.run = r == MDB_NOTFOUND || bytes(key) > bytes(last) ? Run::Append : Run::Plain;
    }
    return mdb_cursor_put(h.cur, &key, &value, h.run == Run::Append ? MDB_APPEND : 0);
  };
  const auto uniqueCursor = [&](MDB_cursor *&cur) {
    MDB_cursor *&held = kside == &temp_ ? cursors.temporary : cursors.main;
    if (held == nullptr && (rc = mdb_cursor_open(ktxn, kside->keys, &held)) != 0) held = nullptr;
    cur = held;
    return rc;
  };
  std::vector<KeyOfRecord> entries;
  std::string k, ik, probe, enc;
  StoredRecord committed;
  // The entries of the new versions are put once the records are in, index
  // by index, each in key order, so that LMDB fills its pages one after
  // the other (at the end of the database, or near the entry before)
  // instead of at random places all over the index. An index whose entries
  // the records bring in order (a key rising with the record numbers) is
  // put as its records come again, its entries made anew; the others are
  // collected in one arena and sorted (a secondary key in no relation to
  // the record numbers).
  struct Bucket {
    int32_t classId, index;
    bool unique;
    bool ordered = true;
    std::string last;  // the entry met last
    size_t count = 0;  // its entries (of one length, as every entry of an index)
  };
  std::vector<Bucket> buckets;
  const auto bucketOf = [&buckets](int32_t cls, int32_t index, bool unique) {
    // The changes come by class: a class's buckets are the last ones.
    for (auto b = buckets.rbegin(); b != buckets.rend() && b->classId == cls; ++b)
      if (b->index == index) return &*b;
    buckets.push_back(Bucket{cls, index, unique, true, {}});
    return &buckets.back();
  };
  // A collected entry: where its key lies in the arena, and the key's 8
  // bytes after class and index (big-endian, zeros past its end), which
  // decide most comparisons of the sort alone.
  struct Item {
    uint64_t head;
    uint32_t at, length;
  };
  std::string arena;
  std::vector<Item> items;
  // The entries of the committed versions go first, so that a key moving
  // between records of the set is no conflict. A record that was not there
  // when the transaction first touched it has no committed version (its
  // number was new: never handed out before).
  for (const auto &[rk, ch] : ws.changes) {
    // The record's number counts for the table's next one unless the table
    // is gone.
    int32_t &top = highest[rk.first];
    const int32_t was = top;
    top = std::max(top, rk.second);
    if (!ch.existed) continue;
    if ((rc = recordsTxn(rk.first)) != 0) return rc;
    recordKeyInto(rk.first, rk.second, k);
    MDB_val key = val(k), old;
    int r = mdb_get(rtxn, rside->records, &key, &old);
    if (r != 0 && r != MDB_NOTFOUND) return r;
    if (r != 0 || !committed.decode(static_cast<const char *>(old.mv_data), old.mv_size)) continue;
    if (!keys(rk.first, committed, entries)) {
      if (was == 0) {
        highest.erase(rk.first);
      } else {
        highest[rk.first] = was;
      }
      continue;
    }
    for (const KeyOfRecord &e : entries) {
      if ((rc = keysTxn(rk.first, e.index)) != 0) return rc;
      indexKeyInto(rk.first, e.index, e.image, rk.second, ik);
      MDB_val ikv = val(ik);
      r = mdb_del(ktxn, kside->keys, &ikv, nullptr);
      if (r != 0 && r != MDB_NOTFOUND) return r;
    }
    if (!ch.after && (r = mdb_del(rtxn, rside->records, &key, nullptr)) != 0 && r != MDB_NOTFOUND) return r;
  }
  int32_t runClass = 0;
  newRun();
  for (const auto &[rk, ch] : ws.changes) {
    if (!ch.after) continue;
    if (!keys(rk.first, *ch.after, entries)) {
      highest.erase(rk.first);
      continue;
    }
    if (rk.first != runClass) {
      newRun();
      runClass = rk.first;
    }
    if ((rc = recordsTxn(rk.first)) != 0) return rc;
    ch.after->encode(enc);
    recordKeyInto(rk.first, rk.second, k);
    MDB_val key = val(k), v = val(enc);
    if ((rc = put(cursors.records, *rside, rtxn, rside->records, key, v)) != 0) return rc;
    for (const KeyOfRecord &e : entries) {
      Bucket *b = bucketOf(rk.first, e.index, e.unique);
      indexKeyInto(rk.first, e.index, e.image, rk.second, ik);
      if (b->ordered && !b->last.empty() && b->last > ik) b->ordered = false;
      b->last = ik;
      ++b->count;
    }
  }
  // Puts one entry of b (after the unique re-check).
  const auto putEntry = [&](const Bucket &b, const char *p, size_t n) {
    if (b.unique) {
      // The re-check: a committed entry of the same key under another
      // record (or one of the set's own, put just before).
      MDB_cursor *cur = nullptr;
      if (uniqueCursor(cur) != 0) return rc;
      probe.assign(p, n - 4);
      const bool dup = heldByOther(cur, probe, ldlong(p + n - 4), rc);
      if (rc != 0) return rc;
      if (dup) {
        dupClass = b.classId;
        dupIndex = b.index;
        return MDB_KEYEXIST;
      }
    }
    MDB_val ikv{n, const_cast<char *>(p)}, empty{0, nullptr};
    return put(cursors.keys, *kside, ktxn, kside->keys, ikv, empty);
  };
  for (const Bucket &b : buckets) {
    if ((rc = keysTxn(b.classId, b.index)) != 0) return rc;
    newRun();
    arena.clear();
    items.clear();
    if (!b.ordered) {
      // Room for all of them at once: growing would copy them again and again.
      arena.reserve(b.count * b.last.size());
      items.reserve(b.count);
    }
    for (auto it = ws.changes.lower_bound(RecordKey{b.classId, INT32_MIN});
         it != ws.changes.end() && it->first.first == b.classId; ++it) {
      if (!it->second.after || !keys(b.classId, *it->second.after, entries)) continue;
      for (const KeyOfRecord &e : entries) {
        if (e.index != b.index) continue;
        indexKeyInto(b.classId, e.index, e.image, it->first.second, ik);
        if (b.ordered) {
          if ((rc = putEntry(b, ik.data(), ik.size())) != 0) return rc;
          continue;
        }
        uint64_t head = 0;
        for (size_t i = 8; i < 16; ++i) head = head << 8 | (i < ik.size() ? static_cast<unsigned char>(ik[i]) : 0u);
        items.push_back(Item{head, static_cast<uint32_t>(arena.size()), static_cast<uint32_t>(ik.size())});
        arena += ik;
      }
    }
    if (b.ordered) continue;
    std::sort(items.begin(), items.end(), [&arena](const Item &x, const Item &y) {
      if (x.head != y.head) return x.head < y.head;
      return std::string_view(arena.data() + x.at, x.length) < std::string_view(arena.data() + y.at, y.length);
    });
    for (const Item &i : items)
      if ((rc = putEntry(b, arena.data() + i.at, i.length)) != 0) return rc;
  }
  for (const auto &[cls, top] : highest) {
    Meta m = staged.metas.count(cls) ? staged.metas[cls] : meta(cls);
    m.next = std::max(m.next, top + 1);
    m.stamp = stamp;
    std::string enc(4 + kStampBytes, '\0');
    stlong(m.next, enc.data());
    char *p = enc.data() + 4;
    m.stamp.store(p);
    staged.metas[cls] = m;
    // A temporary table's meta lives in memory alone (nothing of it
    // outlives the server): one page fewer written by each of its commits.
    if (temporary(cls, kRecords)) continue;
    std::string k = recordKey(cls, 0);
    MDB_val key = val(k), v = val(enc);
    if ((rc = recordsTxn(cls)) != 0 || (rc = mdb_put(rtxn, rside->records, &key, &v, 0)) != 0) return rc;
  }
  return 0;
}

int RecordStore::stageIndex(WriteTxns &w, int32_t classId, int32_t index, bool unique, const ImageOf &image) {
  Side &rside = recordsOf(classId), &kside = keysOf(classId, index);
  MDB_txn *rtxn = nullptr, *ktxn = nullptr;
  int rc = txnOf(w, rside, rtxn);
  if (rc == 0) rc = txnOf(w, kside, ktxn);
  if (rc != 0) return rc;
  MDB_cursor *cur = nullptr;
  std::map<std::string, int32_t> entries;  // image + trailer, or image alone for a unique index
  rc = mdb_cursor_open(rtxn, rside.records, &cur);
  if (rc != 0) return rc;
  const std::string prefix = be32(classId);
  std::string first = recordKey(classId, 1);
  MDB_val k = val(first), v;
  for (rc = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE); rc == 0 && startsWith(k, prefix);
       rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
    StoredRecord rec;
    if (!rec.decode(static_cast<const char *>(v.mv_data), v.mv_size)) continue;
    const std::string im = image(rec);
    if (unique && entries.count(im)) {
      mdb_cursor_close(cur);
      return MDB_KEYEXIST;
    }
    entries.emplace(unique ? im : im + be32(rec.recno), rec.recno);
  }
  mdb_cursor_close(cur);
  if (rc != 0 && rc != MDB_NOTFOUND) return rc;
  for (const auto &[im, recno] : entries) {
    std::string ik = indexKey(classId, index, unique ? im : im.substr(0, im.size() - 4), recno);
    MDB_val ikv = val(ik), empty{0, nullptr};
    if ((rc = mdb_put(ktxn, kside.keys, &ikv, &empty, 0)) != 0) return rc;
  }
  return 0;
}

int RecordStore::stagePurge(WriteTxns &w, int32_t classId, Staged &staged) {
  staged.metas.erase(classId);
  staged.purged.insert(classId);
  const std::string prefix = be32(classId);
  // Whether the committed state of a side holds anything of the class: a
  // side that holds nothing gets no write transaction for the purge.
  const auto holds = [&](Side &side) {
    MDB_txn *r = side.read();
    if (r == nullptr) return true;
    for (MDB_dbi db : {side.records, side.keys}) {
      MDB_cursor *cur = nullptr;
      if (mdb_cursor_open(r, db, &cur) != 0) return true;
      MDB_val k = val(prefix), v;
      const bool any = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE) == 0 && startsWith(k, prefix);
      mdb_cursor_close(cur);
      if (any) return true;
    }
    return false;
  };
  for (Side *side : {&main_, &temp_}) {
    if (side->env == nullptr) continue;
    const bool begun = (side == &temp_ ? w.temporary : w.main) != nullptr;
    if (!begun && !holds(*side)) continue;
    MDB_txn *txn = nullptr;
    int rc = txnOf(w, *side, txn);
    if (rc == 0) rc = deletePrefix(txn, side->records, prefix);
    if (rc == 0) rc = deletePrefix(txn, side->keys, prefix);
    if (rc != 0) return rc;
  }
  return 0;
}

int RecordStore::stagePurgeIndex(WriteTxns &w, int32_t classId, int32_t index, size_t limit, bool *more) {
  MDB_txn *txn = nullptr;
  Side &side = keysOf(classId, index);
  int rc = txnOf(w, side, txn);
  return rc != 0 ? rc : deletePrefix(txn, side.keys, indexKey(classId, index, {}, std::nullopt), limit, more);
}

void RecordStore::finished(const Staged &staged, bool main, bool temporary) {
  if (main) main_.wrote();
  if (temporary) temp_.wrote();
  // A reader of an aborted side sees what it saw; one of a side that
  // committed sees the commit.
  for (const auto &[cls, m] : staged.metas) {
    if (!(this->temporary(cls, kRecords) ? temporary : main)) continue;
    Meta &kept = metas_[cls];
    kept.next = std::max(kept.next, m.next);
    kept.stamp = m.stamp;
  }
  if (main || temporary)
    for (int32_t cls : staged.purged) metas_.erase(cls);
}

int32_t RecordStore::buildIndex(int32_t classId, int32_t index, bool unique, const ImageOf &image,
                                std::string &error) {
  WriteTxns w;
  int rc = stageIndex(w, classId, index, unique, image);
  // Records and entries of a temporary table live together: one
  // transaction; a named table's temporary index reads the main one.
  if (w.main != nullptr && w.temporary != nullptr) mdb_txn_abort(w.main);
  MDB_txn *&own = w.temporary != nullptr ? w.temporary : w.main;
  if (own != nullptr) rc = rc == 0 ? mdb_txn_commit(own) : (mdb_txn_abort(own), rc);
  (w.temporary != nullptr ? temp_ : main_).wrote();
  if (rc == MDB_KEYEXIST) return 1;
  if (rc != 0) {
    error = std::string("index build: ") + mdb_strerror(rc);
    return -1;
  }
  return 0;
}

int32_t RecordStore::insertKey(int32_t classId, int32_t index, const std::string &image, int32_t recno, bool unique,
                               std::string &error) {
  if (unique && holdsKey(classId, index, image, recno)) return 1;
  Side &side = keysOf(classId, index);
  return writeAlone(side, [&](MDB_txn *txn) {
    std::string k = indexKey(classId, index, image, recno);
    MDB_val key = val(k), empty{0, nullptr};
    return mdb_put(txn, side.keys, &key, &empty, 0);
  }, "key write", error) == 0 ? 0 : -1;
}

SlotWriter::SlotWriter(RecordStore &store, int32_t classId, int32_t slot, bool unique)
    : side_(store.keysOf(classId, slot)), prefix_(indexKey(classId, slot, {}, std::nullopt)),
      unique_(unique) {
  rc_ = side_.env == nullptr ? EINVAL : mdb_txn_begin(side_.env, nullptr, 0, &txn_);
  if (rc_ != 0) {
    txn_ = nullptr;
    return;
  }
  if ((rc_ = mdb_cursor_open(txn_, side_.keys, &cur_)) != 0) cur_ = nullptr;
}

SlotWriter::~SlotWriter() {
  if (cur_ != nullptr) mdb_cursor_close(cur_);
  if (txn_ != nullptr) mdb_txn_abort(txn_);
}

int SlotWriter::add(const std::string &image, int32_t recno) {
  if (rc_ != 0) return rc_;
  key_.assign(prefix_).append(image);
  if (unique_) {
    int rc = 0;
    if (heldByOther(cur_, key_, recno, rc)) return MDB_KEYEXIST;
    if (rc != 0) return rc_ = rc;
  }
  char trailer[4];
  stlong(recno, trailer);
  key_.append(trailer, 4);
  MDB_val key = val(key_), empty{0, nullptr};
  // A key already there (the same record's) stays.
  const int rc = mdb_cursor_put(cur_, &key, &empty, MDB_NOOVERWRITE);
  if (rc != 0 && rc != MDB_KEYEXIST) rc_ = rc;
  return rc_;
}

int32_t SlotWriter::commit(std::string &error) {
  if (cur_ != nullptr) mdb_cursor_close(cur_);
  cur_ = nullptr;
  int rc = rc_;
  if (txn_ != nullptr) rc = rc == 0 ? mdb_txn_commit(txn_) : (mdb_txn_abort(txn_), rc);
  txn_ = nullptr;
  side_.wrote();
  rc_ = rc != 0 ? rc : EINVAL;  // spent
  if (rc == 0) return 0;
  error = std::string("index build: ") + mdb_strerror(rc);
  return -1;
}

int32_t RecordStore::purge(const std::set<int32_t> &keep, const std::map<int32_t, std::set<int32_t>> &keepIndexes,
                           std::string &error) {
  // Collect first, delete after: a cursor walk over what it deletes is
  // easy to get wrong.
  std::set<int32_t> classes;
  std::set<std::pair<int32_t, int32_t>> indexes;
  MDB_txn *txn = nullptr;
  int rc = mdb_txn_begin(main_.env, nullptr, 0, &txn);
  if (rc != 0) {
    error = std::string("record purge: ") + mdb_strerror(rc);
    return -1;
  }
  for (MDB_dbi db : {main_.records, main_.keys}) {
    MDB_cursor *cur = nullptr;
    if ((rc = mdb_cursor_open(txn, db, &cur)) != 0) break;
    MDB_val k, v;
    for (int r = mdb_cursor_get(cur, &k, &v, MDB_FIRST); r == 0; r = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      if (k.mv_size < 8) continue;
      const char *p = static_cast<const char *>(k.mv_data);
      const int32_t cls = ldlong(p);
      if (!keep.count(cls)) {
        classes.insert(cls);
      } else if (db == main_.keys) {
        const int32_t ix = ldlong(p + 4);
        auto it = keepIndexes.find(cls);
        if (it == keepIndexes.end() || !it->second.count(ix)) indexes.insert({cls, ix});
      }
    }
    mdb_cursor_close(cur);
  }
  for (int32_t cls : classes) {
    if (rc == 0) rc = deletePrefix(txn, main_.records, be32(cls));
    if (rc == 0) rc = deletePrefix(txn, main_.keys, be32(cls));
  }
  for (const auto &[cls, ix] : indexes)
    if (rc == 0) rc = deletePrefix(txn, main_.keys, indexKey(cls, ix, {}, std::nullopt));
  rc = rc == 0 ? mdb_txn_commit(txn) : (mdb_txn_abort(txn), rc);
  main_.wrote();
  if (rc != 0) {
    error = std::string("record purge: ") + mdb_strerror(rc);
    return -1;
  }
  return 0;
}
