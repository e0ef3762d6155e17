/*
 * Lays one client's uncommitted changes over the committed store at read time, writing neither
 * into the other. Building an IndexView settles where the committed entries lie, which records to
 * hide there, and a sorted map of the write set's own entries; the lookups and Walk then take the
 * nearer of the two sides. Record reads ask the write set first and the committed records only
 * when it has no version. A view keeps references into the store and the write set, so both must
 * outlive it.
 */
#include "mrqsrv/recordview.h"

#include <algorithm>
#include <climits>

#include "itypes/wirewords.h"

// The smallest string above every string that starts with s (same length);
// nullopt when s is all 0xFF.
std::optional<std::string> successor(std::string s) {
  // Works from the last byte back like a carry: 0xFF becomes 0 and the byte before it is raised,
  // so 41 FF gives 42 00. An empty string has no byte to raise and also gives nullopt.
  for (size_t i = s.size(); i-- > 0;) {
    if (static_cast<unsigned char>(s[i]) != 0xFF) {
      s[i] = static_cast<char>(static_cast<unsigned char>(s[i]) + 1);
      return s;
    }
    s[i] = '\0';
  }
  return std::nullopt;
}

bool maintained(const TableDef &t, const IndexDef &ix) { return t.temporary || ix.named(); }

// The entries of the write set's new versions in ix, made when first asked
// for (then kept by setChange).
const std::map<std::string, int32_t> &pendingEntries(WriteSet &ws, const RecordForm &form, const TableDef &t,
                                                     const IndexDef &ix) {
  static const std::map<std::string, int32_t> none;
  const std::pair<int32_t, int32_t> key{t.classId, ix.number};
  if (!maintained(t, ix)) return none;
  auto found = ws.entries.find(key);
  if (found != ws.entries.end()) return found->second;
  std::map<std::string, int32_t> &made = ws.entries[key];
  // Relies on the changes being sorted by class, then record number: it starts at record 0 of the
  // class and stops at the next class. Deletions have no new version and add no entry.
  for (auto it = ws.changes.lower_bound(RecordKey{t.classId, 0}); it != ws.changes.end() && it->first.first == t.classId;
       ++it)
    if (it->second.after)
      made.emplace(form.keyImage(ix, it->second.after->fields, it->first.second) + be32(it->first.second),
                   it->first.second);
  return made;
}

int32_t slotOf(const WriteSet &ws, int32_t classId, const IndexDef &ix) {
  if (!ws.rebuilt.empty()) {
    auto mine = ws.rebuilt.find({classId, ix.number});
    if (mine != ws.rebuilt.end()) return mine->second->number;
  }
  return ix.slot != 0 ? ix.slot : ix.number;
}

IndexView::IndexView(RecordStore &store, WriteSet &ws, const RecordForm &form, const TableDef &t, const IndexDef &ix)
    : store_(store), cls_(t.classId), slot_(slotOf(ws, t.classId, ix)), pending_(pendingEntries(ws, form, t, ix)) {
  static const RecnoSet none;
  auto touched = ws.touched.find(cls_);
  // A changed record's committed entries are hidden because its current keys come from pending_.
  // An index that record writes do not maintain has no pending entries, so hiding any there would
  // lose them without a replacement.
  skip_ = maintained(t, ix) && touched != ws.touched.end() ? &touched->second : &none;
}

bool IndexView::firstFrom(const std::string &from, IndexEntry &e, const std::string &bound) const {
  IndexEntry c;
  const bool committed = store_.firstFrom(cls_, slot_, from, *skip_, c, bound);
  auto it = pending_.lower_bound(from);
  const bool mine = it != pending_.end() && it->first.compare(0, bound.size(), bound) == 0;
  if (!committed && !mine) return false;
  // The trailer takes part in the comparison, so equal images go by record number: with committed
  // record 9 and pending record 4 under one image, 4 is given.
  if (mine && (!committed || it->first < c.image + be32(c.recno))) {
    e.image = it->first.substr(0, it->first.size() - 4);
    e.recno = it->second;
  } else {
    e = c;
  }
  return true;
}

bool IndexView::heldByOther(const std::string &image, int32_t recno) const {
  // Entries of one image order by record number (the trailer), so the
  // lower of the two sides' first holders is the view's first.
  uint32_t first = static_cast<uint32_t>(store_.firstHolder(cls_, slot_, image, *skip_));
  auto it = pending_.lower_bound(image);
  // lower_bound lands on the first key that begins with image; the size test accepts it only if
  // just the trailer follows.
  if (it != pending_.end() && it->first.size() == image.size() + 4 && it->first.compare(0, image.size(), image) == 0) {
    const uint32_t mine = static_cast<uint32_t>(it->second);
    // Zero means that no committed entry holds the image, so it must not win as the lowest number.
    if (first == 0 || mine < first) first = mine;
  }
  return first != 0 && static_cast<int32_t>(first) != recno;
}

bool IndexView::lastBefore(const std::optional<std::string> &before, IndexEntry &e) const {
  IndexEntry c;
  const bool committed = store_.lastBefore(cls_, slot_, before, *skip_, c);
  // This is the first pending entry not before the limit, so the wanted one is a step back; at
  // begin() there is none to step to.
  auto it = before ? pending_.lower_bound(*before) : pending_.end();
  const bool mine = it != pending_.begin();
  if (mine) --it;
  if (!committed && !mine) return false;
  if (mine && (!committed || it->first > c.image + be32(c.recno))) {
    e.image = it->first.substr(0, it->first.size() - 4);
    e.recno = it->second;
  } else {
    e = c;
  }
  return true;
}

bool IndexView::find(int32_t mode, const std::string &image, size_t prefixLen, bool withTrailer, int32_t trailer,
                     IndexEntry &e) const {
  const std::string key = image.substr(0, prefixLen);
  // The trailer orders equal keys only when every part is compared.
  const bool trail = withTrailer && prefixLen == image.size();
  const std::string at = trail ? key + be32(std::max(trailer, 0)) : key;
  std::optional<std::string> after;
  // after is the first position past the given entry. Trailer 7 gives the key with 8; a negative
  // trailer stands before record 0, so after begins at 0; INT32_MAX cannot be raised without
  // overflow and moves past the whole key, as does a search without a trailer.
  if (trail && trailer < 0) {
    after = key + be32(0);
  } else if (trail && trailer < INT32_MAX) {
    after = key + be32(trailer + 1);
  } else {
    after = successor(key);
  }
  switch (mode) {
    case kModeFirst:
      return firstFrom(std::string(), e);
    case kModeLast:
      return lastBefore(std::nullopt, e);
    case kModeEqual:
      return firstFrom(key, e, key) && e.image.compare(0, prefixLen, key) == 0;
    case kModeEqualNext:
      return firstFrom(at, e);
    case kModeNext:
      // Without a successor nothing can follow the key, so this mode fails; for kModeEqualPrevious
      // the same nullopt means starting from the end of the index.
      return after && firstFrom(*after, e);
    case kModePrevious:
      return lastBefore(at, e);
    case kModeEqualPrevious:
      return lastBefore(after, e);
    default:
      return false;
  }
}

IndexView::Walk::Walk(const IndexView &v, const std::optional<std::string> &at, bool backward)
    : committed_(v.store_, v.cls_, v.slot_, at, backward, *v.skip_), pending_(v.pending_), backward_(backward) {
  // Forward, mine_ is the next entry to give; backward, the one after it.
  mine_ = at ? pending_.lower_bound(*at) : pending_.end();
  // Reads one committed entry ahead, since next() needs both candidates in hand to choose.
  haveCommitted_ = committed_.next(c_);
}

bool IndexView::Walk::next(IndexEntry &e) {
  const bool mine = backward_ ? mine_ != pending_.begin() : mine_ != pending_.end();
  if (!haveCommitted_ && !mine) return false;
  bool takeMine = mine;
  if (mine && haveCommitted_) {
    const std::string &m = backward_ ? std::prev(mine_)->first : mine_->first;
    const std::string key = c_.image + be32(c_.recno);
    takeMine = backward_ ? m > key : m < key;
  }
  if (takeMine) {
    auto it = backward_ ? std::prev(mine_) : mine_;
    e.image = it->first.substr(0, it->first.size() - 4);
    e.recno = it->second;
    mine_ = backward_ ? it : std::next(it);
    return true;
  }
  // c_ must be handed out before the scan refills it.
  e = c_;
  haveCommitted_ = committed_.next(c_);
  return true;
}

namespace {

// The write set's version of a record: true when it has one (r is then the
// record, or found false for a deletion).
bool changedVersion(const WriteSet &ws, int32_t cls, int32_t recno, StoredRecord &r, bool &found) {
  if (ws.changes.empty()) return false;
  auto it = ws.changes.find(RecordKey{cls, recno});
  if (it == ws.changes.end()) return false;
  // A deletion also returns true, with found false, so viewGet stops there instead of falling back
  // to the committed record.
  found = it->second.after.has_value();
  if (found) r = *it->second.after;
  return true;
}

}  // namespace

// A record of the merged view.
bool viewGet(RecordStore &store, const WriteSet &ws, int32_t cls, int32_t recno, StoredRecord &r) {
  bool found = false;
  if (changedVersion(ws, cls, recno, r, found)) return found;
  return store.get(cls, recno, r);
}

bool viewGet(RecordLookup &committed, const WriteSet &ws, int32_t cls, int32_t recno, StoredRecord &r) {
  bool found = false;
  if (changedVersion(ws, cls, recno, r, found)) return found;
  return committed.get(recno, r);
}

std::unique_ptr<Exception> duplicate(const TableDef &t, const IndexDef &ix) {
  return std::make_unique<DuplicatedKey>(stringOf(t.name), stringOf(ix.name));
}

// The prefix that a delivered record carries: record number, modification
// stamp and, for a table with creation-stamp fields, the creation stamp.
void writePrefix(ReplyStream &out, const TableDef &t, const StoredRecord &r) {
  writePrefix(out, (t.derivedFlags() & kTabCreationStamp) != 0, r);
}

void writePrefix(ReplyStream &out, bool creationStamp, const StoredRecord &r) {
  int32_t w[kPrefixMaxWords];
  const int32_t n = putPrefix(w, creationStamp, r);
  for (int32_t i = 0; i < n; ++i) out << w[i];
}

int32_t putPrefix(int32_t *to, bool creationStamp, const StoredRecord &r) {
  to[0] = r.recno;
  TimeStampWireWords(r.modified, to + 1);
  // A stamp fills two words, so the prefix is 1 + 2 words, or 1 + 2 + 2 with the creation stamp.
  if (!creationStamp) return 3;
  TimeStampWireWords(r.created, to + 3);
  return 5;
}

const IndexDef *indexOf(Catalog &cat, const TableDef &t, int32_t number, int32_t client) {
  // A stored index wins over a temporary one of the same number. The result points at the
  // definition itself, so it is good only while that stays in place.
  for (const IndexDef &ix : t.indexes)
    if (ix.number == number) return &ix;
  if (const TemporaryIndex *ti = cat.temporaryIndex(t.classId, number, client)) return &ti->def;
  return nullptr;
}

bool readKey(RequestStream &in, const RecordForm &form, const IndexDef &ix, ReceivedKey &k, std::string &why) {
  k.rec = form.nullRecord();
  if (!form.receiveKey(in, ix, k.rec, k.recno, why)) return false;
  if (!ix.unique()) in >> k.trailer;
  // One test after both reads covers the parts and the trailer, so no image is built from a
  // truncated key.
  if (in.failed()) {
    why = "key cut short";
    return false;
  }
  k.image = form.keyImage(ix, k.rec, k.recno);
  return true;
}

