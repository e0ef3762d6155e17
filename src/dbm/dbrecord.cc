// Records and keys: the record buffer's prefix and stamps, key images and
// their comparison, the record requests (find, get, free, add, put,
// delete, update, key insertion), the record check, the record cache,
// object references and the database handler.
#include "dbm/dbrecord.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "basic/cmsg.h"
#include "dbconn/dbconnection.h"
#include "dbm/dbexpr.h"
#include "dbm/dbm.h"
#include "ob3cpp/obfield.h"
#include "except/exception.h"
#include "itypes/num.h"
#include "misc/assertion.h"
#include "misc/byteenc.h"
#include "misc/handlers.h"
#include "ob3cpp/keyorder.h"

namespace {

// A handle packs the schema in bits 16 and up, the table slot in bits 8 to 15 and a field or index
// number in the low byte. Clearing that byte lets field and index handles stand for their table:
// 0x10203 becomes 0x10200.
s_table *tableOf(int32_t handle) { return _GetTabPtr(handle & ~0xff); }

// The slot named in the handle wins over the table's own, because an alias has a slot, and so a
// record cache, apart from its table's. Only a handle without slot bits falls back to the table's
// slot.
s_tabslot &slotOf(int32_t handle, s_table *tp) {
  int32_t slot = (handle >> 8) & 0xff;
  if (slot == 0) slot = tp->slot;
  return tp->schema->t[static_cast<size_t>(slot)];
}

// A record begins with its prefix, so the same address serves for both.
record_prefix *prefixOf(char *record) { return reinterpret_cast<record_prefix *>(record); }

// The record id lies in the four bytes right behind the d.len bytes of the record. Whoever copies
// a whole record therefore has to copy d.len + 4 bytes, as the cache and the unique check do.
int32_t recordId(const s_table *tp, const char *record) { return ldlong(record + tp->d.len); }
void setRecordId(const s_table *tp, char *record, int32_t id) { stlong(id, record + tp->d.len); }

// Stands in when no handler is installed: it gives a warning that names schema and table, and
// returns -1. A null text is taken as empty.
int32_t defHandler(int32_t table, const char *key, const char *text) {
  s_table *tp = tableOf(table);
  const String where = tp == nullptr ? String("") : tp->schema->name + "." + tp->name + ": ";
  const String t = where + (text == nullptr ? "" : text);
  warning(String(__DbErrmsg(key)), toCharPtr(t));
  return -1;
}

// Not null at any time: SetDbHandler puts defHandler back when it is given null, so _CallDbHandler
// can call it without a test.
DbHandler db_handler = defHandler;

// XKeyCmp takes two bare key images and learns their layout from here, so the index must be set
// before it is called. The state is shared by the whole process; _KeyCmp borrows it and puts it
// back.
const s_index *key_cmp_ip = nullptr;
// How many leading parts XKeyCmp compares; 0 means all of them.
int32_t key_parts = 0;

// Field numbers in handles count from 1, which leaves 0 in the low byte free to mean the record
// number held in the prefix.
bool isRecnoPart(const s_index_field &p) { return (p.field & 0xff) == 0; }

// The key-part image: the record number part as four bytes high first, a
// text part NUL-padded to its length, others their bytes.
void copyPart(char *dst, const s_index_field &p, const char *record) {
  if (isRecnoPart(p)) {
    stlong(prefixOf(const_cast<char *>(record))->recno, dst);
  } else if (p.itype == itype::kChar) {
    // strncpy stops at the text's NUL and pads with zeros, so stale bytes behind a short text do
    // not make two equal keys differ. A text that fills the part gets no NUL.
    strncpy(dst, record + p.offset, p.len);
  } else {
    memcpy(dst, record + p.offset, p.len);
  }
}

// High-first bytes: the first signed, the rest unsigned.
int32_t cmpSignedBytes(const char *a, const char *b, int32_t n) {
  // The sign of a number stored high first is in its first byte alone. For -1 (ff ff ff ff)
  // against 1 (00 00 00 01) the first bytes read -1 and 0, so the result is -1; a plain memcmp
  // would put -1 last. Needs n of at least 1.
  if (a[0] != b[0]) return static_cast<int8_t>(a[0]) < static_cast<int8_t>(b[0]) ? -1 : 1;
  const int r = memcmp(a + 1, b + 1, static_cast<size_t>(n - 1));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The server's order: the parts compare as their index images
// (ob3cpp/keyorder.h), which the server stores. Record numbers and object
// references compare by value, word by word (class id, then record
// number), so the cache never takes another record for the one asked.
int32_t cmpPart(const s_index_field &p, const char *a, const char *b) { return KeyPartCmp(p.itype, a, b, p.len); }

// A refusal of get or add-test: 3 reaches the handler with "IO_NO_PERMS"
// (and corrupts an open transaction, -3, else -1); 4 locked -2; another
// code corrupts an open transaction (-3, raised in mode bit 4) or is
// raised outside one (-1).
int32_t readRefusal(int32_t table, bool get) {
  const Exception &e = Exception::last();
  const bool inTrans = InTransaction();
  // Code 0 means the server gave no error, just no record, so the transaction is left usable.
  if (e.code() == 0) return -1;
  if (e.code() == NoPrivilege().code()) {
    const String text = e.message();
    _CallDbHandler(table, "IO_NO_PERMS", toCharPtr(text));
    if (inTrans) {
      CorruptTrans();
      return -3;
    }
    return -1;
  }
  // A locked record returns before CorruptTrans, so the caller can try again in the same
  // transaction. The add test passes get as false and has a lock treated like any other error.
  if (get && e.code() == Locked().code()) return -2;
  if (inTrans) {
    CorruptTrans();
    if ((GetTransMode() & 4) != 0) e.raise();
    return -3;
  }
  e.raise();
  return -1;
}

// The check before a write; a failure corrupts the transaction and reaches
// the handler. 22 and 23, which are no error numbers, go under the
// library's own keys "IO_INLIST_FAILED" and "IO_REFER_FAILED", 24 under
// "IO_EXIST".
// The record check before a write, inside the transaction that
// _BeginTrans opened. A refused record marks that transaction corrupt and
// reaches the database handler; the library's own transaction is then
// rolled back (nothing was sent in it), so that the next write or
// definition of the process does not fail on it. A caller's transaction
// stays open and corrupt until the caller ends it.
bool checkBeforeWrite(int32_t table, int32_t mode) {
  // The size has to match the 128 bytes that setText may write.
  char text[128] = "";
  const int32_t r = CheckRecord(table, mode, text);
  if (r == 0) return true;
  // The transaction is marked before the handler runs, and the rollback comes after it, so the
  // handler still finds the failed transaction in place.
  CorruptTrans();
  const char *key = r == 22 ? "IO_INLIST_FAILED" : r == 23 ? "IO_REFER_FAILED" : r == 24 ? "IO_EXIST" : _detailMsg(r);
  // Both list and reference failures are folded into IO_CHECK_FLD here; only the key passed to the
  // handler tells them apart.
  _io_errno_ = r == 24 ? IO_EXIST : (r == 22 || r == 23 ? IO_CHECK_FLD : r);
  _CallDbHandler(table, key, text);
  _RollBackOwnTrans();
  return false;
}

// Cuts the text to 127 characters and a NUL. A null target means the caller wants no text.
void setText(char *text, const String &s) {
  if (text == nullptr) return;
  snprintf(text, 128, "%s", toCharPtr(s));
}

}  // namespace

// Each key part followed by a blank: a text part its characters, the
// record number and integer forms their value, others their bytes in hex.
String _GetDspKey(const s_index *ix, const char *record) {
  String key;
  for (const s_index_field &p : ix->fields) {
    // Sized for the hex form, two characters a byte, with room to spare for the NUL or a signed
    // 32-bit number.
    char part[2 * DB_MAX_KEY + 16] = "";
    const char *at = record + p.offset;
    if (isRecnoPart(p)) {
      snprintf(part, sizeof part, "%d", static_cast<int>(prefixOf(const_cast<char *>(record))->recno));
    } else if (p.itype == itype::kChar) {
      snprintf(part, sizeof part, "%.*s", static_cast<int>(p.len), at);
    } else if (p.itype == itype::kLong) {
      snprintf(part, sizeof part, "%d", static_cast<int>(ldlong(at)));
    } else {
      // Each step writes two digits and a NUL, and the next step overwrites that NUL.
      for (int32_t i = 0; i < p.len; ++i) snprintf(part + 2 * i, 3, "%02x", static_cast<uint8_t>(at[i]));
    }
    key += part;
    key += " ";
  }
  return key;
}

// ---------------------------------------------------------------------------
// Stamps and the prefix

void SendTimeStamp(Connection &c, const time_stamp &ts, bool nullAsZero) {
  // The time counts steps of two seconds from 1, with 0 kept for null. Time 1 is midnight, and
  // 1801 gives (1801 - 1) * 2 = 3600 seconds.
  int32_t seconds = ts.time == 0 ? INT32_MIN : (static_cast<int32_t>(ts.time) - 1) * 2;
  int32_t day = DateToWire(static_cast<int16_t>(ts.date));
  int32_t v;
  // The high stamp (time 43200 of the high date) is the high long.
  if (ts.time == 43200 && day == INT32_MAX) seconds = INT32_MAX;
  if (seconds == INT32_MAX && day == INT32_MAX) {
    v = INT32_MAX;
  } else if (seconds == INT32_MIN && day == INT32_MIN) {
    v = INT32_MIN;
  } else {
    // Reached when at most one half is null, since two nulls went out as INT32_MIN above. With day
    // 1 and a null time the sum is 86400 if nulls count as zero, and INT32_MIN + 86400 if they do
    // not.
    if (nullAsZero) {
      if (seconds == INT32_MIN) seconds = 0;
      if (day == INT32_MIN) day = 0;
    }
    // 32-bit arithmetic that wraps, done unsigned.
    v = static_cast<int32_t>(static_cast<uint32_t>(seconds) + static_cast<uint32_t>(day) * 86400u);
  }
  // The second word holds the sequence number in its high half and the uid in its low half: seq 2
  // and uid 5 travel as 0x20005. The shift is done unsigned so that a large seq cannot overflow.
  c << v << static_cast<int32_t>(static_cast<uint32_t>(ts.seq) << 16 | ts.uid);
}

// Undoes the packing of SendTimeStamp. The two extreme longs are not counted in seconds, so they
// get their fixed dates instead of a division.
time_stamp TimeStampFromWire(int32_t t, int32_t su) {
  time_stamp ts{};
  ts.time = TimeFromWire(t);
  if (t == INT32_MIN) {
    ts.date = -32768;
  } else if (t == INT32_MAX) {
    ts.date = 32766;
  } else {
    // Division in C++ rounds towards zero, but a moment before day 0 belongs to the day before.
    // For t = -1 the quotient is 0 and the remainder -1, so d becomes -1.
    int32_t d = t / 86400;
    if (t % 86400 < 0) --d;
    ts.date = d;
  }
  ts.seq = static_cast<uint16_t>(static_cast<uint32_t>(su) >> 16);
  ts.uid = static_cast<uint16_t>(su & 0xffff);
  return ts;
}

void ReceiveTimeStamp(Connection &c, time_stamp &ts) {
  int32_t t = 0, su = 0;
  c >> t >> su;
  ts = TimeStampFromWire(t, su);
}

// The prefix is the start of the record buffer, so the buffer's own address is returned.
char *_GetRecordPrefix(int32_t table) { return _GetTabBuff(table); }

// Reads the prefix in the buffer without asking the server, so it tells about the record last
// received there. Without a buffer the stamp is all zero.
time_stamp CTimeStamp(int32_t table) {
  char *r = _GetTabBuff(table);
  return r == nullptr ? time_stamp{} : prefixOf(r)->created;
}

time_stamp MTimeStamp(int32_t table) {
  char *r = _GetTabBuff(table);
  return r == nullptr ? time_stamp{} : prefixOf(r)->modified;
}

// Asks the server on each call. A table with d.len 0 has no usable definition and gives the zero
// stamp without a request.
time_stamp TableTimeStamp(int32_t table) {
  s_table *tp = tableOf(table);
  time_stamp ts{};
  if (tp == nullptr || tp->d.len == 0) return ts;
  (*tp->conn)(tp->objid, SvMessage::GetInfo) << int32_t{32};
  if (tp->conn->execute() != -1) ReceiveTimeStamp(*tp->conn, ts);
  // Tested after the words are read as well, so that a reply cut short gives a zero stamp and not
  // half of one.
  if (tp->conn->failed()) ts = time_stamp{};
  return ts;
}

time_stamp GetDownLoadTS() {
  OB_ASSERT_TEXT(false, "GetDownLoadTS is never called");
  return time_stamp{};
}

void SetDownLoadTS(const time_stamp &) { OB_ASSERT_TEXT(false, "SetDownLoadTS is never called"); }

// Builds the one flag word of the find, get and free requests from the caller's flags and mode.
// Flags 3 with mode 5 give 3, then 8 is added, then 0x80 and 0x200 for mode bits 0 and 2: 0x28b.
int32_t ConvertFlags(int16_t mode, int32_t flags) {
  int32_t r = 0;
  if ((flags & 1) != 0) r |= 1;
  if ((flags & 2) != 0) r |= 2;
  if ((flags & 4) != 0) r |= 0x20;
  if ((flags & 0x100) != 0) r |= 0x40;
  if ((flags & 0x2000) != 0) r |= 0x2001;
  if ((flags & 0x4000) != 0) r |= 4;
  // Bit 8 goes with either low bit unless flag 0x4000 has set bit 4. Flag 0x2000 counts here too,
  // because it sets the lowest bit along with its own.
  if ((r & 3) != 0 && (r & 4) == 0) r |= 8;
  // The six mode bits move up by seven places, to 0x80 through 0x1000, clear of the bits set
  // above.
  for (int bit = 0; bit < 6; ++bit) {
    if ((mode & (1 << bit)) != 0) r |= 0x80 << bit;
  }
  return r;
}

// ---------------------------------------------------------------------------
// Moving records and keys

bool _IsStampField(const s_field &f) { return (f.flags & FLD_STAMPS) != 0; }

// The table's flags decide which prefix words are sent, so a request may carry none, one or both.
// It has to come before SendRecord in the request.
void SendRecordPrefix(int32_t table) {
  s_table *tp = tableOf(table);
  const record_prefix *p = prefixOf(_GetTabBuff(table));
  if ((tp->flags & TAB_SEND_RECNO) != 0) *tp->conn << p->recno;
  if ((tp->flags & TAB_SEND_CSTAMP) != 0) SendTimeStamp(*tp->conn, p->created, false);
}

// The reply carries the record number, the modified stamp and, for a table with TAB_CSTAMP, the
// created stamp. The class id is not among the words and comes from the table.
int32_t _ReceiveRecordPrefix(s_table *tp, Connection &c, char *record) {
  record_prefix p{};
  c >> p.recno;
  ReceiveTimeStamp(c, p.modified);
  if ((tp->flags & TAB_CSTAMP) != 0) ReceiveTimeStamp(c, p.created);
  // The prefix is gathered in a local and copied only when all its words came, so a broken reply
  // leaves the old prefix in the record.
  if (c.failed()) return -1;
  p.classId = tp->classId;
  memcpy(record, &p, sizeof p);
  return 0;
}

int32_t ReceiveRecordPrefix(int32_t table) {
  s_table *tp = tableOf(table);
  return _ReceiveRecordPrefix(tp, *tp->conn, _GetTabBuff(table));
}

void SendRecord(int32_t table) {
  s_table *tp = tableOf(table);
  const char *record = _GetTabBuff(table);
  for (int32_t i = 0; i < tp->d.n_fields; ++i) {
    const s_field *f = tp->field(i);
    // A stamp field has no words of its own in a whole record. _ReceiveRecord leaves out the same
    // fields, and the two must agree or every later field would be read from the wrong words.
    if (_IsStampField(*f)) continue;
    f->fld->send(*tp->conn, record + f->offset, f->length, true);
  }
}

// A null record is handed on as a null place for each field, not as an offset from null. A failure
// stops at once, with the fields before it already stored in the record.
int32_t _ReceiveRecord(s_table *tp, Connection &c, char *record) {
  for (int32_t i = 0; i < tp->d.n_fields; ++i) {
    const s_field *f = tp->field(i);
    if (_IsStampField(*f)) continue;
    if (f->fld->receive(c, record == nullptr ? nullptr : record + f->offset) != 0) return -1;
  }
  return 0;
}

int32_t ReceiveRecord(int32_t table) {
  s_table *tp = tableOf(table);
  char *record = _GetTabBuff(table);
  // The id is taken from the connection and stored behind the record first; the field words are
  // read after it.
  const int32_t id = static_cast<int32_t>(*tp->conn);
  setRecordId(tp, record, id);
  return _ReceiveRecord(tp, *tp->conn, record);
}

void ResolveVirtualFields(int32_t table) { _ResolveVirtualFields(tableOf(table), _GetTabBuff(table)); }

namespace {
// A stamp field of the record from the prefix's stamps.
void resolveStamp(const s_field &f, char *record) {
  const record_prefix *p = prefixOf(record);
  // The modified stamp is used only for a field flagged FLD_MSTAMP and neither of the other two;
  // everything else takes the created stamp.
  const time_stamp &ts = (f.flags & FLD_MSTAMP) != 0 && (f.flags & (FLD_CSTAMP | FLD_KEY_STAMP)) == 0
                             ? p->modified
                             : p->created;
  char *place = record + f.offset;
  // The storage picks the part of the stamp: a long takes the uid, a date the day, a time the
  // time. Any other storage is left as it is.
  switch (f.d.f_itype) {
    case itype::kLong: stlong(ts.uid, place); break;
    case itype::kDate:
      stshort(ts.date, place);
      break;
    case itype::kTime:
      stshort(ts.time, place);
      break;
    default: break;
  }
}
}  // namespace

// Needs a filled prefix, so it has to run after _ReceiveRecordPrefix. Until then the stamp fields
// hold whatever the buffer had before.
void _ResolveVirtualFields(const s_table *tp, char *record) {
  for (int32_t i = 0; i < tp->d.n_fields; ++i) {
    const s_field *f = tp->field(i);
    if (_IsStampField(*f)) resolveStamp(*f, record);
  }
}

namespace {
// List entries are field handles whose low byte counts from 1: 0x10203 is field(2). The assertion
// also refuses 0, the record number, which has no field entry.
s_field *listField(s_table *tp, int32_t entry) {
  const int32_t n = entry & 0xff;
  OB_ASSERT_TEXT(n >= 1 && n <= tp->d.n_fields, "field in the list");
  return tp->field(n - 1);
}
}  // namespace

// Sends exactly the fields of the list in its order; stamp fields are not left out here as they
// are in SendRecord.
void _SendFields(s_table *tp, Connection &c, const int32_t *list, int32_t count, const char *buffer) {
  for (int32_t i = 0; i < count; ++i) {
    const s_field *f = listField(tp, list[i]);
    f->fld->send(c, buffer + f->offset, f->length, true);
  }
}

// The list must be the one the reply was made for, in the same order, since the words carry no
// field numbers.
int32_t _ReceiveFields(s_table *tp, Connection &c, const int32_t *list, int32_t count, char *buffer) {
  for (int32_t i = 0; i < count; ++i) {
    const s_field *f = listField(tp, list[i]);
    if (f->fld->receive(c, buffer == nullptr ? nullptr : buffer + f->offset) != 0) return -1;
  }
  return 0;
}

void SendKey(int32_t index, const char *record, int16_t mode) {
  // These two modes need no key, so nothing is added to the request.
  if (mode == 8 || mode == 16) return;
  s_index *ix = _GetIndPtr(index);
  s_table *tp = ix->table;
  Connection &c = *tp->conn;
  for (const s_index_field &p : ix->fields) {
    if (isRecnoPart(p)) {
      c << prefixOf(const_cast<char *>(record))->recno;
    } else {
      const s_field *f = tp->field((p.field & 0xff) - 1);
      // The part's own length is sent, which may be shorter than the field's.
      f->fld->send(c, record + p.offset, p.len, false);
    }
  }
  // Keys of an index that is not unique are told apart by the record id behind them. Mode 5 sends
  // the highest id and any other odd mode 0; even modes send the id of the record itself. Mode 5
  // must be tested first, being odd as well.
  if ((ix->flags & IND_UNIQUE) == 0) {
    c << (mode == 5 ? INT32_MAX : (mode & 1) != 0 ? 0 : recordId(tp, record));
  }
}

// Puts each part at its place in a record, not in a key image. The record id is not read here;
// ReceiveKey takes it beforehand.
int32_t _ReceiveKey(s_index *ix, Connection &c, char *dst) {
  s_table *tp = ix->table;
  for (const s_index_field &p : ix->fields) {
    if (isRecnoPart(p)) {
      int32_t n = 0;
      c >> n;
      if (dst != nullptr && !c.failed()) {
        // A key reply has no prefix, so the class id is filled in along with the number to make
        // the two a complete reference.
        prefixOf(dst)->classId = tp->classId;
        prefixOf(dst)->recno = n;
      }
    } else {
      const s_field *f = tp->field((p.field & 0xff) - 1);
      if (f->fld->receive(c, dst == nullptr ? nullptr : dst + p.offset) != 0) return -1;
    }
    if (c.failed()) return -1;
  }
  return 0;
}

// The step keeps a bare pointer to the field's transfer object, so a decoder must not outlive the
// table definition it was built from.
RecordDecoder::Step RecordDecoder::stepOf(const s_field &f) {
  // The shortcut mirrors ObIntegerField's own form, so it is taken for that
  // transfer object alone, not for a class number.
  return Step{f.fld.get(), f.offset, dynamic_cast<const ObIntegerField *>(f.fld.get()) != nullptr && f.d.dim == 0};
}

// Works out once which fields a reply holds and where they go, so that decode need not look at the
// definition for every record. A null or empty list means all fields but the stamps.
RecordDecoder::RecordDecoder(s_table *tp, const int32_t *list, int32_t count)
    : tp_(tp), keyOnly_(false), created_((tp->flags & TAB_CSTAMP) != 0) {
  steps_.reserve(list == nullptr || count == 0 ? tp->d.n_fields : static_cast<size_t>(count));
  if (list == nullptr || count == 0) {
    for (int32_t i = 0; i < tp->d.n_fields; ++i) {
      const s_field *f = tp->field(i);
      if (!_IsStampField(*f)) steps_.push_back(stepOf(*f));
    }
  } else {
    for (int32_t i = 0; i < count; ++i) {
      steps_.push_back(stepOf(*listField(tp, list[i])));
    }
  }
  // The stamp fields are gathered even when a list was given, because each such reply begins with
  // the prefix they are filled from.
  for (int32_t i = 0; i < tp->d.n_fields; ++i) {
    if (_IsStampField(*tp->field(i))) stamps_.push_back(tp->field(i));
  }
}

RecordDecoder::RecordDecoder(s_index *ix) : tp_(ix->table), keyOnly_(true) {
  steps_.reserve(ix->fields.size());
  for (const s_index_field &p : ix->fields) {
    if (isRecnoPart(p)) {
      // A null field marks the record number part, which decode stores into the prefix.
      steps_.push_back(Step{nullptr, p.offset, false});
    } else {
      Step s = stepOf(*tp_->field((p.field & 0xff) - 1));
      // An index part may start inside its field, so its own offset replaces the field's.
      s.offset = p.offset;
      steps_.push_back(s);
    }
  }
}

bool RecordDecoder::decode(WordSpan &words, char *record) const {
  if (!keyOnly_) {
    // One word for the record number and two for each stamp. The count is checked before any word
    // is read or the record is touched.
    const ptrdiff_t prefixWords = created_ ? 5 : 3;
    if (words.bad || words.end - words.at < prefixWords) {
      words.bad = true;
      return false;
    }
    const int32_t *w = words.at;
    record_prefix p{};
    p.classId = tp_->classId;
    p.recno = w[0];
    p.modified = TimeStampFromWire(w[1], w[2]);
    if (created_) p.created = TimeStampFromWire(w[3], w[4]);
    memcpy(record, &p, sizeof p);
    words.at += prefixWords;
  }
  for (const Step &s : steps_) {
    // An integer's one word is stored as ObIntegerField stores it; a run
    // (the marker first) and the span's end are the class's own to read.
    if (s.scalarInt && words.at != words.end && *words.at != REPEAT_MARKER) {
      stlong(*words.at++, record + s.offset);
      continue;
    }
    if (s.field != nullptr) {
      if (s.field->decode(words, record + s.offset) != 0) return false;
    } else if (words.bad || words.at == words.end) {
      words.bad = true;
      return false;
    } else {
      prefixOf(record)->classId = tp_->classId;
      prefixOf(record)->recno = *words.at++;
    }
  }
  // Comes last because it reads the prefix stored above. A decoder made for an index has no stamps
  // and skips this.
  for (const s_field *f : stamps_) resolveStamp(*f, record);
  return !words.bad;
}

int32_t ReceiveKey(int32_t index, char *dst) {
  s_index *ix = _GetIndPtr(index);
  s_table *tp = ix->table;
  const int32_t id = static_cast<int32_t>(*tp->conn);
  // -1 means nothing was found, so no key words are read and dst stays as it was.
  if (id == -1) return -1;
  if (_ReceiveKey(ix, *tp->conn, dst) != 0) {
    _io_errno_ = IO_SCH_CORRUPTED;
    return -1;
  }
  // The id is stored only once all parts have arrived. With a null dst the caller gets the id
  // alone.
  if (dst != nullptr) setRecordId(tp, dst, id);
  return id;
}

// ---------------------------------------------------------------------------
// Keys

void _BuildKey(char *dst, const s_index *ix, const char *record, int32_t n) {
  // The parts lie one behind the other without gaps, followed by n in four bytes. For parts of 4
  // and 10 bytes n lands at offset 14, so dst needs 18 bytes.
  char *at = dst;
  for (const s_index_field &p : ix->fields) {
    copyPart(at, p, record);
    at += p.len;
  }
  stlong(n, at);
}

// Puts the parts of a key image back at their places in the record. The number behind the last
// part is not read, and the rest of the record stays as it was.
void _UnBuildKey(const char *key, const s_index *ix, char *record) {
  const char *at = key;
  for (const s_index_field &p : ix->fields) {
    if (isRecnoPart(p)) {
      prefixOf(record)->recno = ldlong(at);
    } else {
      memcpy(record + p.offset, at, p.len);
    }
    at += p.len;
  }
}

void _SetKeyCmpIp(const s_index *ix) { key_cmp_ip = ix; }
void _SetKeyParts(int32_t n) { key_parts = n; }

int32_t XKeyCmp(const char *k1, const char *k2) {
  const s_index *ix = key_cmp_ip;
  const int32_t all = static_cast<int32_t>(ix->fields.size());
  // A count beyond the number of parts is cut to it, so the loop stays within the index.
  const int32_t n = key_parts != 0 ? std::min(key_parts, all) : all;
  int32_t at = 0;
  for (int32_t i = 0; i < n; ++i) {
    const s_index_field &p = ix->fields[static_cast<size_t>(i)];
    if (p.itype == itype::kUnused || p.itype == itype::kBinary) return 0;
    const int32_t r = cmpPart(p, k1 + at, k2 + at);
    // A descending part turns the result round; the first part that differs decides.
    if (r != 0) return (p.flags & KEY_DESCENDING) != 0 ? -r : r;
    at += p.len;
  }
  // The id behind the parts breaks a tie only in an index that is not unique, and only when all
  // parts were compared; otherwise `at` would not point at the id.
  if ((ix->flags & IND_UNIQUE) == 0 && n == all) return cmpSignedBytes(k1 + at, k2 + at, 4);
  return 0;
}

// Compares two records by their index parts alone: both images end in 0, so the ids behind the
// parts always tie. The room beyond DB_MAX_KEY holds that number.
int32_t _KeyCmp(const s_index *ix, const char *r1, const char *r2) {
  char k1[DB_MAX_KEY + 8], k2[DB_MAX_KEY + 8];
  _BuildKey(k1, ix, r1, 0);
  _BuildKey(k2, ix, r2, 0);
  // The settings of XKeyCmp are saved and put back, so a caller that has set an index and a part
  // count for its own comparisons finds them unchanged.
  const s_index *saved = key_cmp_ip;
  const int32_t savedParts = key_parts;
  _SetKeyCmpIp(ix);
  _SetKeyParts(0);
  const int32_t r = XKeyCmp(k1, k2);
  key_cmp_ip = saved;
  key_parts = savedParts;
  return r;
}

// Each storage has its own null, and InitRecord stores the same values: an empty text, the lowest
// number of a byte, short, date or long, -1e50 for a double and 0 for a time.
bool _IsNull(const char *place, int32_t storage, int32_t) {
  switch (storage) {
    case itype::kChar: return place[0] == '\0';
    case itype::kByte: return static_cast<int8_t>(place[0]) == -128;
    case itype::kShort: case itype::kDate: return static_cast<uint8_t>(place[0]) == 0x80 && place[1] == 0;
    case itype::kLong: return ldlong(place) == INT32_MIN;
    case itype::kDouble: return lddbl(place) == -1e50;
    case itype::kTime: return place[0] == 0 && place[1] == 0;
    case itype::kNum: {
      Num n;
      ldnum(&n, place);
      return n.isNull();
    }
    case itype::kObject: return ldlong(place) == 0 && ldlong(place + 4) == 0;
    default: return true;
  }
}

// Walks a key image as _BuildKey lays it out, moving on by part length; the offsets in the index
// belong to records and do not apply here.
bool _CheckKey(const s_index *ix, const char *key) {
  const char *at = key;
  for (const s_index_field &p : ix->fields) {
    if ((p.flags & KEY_NOT_NULL) != 0 && _IsNull(at, p.itype, p.len)) return false;
    at += p.len;
  }
  return true;
}

int32_t KeyDbField(int32_t index, int32_t part) {
  s_index *ix = _GetIndPtr(index);
  if (part < 0 || part >= static_cast<int32_t>(ix->fields.size())) {
    _DbFatalHandle("IO_INV_FIELD", index);
    return -1;
  }
  const s_table *tp = ix->table;
  const int32_t offset = ix->fields[static_cast<size_t>(part)].offset;
  // Counting the fields that start at or before the part gives its field number from 1, provided
  // the fields lie in ascending order. With fields at 16, 20 and 30, a part at 24 counts two and
  // belongs to field 2.
  int32_t n = 0;
  for (int32_t i = 0; i < tp->d.n_fields; ++i) {
    if (tp->fields[static_cast<size_t>(i)].offset <= offset) ++n;
  }
  return (index & ~0xff) | n;
}

// ---------------------------------------------------------------------------
// Find, get, free

int32_t _FindKey(int32_t index, int16_t mode, int16_t n) {
  s_index *ix = _GetIndPtr(index);
  s_table *tp = ix->table;
  char *record = _GetTabBuff(index);
  (*tp->conn)(tp->objid, SvMessage::FindRecord)
      << ix->number << ConvertFlags(mode, 0) << static_cast<int32_t>(static_cast<uint16_t>(n));
  // The buffer is both question and answer: the key is sent from it, and ReceiveKey writes the
  // found key and id over it. A caller that still needs the record must save it, as _CheckRecord
  // does.
  SendKey(index, record, mode);
  tp->conn->execute();
  return ReceiveKey(index, record);
}

// The entry for callers outside, which treats mode 0 as fatal; _FindKey itself makes no such test.
int32_t FindRecord(int32_t index, int16_t mode, int16_t n) {
  if (mode == 0) _DbFatal("IO_NO_MORE_RECNO", nullptr);
  return _FindKey(index, mode, n);
}

// Returns the record id, or -1 for no record, -2 for a locked one and -3 when the transaction
// cannot begin or was corrupted. The key is taken from the table's buffer, and the record found
// replaces it there.
int32_t GetRecord(int32_t index, int16_t mode, int32_t flags, int32_t value) {
  if (mode == 0) _DbFatal("IO_NO_MORE_RECNO", nullptr);
  s_index *ix = _GetIndPtr(index);
  s_table *tp = ix->table;
  DbConnection *conn = tp->conn;
  if (!_BeginTrans(conn, true)) return -3;
  // Only an exact get without lock or other flags may be answered from the cache, since the others
  // have to reach the server. Flag 4 changes just how a missing record is reported.
  const bool cacheable = mode == 1 && (flags == 0 || flags == 4);
  if (cacheable) {
    const int32_t hit = _GetFromTableCache(index);
    if (hit != -1) return hit;
  }
  char *record = _GetTabBuff(index);
  (*conn)(tp->objid, SvMessage::GetRecord)
      << ix->number << ConvertFlags(mode, flags) << ((flags & 2) != 0 ? 0 : -1)
      << (DbConnection::multiServerLock(conn) ? 1 : 0) << ((mode & 0x20) != 0 ? value : 0);
  SendKey(index, record, mode);
  const int32_t id = conn->execute();
  if (id == -1) {
    // With flag 4 a missing record is an error and not a result. The server's own error is raised
    // if there is one; otherwise the message shows the key, which is still in the buffer.
    if ((flags & 4) != 0) {
      if (Exception::last().code() != 0) {
        Exception::last().raise();
      } else {
        const String key = _GetDspKey(ix, record);
        error(String(__DbErrmsg("IO_REC_NOT_FOUND")), toCharPtr(tp->schema->name), toCharPtr(tp->name),
              toCharPtr(key));
      }
      return -1;
    }
    return readRefusal(index, true);
  }
  // Told to the connection before the record is read, so that the lock is noted even if the reply
  // turns out broken.
  if ((flags & (1 | 0x4000)) != 0) conn->didLock();
  setRecordId(tp, record, id);
  if (_ReceiveRecordPrefix(tp, *conn, record) != 0 || _ReceiveRecord(tp, *conn, record) != 0) {
    _io_errno_ = IO_SCH_CORRUPTED;
    return -1;
  }
  ResolveVirtualFields(index);
  // Stored last, with prefix, fields, stamps and id complete, because a later hit copies the entry
  // back as it is and resolves nothing.
  if (cacheable) _AddInTableCache(index);
  return id;
}

void FreeRecord(int32_t index, int16_t mode, int32_t value) {
  if (mode == 0) _DbFatal("IO_NO_MORE_RECNO", nullptr);
  s_index *ix = _GetIndPtr(index);
  s_table *tp = ix->table;
  (*tp->conn)(tp->objid, SvMessage::FreeRecord)
      << ix->number << ConvertFlags(mode, 0) << ((mode & 0x20) != 0 ? value : 0);
  SendKey(index, _GetTabBuff(index), mode);
  tp->conn->execute();
  // Outside a transaction no commit will follow to send the request on, so it is flushed now. The
  // mask leaves just the schema part of the handle.
  if (!InTransaction()) DbFlushReq(index & 0xff0000);
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// The void AddRecord of the buffer with server stamps, in the transaction
// begun, and the end of the library's own.
int32_t sendNewRecord(int32_t table, s_table *tp) {
  (*tp->conn)(tp->objid, SvMessage::AddRecord) << int32_t{1};
  // The prefix words must come before the fields. The result of execute is not looked at; what the
  // caller gets is the result of _EndTrans.
  SendRecordPrefix(table);
  SendRecord(table);
  tp->conn->execute();
  return _EndTrans(tp->conn);
}

}  // namespace

// Checks the record and has the server stamp it. The transaction must begin before the check,
// because a failed check marks it corrupt and rolls back one that the library opened itself.
int32_t AddRecord(int32_t table) {
  s_table *tp = tableOf(table);
  if (!_BeginTrans(tp->conn, false)) return -1;
  if (!checkBeforeWrite(table, 1)) return -1;
  return sendNewRecord(table, tp);
}

// AddRecord without the check: a record that breaks a rule goes to the server as it is, so the
// caller must have checked it.
int32_t _AddCheckedRecord(int32_t table) {
  s_table *tp = tableOf(table);
  if (!_BeginTrans(tp->conn, false)) return -1;
  return sendNewRecord(table, tp);
}

// Adds a record with the caller's stamps. The leading 0, where sendNewRecord sends 1, announces
// them, and they take the place of the record prefix.
int32_t AddRecordTS(int32_t table, const time_stamp &created, const time_stamp &modified) {
  s_table *tp = tableOf(table);
  if (!_BeginTrans(tp->conn, false)) return -1;
  // The check must be over before the request is begun, since its unique step sends finds of its
  // own on the same connection.
  if (!checkBeforeWrite(table, 1)) return -1;
  (*tp->conn)(tp->objid, SvMessage::AddRecord) << int32_t{0};
  SendTimeStamp(*tp->conn, created, true);
  SendTimeStamp(*tp->conn, modified, true);
  SendRecord(table);
  tp->conn->execute();
  return _EndTrans(tp->conn);
}

int32_t AddRecordTest(int32_t table) {
  s_table *tp = tableOf(table);
  if (!_BeginTrans(tp->conn, false)) return -1;
  if (!checkBeforeWrite(table, 1)) return -1;
  (*tp->conn)(tp->objid, SvMessage::AddRecordTest);
  SendRecordPrefix(table);
  SendRecord(table);
  const int32_t id = tp->conn->execute();
  if (id == -1) {
    // No error code means the server merely refused the record, and that alone is reported as -1.
    if (Exception::last().code() == 0) return _EndTransKeeping(tp->conn, -1);
    const int32_t r = readRefusal(table, false);
    // An error outside a user's transaction comes back from readRefusal as -1 and is turned into
    // -3, so that it is not taken for a plain refusal.
    return _EndTransKeeping(tp->conn, r == -1 ? -3 : r);
  }
  char *record = _GetTabBuff(table);
  setRecordId(tp, record, id);
  if (_ReceiveRecordPrefix(tp, *tp->conn, record) != 0) {
    _io_errno_ = IO_SCH_CORRUPTED;
    return _EndTransKeeping(tp->conn, -3);
  }
  ResolveVirtualFields(table);
  // The id counts only if the transaction also ends well; otherwise the record was not added and
  // the result is -3.
  return _EndTrans(tp->conn) != 0 ? -3 : id;
}

int32_t PutRecord(int32_t table) {
  s_table *tp = tableOf(table);
  if (!_BeginTrans(tp->conn, false)) return -1;
  if (!checkBeforeWrite(table, 0)) return -1;
  (*tp->conn)(tp->objid, SvMessage::PutRecord);
  SendRecordPrefix(table);
  SendRecord(table);
  tp->conn->execute();
  // The cached copy is now out of date. It is dropped while the buffer still holds the key it is
  // found by, so the next get asks the server.
  _DelFromTableCache(table);
  return _EndTrans(tp->conn);
}

int32_t DelRecord(int32_t table) {
  s_table *tp = tableOf(table);
  if (!_BeginTrans(tp->conn, false)) return -1;
  (*tp->conn)(tp->objid, SvMessage::DelRecord);
  // Index number 0 in the low byte picks the table's first index. Mode 1 asks for an exact key.
  SendKey(table & ~0xff, _GetTabBuff(table), 1);
  tp->conn->execute();
  _DelFromTableCache(table);
  return _EndTrans(tp->conn);
}

int32_t UpdateRecord(int32_t table, const UpdateItem *items) {
  s_table *tp = tableOf(table);
  if (!_BeginTrans(tp->conn, false)) return -1;
  Connection &c = (*tp->conn)(tp->objid, SvMessage::UpdateRecord);
  c << int32_t{1};
  SendKey(table & ~0xff, _GetTabBuff(table), 1);
  // The list ends at the first item with field 0; a null list sends no items at all.
  for (const UpdateItem *it = items; it != nullptr && it->field != 0; ++it) {
    s_table *ftp = nullptr;
    const s_field *f = _XGetFldPtr(it->field, ftp);
    OB_ASSERT_TEXT(it->op >= 0 && it->op <= 5, "valid update operation");
    // Handles count fields from 1 but the wire counts from 0, so field 3 is sent as 2.
    c << (it->field & 0xff) - 1 << it->op;
    // Operation 5 takes its value from another field, so that field's number follows and neither a
    // range nor a value.
    if (it->op == 5) {
      c << (it->source & 0xff) - 1;
      continue;
    }
    // Only a field with several elements has a range; for a single one the two words are left out.
    if (f->d.dim > 1) c << it->first << it->last;
    switch (f->type) {
      case 0: {
        Num v;
        switch (f->d.f_itype) {
          case itype::kByte: case itype::kShort: case itype::kLong: LToNum(it->l, &v); break;
          case itype::kDouble: FToNum(it->d, &v); break;
          // Without a number v stays as constructed, which is the null that InitRecord stores too.
          case itype::kNum: if (it->num != nullptr) ldnum(&v, it->num); break;
          default: break;
        }
        // Integer and double items are shifted by the field's decimals, by -2 for ndec 2, while a
        // kNum item goes as given.
        if (f->ndec != 0 && f->d.f_itype != itype::kNum && !!v) NumShift(&v, -f->ndec);
        c << v;
        break;
      }
      case 1: c << it->text; break;
      case 2: c << DateToWire(static_cast<int16_t>(it->l)); break;
      case 3: c << TimeToWire(static_cast<uint16_t>(it->l)); break;
      case 10: c << it->l; break;
      default: break;  // float, boolean, object and binary send no value
    }
  }
  // Ends the items; it cannot be mistaken for a field, whose numbers start at 0 on the wire.
  c << int32_t{-1};
  tp->conn->execute();
  return _EndTrans(tp->conn);
}

int32_t _AddKey(int32_t index, int32_t recid, char *record) {
  // Id 0 means there is no record that the key could point to.
  if (recid == 0) return -1;
  s_index *ix = _GetIndPtr(index);
  s_table *tp = ix->table;
  // Number -1 marks an index the server does not have yet. It is created on first use, and if it
  // still has no number there is nothing to insert into, which counts as success.
  if (ix->number == -1) {
    if (_CreateIndex(ix) != 0) return -1;
    if (ix->number == -1) return 0;
  }
  (*tp->conn)(tp->objid, SvMessage::InsKey) << ix->number;
  SendKey(index, record, 0);
  // SendKey in mode 0 already ends the key of a non-unique index with the id held in the record,
  // so only a unique one needs recid added. The two ids should therefore agree, as they do when
  // AddIndKey calls.
  if ((ix->flags & IND_UNIQUE) != 0) *tp->conn << recid;
  return tp->conn->execute();
}

int32_t AddIndKey(int32_t index) {
  s_table *tp = tableOf(index);
  char *record = _GetTabBuff(index);
  return _AddKey(index, recordId(tp, record), record);
}

void InitRecord(int32_t table) {
  s_table *tp = tableOf(table);
  char *record = _GetTabBuff(table);
  if (record == nullptr) return;
  memset(record, 0, DB_PREFIX_LEN);
  for (int32_t i = 0; i < tp->d.n_fields; ++i) {
    const s_field *f = tp->field(i);
    // Dimension 0 means a single value, which is handled as an array of one.
    const int32_t n = f->d.dim == 0 ? 1 : f->d.dim;
    const int32_t size = ItypeSize(f->d.f_itype, f->length);
    for (int32_t e = 0; e < n; ++e) {
      char *place = record + f->offset + e * size;
      // Without a default every element takes the null of its storage.
      switch (f->d.f_itype) {
        case itype::kChar: memset(place, 0, static_cast<size_t>(size)); break;
        case itype::kByte: place[0] = static_cast<char>(0x80); break;
        case itype::kShort: case itype::kDate: place[0] = static_cast<char>(0x80); place[1] = 0; break;
        case itype::kLong: stlong(INT32_MIN, place); break;
        case itype::kDouble: stdbl(-1e50, place); break;
        case itype::kTime: place[0] = place[1] = 0; break;
        case itype::kNum: {
          const Num null;
          stnum(&null, place);
          break;
        }
        case itype::kBinary: memset(place, 0, 4); break;
        default: break;
      }
      // The default's value, when it has one, is stored by the field's
      // own conversion (a number as its value, scaled by its decimals).
      if (DbExpr *d = _DbExprOf(f->deflt)) {
        // The field and the element are set before the value is asked for, so the expression is
        // worked out anew for each element.
        d->setInfo((table & ~0xff) | (i + 1), static_cast<uint16_t>(e));
        const AnyValue v = d->value();
        // A default without a value leaves the null stored above. Stamp fields take no default, as
        // they are filled from the prefix.
        if (!v.isVoid() && !_IsStampField(*f)) _StoreFieldValue(*f, v, place, f->length);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The record check

int32_t CheckRecord(int32_t table, int32_t, char *text) { return _CheckRecord(table, true, text); }

// Stops at the first failure and returns its code, with a text naming the field, expression or
// index. The order is: each field's null test, check and list, then the table's check, then the
// unique indexes.
int32_t _CheckRecord(int32_t table, bool full, char *text, bool uniqueStep) {
  s_table *tp = tableOf(table);
  char *record = _GetTabBuff(table);
  if (text != nullptr) text[0] = '\0';
  // The schema's mode can force the full check; without it only the null tests run.
  full = full || (tp->schema->mode & SCH_FULL_CHECK) != 0;
  for (int32_t i = 0; i < tp->d.n_fields; ++i) {
    const s_field *f = tp->field(i);
    if (_IsStampField(*f)) continue;
    const int32_t n = f->d.dim == 0 ? 1 : f->d.dim;
    const int32_t size = ItypeSize(f->d.f_itype, f->length);
    if ((f->flags & FLD_NOT_NULL) != 0) {
      for (int32_t e = 0; e < n; ++e) {
        if (_IsNull(record + f->offset + e * size, f->d.f_itype, f->length)) {
          setText(text, String(std::to_string(i + 1).c_str()));
          return IO_NULL_VALUE;
        }
      }
    }
    if (!full) continue;
    // The expressions and in-checks read the record of the handle's slot
    // (an alias has its own), so they run on that slot's field handles.
    const int32_t field = (table & ~0xff) | (i + 1);
    if (DbExpr *e = _DbExprOf(f->check)) {
      e->setInfo(field, 0);
      if (!e->evalBool()) {
        setText(text, f->name + String(" ") + e->getExpr());
        return IO_CHECK_FLD;
      }
    }
    if (f->inCheck && *f->inCheck) {
      for (int32_t e = 0; e < n; ++e) {
        // A null element passes its list or reference, as a CHECK over an
        // unknown value does (a NOT NULL field was refused above).
        if (_IsNull(record + f->offset + e * size, f->d.f_itype, f->length)) continue;
        const AnyValue v = DbFieldValue(field, static_cast<uint16_t>(e));
        if (!InCheckValidValue(f->inCheck.get(), v, field, e, 0)) {
          setText(text, f->name + String(" (") + toString(v) + String(")"));
          return InCheckIsInList(f->inCheck.get()) ? 22 : 23;
        }
      }
    }
  }
  if (!full) return 0;
  if (DbExpr *e = _DbExprOf(tp->check)) {
    e->setInfo(table & ~0xff, 0);
    if (!e->evalBool()) {
      setText(text, tp->name + String(" ") + e->getExpr());
      return IO_CHECK_TAB;
    }
  }
  // Starts at 1, so the table's first index is not tested.
  for (size_t s = 1; uniqueStep && s < tp->indexes.size(); ++s) {
    const s_index &ix = tp->indexes[s];
    // Free entries, indexes that allow duplicates and indexes the server does not have yet cannot
    // be searched for a clash.
    if (ix.in_use != IND_IN_USE || (ix.flags & IND_UNIQUE) == 0 || ix.number == -1) continue;
    // The find writes the found key over the buffer: it runs on a copy.
    std::vector<char> saved(record, record + tp->d.len + 4);
    // Read before the find, which may write another record number into the prefix.
    const int32_t own = prefixOf(record)->recno;
    const int32_t found = _FindKey((table & ~0xff) | static_cast<int32_t>(s), 1, 0);
    memcpy(record, saved.data(), saved.size());
    // Finding the record itself is no clash: number 7 may be written again over 7. A new record
    // has number 0, so whatever is found counts as a duplicate.
    if (found != -1 && !(own != 0 && found == own)) {
      setText(text, ix.name);
      return 24;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The record cache

int32_t SetTableCache(int32_t table, int32_t records) {
  if (records < 0) return -1;
  s_table *tp = tableOf(table);
  s_tabslot &slot = slotOf(table, tp);
  if (records == 0) {
    slot.cache.reset();
    return 0;
  }
  if (!slot.cache) slot.cache = std::make_unique<s_cache>();
  s_cache &c = *slot.cache;
  const int32_t rec = tp->d.len + 4;
  // The size is kept in bytes, each entry being a record and its id: with d.len 96, ten records
  // take 1000 bytes.
  const int32_t size = records * rec;
  if (size == c.cache_size) return 0;
  std::vector<char> nb(static_cast<size_t>(size), 0);
  if (size > c.cache_size) {
    std::copy(c.cachebuff.begin(), c.cachebuff.end(), nb.begin());
    // A full ring that grows goes on at its old end, so the new room is filled first and the
    // entries kept still count as used. Two entries of 100 bytes grown to five continue at 200.
    if (c.wrapped) c.next = c.cache_size;
    c.wrapped = false;
  } else {
    std::copy(c.cachebuff.begin(), c.cachebuff.begin() + size, nb.begin());
    // The entries beyond the new end are gone. If the write position was there, what remains is
    // full, so it starts again at 0 and counts as wrapped.
    if (c.next >= size) {
      c.next = 0;
      c.wrapped = true;
    }
  }
  c.cachebuff.swap(nb);
  c.cache_size = size;
  return 0;
}

// Gives the size in records, or -1 when the slot has no cache.
int32_t TableCacheSize(int32_t table) {
  s_table *tp = tableOf(table);
  s_tabslot &slot = slotOf(table, tp);
  if (!slot.cache) return -1;
  return slot.cache->cache_size / (tp->d.len + 4);
}

int32_t SetDataCache() { return 0; }
void SetIndexCache() {}

void _AddInTableCache(int32_t table) {
  s_table *tp = tableOf(table);
  s_tabslot &slot = slotOf(table, tp);
  if (!slot.cache) return;
  s_cache &c = *slot.cache;
  const int32_t rec = tp->d.len + 4;
  if (c.next + rec > c.cache_size) {
    c.next = 0;
    c.wrapped = true;
  }
  memcpy(&c.cachebuff[static_cast<size_t>(c.next)], _GetTabBuff(table), static_cast<size_t>(rec));
  c.next += rec;
  // Marked as wrapped as soon as the last place is taken. With next at 0 and no mark, the lookups
  // would take the full cache for an empty one. The next entry then overwrites the oldest.
  if (c.next + rec > c.cache_size) {
    c.next = 0;
    c.wrapped = true;
  }
}

// Searches entry by entry, comparing on the index of the handle, so any index of the table can
// hit. A hit replaces the whole buffer, with prefix and id.
int32_t _GetFromTableCache(int32_t index) {
  s_index *ix = _GetIndPtr(index);
  s_table *tp = ix->table;
  s_tabslot &slot = slotOf(index, tp);
  if (!slot.cache) return -1;
  s_cache &c = *slot.cache;
  // Before the first wrap only the bytes up to next hold entries; after it the whole buffer does.
  const int32_t used = c.wrapped ? c.cache_size : c.next;
  const int32_t rec = tp->d.len + 4;
  char *record = _GetTabBuff(index);
  for (int32_t at = 0; at + rec <= used; at += rec) {
    char *cached = &c.cachebuff[static_cast<size_t>(at)];
    if (recordId(tp, cached) == 0) continue;  // a cleared entry
    if (_KeyCmp(ix, cached, record) == 0) {
      memcpy(record, cached, static_cast<size_t>(rec));
      return recordId(tp, record);
    }
  }
  return -1;
}

// Drops the entry of the buffer's record, matched on the table's first index whatever the handle's
// low byte says. Returns -1 when there is nothing to drop.
int32_t _DelFromTableCache(int32_t table) {
  s_table *tp = tableOf(table);
  s_tabslot &slot = slotOf(table, tp);
  if (!slot.cache || tp->indexes.empty()) return -1;
  s_cache &c = *slot.cache;
  const int32_t used = c.wrapped ? c.cache_size : c.next;
  const int32_t rec = tp->d.len + 4;
  const char *record = _GetTabBuff(table);
  for (int32_t at = 0; at + rec <= used; at += rec) {
    char *cached = &c.cachebuff[static_cast<size_t>(at)];
    if (recordId(tp, cached) != 0 && _KeyCmp(&tp->indexes[0], cached, record) == 0) {
      // Zeroing sets the id to 0, the mark by which both searches pass over an entry. The hole
      // stays until the ring writes over it.
      memset(cached, 0, static_cast<size_t>(rec));
      return 0;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Object references

void stDbObj(int32_t handle, DbObject o, char *place) {
  // A handle with a field number means a place inside a record, where numbers are stored high byte
  // first. A bare table handle means two plain integers in the machine's own order.
  if ((handle & 0xff) != 0) {
    stlong(o.classId, place);
    stlong(o.recordNo, place + 4);
  } else {
    memcpy(place, &o.classId, 4);
    memcpy(place + 4, &o.recordNo, 4);
  }
}

// Must get the same kind of handle as the stDbObj that stored the reference, or the bytes are read
// in the wrong order.
DbObject ldDbObj(int32_t handle, const char *place) {
  DbObject o{};
  if ((handle & 0xff) != 0) {
    o.classId = ldlong(place);
    o.recordNo = ldlong(place + 4);
  } else {
    memcpy(&o.classId, place, 4);
    memcpy(&o.recordNo, place + 4, 4);
  }
  return o;
}

int32_t GetDbTable(int32_t classId) { return findDbTable(classId); }

// ---------------------------------------------------------------------------
// The database handler

DbHandler SetDbHandler(DbHandler h) {
  // The old handler is returned so that a caller can put it back later; null brings back the
  // default one.
  const DbHandler old = db_handler;
  db_handler = h == nullptr ? defHandler : h;
  return old;
}

int32_t _CallDbHandler(int32_t table, const char *key, const char *text) { return db_handler(table, key, text); }
