// The cursor requests of the server: a cursor attached over a table object
// and one of its indexes, its range and projection (SetRange), its blocks
// of records or keys forward and backward over the merged view of the
// index, and the counts of a range and of a table. The wire form of each is
// the table in README.md.
#include <algorithm>
#include <map>
#include <set>

#include "mrqsrv/recordview.h"
#include "mrqsrv/refusals.h"
#include "mrqsrv/recordrequests.h"

namespace {

// A block: at most this many records, and at most kMaxBlockBytes of the
// client's block (each record takes its record length, with the 32-byte
// prefix, and 4 bytes for its id). Its reply stays within what the
// client's reply path carries (Server::blockReplyBytes), well below the
// reply bound: a reply that fills its reply queue makes the server wait
// for room, and one that fills the shared queue every client behind it.
constexpr int32_t kMaxBlockRecords = 32767;
constexpr int32_t kMaxBlockBytes = 1 << 20;
constexpr int32_t kRecordIdBytes = 4;
// Records one Build request walks at most.
constexpr int32_t kBuildChunk = 4096;

// The words one element of field f takes at most on the wire: a text its
// length word and characters, a number its Num (at most 4 words), anything
// else at most 3 words and a run marker with its count.
int32_t maxElementWords(const RecordForm &form, int32_t f, int32_t textLength) {
  if (form.itypeOf(f) == itype::kChar) return 1 + (textLength + 3) / 4;
  return 5;
}

int32_t maxFieldWords(const RecordForm &form, const FieldDef &d, int32_t f) {
  return form.elements(f) * maxElementWords(form, f, d.length);
}

// The words one record of a block takes at most: key-only, its key parts;
// else the prefix (at most 5 words) and the fields sent; then the id.
int32_t maxRecordWords(const RecordForm &form, const TableDef &t, const IndexDef &ix, const CursorState &cs) {
  int32_t words = 1;
  if (cs.keyOnly) {
    for (const KeyPart &p : ix.parts)
      words += p.field == kRecnoPart ? 1 : maxElementWords(form, p.field, p.length);
    return words;
  }
  words += 5;
  if (cs.projection.empty()) {
    for (int32_t f = 0; f < static_cast<int32_t>(t.fields.size()); ++f)
      if (!form.isStamp(f)) words += maxFieldWords(form, t.fields[static_cast<size_t>(f)], f);
  } else {
    for (int32_t f : cs.projection) words += maxFieldWords(form, t.fields[static_cast<size_t>(f)], f);
  }
  return words;
}

// Whether an entry lies inside the bounds of the range (inclusive on the key
// parts, whatever the trailers).
bool aboveUpper(const CursorState &cs, const IndexEntry &e) { return cs.upper && e.image > *cs.upper; }
bool belowLower(const CursorState &cs, const IndexEntry &e) { return cs.lower && e.image < *cs.lower; }

std::string keyOf(const IndexEntry &e) { return e.image + be32(e.recno); }

// Where a walk in the direction starts from the cursor's position; false
// when nothing lies that way.
bool walkStart(const CursorState &cs, bool forward, std::optional<std::optional<std::string>> &at) {
  if (forward) {
    switch (cs.at) {
      case CursorState::At::End:
        return false;
      case CursorState::At::Start:
        at = cs.lower ? *cs.lower : std::string();
        return true;
      case CursorState::At::Block:
        at = cs.high + '\0';  // the first key above the highest one sent
        return true;
    }
  }
  switch (cs.at) {
    case CursorState::At::Start:
      return false;
    case CursorState::At::End:
      at = cs.upper ? successor(*cs.upper) : std::optional<std::string>();
      return true;
    case CursorState::At::Block:
      at = cs.low;
      return true;
  }
  return false;
}

// After a block of n records, the entries of its nearest and farthest
// one: the cursor stands on it.
void advance(CursorState &cs, bool forward, int32_t n, const IndexEntry &nearestEntry,
             const IndexEntry &farthestEntry) {
  if (n == 0) return;
  cs.at = CursorState::At::Block;
  cs.direction = forward ? 1 : -1;
  cs.lastSize = n;
  const std::string nearest = keyOf(nearestEntry), farthest = keyOf(farthestEntry);
  cs.low = forward ? nearest : farthest;
  cs.high = forward ? farthest : nearest;
}

// How the records of one block go: key-only their key parts, else the
// prefix and the fields sent; then each one's id. What depends on the
// table alone is found once per block. Where every value sent has a word
// form of its own, a record's words go straight into the reply, one bounds
// check a record; else through the transfer objects.
class BlockWriter {
 public:
  BlockWriter(const RecordForm &form, const TableDef &t, const IndexDef &ix, const CursorState &cs)
      : keyOnly_(cs.keyOnly),
        creationStamp_((t.derivedFlags() & kTabCreationStamp) != 0),
        values_(cs.keyOnly ? RecordForm::Sender(form, ix) : RecordForm::Sender(form, cs.projection)) {
    if (values_.maxWords() >= 0) {
      words_ = values_.maxWords() + (keyOnly_ ? 0 : kPrefixMaxWords) + 1;
      if (words_ > kIpcCapacity) words_ = -1;
    }
  }
  void write(ReplyStream &out, const StoredRecord &r) const {
    if (words_ > 0) {
      int32_t *to = out.room(words_);
      if (to == nullptr) return;  // past the reply's bound: the stream has failed
      int32_t *w = to;
      if (!keyOnly_) w += putPrefix(w, creationStamp_, r);
      w += values_.put(w, r.fields.data(), r.recno);
      *w++ = r.recno;
      out.wrote(static_cast<int32_t>(w - to));
      return;
    }
    if (!keyOnly_) writePrefix(out, creationStamp_, r);
    values_.send(out, r.fields, r.recno);
    out << r.recno;
  }

 private:
  bool keyOnly_;
  bool creationStamp_;
  RecordForm::Sender values_;
  int32_t words_ = -1;  // the most words of one record written straight; -1: never
};

// Walks the range from at in the direction over the merged view, handing
// each record found to take (nearest first), until size records were
// taken or take declines one (no room). True when the range ends within:
// no entry in range lies past the last record taken. first and last get
// the entries of the nearest and farthest record taken. The walk holds
// LMDB cursors: nothing may write to the store until it returns.
template <typename Take>
bool walkRange(RecordStore &store, WriteSet &ws, const RecordForm &form, const CursorState &cs, const TableDef &t,
               const IndexDef &ix, const std::optional<std::string> &at, bool forward, int32_t size, IndexEntry &first,
               IndexEntry &last, Take take) {
  IndexView view(store, ws, form, t, ix);
  IndexView::Walk walk(view, at, !forward);
  RecordLookup committed(store, t.classId);
  // Where the write set holds nothing of the table (found once: the walk
  // changes nothing), every record is the committed one. Asked of the
  // records touched per table, not of an ordered search of the changes:
  // that would sort a write set grown out of order at every block, which
  // made a large UPDATE that reads and writes one table quadratic.
  const bool merged = ws.touches(t.classId);
  StoredRecord r;  // one buffer for every record of the walk
  IndexEntry e;
  for (int32_t n = 0;;) {
    if (!walk.next(e) || (forward ? aboveUpper(cs, e) : belowLower(cs, e))) return true;
    if (n == size) return false;  // one more in range: not the end
    if (merged ? !viewGet(committed, ws, t.classId, e.recno, r) : !committed.get(e.recno, r)) continue;
    if (!take(r)) return false;
    if (n++ == 0) first = e;
    last = e;
  }
}

}  // namespace

bool RecordRequests::collect(Client &c, const CursorState &cs, const TableDef &t, const IndexDef &ix,
                     const std::optional<std::string> &at, bool forward, int32_t size, std::vector<StoredRecord> &records,
                     IndexEntry &nearest, IndexEntry &farthest) {
  const RecordForm form(t);
  return walkRange(storage_.records(), c.trans.writes(), form, cs, t, ix, at, forward, size, nearest, farthest,
                   [&records](const StoredRecord &r) {
                     records.push_back(r);
                     return true;
                   });
}

Answer RecordRequests::attachCursor(Client &c, const AttachedObject &schema, int32_t flags, RequestStream &in) {
  int32_t tableObject = 0, number = 0, zero = 0;
  in >> tableObject >> number >> zero;
  if (in.failed()) return refusal(outOfBounds(SvMessage::Attach));
  const AttachedObject *to = objects_.find(tableObject, c.id);
  if (to == nullptr || to->kind != AttachedObject::Kind::Table || to->schemaId != schema.schemaId)
    return refusal(std::make_unique<InvalidObjectId>(tableObject));
  Catalog &cat = storage_.catalog();
  const TableDef *t = cat.table(&c.trans.pending(), to->classId, c.id);
  if (t == nullptr) return refusal(std::make_unique<InvalidObjectId>(tableObject));
  const IndexDef *ix = indexOf(cat, *t, number, c.id);
  if (ix == nullptr) return refusal(std::make_unique<InvalidIndexNum>(number));
  auto cs = std::make_shared<CursorState>();
  cs->index = number;
  cs->locking = (flags & (CursorState::kLock | CursorState::kShared)) != 0;
  cs->shared = (flags & CursorState::kShared) != 0;
  cs->noWait = (flags & CursorState::kNoWait) != 0;
  // A cursor reads: SELECT; one that locks exclusively is DELETE's or
  // UPDATE's and needs one of those.
  if (!t->temporary) {
    const SchemaDef *s = cat.schema(&c.trans.pending(), t->schemaId);
    const int32_t rights = cs->locking && !cs->shared ? kRightDelete | kRightUpdate : kRightSelect;
    if (s == nullptr || !privAllowed(t->privileges, s->owner, c.uid, c.gid, rights))
      return refusal(noPrivilege(tableObject, SvMessage::Attach));
  }
  AttachedObject o{c.id, AttachedObject::Kind::Cursor, schema.schemaId, t->classId, tableObject, cs};
  Answer a;
  a.value = objects_.attach(c.id, o);
  if (a.value < 0) return refusal(std::make_unique<TooManyAttachs>(objects_.maxPerClient()));
  return a;
}

Answer RecordRequests::serveCursorObject(Client &c, int32_t objectId, const AttachedObject &o, SvMessage op,
                                         RequestStream &in, ReplyStream &out) {
  CursorState &cs = *o.cursor;
  Catalog &cat = storage_.catalog();
  const TableDef *found = cat.table(&c.trans.pending(), o.classId, c.id);
  if (found == nullptr) return refusal(std::make_unique<InvalidObjectId>(objectId));
  // A copy: a block that locks may serve others, whose commits may move
  // the definition.
  const TableDef t = *found;
  const IndexDef *ix = indexOf(cat, t, cs.index, c.id);
  if (ix == nullptr) return refusal(std::make_unique<InvalidIndexNum>(cs.index));
  const IndexDef index = *ix;
  switch (op) {
    case SvMessage::SetRange:
      return setRange(cs, t, index, in);
    case SvMessage::GetNextBlock:
    case SvMessage::GetPrevBlock:
    case SvMessage::Cardinal:
    case SvMessage::Build: {
      if (cs.refused != nullptr) return refusal(std::unique_ptr<Exception>(cs.refused->clone()));
      if (!t.temporary) {
        const SchemaDef *s = cat.schema(&c.trans.pending(), t.schemaId);
        if (s == nullptr || !privAllowed(t.privileges, s->owner, c.uid, c.gid, kRightSelect))
          return refusal(noPrivilege(objectId, op));
      }
      if (op == SvMessage::Cardinal) return countRange(c, cs, t, index);
      if (op == SvMessage::Build) return buildIndex(c, cs, t, index, in);
      Answer a = sendBlock(c, cs, t, index, op == SvMessage::GetNextBlock, out);
      // While the client reads this block, the next one may be walked
      // (none after a block that ended the range).
      if (readAheadOn_ && !cs.locking && a.error == nullptr && a.value > 0) {
        readAheadWanted_[c.id] = objectId;
      } else if (auto w = readAheadWanted_.find(c.id); w != readAheadWanted_.end() && w->second == objectId) {
        readAheadWanted_.erase(w);
      }
      return a;
    }
    default:
      return refusal(std::make_unique<InvalidMsgOnObject>(objectId, static_cast<int32_t>(op)));
  }
}

Answer RecordRequests::setRange(CursorState &cs, const TableDef &t, const IndexDef &ix, RequestStream &in) {
  // Until a range is accepted, the cursor's blocks and counts fail with why
  // this one was refused.
  const auto refuse = [&](std::unique_ptr<Exception> why) {
    cs.refused.reset(why->clone());
    return refusal(std::move(why));
  };
  int32_t flags = 0, n = 0;
  in >> flags >> n;
  const int32_t nFields = static_cast<int32_t>(t.fields.size());
  if (in.failed()) return refuse(outOfBounds(SvMessage::SetRange));
  if (n < 0 || n > nFields) return refuse(invalid("projection of " + std::to_string(n) + " fields"));
  const bool keyOnly = (flags & CursorState::kKeyOnly) != 0;
  if (keyOnly && n > 0) return refuse(invalid("a key-only cursor with a projection"));
  RecordForm form(t);
  std::vector<int32_t> projection;
  std::vector<bool> seen(static_cast<size_t>(nFields), false);
  for (int32_t i = 0; i < n; ++i) {
    int32_t f = 0;
    in >> f;
    if (in.failed()) return refuse(outOfBounds(SvMessage::SetRange));
    if (f < 0 || f >= nFields || form.isStamp(f) || seen[static_cast<size_t>(f)])
      return refuse(invalid("projected field " + std::to_string(f + 1)));
    seen[static_cast<size_t>(f)] = true;
    projection.push_back(f);
  }
  ReceivedKey first, second;
  std::string why;
  if (!readKey(in, form, ix, first, why) || !readKey(in, form, ix, second, why)) {
    if (in.failed()) return refuse(outOfBounds(SvMessage::SetRange));
    return refuse(invalid(why));
  }
  const bool reversed = (flags & CursorState::kReversed) != 0;
  cs.lower = reversed ? second.image : first.image;
  cs.upper = reversed ? first.image : second.image;
  cs.keyOnly = keyOnly;
  cs.projection = std::move(projection);
  cs.refused.reset();
  cs.ahead.reset();
  cs.at = (flags & CursorState::kAtEnd) ? CursorState::At::End : CursorState::At::Start;
  cs.direction = 0;
  cs.lastSize = 0;
  return Answer{};
}

Answer RecordRequests::sendBlock(Client &c, CursorState &cs, const TableDef &t, const IndexDef &ix, bool forward,
                                 ReplyStream &out) {
  if (cs.ahead) {
    CursorState::ReadAhead ra = std::move(*cs.ahead);
    cs.ahead.reset();
    // Read from what a walk now would read: the same block, so the
    // re-seek's rule (another's commit ahead of the position, never behind;
    // no record twice) holds as for a walk.
    if (ra.forward == forward && ra.from == cs.position() && ra.views == c.views &&
        ra.records == storage_.records().tableStamp(t.classId) && ra.definition == t.changed) {
      out.append(std::move(ra.words));
      cs.moveTo(std::move(ra.after));
      ++readAheadCounts_.served;
      Answer a;
      a.value = ra.value;
      return a;
    }
    ++readAheadCounts_.dropped;
  }
  return walkBlock(c, cs, t, ix, forward, out);
}

Answer RecordRequests::walkBlock(Client &c, CursorState &cs, const TableDef &t, const IndexDef &ix, bool forward,
                                 ReplyStream &out) {
  std::optional<std::optional<std::string>> at;
  Answer a;
  if (!walkStart(cs, forward, at)) return a;  // nothing that way: 0
  RecordForm form(t);
  const int32_t recordBytes = deflimits::kRecordPrefix + form.length() + kRecordIdBytes;
  const int32_t recordWords = maxRecordWords(form, t, ix, cs);
  const int32_t limit = std::min(kMaxBlockRecords, kMaxBlockBytes / recordBytes);
  // A first block is as large as the library's own (1 KiB); each further
  // one in the same direction doubles, up to the bounds.
  const int32_t first = 1024 / recordBytes + 1;
  int32_t size = cs.direction == (forward ? 1 : -1) && cs.at == CursorState::At::Block ? cs.lastSize * 2 : first;
  WriteSet &ws = c.trans.writes();
  IndexEntry nearest, farthest;
  int32_t n = 0;
  bool ended = false;
  if (cs.locking) {
    // A locking cursor gets one record a block, locked as it is delivered.
    // The lock may wait and serve others, so the walk ends first.
    std::vector<StoredRecord> records;
    ended = collect(c, cs, t, ix, *at, forward, 1, records, nearest, farthest);
    if (!records.empty()) {
      const StoredRecord &r = records.front();
      const RecordKey rk{t.classId, r.recno};
      if (!lockOrWait(c, rk, !cs.shared, cs.noWait, a)) return a;
      // Read for update: an optimistic commit checks its stamp; a
      // pessimistic transaction holds the lock to its end.
      if (c.trans.isOpen() && !ws.changes.count(rk)) ws.lockedReads.emplace(rk, r.modified);
      BlockWriter(form, t, ix, cs).write(out, r);
      n = 1;
    }
  } else {
    // Records go to the reply as they are walked. The block ends at its
    // size, or where the words written and the most words the next record
    // can take would pass the block's bound on the reply.
    const BlockWriter writer(form, t, ix, cs);
    const int64_t room = hooks_.blockReplyBytes(c) / 4;
    ended = walkRange(storage_.records(), ws, form, cs, t, ix, *at, forward, std::max(1, std::min(size, limit)),
                      nearest, farthest, [&](const StoredRecord &r) {
                        if (n > 0 && out.written() + recordWords > room) return false;
                        writer.write(out, r);
                        ++n;
                        return true;
                      });
  }
  advance(cs, forward, n, nearest, farthest);
  // A block that ends the range says so by its sign, one of one record
  // too (-1: the library tells a failure by its exception or its lost
  // connection), so that a lookup by a full unique key takes one round
  // trip. A range of one key of a unique index holds one record at most.
  const bool oneKey = ix.unique() && cs.lower && cs.upper && *cs.lower == *cs.upper;
  a.value = ended || (oneKey && n == 1) ? -n : n;
  return a;
}

namespace {

// A pass's slot begins with the entries the index holds so far (a pass
// that does not clear it adds to them). 0, or -1 with error.
int32_t copySlot(RecordStore &store, int32_t classId, int32_t from, int32_t to, std::string &error) {
  static const RecnoSet none;
  SlotWriter writer(store, classId, to, false);
  {
    IndexScan scan(store, classId, from, std::string(), false, none);
    IndexEntry e;
    while (scan.next(e))
      if (writer.add(e.image, e.recno) != 0) break;
  }
  return writer.commit(error);
}

}  // namespace

Answer RecordRequests::buildIndex(Client &c, CursorState &cs, const TableDef &t, const IndexDef &ix,
                                  RequestStream &in) {
  int32_t number = 0, clear = 0;
  in >> number >> clear;
  if (in.failed()) return refusal(outOfBounds(SvMessage::Build));
  Catalog &cat = storage_.catalog();
  const IndexDef *found = indexOf(cat, t, number, c.id);
  if (found == nullptr) return refusal(std::make_unique<InvalidIndexNum>(number));
  const IndexDef target = *found;
  RecordStore &store = storage_.records();
  // An index that record writes maintain holds the entries of its records
  // already: the build counts and checks them. Any other gets its keys in
  // a slot of the pass's own, written straight into the temporary
  // environment chunk by chunk: its entries so far unless the pass clears
  // them (a = 1), then the keys of the range. The slot becomes the index's
  // when the pass ends: outside a transaction at once, in one the client's
  // until it commits (a roll back drops it).
  const bool kept = maintained(t, target);
  WriteSet &ws = c.trans.writes();  // empty outside a transaction
  const auto fail = [&](std::unique_ptr<Exception> e) {
    cs.pass.reset();  // what the pass wrote goes with its slot
    cs.building = false;
    purgeOrphans();
    return refusal(std::move(e));
  };
  if (!cs.building || cs.buildTarget != number) {
    cs.building = true;
    cs.buildTarget = number;
    cs.pass.reset();
    if (!kept) {
      cs.pass = store.newSlot(t.classId, cat.newTemporaryIndexNumber());
      std::string why;
      if ((clear & 0xff) != 1 && copySlot(store, t.classId, slotOf(ws, t.classId, target), cs.pass->number, why) != 0)
        return fail(storageFailure(why));
    }
  }
  std::optional<std::optional<std::string>> at;
  Answer a;
  RecordForm form(t);
  IndexEntry nearest, farthest;
  int32_t n = 0;
  bool ended = true;
  if (walkStart(cs, true, at)) {
    std::unique_ptr<Exception> refused;
    std::optional<SlotWriter> writer;
    if (!kept) writer.emplace(store, t.classId, cs.pass->number, target.unique());
    const IndexView view(store, ws, form, t, target);
    std::map<std::string, int32_t> images;  // of this chunk, for a unique target that is kept
    ended = walkRange(store, ws, form, cs, t, ix, *at, true, kBuildChunk, nearest, farthest, [&](const StoredRecord &r) {
      const std::string image = form.keyImage(target, r.fields, r.recno);
      if (writer) {
        const int rc = writer->add(image, r.recno);
        if (rc != 0) {
          refused = rc == MDB_KEYEXIST ? duplicate(t, target)
                                       : storageFailure(std::string("index build: ") + mdb_strerror(rc));
          return false;
        }
      } else if (target.unique()) {
        // A key already there for the same record is no duplicate.
        IndexEntry e;
        if ((view.firstFrom(image, e) && e.image == image && e.recno != r.recno) ||
            !images.emplace(image, r.recno).second) {
          refused = duplicate(t, target);
          return false;
        }
      }
      ++n;
      return true;
    });
    if (refused != nullptr) {
      writer.reset();  // its transaction ends before the orphans' purge begins another
      return fail(std::move(refused));
    }
    std::string why;
    if (writer && writer->commit(why) != 0) return fail(storageFailure(why));
  }
  advance(cs, true, n, nearest, farthest);
  if (ended) {
    cs.building = false;
    if (cs.pass != nullptr) {
      if (c.trans.isOpen()) {
        ws.rebuilt[{t.classId, number}] = std::move(cs.pass);  // a slot it replaces is orphaned
      } else {
        WriteSet done;
        done.rebuilt[{t.classId, number}] = std::move(cs.pass);
        Answer committed = applyWriteSet(c, done);
        if (committed.error != nullptr) return fail(std::move(committed.error));
      }
      purgeOrphans();
    }
  }
  a.value = ended ? -n : n;
  return a;
}

Answer RecordRequests::countRange(Client &c, const CursorState &cs, const TableDef &t, const IndexDef &ix) {
  RecordForm form(t);
  IndexView view(storage_.records(), c.trans.writes(), form, t, ix);
  IndexView::Walk walk(view, cs.lower ? *cs.lower : std::string(), false);
  IndexEntry e;
  Answer a;
  while (walk.next(e) && !aboveUpper(cs, e)) ++a.value;
  return a;
}

Answer RecordRequests::countTable(Client &c, const TableDef &t) {
  Answer a;
  a.value = storage_.records().countRecords(t.classId);
  for (auto it = c.trans.writes().changes.lower_bound(RecordKey{t.classId, 0});
       it != c.trans.writes().changes.end() && it->first.first == t.classId; ++it) {
    if (it->second.existed && !it->second.after) --a.value;
    if (!it->second.existed && it->second.after) ++a.value;
  }
  return a;
}

// ---------------------------------------------------------------------------
// Read-ahead

bool RecordRequests::keepsView(const Client &c, const BatchEntry &e) const {
  if (e.serverOp < DBM_FIRSTMSG || e.serverOp >= DBM_LASTMSG) return false;
  switch (static_cast<SvMessage>(e.serverOp)) {
    // Reads, and a cursor's range (which drops its own block read ahead).
    case SvMessage::GetNextBlock:
    case SvMessage::GetPrevBlock:
    case SvMessage::Cardinal:
    case SvMessage::FindRecord:
    case SvMessage::GetRecord:
    case SvMessage::GetInfo:
    case SvMessage::GetTables:
    case SvMessage::SetRange:
      return true;
    // A cursor attached or detached.
    case SvMessage::Attach:
      return e.objectId != SV_SERVER_OBJECT && e.words > 0 && e.data[0] == CursorState::kClass;
    case SvMessage::Detach: {
      if (e.objectId == SV_SERVER_OBJECT || e.words < 1) return false;
      const AttachedObject *o = objects_.find(e.data[0], c.id);
      return o != nullptr && o->kind == AttachedObject::Kind::Cursor;
    }
    default:
      return false;
  }
}

bool RecordRequests::readAhead() {
  while (!readAheadWanted_.empty()) {
    const auto [clientId, objectId] = *readAheadWanted_.begin();
    readAheadWanted_.erase(readAheadWanted_.begin());
    // A client whose requests wait (a lock wait, the requests behind it, a
    // long one arriving) may change its view before it asks again.
    Client *c = clients_.find(clientId);
    if (c == nullptr || c->holder || c->parked || !c->backlog.empty() || c->partial != nullptr) continue;
    const AttachedObject *o = objects_.find(objectId, clientId);
    if (o == nullptr || o->kind != AttachedObject::Kind::Cursor) continue;
    const std::shared_ptr<CursorState> cs = o->cursor;
    if (cs->locking || cs->refused != nullptr || cs->ahead || cs->at != CursorState::At::Block) continue;
    Catalog &cat = storage_.catalog();
    const TableDef *t = cat.table(&c->trans.pending(), o->classId, clientId);
    const IndexDef *ix = t == nullptr ? nullptr : indexOf(cat, *t, cs->index, clientId);
    if (ix == nullptr) continue;
    CursorState::ReadAhead ra;
    ra.forward = cs->direction > 0;
    ra.from = cs->position();
    ra.views = c->views;
    ra.records = storage_.records().tableStamp(t->classId);
    ra.definition = t->changed;
    ReplyStream out;
    const Answer a = walkBlock(*c, *cs, *t, *ix, ra.forward, out);
    ra.after = cs->position();
    cs->moveTo(ra.from);
    ra.words = out.take();
    if (a.error != nullptr || out.failed()) continue;
    ra.value = a.value;
    ++readAheadCounts_.read;
    holdReadAhead(cs, std::move(ra));
    return true;
  }
  return false;
}

void RecordRequests::holdReadAhead(const std::shared_ptr<CursorState> &cs, CursorState::ReadAhead ra) {
  // What one block costs beside its words, so that empty blocks count too.
  constexpr size_t kOverhead = 256;
  const size_t bytes = ra.words.size() * sizeof(int32_t) + ra.from.low.size() + ra.from.high.size() +
                       ra.after.low.size() + ra.after.high.size() + kOverhead;
  ra.serial = ++aheadSerial_;
  heldAhead_.push_back(HeldAhead{cs, ra.serial, bytes});
  heldAheadBytes_ += bytes;
  cs->ahead = std::move(ra);
  while (heldAheadBytes_ > readAheadBound_ && heldAhead_.size() > 1) {
    const HeldAhead &oldest = heldAhead_.front();
    if (std::shared_ptr<CursorState> held = oldest.cursor.lock(); held && held->ahead && held->ahead->serial == oldest.serial) {
      held->ahead.reset();
      ++readAheadCounts_.evicted;
    }
    heldAheadBytes_ -= oldest.bytes;
    heldAhead_.pop_front();
  }
}
