// Cursors and blocks: creation and deletion, the bound images, the range
// request, the block requests with the moves inside a block, the
// projection, the count and the index build through a cursor.
//
// Moving inside the block: `fnrec`/`bnrec` count the records of the block
// ahead of and behind the current one (negative when the block ends the
// range that way); `fmore`/`bmore` say whether the server may still have
// records that way. Forward and backward are one algorithm over a `Way`
// that names the counters of the direction of travel.
#include "dbm/dbcursor.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dbconn/dbconnection.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "except/exception.h"
#include "expr/anyvalue.h"
#include "itypes/num.h"
#include "misc/assertion.h"
#include "misc/byteenc.h"
#include "misc/handlers.h"

namespace {

constexpr int32_t kKeptFlags = C_KEY_CHANGE | C_MULTI_LOCK | C_KEY_FIELDS | C_REVERSED | C_0800;
constexpr int32_t kResetFlags = C_RESET_02 | C_RESET_08 | C_NO_CURRENT | C_SEND_RANGE;
constexpr int32_t kMaxCursors = 256;  // the low byte of a handle

size_t recordBytes(const s_table *tp) { return static_cast<size_t>(tp->d.len) + 4; }
// The distance of block slots: a record buffer rounded up to the prefix's
// alignment, so that every slot's prefix is aligned as the record calls
// expect.
size_t slotBytes(const s_table *tp) {
  return (recordBytes(tp) + alignof(record_prefix) - 1) & ~(alignof(record_prefix) - 1);
}

// The handle with the schema and table slots filled in (0 names the current
// one), so that a cursor keeps naming the slot it was made over.
int32_t fullTableHandle(int32_t handle) {
  s_schema *sp = _GetSchPtr(handle);
  int32_t h = handle;
  if ((h & 0xff0000) == 0) h |= (opened_schemas[1] == sp ? 1 : 2) << 16;
  if ((h & 0xff00) == 0 && sp->t[0].table != nullptr) h |= sp->t[0].table->slot << 8;
  return h;
}

s_dbcur *resolve(int32_t cursor, s_table *&tp) {
  tp = _GetTabPtr(cursor & ~0xff);
  const size_t slot = static_cast<size_t>(cursor & 0xff);
  if (tp == nullptr || slot >= tp->c.size() || tp->c[slot].ind == -1) {
    error(String("ERROR:Cursor %d invalido\n"), static_cast<int32_t>(slot));
    return nullptr;
  }
  return &tp->c[slot];
}

// The cursor a handle names, or null, without a word or a request: the
// handle may be stale (its schema closed, its table freed or detached).
// Not _TableIfAny, which attaches a detached table: a detached table holds
// no cursor, and the lookup must send nothing.
s_dbcur *stillNamed(int32_t cursor, s_table *&tp) {
  const int32_t schema = (cursor >> 16) & 0xff;
  s_schema *sp = schema >= 1 && schema <= 2 ? opened_schemas[schema] : nullptr;
  const int32_t table = (cursor >> 8) & 0xff;
  tp = sp != nullptr && table < sp->t_alloc() ? sp->t[static_cast<size_t>(table)].table : nullptr;
  const size_t slot = static_cast<size_t>(cursor & 0xff);
  if (tp == nullptr || tp->d.len == 0 || slot >= tp->c.size() || tp->c[slot].ind == -1) return nullptr;
  return &tp->c[slot];
}

s_index *indexOf(const s_dbcur &cur) { return _GetIndPtr(cur.ind); }
// Server flags (creation bits 1, 2, 0x4000) reset an exhausted cursor to its
// end; bit 1 or 0x4000 makes a locking cursor, whose records are fetched
// (and locked) again rather than kept behind.
bool hasServerFlags(const s_dbcur &cur) { return cur.sflags != 0; }
bool locking(const s_dbcur &cur) { return (cur.sflags & (CUR_LOCK | CUR_LOCK_SHARE)) != 0; }
bool reversed(const s_dbcur &cur) { return (cur.flags & C_REVERSED) != 0; }

// One end of a key part written at its record offset in a bound image.
void writeEnd(char *image, const s_index_field &p, bool minimum) {
  char *at = image + p.offset;
  switch (p.itype) {
    case itype::kChar:
      memset(at, minimum ? 0 : 0xff, p.len);
      at[p.len] = 0;
      break;
    case itype::kByte: at[0] = static_cast<char>(minimum ? 0x80 : 0x7f); break;
    case itype::kShort:
      at[0] = static_cast<char>(minimum ? 0x80 : 0x7f);
      at[1] = static_cast<char>(minimum ? 0x00 : 0xff);
      break;
    case itype::kLong: stlong(minimum ? INT32_MIN : INT32_MAX, at); break;
    case itype::kDouble: stdbl(minimum ? -1e50 : 1e50, at); break;
    case itype::kDate:
      at[0] = static_cast<char>(minimum ? 0x80 : 0x7f);
      at[1] = static_cast<char>(minimum ? 0x00 : 0xfe);
      break;
    case itype::kTime:
      at[0] = static_cast<char>(minimum ? 0x00 : 0xa8);
      at[1] = static_cast<char>(minimum ? 0x00 : 0xc0);
      break;
    case itype::kNum: {
      Num n;
      if (!minimum) n.exp = NUM_EXP_MAX;
      stnum(&n, at);
      break;
    }
    case itype::kRecno:
      // A record-number or object part: its words compare unsigned, so 0
      // and -1 are its ends.
      stDbObj(p.field, minimum ? DbObject{0, 0} : DbObject{-1, -1}, at);
      break;
    default: OB_ASSERT_TEXT(false, "a key part of a storage type with ends"); break;
  }
}

// Positions the cursor at its start or its end (in index order).
void resetValues(s_dbcur &cur, const s_table *tp, bool atStart) {
  cur.flags = (cur.flags & kKeptFlags) | kResetFlags;
  const size_t rec = recordBytes(tp);
  const size_t stride = slotBytes(tp);
  if (atStart) {
    cur.fmore = true;
    cur.bmore = false;
    cur.fnrec = 0;
    cur.bnrec = -1;
    memcpy(cur.block.data() + (static_cast<size_t>(cur.rpb) - 1) * stride, cur.from.data(), rec);
  } else {
    cur.fmore = false;
    cur.bmore = true;
    cur.fnrec = -1;
    cur.bnrec = 0;
    memcpy(cur.block.data(), cur.to.data(), rec);
    cur.flags |= C_AT_END;
  }
  cur.pos = 0;
  cur.wkflags = cur.flags;
  if (locking(cur)) _FreeCursorCache(&cur);
}

// The range request, when a reset or a change of bounds or projection asks
// for it (void: it travels with the next request).
void sendRange(s_dbcur &cur) {
  if ((cur.wkflags & C_SEND_RANGE) == 0) return;
  OB_ASSERT_TEXT(cur.fields.empty() || (cur.flags & C_KEY_FIELDS) == 0, "no projection on a key-only cursor");
  Connection &c = (*cur.conn)(cur.objid, SvMessage::SetRange);
  c << cur.wkflags << static_cast<int32_t>(cur.fields.size());
  for (int32_t f : cur.fields) c << (f & 0xff) - 1;
  SendKey(cur.ind, cur.from.data(), 0);
  SendKey(cur.ind, cur.to.data(), 0);
  cur.conn->execute();
  cur.wkflags &= ~C_SEND_RANGE;
  cur.flags &= ~C_SEND_RANGE;
}

// Reads the rest of a reply that is not used, so that no piece of it is
// taken for the reply of a later request. A stream that failed on what it
// read may still have pieces to come; one whose transport failed, or that
// read past the last piece, stops at once.
void drainReply(Connection &c) {
  int32_t word = 0;
  c.clearFailed();
  while (!c.failed()) c >> word;
}

// Reads count records of a block reply into a fresh block: nearest first,
// from slot 0 up for a next block, from slot count - 1 down for a previous
// one. False when the reply is malformed or cut short.
//
// The records that lie whole in the reply buffer are decoded there by one
// RecordDecoder; a record that runs past the buffer's words (it continues in
// a further piece) or that the decoder finds malformed is read again from
// its first word through the stream, which fetches the piece or refuses it
// as it always has.
bool readBlock(s_table *tp, s_dbcur &cur, int32_t count, bool forward, std::vector<char> &block) {
  const size_t stride = slotBytes(tp);
  const int32_t slots = std::max(cur.rpb, count);
  block.assign(static_cast<size_t>(slots) * stride, 0);
  s_index *ix = indexOf(cur);
  DbConnection &c = *cur.conn;
  const bool keyOnly = (cur.flags & C_KEY_FIELDS) != 0;
  const RecordDecoder decoder = keyOnly ? RecordDecoder(ix)
                                        : RecordDecoder(tp, cur.fields.data(), static_cast<int32_t>(cur.fields.size()));
  const int32_t *at = nullptr;
  int32_t unread = c.unreadWords(at);
  for (int32_t i = 0; i < count; ++i) {
    char *r = block.data() + static_cast<size_t>(forward ? i : count - 1 - i) * stride;
    WordSpan words{at, at + unread};
    if (decoder.decode(words, r) && words.at != words.end) {
      const int32_t used = static_cast<int32_t>(words.at - at) + 1;
      const int32_t id = *words.at;
      if (keyOnly) reinterpret_cast<record_prefix *>(r)->classId = tp->classId;
      stlong(id, r + tp->d.len);
      c.skipWords(used);
      at += used;
      unread -= used;
      continue;
    }
    if (keyOnly) {
      if (_ReceiveKey(ix, c, r) != 0) return false;
      reinterpret_cast<record_prefix *>(r)->classId = tp->classId;
    } else {
      if (_ReceiveRecordPrefix(tp, c, r) != 0) return false;
      const int32_t got = cur.fields.empty()
                              ? _ReceiveRecord(tp, c, r)
                              : _ReceiveFields(tp, c, cur.fields.data(), static_cast<int32_t>(cur.fields.size()), r);
      if (got != 0) return false;
      _ResolveVirtualFields(tp, r);
    }
    int32_t id = 0;
    c >> id;
    if (c.failed()) return false;
    stlong(id, r + tp->d.len);
    unread = c.unreadWords(at);
  }
  return true;
}

// The counters of one direction of travel.
struct Way {
  bool forward;
  int32_t &ahead, &behind;
  bool &moreAhead, &moreBehind;
  int32_t step() const { return forward ? 1 : -1; }
};

Way wayOf(s_dbcur &cur, bool forward) {
  return forward ? Way{true, cur.fnrec, cur.bnrec, cur.fmore, cur.bmore}
                 : Way{false, cur.bnrec, cur.fnrec, cur.bmore, cur.fmore};
}

// One record fewer ahead; the last one of a range-ending block leaves
// nothing more that way.
void subAhead(const Way &w) {
  if (w.ahead > 0) {
    --w.ahead;
    return;
  }
  if (w.ahead == -1) w.moreAhead = false;
  ++w.ahead;
}

// One record more behind, away from 0 in the count's sign.
void addBehind(const Way &w) {
  if (w.moreBehind) {
    w.behind += w.behind >= 0 ? 1 : -1;
    return;
  }
  if (w.behind == 0) w.moreBehind = true;
  ++w.behind;
}

// A refusal in a transaction corrupts it (the exception is raised in mode
// 4); outside one it is only returned. The refusal stays the last exception.
void corruptOnRefusal() {
  if (!InTransaction()) return;
  CorruptTrans();
  if ((GetTransMode() & 4) != 0) Exception::last().raise();
}

// A refused block: 4 (locked) -2, else -3.
int32_t blockRefusal() {
  if (Exception::last().code() == Locked().code()) return -2;
  corruptOnRefusal();
  return -3;
}

// Asks for the next or previous block. 0 with the block in place; -1 no
// more records; -2 locked; -3 refused or malformed, the cursor unchanged.
int32_t requestBlock(s_table *tp, s_dbcur &cur, const Way &w) {
  DbConnection *conn = cur.conn;
  if (!_BeginTrans(conn, true)) return -3;
  (*conn)(cur.objid, w.forward ? SvMessage::GetNextBlock : SvMessage::GetPrevBlock);
  const int32_t n = conn->execute();
  if (Exception::last().code() != 0) return blockRefusal();
  // A failed send or receive gives -1 without an exception, as a block of
  // one record that ends the range does: the connection's state tells
  // them apart.
  if (conn->failed()) {
    _io_errno_ = IO_CANT_CONNECT;
    return -3;
  }
  if (n == 0) return -1;
  const int64_t count = std::llabs(static_cast<int64_t>(n));
  std::vector<char> block;
  if (count > DB_MAX_BLOCK_RECORDS || count * static_cast<int64_t>(recordBytes(tp)) > DB_MAX_BLOCK_BYTES ||
      !readBlock(tp, cur, static_cast<int32_t>(count), w.forward, block)) {
    drainReply(*conn);
    _io_errno_ = IO_SCH_CORRUPTED;
    return -3;
  }
  cur.block.swap(block);
  cur.rpb = std::max(cur.rpb, static_cast<int32_t>(count));
  w.ahead = n;
  w.behind = 0;
  cur.pos = w.forward ? -1 : static_cast<int32_t>(count);
  return 0;
}

// The key-change number of a fetch: 1 without a current record, else the
// 1-based number of the first key part that differs between the record in
// the buffer and the new one (0 when none does).
int32_t keyChange(const s_dbcur &cur, const char *old, const char *now) {
  if ((cur.flags & C_KEY_CHANGE) == 0) return 0;
  if ((cur.flags & C_NO_CURRENT) != 0) return 1;
  const s_index *ix = _GetIndPtr(cur.ind);
  int32_t n = 0;
  for (const s_index_field &p : ix->fields) {
    ++n;
    const bool recno = (p.field & 0xff) == 0;
    const size_t at = recno ? offsetof(record_prefix, recno) : static_cast<size_t>(p.offset);
    if (memcmp(old + at, now + at, recno ? 4 : p.len) != 0) return n;
  }
  return 0;
}

// Copies the current slot into the record buffer of the cursor's slot.
int32_t deliver(s_table *tp, s_dbcur &cur) {
  // The cursor's handle and its index handle name the same table slot.
  char *buffer = _TabSlotBuff(tp, cur.ind & ~0xff);
  const char *slot = cur.block.data() + static_cast<size_t>(cur.pos) * slotBytes(tp);
  const int32_t r = keyChange(cur, buffer, slot);
  memcpy(buffer, slot, recordBytes(tp));
  cur.flags &= ~C_NO_CURRENT;
  return r;
}

// One record in the given direction of the resolved cursor cur of tp;
// held: only from the block held (DB_NOT_HELD, nothing changed, where the
// fetch would send a request).
int32_t fetch(s_table *tp, s_dbcur *cur, bool forward, bool held = false) {
  const Way w = wayOf(*cur, forward);
  if (held && ((cur->wkflags & C_SEND_RANGE) != 0 || (w.moreAhead && w.ahead == 0))) return DB_NOT_HELD;
  sendRange(*cur);
  if (!w.moreAhead) {
    if (w.ahead == 0) {
      if (hasServerFlags(*cur)) {
        resetValues(*cur, tp, !forward);
      } else {
        cur->pos += w.step();
        addBehind(w);
        w.ahead = -1;
      }
      cur->flags |= C_NO_CURRENT;
    }
    return -1;
  }
  bool fetched = false;
  if (w.ahead == 0) {
    const int32_t r = requestBlock(tp, *cur, w);
    if (r == -1) resetValues(*cur, tp, !forward);
    if (r != 0) return r;
    fetched = true;
  }
  cur->pos += w.step();
  const int32_t result = deliver(tp, *cur);
  subAhead(w);
  if (!fetched && !locking(*cur)) addBehind(w);
  w.moreBehind = true;
  return result;
}

// A freed slot keeps the room of its small buffers for the slot's next
// cursor (a re-run makes one at once); a block beyond kKeptBlockBytes goes.
constexpr size_t kKeptBlockBytes = 4096;

void freeSlot(s_dbcur &cur) {
  std::vector<char> block = std::move(cur.block), from = std::move(cur.from), to = std::move(cur.to);
  cur = s_dbcur();
  for (auto [kept, into] : {std::pair{&block, &cur.block}, std::pair{&from, &cur.from}, std::pair{&to, &cur.to}}) {
    if (kept->capacity() > kKeptBlockBytes) continue;
    kept->clear();
    *into = std::move(*kept);
  }
}

// Deletes cursor slot `slot` of tp: detached on the server while the schema
// has an object there, its answer awaited or left to the next request.
void deleteSlot(s_table *tp, size_t slot, bool await = true) {
  s_dbcur &cur = tp->c[slot];
  if (cur.ind == -1) return;
  if (locking(cur)) _FreeCursorCache(&cur);
  if (tp->schema->objid != -1 && cur.objid != -1) {
    (*cur.conn)(tp->schema->objid, SvMessage::Detach) << cur.objid;
    if (await) cur.conn->execute();
    else cur.conn->sendRequest();
  }
  freeSlot(cur);
}

bool isInKey(const s_index *ix, int32_t field) {
  for (const s_index_field &p : ix->fields) {
    if ((p.field & 0xff) == (field & 0xff)) return true;
  }
  return false;
}

}  // namespace

int32_t _ConvertFlags(int32_t flags) {
  int32_t r = 0;
  if ((flags & CUR_LOCK) != 0) r |= 9;
  if ((flags & CUR_NO_WAIT) != 0) r |= 0xa;
  if ((flags & CUR_LOCK_SHARE) != 0) r |= 4;
  return r;
}

void _FreeCursorCache(s_dbcur *) {}

s_dbcur *_GetCurPtr(int32_t cursor) {
  s_table *tp = nullptr;
  return resolve(cursor, tp);
}

int32_t _GetIndCursor(int32_t cursor) {
  const s_dbcur *cur = _GetCurPtr(cursor);
  return cur == nullptr ? -1 : cur->ind;
}

void _ClearCursorRanges(int32_t cursor, bool lower, bool upper) {
  s_table *tp = nullptr;
  s_dbcur *cur = resolve(cursor, tp);
  if (cur == nullptr) return;
  const bool rev = reversed(*cur);
  // The from image holds the index order's lower bound, the upper one for a
  // reversed cursor.
  const bool clearFrom = rev ? upper : lower;
  const bool clearTo = rev ? lower : upper;
  for (const s_index_field &p : indexOf(*cur)->fields) {
    const bool fromMin = ((p.flags & KEY_DESCENDING) != 0) == rev;
    if (clearFrom) writeEnd(cur->from.data(), p, fromMin);
    if (clearTo) writeEnd(cur->to.data(), p, !fromMin);
  }
  if (clearFrom) stlong(rev ? INT32_MAX : 0, cur->from.data() + tp->d.len);
  if (clearTo) stlong(rev ? 0 : INT32_MAX, cur->to.data() + tp->d.len);
  cur->flags |= C_SEND_RANGE;
  cur->wkflags |= C_SEND_RANGE;
}

int32_t CreateCursor(int32_t index, int32_t flags) {
  const int32_t ih = fullTableHandle(index);
  s_index *ix = _GetIndPtr(ih);
  if (ix == nullptr) return -1;
  s_table *tp = ix->table;
  size_t slot = 0;
  while (slot < tp->c.size() && tp->c[slot].ind != -1) ++slot;
  if (slot == tp->c.size()) {
    if (tp->c.size() >= kMaxCursors) {
      _io_errno_ = IO_TOO_MANY;
      return -1;
    }
    tp->c.emplace_back();
    tp->n_cursors = static_cast<uint8_t>(tp->c.size());
  }
  const int32_t handle = (ih & ~0xff) | static_cast<int32_t>(slot);
  s_dbcur &cur = tp->c[slot];
  const size_t rec = recordBytes(tp);
  cur.ind = ih;
  cur.sflags = flags & (CUR_LOCK | CUR_NO_WAIT | CUR_LOCK_SHARE);
  cur.flags = ((flags & CUR_KEY_ONLY) != 0 ? C_KEY_FIELDS : 0) | ((flags & CUR_REVERSED) != 0 ? C_REVERSED : 0) |
              ((flags & CUR_0800) != 0 ? C_0800 : 0) | ((flags & CUR_KEY_CHANGE) != 0 ? C_KEY_CHANGE : 0);
  cur.rpb = static_cast<int32_t>(1024 / rec + 1);
  cur.block.assign(static_cast<size_t>(cur.rpb) * slotBytes(tp), 0);
  cur.from.assign(rec, 0);
  cur.to.assign(rec, 0);
  cur.conn = tp->conn;
  _ClearCursorRanges(handle, true, true);
  resetValues(cur, tp, !reversed(cur));
  DbConnection *conn = tp->conn;
  (*conn)(tp->schema->objid, SvMessage::Attach)
      << int32_t{64} << int32_t{0} << _ConvertFlags(cur.sflags) << tp->objid << ix->number << int32_t{0};
  const int32_t id = conn->execute();
  if (id == -1) {
    freeSlot(tp->c[slot]);
    if (Exception::last().code() != 0) corruptOnRefusal();
    return -1;
  }
  s_dbcur &made = tp->c[slot];
  made.objid = id;
  if (locking(made)) {
    conn->didLock();
    if (DbConnection::multiServerLock(conn)) {
      made.flags |= C_MULTI_LOCK;
      made.wkflags |= C_MULTI_LOCK;
    }
  }
  return handle;
}

void DeleteCursor(int32_t cursor) {
  s_table *tp = nullptr;
  if (resolve(cursor, tp) == nullptr) return;
  deleteSlot(tp, static_cast<size_t>(cursor & 0xff));
}

int32_t CursorObject(int32_t cursor) {
  s_table *tp = nullptr;
  const s_dbcur *cur = stillNamed(cursor, tp);
  return cur == nullptr ? -1 : cur->objid;
}

void DeleteCursorUnawaited(int32_t cursor, int32_t object) {
  s_table *tp = nullptr;
  const s_dbcur *cur = stillNamed(cursor, tp);
  if (cur == nullptr || object == -1 || cur->objid != object) return;
  deleteSlot(tp, static_cast<size_t>(cursor & 0xff), false);
}

void _DeleteTabCursors(s_table *tp, int32_t slot) {
  for (size_t s = 0; s < tp->c.size(); ++s) {
    if (tp->c[s].ind != -1 && (slot == 0 || ((tp->c[s].ind >> 8) & 0xff) == slot)) deleteSlot(tp, s);
  }
  if (slot == 0) {
    tp->c.clear();
    tp->n_cursors = 0;
  }
}

void DeleteAllCursors(int32_t schema) {
  s_schema *sp = _GetSchPtr(schema);
  for (int32_t s = 1; s < sp->t_alloc(); ++s) {
    const s_tabslot &ts = sp->t[static_cast<size_t>(s)];
    if (ts.table != nullptr && ts.alias_ot == 0) _DeleteTabCursors(ts.table, 0);
  }
}

void MoveCursorFirst(int32_t cursor) {
  s_table *tp = nullptr;
  s_dbcur *cur = resolve(cursor, tp);
  if (cur != nullptr) resetValues(*cur, tp, !reversed(*cur));
}

void MoveCursorLast(int32_t cursor) {
  s_table *tp = nullptr;
  s_dbcur *cur = resolve(cursor, tp);
  if (cur != nullptr) resetValues(*cur, tp, reversed(*cur));
}

namespace {

// One record along the cursor's order (against it when back), the cursor
// resolved once; held as fetch takes it.
int32_t fetchAlong(int32_t cursor, bool back, bool held = false) {
  s_table *tp = nullptr;
  s_dbcur *cur = resolve(cursor, tp);
  return cur == nullptr ? -1 : fetch(tp, cur, reversed(*cur) == back, held);
}

}  // namespace

int32_t FetchCursor(int32_t cursor) { return fetchAlong(cursor, false); }

int32_t FetchCursorPrev(int32_t cursor) { return fetchAlong(cursor, true); }

int32_t FetchCursorHeld(int32_t cursor, bool back) { return fetchAlong(cursor, back, true); }

int32_t FetchCursorThis(int32_t cursor) {
  s_table *tp = nullptr;
  s_dbcur *cur = resolve(cursor, tp);
  if (cur == nullptr || (cur->flags & C_NO_CURRENT) != 0) return -1;
  return deliver(tp, *cur);
}

int32_t CountCursor(int32_t cursor) {
  s_dbcur *cur = _GetCurPtr(cursor);
  if (cur == nullptr) return -1;
  sendRange(*cur);
  (*cur->conn)(cur->objid, SvMessage::Cardinal);
  return cur->conn->execute();
}

int32_t SetCursorVFlds(int32_t cursor, const int32_t *fields) {
  s_table *tp = nullptr;
  s_dbcur *cur = resolve(cursor, tp);
  if (cur == nullptr) return -1;
  const int32_t table = cur->ind & ~0xff;
  size_t n = 0;
  while (fields != nullptr && fields[n] != 0) ++n;
  for (size_t i = 0; i < n; ++i) {
    if ((fullTableHandle(fields[i] & ~0xff)) != table) return -1;
    _GetFldPtr(fields[i]);  // a field number past the table's is fatal
  }
  cur->flags &= ~C_KEY_FIELDS;
  cur->fields.clear();
  const s_index *ix = indexOf(*cur);
  bool keyOnly = n > 0;
  for (size_t i = 0; i < n; ++i) keyOnly = keyOnly && isInKey(ix, fields[i]);
  if (keyOnly) {
    cur->flags |= C_KEY_FIELDS;
  } else {
    cur->fields.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const int32_t f = fields[i] & 0xff;
      if (f == 0 || _IsStampField(*tp->field(f - 1))) continue;
      bool seen = false;
      for (int32_t g : cur->fields) seen = seen || (g & 0xff) == f;
      if (!seen) cur->fields.push_back(table | f);
    }
    // Only "self" and stamp fields: they come with every record's prefix,
    // so whole records serve.
  }
  MoveCursorFirst(cursor);
  return 0;
}

int32_t SetCursorFlds(int32_t cursor, ...) {
  std::vector<int32_t> list;
  va_list ap;
  va_start(ap, cursor);
  for (int32_t f = va_arg(ap, int32_t); f != 0; f = va_arg(ap, int32_t)) list.push_back(f);
  va_end(ap);
  list.push_back(0);
  return SetCursorVFlds(cursor, list.data());
}

int32_t _CursorBuildIndex(int32_t cursor, int32_t index, int32_t a) {
  s_dbcur *cur = _GetCurPtr(cursor);
  const s_index *target = _GetIndPtr(index);
  if (cur == nullptr || target == nullptr) return -1;
  DbConnection *conn = cur->conn;
  sendRange(*cur);
  if (!_BeginTrans(conn, false)) {
    _io_errno_ = IO_TRANS_CORRUPT;
    return -1;
  }
  int64_t total = 0;
  for (;;) {
    (*conn)(cur->objid, SvMessage::Build) << target->number << (a & 0xff);
    // A reply word b is |b| keys filed, the last pass when b <= 0: -1 is
    // the last pass of one record, so a refusal is told by its exception
    // (or a lost connection), never by the word alone.
    const int32_t b = conn->execute();
    if (conn->failed() || Exception::last().code() != 0 || total + std::llabs(static_cast<int64_t>(b)) > INT32_MAX) {
      // A refused pass: the server dropped what it added; the library's own
      // transaction goes, the refusal kept.
      const KeepException refused;
      if (!DbConnection::userBegTrans()) RollBack();
      return -1;
    }
    total += std::llabs(static_cast<int64_t>(b));
    if (b <= 0) break;
  }
  if (_EndTrans(conn) != 0) return -1;
  return static_cast<int32_t>(total);
}

int32_t BuildIndex(int32_t index, int32_t flags) {
  s_index *ix = _GetIndPtr(index);
  if (ix == nullptr) return -1;
  bool rebuild = (flags & 0x80) != 0 || (ix->flags & IND_UNNAMED) != 0;
  if (ix->number == -1) {
    if (_CreateIndex(ix) != 0 || ix->number == -1) return -1;
    rebuild = false;
  } else if (!rebuild) {
    return -1;
  }
  const int32_t cursor = CreateCursor(index & ~0xff, 0);
  if (cursor == -1) return -1;
  const int32_t built = _CursorBuildIndex(cursor, index, rebuild ? 1 : 0);
  const KeepException outcome;
  DeleteCursor(cursor);
  return built;
}

// ---------------------------------------------------------------------------
// The bounds

namespace {

// The image of the index order's lower (which 0) or upper (1) bound.
char *boundImage(s_dbcur &cur, int32_t which) {
  OB_ASSERT_TEXT(which == 0 || which == 1, "a bound is 0 (lower) or 1 (upper)");
  const bool lower = (which == 0) != reversed(cur);
  return lower ? cur.from.data() : cur.to.data();
}

int32_t setBoundKey(int32_t cursor, int32_t which, const KeyItem *items, int32_t count, const char *name) {
  s_dbcur *cur = _GetCurPtr(cursor);
  if (cur == nullptr) return -1;
  const int32_t r = _SetKey(boundImage(*cur, which), items, count, cur->ind, name);
  MoveCursorFirst(cursor);
  return r;
}

void setBoundPart(int32_t cursor, int32_t which, int32_t part, const char *text, const char *name) {
  s_dbcur *cur = _GetCurPtr(cursor);
  if (cur == nullptr) return;
  _SetKeyPartFld(cur->ind, part, boundImage(*cur, which), text, name);
  MoveCursorFirst(cursor);
}

void setBoundValues(int32_t cursor, int32_t which, const AnyValue *values, int32_t count) {
  if (_GetCurPtr(cursor) == nullptr) return;
  _ClearCursorRanges(cursor, which == 0, which == 1);
  for (int32_t i = 0; i < count; ++i) {
    if (!values[i].isNull()) _setCursorFld(cursor, i, which, values[i]);
  }
  MoveCursorFirst(cursor);
}

}  // namespace

int32_t _setCursorFld(int32_t cursor, int32_t part, int32_t which, const AnyValue &value) {
  s_dbcur *cur = _GetCurPtr(cursor);
  if (cur == nullptr) return -1;
  const s_index *ix = indexOf(*cur);
  if (part < 0 || part >= static_cast<int32_t>(ix->fields.size())) return -1;
  return _setKeyFld(cur->ind, ix, part, boundImage(*cur, which), value, "setCursorFld");
}

int32_t SetCursorFrom(int32_t cursor, const KeyItem *items, int32_t count) {
  return setBoundKey(cursor, 0, items, count, "SetCursorFrom");
}
int32_t SetCursorTo(int32_t cursor, const KeyItem *items, int32_t count) {
  return setBoundKey(cursor, 1, items, count, "SetCursorTo");
}
void SetCursorFromFld(int32_t cursor, int32_t part, const char *text) {
  setBoundPart(cursor, 0, part, text, "SetCursorFromFld");
}
void SetCursorToFld(int32_t cursor, int32_t part, const char *text) {
  setBoundPart(cursor, 1, part, text, "SetCursorToFld");
}
void setCursorFrom(int32_t cursor, const AnyValue *values, int32_t count) {
  setBoundValues(cursor, 0, values, count);
}
void setCursorTo(int32_t cursor, const AnyValue *values, int32_t count) {
  setBoundValues(cursor, 1, values, count);
}
