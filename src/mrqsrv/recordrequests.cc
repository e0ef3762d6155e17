// The record requests of the server on a table object: find, get, add,
// put, delete, update, free and key insertion, over the committed records
// merged with the client's write set, with the record locks of pessimistic
// transactions and the commit of a write set. The wire form of each is the
// table in README.md.
#include "mrqsrv/recordrequests.h"

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "itypes/num.h"
#include "mrqsrv/recordform.h"
#include "mrqsrv/recordview.h"
#include "mrqsrv/refusals.h"

namespace {

// The mode of find, get and free: bits 7-12 of the flags word.
int32_t modeOf(int32_t flags) { return (flags >> 7) & 0x3f; }
bool validMode(int32_t m) {
  return m == kModeEqual || m == kModeNext || m == kModeEqualNext || m == kModePrevious || m == kModeEqualPrevious ||
         m == kModeFirst || m == kModeLast;
}

// The record flags of get: 1 lock, 4 shared lock, 2 no wait.
constexpr int32_t kGetLock = 1;
constexpr int32_t kGetNoWait = 2;
constexpr int32_t kGetShared = 4;

// Update operations.
constexpr int32_t kOpSet = 0, kOpAdd = 1, kOpSubtract = 2, kOpMultiply = 3, kOpDivide = 4, kOpCopy = 5;

// The not-null flag of a field.
constexpr int32_t kFieldNotNull = 1;


// Makes after (nullopt: the deletion) the new version of record rk, whose
// change ch is (RecordRequests::recordChange), or, with drop, forgets the
// change; the kept entries follow.
void setChange(WriteSet &ws, RecordChange &ch, const RecordForm &form, const RecordKey &rk,
               std::optional<StoredRecord> after, bool drop = false) {
  const TableDef &t = form.table();
  for (auto it = ws.entries.lower_bound({rk.first, INT32_MIN}); it != ws.entries.end() && it->first.first == rk.first;
       ++it) {
    const IndexDef *ix = nullptr;
    for (const IndexDef &d : t.indexes)
      if (d.number == it->first.second) ix = &d;
    if (ix == nullptr) continue;
    if (ch.after) it->second.erase(form.keyImage(*ix, ch.after->fields, rk.second) + be32(rk.second));
    if (after && !drop) it->second.emplace(form.keyImage(*ix, after->fields, rk.second) + be32(rk.second), rk.second);
  }
  if (ch.after) ws.bytes -= ch.after->fields.size();
  if (after && !drop) ws.bytes += after->fields.size();
  if (drop) {
    ws.changes.erase(rk);
    ws.touched[rk.first].erase(rk.second);
    return;
  }
  ch.after = std::move(after);
  ws.touched[rk.first].insert(rk.second);
}

TimeStamp serverStamp(int32_t uid) {
  TimeStamp s;
  s.setUserId(uid);
  s.setNow();
  return s;
}

// The prefix that a written record carries: the record number and the
// creation stamp, as the table's flags ask.
void readPrefix(RequestStream &in, const TableDef &t, int32_t &recno, TimeStamp &created) {
  const int32_t f = t.derivedFlags();
  if (f & kTabKeyRecno) in >> recno;
  if (f & kTabKeyStamp) in >> created;
}

}  // namespace

RecordRequests::RecordRequests(ClientTable &clients, Storage &storage, ObjectTable &objects, LockManager &lockMgr,
                               Hooks hooks)
    : clients_(clients), storage_(storage), objects_(objects), lockMgr_(lockMgr), hooks_(std::move(hooks)) {}

bool RecordRequests::holdsRecords(int32_t classId) {
  if (storage_.records().anyRecord(classId)) return true;
  for (Client *c : clients_.all())
    if (c->trans.writes().touches(classId)) return true;
  return false;
}

Answer RecordRequests::serveRecords(Client &c, int32_t objectId, const AttachedObject &o, const TableDef &t,
                                    SvMessage op, RequestStream &in, ReplyStream &out) {
  // Rights: the owner of the schema and uid 0 hold all; a temporary table is
  // its creator's alone.
  int32_t right = kRightSelect;
  switch (op) {
    case SvMessage::AddRecord:
    case SvMessage::AddRecordTest:
      right = kRightInsert;
      break;
    case SvMessage::PutRecord:
    case SvMessage::UpdateRecord:
      right = kRightUpdate;
      break;
    case SvMessage::DelRecord:
      right = kRightDelete;
      break;
    default:
      break;
  }
  if (!t.temporary) {
    const SchemaDef *s = storage_.catalog().schema(&c.trans.pending(), o.schemaId);
    if (s == nullptr || !privAllowed(t.privileges, s->owner, c.uid, c.gid, right))
      return refusal(noPrivilege(objectId, op));
  }
  // The form holds a copy of the definition: a handler may commit, and a
  // commit may move t.
  const std::shared_ptr<const RecordForm> kept = formOf(t);
  const TableDef &table = kept->table();
  switch (op) {
    case SvMessage::FindRecord:
      return findOrGet(c, objectId, table, false, in, out);
    case SvMessage::GetRecord:
      return findOrGet(c, objectId, table, true, in, out);
    case SvMessage::AddRecord:
    case SvMessage::AddRecordTest:
      return addRecord(c, table, op, in, out);
    case SvMessage::PutRecord:
      return putRecord(c, table, in);
    case SvMessage::DelRecord:
      return delRecord(c, table, in);
    case SvMessage::UpdateRecord:
      return updateRecord(c, table, in);
    case SvMessage::FreeRecord:
      return freeRecord(c, table, in);
    default:
      return insKey(c, table, in);
  }
}

namespace {

// The index, mode and key of a find, get or free (no key for the first and
// last modes); null, or the refusal.
std::unique_ptr<Exception> readSearch(RequestStream &in, SvMessage op, const RecordForm &form, const IndexDef *found,
                                      int32_t number, int32_t flags, const IndexDef *&ix, int32_t &mode,
                                      ReceivedKey &k) {
  ix = found;
  if (ix == nullptr) return std::make_unique<InvalidIndexNum>(number);
  mode = modeOf(flags);
  if (!validMode(mode)) return invalid("record mode " + std::to_string(mode));
  std::string why;
  if (mode == kModeFirst || mode == kModeLast) {
    k.rec = form.nullRecord();
    k.image = form.keyImage(*ix, k.rec, 0);
  } else if (!readKey(in, form, *ix, k, why)) {
    if (in.failed()) return outOfBounds(op);
    return invalid(why);
  }
  return nullptr;
}

}  // namespace

Answer RecordRequests::findOrGet(Client &c, int32_t objectId, const TableDef &t, bool get, RequestStream &in,
                                 ReplyStream &out) {
  const SvMessage op = get ? SvMessage::GetRecord : SvMessage::FindRecord;
  int32_t number = 0, flags = 0, n = 0, wait = -1, multi = 0, value = 0;
  in >> number >> flags;
  if (get) {
    in >> wait >> multi >> value;
  } else {
    in >> n;
  }
  if (in.failed()) return refusal(outOfBounds(op));
  const std::shared_ptr<const RecordForm> kept = formOf(t);
  const RecordForm &form = *kept;
  const IndexDef *ix = nullptr;
  ReceivedKey k;
  int32_t mode = 0;
  if (std::unique_ptr<Exception> why = readSearch(in, op, form, indexOf(storage_.catalog(), t, number, c.id), number,
                                                  flags, ix, mode, k))
    return refusal(std::move(why));
  n &= 0xffff;
  const int32_t parts = static_cast<int32_t>(ix->parts.size());
  const size_t prefix = static_cast<size_t>(form.keyLength(*ix, n == 0 || n > parts ? 0 : n));
  WriteSet &ws = c.trans.writes();
  IndexView view(storage_.records(), ws, form, t, *ix);
  IndexEntry e;
  StoredRecord r;
  Answer a;
  if (!view.find(mode, k.image, prefix, !ix->unique(), k.trailer, e) ||
      !viewGet(storage_.records(), ws, t.classId, e.recno, r)) {
    a.value = -1;  // not found: no exception
    return a;
  }
  if (get && (flags & (kGetLock | kGetShared)) && c.trans.isOpen()) {
    const RecordKey rk{t.classId, r.recno};
    if (!lockOrWait(c, rk, (flags & kGetLock) != 0, (flags & kGetNoWait) || wait == 0, a)) return a;
    // Written records are checked at commit anyway; a read one keeps the
    // stamp it had.
    if (!ws.changes.count(rk)) ws.lockedReads.emplace(rk, r.modified);
  }
  a.value = r.recno;
  if (get) {
    writePrefix(out, t, r);
    form.sendRecord(out, r.fields);
  } else {
    form.sendKey(out, *ix, r.fields, r.recno);
  }
  (void)objectId;
  return a;
}

Answer RecordRequests::addRecord(Client &c, const TableDef &t, SvMessage op, RequestStream &in, ReplyStream &out) {
  const std::shared_ptr<const RecordForm> kept = formOf(t);
  const RecordForm &form = *kept;
  StoredRecord rec;
  rec.fields = form.nullRecord();
  int32_t serverStamps = 1, sentRecno = 0;
  TimeStamp created, modified;
  if (op == SvMessage::AddRecord) in >> serverStamps;
  if (op == SvMessage::AddRecord && serverStamps == 0) {
    in >> created >> modified;
  } else {
    readPrefix(in, t, sentRecno, created);
  }
  if (in.failed()) return refusal(outOfBounds(op));
  std::string why;
  if (!form.receiveRecord(in, rec.fields, why)) {
    if (in.failed()) return refusal(outOfBounds(op));
    return refusal(invalid(why));
  }
  rec.recno = storage_.records().newRecno(t.classId);
  if (rec.recno < 0) return refusal(invalid("record numbers of table " + t.name + " used up"));
  if (serverStamps != 0) created = modified = serverStamp(c.uid);
  rec.created = created;
  rec.modified = modified;
  // The test answers with the record as written: the write takes a copy.
  Answer a = writeRecord(c, t, op == SvMessage::AddRecordTest ? StoredRecord(rec) : std::move(rec), nullptr);
  if (op != SvMessage::AddRecordTest || a.parked) return a;
  if (a.error != nullptr) {
    // A duplicate is the test's plain answer.
    if (a.error->code() == DuplicatedKey().code()) a.error.reset();
    a.value = -1;
    return a;
  }
  a.value = rec.recno;
  form.resolveStamps(rec.fields, rec.created, rec.modified);
  writePrefix(out, t, rec);
  return a;
}

Answer RecordRequests::putRecord(Client &c, const TableDef &t, RequestStream &in) {
  const std::shared_ptr<const RecordForm> kept = formOf(t);
  const RecordForm &form = *kept;
  StoredRecord rec;
  rec.fields = form.nullRecord();
  int32_t sentRecno = 0;
  TimeStamp created;
  readPrefix(in, t, sentRecno, created);
  if (in.failed()) return refusal(outOfBounds(SvMessage::PutRecord));
  std::string why;
  if (!form.receiveRecord(in, rec.fields, why)) {
    if (in.failed()) return refusal(outOfBounds(SvMessage::PutRecord));
    return refusal(invalid(why));
  }
  const IndexDef *first = t.firstIndex();
  if (first == nullptr) return refusal(invalid("table " + t.name + " has no index"));
  // The key names the record: the creation stamp may be part of it.
  form.resolveStamps(rec.fields, created, TimeStamp());
  const std::string image = form.keyImage(*first, rec.fields, sentRecno);
  WriteSet &ws = c.trans.writes();
  IndexView view(storage_.records(), ws, form, t, *first);
  IndexEntry e;
  StoredRecord before;
  const TimeStamp now = serverStamp(c.uid);
  if (view.firstFrom(image, e, image) && e.image == image &&
      viewGet(storage_.records(), ws, t.classId, e.recno, before)) {
    // Only a record this transaction read for update or wrote: anything else
    // is another record that happens to hold the key.
    const RecordKey rk{t.classId, e.recno};
    if (!c.trans.isOpen() || (!ws.changes.count(rk) && !ws.lockedReads.count(rk))) return refusal(duplicate(t, *first));
    rec.recno = e.recno;
    rec.created = before.created;
    rec.modified = now;
    return writeRecord(c, t, std::move(rec), &before);
  }
  if (sentRecno != 0)
    return refusal(std::make_unique<KeyDoesNotExist>(stringOf(t.name), stringOf("record " + std::to_string(sentRecno))));
  if (!t.temporary) {
    const SchemaDef *s = storage_.catalog().schema(&c.trans.pending(), t.schemaId);
    if (s == nullptr || !privAllowed(t.privileges, s->owner, c.uid, c.gid, kRightInsert))
      return refusal(noPrivilege(t.classId, SvMessage::PutRecord));
  }
  rec.recno = storage_.records().newRecno(t.classId);
  if (rec.recno < 0) return refusal(invalid("record numbers of table " + t.name + " used up"));
  rec.created = rec.modified = now;
  return writeRecord(c, t, std::move(rec), nullptr);
}

namespace {

// The record that the first index's key names, in the merged view.
bool recordOfKey(RecordStore &store, WriteSet &ws, const RecordForm &form, const TableDef &t,
                 const ReceivedKey &k, StoredRecord &r) {
  const IndexDef &first = *t.firstIndex();
  IndexView view(store, ws, form, t, first);
  IndexEntry e;
  return view.find(kModeEqual, k.image, k.image.size(), false, 0, e) && viewGet(store, ws, t.classId, e.recno, r);
}

}  // namespace

Answer RecordRequests::delRecord(Client &c, const TableDef &t, RequestStream &in) {
  const IndexDef *first = t.firstIndex();
  if (first == nullptr) return refusal(invalid("table " + t.name + " has no index"));
  const std::shared_ptr<const RecordForm> kept = formOf(t);
  const RecordForm &form = *kept;
  ReceivedKey k;
  std::string why;
  if (!readKey(in, form, *first, k, why)) return refusal(outOfBounds(SvMessage::DelRecord));
  StoredRecord before;
  if (!recordOfKey(storage_.records(), c.trans.writes(), form, t, k, before))
    return refusal(std::make_unique<KeyDoesNotExist>(stringOf(t.name), stringOf(first->name)));
  return eraseRecord(c, t, before);
}

namespace {

// One update item applied to element e of field f of rec. False with why.
bool applyUpdate(const RecordForm &form, std::string &rec, int32_t f, int32_t e, int32_t op, const Num *num,
                 const String *text, int32_t lv, std::string &why) {
  const FieldDef &d = form.table().fields[static_cast<size_t>(f)];
  char *place = rec.data() + form.offset(f) + e * form.elementSize(f);
  const auto refuse = [&](const char *what) {
    why = std::string(what) + " of field " + std::to_string(f + 1);
    return false;
  };
  switch (d.typeClass) {
    case kClassNumber: {
      Num v = form.numberOf(f, place);
      if (op == kOpSet) {
        v = *num;
      } else if (!v.isNull() && !num->isNull()) {
        if (op == kOpDivide && num->isZero()) return refuse("division by zero");
        switch (op) {
          case kOpAdd:
            NumAdd(&v, num);
            break;
          case kOpSubtract:
            NumSub(&v, num);
            break;
          case kOpMultiply:
            NumMul(&v, num);
            break;
          default:
            NumDiv(&v, num);
            break;
        }
      }
      return form.setNumber(f, place, v, why);
    }
    case kClassChar: {
      if (op != kOpSet) return refuse("arithmetic on the text");
      const size_t size = static_cast<size_t>(form.elementSize(f));
      memset(place, 0, size);
      if (!text->isNull() && text->length() != String::HIGH_LENGTH)
        memcpy(place, toCharPtr(*text), std::min<size_t>(strnlen(toCharPtr(*text), static_cast<size_t>(text->length())),
                                                          static_cast<size_t>(d.length)));
      return true;
    }
    default: {
      // Dates by days, times by seconds, integers: on the wire long.
      const int32_t cur = form.wireLong(f, place);
      if (op == kOpSet) {
        if (d.typeClass == kClassTime && !isTimeOfDay(lv)) return refuse("time outside the day");
        form.setWireLong(f, place, lv);
        return true;
      }
      if (cur == INT32_MIN || cur == INT32_MAX) return true;  // null and high stay
      if (d.typeClass != kClassInteger && (op == kOpMultiply || op == kOpDivide))
        return refuse("multiplication or division");
      int64_t r = cur;
      switch (op) {
        case kOpAdd:
          r += lv;
          break;
        case kOpSubtract:
          r -= lv;
          break;
        case kOpMultiply:
          r *= lv;
          break;
        default:
          if (lv == 0) return refuse("division by zero");
          r /= lv;
          break;
      }
      const bool fits = d.typeClass == 2   ? r >= -32767 && r <= 32765
                        : d.typeClass == kClassTime ? r >= 0 && r <= 86398
                                           : r > INT32_MIN && r < INT32_MAX;
      if (!fits) return refuse("result out of range");
      form.setWireLong(f, place, static_cast<int32_t>(r));
      return true;
    }
  }
}

// Copies field src into field dst (every element of the shorter of the two).
bool copyField(const RecordForm &form, std::string &rec, int32_t dst, int32_t src, std::string &why) {
  const FieldDef &a = form.table().fields[static_cast<size_t>(dst)];
  const FieldDef &b = form.table().fields[static_cast<size_t>(src)];
  const int32_t n = std::min(form.elements(dst), form.elements(src));
  const bool numeric = (a.typeClass == kClassNumber || a.typeClass == 4) && (b.typeClass == kClassNumber || b.typeClass == 4);
  for (int32_t e = 0; e < n; ++e) {
    char *to = rec.data() + form.offset(dst) + e * form.elementSize(dst);
    const char *from = rec.data() + form.offset(src) + e * form.elementSize(src);
    if (a.typeClass == b.typeClass && a.length == b.length && a.ndec == b.ndec) {
      memmove(to, from, static_cast<size_t>(form.elementSize(dst)));
    } else if (numeric) {
      if (!form.setNumber(dst, to, form.numberOf(src, from), why)) return false;
    } else if (a.typeClass == b.typeClass && a.typeClass == kClassChar) {
      const size_t len = strnlen(from, static_cast<size_t>(b.length));
      std::string v(from, std::min(len, static_cast<size_t>(a.length)));
      memset(to, 0, static_cast<size_t>(form.elementSize(dst)));
      memcpy(to, v.data(), v.size());
    } else {
      why = "field " + std::to_string(src + 1) + " cannot be copied into field " + std::to_string(dst + 1);
      return false;
    }
  }
  return true;
}

}  // namespace

Answer RecordRequests::updateRecord(Client &c, const TableDef &t, RequestStream &in) {
  constexpr SvMessage op = SvMessage::UpdateRecord;
  const IndexDef *first = t.firstIndex();
  if (first == nullptr) return refusal(invalid("table " + t.name + " has no index"));
  int32_t one = 0;
  in >> one;
  const std::shared_ptr<const RecordForm> kept = formOf(t);
  const RecordForm &form = *kept;
  ReceivedKey k;
  std::string why;
  if (in.failed() || !readKey(in, form, *first, k, why)) return refusal(outOfBounds(op));
  StoredRecord before;
  const bool found = recordOfKey(storage_.records(), c.trans.writes(), form, t, k, before);
  StoredRecord rec = before;
  const int32_t nFields = static_cast<int32_t>(t.fields.size());
  // The items are read whole even for a missing record, so that a malformed
  // list is told apart.
  for (;;) {
    int32_t f = 0, operation = 0;
    in >> f;
    if (in.failed()) return refusal(outOfBounds(op));
    if (f == -1) break;
    in >> operation;
    if (in.failed()) return refusal(outOfBounds(op));
    if (f < 0 || f >= nFields || form.isStamp(f)) return refusal(invalid("update of field " + std::to_string(f + 1)));
    if (operation < kOpSet || operation > kOpCopy) return refusal(invalid("update operation " + std::to_string(operation)));
    const FieldDef &d = t.fields[static_cast<size_t>(f)];
    if (operation == kOpCopy) {
      int32_t src = 0;
      in >> src;
      if (in.failed()) return refusal(outOfBounds(op));
      if (src < 0 || src >= nFields) return refusal(invalid("copy from field " + std::to_string(src + 1)));
      if (found && !copyField(form, rec.fields, f, src, why)) return refusal(invalid(why));
      continue;
    }
    int32_t lo = 0, hi = 0;
    if (!d.scalar()) in >> lo >> hi;
    Num num;
    String text;
    int32_t lv = 0;
    switch (d.typeClass) {
      case kClassNumber:
        in >> num;
        break;
      case kClassChar:
        in >> text;
        break;
      case 2:
      case 3:
      case kClassInteger:
        in >> lv;
        break;
      default:
        // Float, boolean, object and binary fields send no value: copy only.
        return refusal(invalid("update of field " + std::to_string(f + 1) + " without a value"));
    }
    if (in.failed()) return refusal(outOfBounds(op));
    if (lo < 0 || hi < lo || hi >= form.elements(f))
      return refusal(invalid("elements " + std::to_string(lo) + " to " + std::to_string(hi)));
    for (int32_t e = lo; found && e <= hi; ++e)
      if (!applyUpdate(form, rec.fields, f, e, operation, &num, &text, lv, why)) return refusal(invalid(why));
  }
  if (!found) return refusal(std::make_unique<KeyDoesNotExist>(stringOf(t.name), stringOf(first->name)));
  rec.modified = serverStamp(c.uid);
  return writeRecord(c, t, std::move(rec), &before);
}

Answer RecordRequests::freeRecord(Client &c, const TableDef &t, RequestStream &in) {
  int32_t number = 0, flags = 0, value = 0;
  in >> number >> flags >> value;
  if (in.failed()) return refusal(outOfBounds(SvMessage::FreeRecord));
  const std::shared_ptr<const RecordForm> kept = formOf(t);
  const RecordForm &form = *kept;
  const IndexDef *ix = nullptr;
  ReceivedKey k;
  int32_t mode = 0;
  if (std::unique_ptr<Exception> why = readSearch(in, SvMessage::FreeRecord, form,
                                                  indexOf(storage_.catalog(), t, number, c.id), number, flags, ix, mode, k))
    return refusal(std::move(why));
  WriteSet &ws = c.trans.writes();
  IndexView view(storage_.records(), ws, form, t, *ix);
  IndexEntry e;
  if (!view.find(mode, k.image, k.image.size(), !ix->unique(), k.trailer, e)) return Answer{};
  const RecordKey rk{t.classId, e.recno};
  // A written record stays locked to the end.
  if (ws.changes.count(rk)) return Answer{};
  ws.lockedReads.erase(rk);
  auto it = locks_.find(rk);
  if (it != locks_.end()) {
    if (it->second.exclusive == c.id) it->second.exclusive = 0;
    it->second.shared.erase(c.id);
    if (it->second.exclusive == 0 && it->second.shared.empty()) locks_.erase(it);
    locksOf_[c.id].erase(rk);
    resumeParked();
  }
  return Answer{};
}

Answer RecordRequests::insKey(Client &c, const TableDef &t, RequestStream &in) {
  int32_t number = 0;
  in >> number;
  if (in.failed()) return refusal(outOfBounds(SvMessage::InsKey));
  const IndexDef *ix = indexOf(storage_.catalog(), t, number, c.id);
  if (ix == nullptr) return refusal(std::make_unique<InvalidIndexNum>(number));
  // The indexes that record writes maintain take no hand-made entries.
  if (maintained(t, *ix)) return refusal(invalid("index " + std::to_string(number) + " is kept by record writes"));
  const std::shared_ptr<const RecordForm> kept = formOf(t);
  const RecordForm &form = *kept;
  ReceivedKey k;
  std::string why;
  if (!readKey(in, form, *ix, k, why)) return refusal(outOfBounds(SvMessage::InsKey));
  int32_t recid = k.trailer;
  if (ix->unique()) in >> recid;
  if (in.failed()) return refusal(outOfBounds(SvMessage::InsKey));
  if (recid <= 0 || recid >= REPEAT_MARKER) return refusal(invalid("record id " + std::to_string(recid)));
  const int32_t r =
      storage_.records().insertKey(t.classId, slotOf(c.trans.writes(), t.classId, *ix), k.image, recid, ix->unique(), why);
  if (r < 0) return refusal(invalid(why));
  if (r > 0) return refusal(duplicate(t, *ix));
  Answer a;
  a.value = recid;
  return a;
}

Answer RecordRequests::writeRecord(Client &c, const TableDef &t, StoredRecord &&rec, const StoredRecord *before) {
  const std::shared_ptr<const RecordForm> kept = formOf(t);
  const RecordForm &form = *kept;
  form.resolveStamps(rec.fields, rec.created, rec.modified);
  for (int32_t f = 0; f < static_cast<int32_t>(t.fields.size()); ++f) {
    if (form.isStamp(f) || (t.fields[static_cast<size_t>(f)].flags & kFieldNotNull) == 0) continue;
    for (int32_t e = 0; e < form.elements(f); ++e)
      if (form.isNull(rec.fields, f, e)) return refusal(invalid("field " + std::to_string(f + 1) + " is null"));
  }
  for (const IndexDef &ix : t.indexes) {
    if (!maintained(t, ix)) continue;
    for (const KeyPart &p : ix.parts)
      if ((p.flags & kPartNotNull) && p.field != kRecnoPart && form.isNull(rec.fields, p.field, 0))
        return refusal(invalid("key part of field " + std::to_string(p.field + 1) + " is null"));
  }
  // Without another's prepared transaction nothing is reserved.
  const bool prepared = othersPrepared(c);
  if (const Client *o = prepared ? preparedHolder(c, t.classId) : nullptr) return refusal(lockedBy(*o));
  const RecordKey rk{t.classId, rec.recno};
  Answer a;
  if (before != nullptr && !lockOrWait(c, rk, true, false, a)) return a;
  if (before == nullptr && !mayInsert(c, t.classId, a)) return a;
  WriteSet scratch;
  const bool inTrans = c.trans.isOpen();
  WriteSet &ws = inTrans ? c.trans.writes() : scratch;
  for (const IndexDef &ix : t.indexes) {
    if (!maintained(t, ix) || !ix.unique()) continue;
    IndexView view(storage_.records(), ws, form, t, ix);
    form.keyImage(ix, rec.fields, rec.recno, uniqueImage_);
    if (view.heldByOther(uniqueImage_, rec.recno) ||
        (prepared && reservedByPrepared(c, t, ix, uniqueImage_, rec.recno)))
      return refusal(duplicate(t, ix));
  }
  const int32_t recno = rec.recno;
  RecordChange *ch =
      ws.bytes + rec.fields.size() > kMaxWriteSetBytes ? nullptr : recordChange(ws, t.classId, recno, before);
  if (ch == nullptr) return refusal(writeSetFull());
  setChange(ws, *ch, form, rk, std::move(rec));
  if (inTrans) return a;
  return applyWriteSet(c, ws);
}

Answer RecordRequests::eraseRecord(Client &c, const TableDef &t, const StoredRecord &before) {
  const RecordKey rk{t.classId, before.recno};
  Answer a;
  if (!lockOrWait(c, rk, true, false, a)) return a;
  WriteSet scratch;
  const bool inTrans = c.trans.isOpen();
  WriteSet &ws = inTrans ? c.trans.writes() : scratch;
  auto it = ws.changes.find(rk);
  if (it != ws.changes.end() && !it->second.existed) {
    setChange(ws, it->second, *formOf(t), rk, std::nullopt, true);  // added in this transaction: gone without a trace
    return a;
  }
  RecordChange *ch = recordChange(ws, t.classId, before.recno, &before);
  if (ch == nullptr) return refusal(writeSetFull());
  setChange(ws, *ch, *formOf(t), rk, std::nullopt);
  if (inTrans) return a;
  return applyWriteSet(c, ws);
}

RecordChange *RecordRequests::recordChange(WriteSet &ws, int32_t classId, int32_t recno, const StoredRecord *before) {
  const RecordKey rk{classId, recno};
  auto it = ws.changes.find(rk);
  if (it != ws.changes.end()) return &it->second;
  if (ws.changes.size() >= kMaxWriteSet) return nullptr;
  RecordChange &ch = ws.changes[rk];
  ch.existed = before != nullptr;
  if (before != nullptr) ch.seenStamp = before->modified;
  return &ch;
}

std::unique_ptr<Exception> RecordRequests::writeSetFull() {
  return invalid("write set of more than " + std::to_string(kMaxWriteSet) + " records or " +
                 std::to_string(kMaxWriteSetBytes >> 20) + " MiB");
}

Keyer RecordRequests::keyer(const Client &c) {
  // The definition met last and its form serve the records after it (a
  // commit's changes come by table): the catalog does not change while the
  // keyer lives.
  return [this, &c, last = static_cast<const TableDef *>(nullptr), held = std::shared_ptr<const RecordForm>()](
             int32_t classId, const StoredRecord &r, std::vector<KeyOfRecord> &keys) mutable {
    const TableDef *t = storage_.catalog().table(&c.trans.pending(), classId, c.id);
    if (t == nullptr) return false;
    if (t != last || !held) {
      held = formOf(*t);
      last = t;
    }
    const TableDef &def = held->table();
    size_t n = 0;
    for (const IndexDef &ix : def.indexes) {
      if (!maintained(def, ix)) continue;
      if (keys.size() == n) keys.emplace_back();
      KeyOfRecord &k = keys[n++];
      k.index = ix.number;
      k.unique = ix.unique();
      held->keyImage(ix, r.fields, r.recno, k.image);
    }
    keys.resize(n);
    return true;
  };
}

std::shared_ptr<const RecordForm> RecordRequests::formOf(const TableDef &t) {
  auto it = forms_.find(t.classId);
  if (it != forms_.end() && (&it->second->def == &t || it->second->def == t))
    return std::shared_ptr<const RecordForm>(it->second, &it->second->form);
  if (forms_.size() >= kMaxForms) forms_.clear();
  auto kept = std::make_shared<const KeptForm>(t);
  forms_[t.classId] = kept;
  return std::shared_ptr<const RecordForm>(kept, &kept->form);
}

bool RecordRequests::othersPrepared(const Client &c) {
  bool any = false;
  clients_.forEach([&](Client &o) { any = any || (o.id != c.id && o.trans.state() == Transaction::State::Prepared); });
  return any;
}

Answer RecordRequests::applyWriteSet(const Client &c, const WriteSet &ws) {
  PendingDefinitions none;
  return commitChanges(c, ws, none, false);
}

Answer RecordRequests::commitChanges(const Client &c, const WriteSet &ws, PendingDefinitions &p, bool dryRun,
                                     std::vector<Storage::Write> extra) {
  // A table whose definition another client's prepared transaction changes
  // takes no record changes from others until that one ends: they could
  // make its commit fail (an index it adds over a key they write twice).
  for (const auto &[cls, recnos] : ws.touched)
    if (const Client *o = recnos.empty() ? nullptr : preparedHolder(c, cls)) return refusal(lockedBy(*o));
  // And the other way round: a table that another client's prepared
  // transaction writes takes no definition change until that one ends.
  for (const auto &[id, t] : p.tables)
    if (const Client *o = preparedWriter(c, id)) return refusal(lockedBy(*o));
  std::map<int32_t, int32_t> reserved;  // new tables that prepared transactions of others hold, by schema
  for (Client *o : clients_.all()) {
    if (o->id == c.id || o->trans.state() != Transaction::State::Prepared) continue;
    for (const auto &[id, t] : o->trans.pending().tables)
      if (t && storage_.catalog().committedTables().count(id) == 0 && p.tables.count(id) == 0) ++reserved[t->schemaId];
  }
  std::string why;
  if (storage_.catalog().checkLimits(p, reserved, why) < 0) return refusal(invalid(why));
  if (!dryRun) {
    for (auto &[id, t] : p.tables) {
      if (!t) continue;
      t->changed.setUserId(c.uid);
      t->changed.setNow();
    }
  }
  Storage::Commit commit;
  commit.records = &ws;
  commit.stamp = serverStamp(c.uid);
  commit.keys = keyer(c);
  commit.definitions = &p;
  commit.extra = std::move(extra);
  // The indexes the definitions add to a committed table get the entries of
  // its committed records in the same commit; those they drop lose theirs.
  std::vector<std::unique_ptr<RecordForm>> forms;
  const auto holds = [](const TableDef &t, int32_t number) {
    return std::any_of(t.indexes.begin(), t.indexes.end(), [&](const IndexDef &x) { return x.number == number; });
  };
  for (const auto &[id, t] : p.tables) {
    auto old = storage_.catalog().committedTables().find(id);
    if (!t || old == storage_.catalog().committedTables().end()) continue;
    const TableDef &def = *t;
    for (const IndexDef &ix : old->second.indexes)
      if (!holds(def, ix.number)) commit.purgeIndexes.emplace_back(id, ix.number);
    forms.push_back(std::make_unique<RecordForm>(def));
    const RecordForm &form = *forms.back();
    for (const IndexDef &ix : def.indexes) {
      if (holds(old->second, ix.number)) continue;
      commit.newIndexes.push_back(Storage::NewIndex{
          id, ix.number, ix.unique(), [&form, &ix](const StoredRecord &r) { return form.keyImage(ix, r.fields, r.recno); }});
    }
  }
  Storage::Outcome out;
  if (storage_.commit(commit, out, dryRun) == 0) {
    if (out.schemasChanged) hooks_.schemasChanged();
    return Answer{};
  }
  if (out.dupIndex < 0) return refusal(storageFailure(storage_.errorText()));
  const TableDef *t = storage_.catalog().table(&p, out.dupClass, c.id);
  if (t == nullptr) t = storage_.catalog().table(&c.trans.pending(), out.dupClass, c.id);
  if (t != nullptr)
    for (const IndexDef &ix : t->indexes)
      if (ix.number == out.dupIndex) return refusal(duplicate(*t, ix));
  return refusal(std::make_unique<DuplicatedKey>(String(), String()));
}

const Client *RecordRequests::preparedHolder(const Client &c, int32_t classId) {
  for (Client *o : clients_.all())
    if (o->id != c.id && o->trans.state() == Transaction::State::Prepared && o->trans.pending().tables.count(classId))
      return o;
  return nullptr;
}

const Client *RecordRequests::preparedWriter(const Client &c, int32_t classId) {
  for (Client *o : clients_.all())
    if (o->id != c.id && o->trans.state() == Transaction::State::Prepared && o->trans.writes().touches(classId))
      return o;
  return nullptr;
}

Answer RecordRequests::commitTransaction(Client &c, bool prepareOnly, std::vector<Storage::Write> extra) {
  WriteSet &ws = c.trans.writes();
  RecordStore &store = storage_.records();
  const auto tableName = [&](int32_t cls) {
    const TableDef *t = storage_.catalog().table(&c.trans.pending(), cls, c.id);
    return stringOf(t != nullptr ? t->name : std::string());
  };
  if (c.trans.mode() == Transaction::Mode::Optimistic) {
    // What the transaction read for update or wrote must be as it saw it,
    // and held by no one else.
    std::map<RecordKey, TimeStamp> seen = ws.lockedReads;
    for (const auto &[rk, ch] : ws.changes)
      if (ch.existed) seen.emplace(rk, ch.seenStamp);  // a read for update saw it first
    // Nor may another hold a lock of a table it writes, or an uncommitted
    // change of its definition (a new index would miss these entries).
    for (const auto &[cls, recnos] : ws.touched)
      if (!recnos.empty() && !tableConflicts(c, cls, true, true).empty())
        return refusal(std::make_unique<OptTransCorrupt>(tableName(cls), Time(), Time()));
    for (const auto &[rk, stamp] : seen) {
      StoredRecord now;
      const bool present = store.get(rk.first, rk.second, now);
      if (!present || now.modified != stamp || otherLocker(c.id, rk) != 0)
        return refusal(std::make_unique<OptTransCorrupt>(tableName(rk.first), static_cast<Time>(stamp),
                                                         static_cast<Time>(present ? now.modified : TimeStamp())));
    }
  }
  // The unique keys of the new versions against every prepared transaction
  // of another client (the commit itself checks them against the committed
  // entries).
  // (Without another's prepared transaction nothing is reserved.)
  const Keyer keys = keyer(c);
  std::vector<KeyOfRecord> entries;
  const bool prepared = othersPrepared(c);
  for (const auto &[rk, ch] : ws.changes) {
    if (!prepared) break;
    if (!ch.after) continue;
    const TableDef *t = storage_.catalog().table(&c.trans.pending(), rk.first, c.id);
    if (t == nullptr || !keys(rk.first, *ch.after, entries)) continue;
    for (const KeyOfRecord &k : entries) {
      if (!k.unique) continue;
      for (const IndexDef &ix : t->indexes)
        if (ix.number == k.index && reservedByPrepared(c, *t, ix, k.image, rk.second)) return refusal(duplicate(*t, ix));
    }
  }
  // ReadyToEnd runs the whole commit but its last step.
  Answer a = commitChanges(c, ws, c.trans.pending(), prepareOnly, std::move(extra));
  if (a.error != nullptr || !prepareOnly) return a;
  // Prepared, the transaction holds what it read for update and wrote, so
  // that nothing another client does can make its commit fail.
  std::vector<RecordKey> held;
  for (const auto &[rk, stamp] : ws.lockedReads) held.push_back(rk);
  for (const auto &[rk, ch] : ws.changes) held.push_back(rk);
  for (const RecordKey &rk : held)
    if (otherLocker(c.id, rk) != 0)
      return refusal(std::make_unique<OptTransCorrupt>(tableName(rk.first), Time(), Time()));
  for (const RecordKey &rk : held) holdExclusive(c.id, rk);
  return Answer{};
}

bool RecordRequests::reservedByPrepared(const Client &c, const TableDef &t, const IndexDef &ix, const std::string &image,
                                int32_t recno) {
  const std::shared_ptr<const RecordForm> kept = formOf(t);
  const RecordForm &form = *kept;
  for (Client *o : clients_.all()) {
    if (o->id == c.id || o->trans.state() != Transaction::State::Prepared) continue;
    const std::map<std::string, int32_t> &theirs = pendingEntries(o->trans.writes(), form, t, ix);
    auto it = theirs.lower_bound(image);
    if (it != theirs.end() && it->first.size() == image.size() + 4 && it->first.compare(0, image.size(), image) == 0 &&
        it->second != recno)
      return true;
  }
  return false;
}

std::unique_ptr<Exception> RecordRequests::fillIndex(const TableDef &t, const IndexDef &ix) {
  const std::shared_ptr<const RecordForm> kept = formOf(t);
  const RecordForm &form = *kept;
  std::string why;
  const int32_t r = storage_.records().buildIndex(t.classId, ix.number, ix.unique(), [&](const StoredRecord &rec) {
    return form.keyImage(ix, rec.fields, rec.recno);
  }, why);
  if (r < 0) return invalid(why);
  if (r > 0) return duplicate(t, ix);
  return nullptr;
}

std::unique_ptr<Exception> RecordRequests::checkNewIndex(const TableDef &t, const IndexDef &ix) {
  if (!ix.unique()) return nullptr;
  const std::shared_ptr<const RecordForm> kept = formOf(t);
  const RecordForm &form = *kept;
  Storage::Commit probe;
  probe.newIndexes.push_back(Storage::NewIndex{t.classId, ix.number, true, [&](const StoredRecord &rec) {
                                                 return form.keyImage(ix, rec.fields, rec.recno);
                                               }});
  Storage::Outcome out;
  if (storage_.commit(probe, out, true) == 0) return nullptr;
  if (out.dupIndex >= 0) return duplicate(t, ix);
  return storageFailure(storage_.errorText());
}

bool RecordRequests::lockOrWait(Client &c, const RecordKey &rk, bool exclusive, bool noWait, Answer &a) {
  std::vector<int32_t> holders;
  if (lockRecord(c, rk, exclusive, holders)) return true;
  // The wait is a table's when another's table lock is among what it meets.
  const std::vector<int32_t> tables = tableConflicts(c, rk.first, exclusive, true);
  waitOrRefuse(holders, noWait, !tables.empty(), a);
  return false;
}

void RecordRequests::waitOrRefuse(const std::vector<int32_t> &holders, bool noWait, bool table, Answer &a) {
  if (noWait) {
    const Client *h = clients_.find(holders.front());
    a = refusal(std::make_unique<Locked>(h != nullptr ? userText(h->uid) : String()));
    return;
  }
  a.parked = true;
  a.holder = holders.front();
  a.holders = holders;
  a.table = table;
}

bool RecordRequests::lockRecord(Client &c, const RecordKey &k, bool exclusive, std::vector<int32_t> &holders) {
  holders.clear();
  // An optimistic transaction neither takes nor waits for locks: its commit
  // finds the conflict.
  if (c.trans.isOpen() && c.trans.mode() == Transaction::Mode::Optimistic) return true;
  // A shared lock goes beside other shared ones; an exclusive one beside none.
  std::set<int32_t> meets;
  auto it = locks_.find(k);
  if (it != locks_.end()) {
    if (it->second.exclusive != 0 && it->second.exclusive != c.id) meets.insert(it->second.exclusive);
    if (exclusive)
      for (int32_t s : it->second.shared)
        if (s != c.id) meets.insert(s);
  }
  for (int32_t h : tableConflicts(c, k.first, exclusive, true)) meets.insert(h);
  if (!meets.empty()) {
    holders.assign(meets.begin(), meets.end());
    return false;
  }
  // Outside a transaction nothing is held.
  if (!c.trans.isOpen()) return true;
  if (lockMgr_.covers(c.id, k.first, exclusive)) return true;
  std::set<RecordKey> &mine = locksOf_[c.id];
  if (!mine.count(k) && static_cast<int32_t>(mine.size()) >= locksPerClient_)
    return escalateLocks(c, k.first, exclusive, holders);
  RecordLock &l = locks_[k];
  if (exclusive) {
    l.exclusive = c.id;
    l.shared.erase(c.id);
  } else if (l.exclusive != c.id) {
    l.shared.insert(c.id);
  }
  mine.insert(k);
  return true;
}

bool RecordRequests::escalateLocks(Client &c, int32_t classId, bool exclusive, std::vector<int32_t> &holders) {
  std::set<RecordKey> &mine = locksOf_[c.id];
  const auto first = mine.lower_bound(RecordKey{classId, INT32_MIN});
  auto last = first;
  // Exclusive when the new lock or any lock it replaces is.
  for (; last != mine.end() && last->first == classId; ++last) {
    auto held = locks_.find(*last);
    if (held != locks_.end() && held->second.exclusive == c.id) exclusive = true;
  }
  // As a table lock it waits for what the others hold in the table (their
  // table and record locks and, for a pessimistic or prepared transaction,
  // its writes), through the wait-for graph like any wait.
  holders = tableConflicts(c, classId, exclusive, false);
  if (!holders.empty()) return false;
  lockMgr_.escalate(c.id, classId, exclusive);
  // The table lock covers the record locks it replaces.
  for (auto it = first; it != last; ++it) {
    auto held = locks_.find(*it);
    if (held == locks_.end()) continue;
    if (held->second.exclusive == c.id) held->second.exclusive = 0;
    held->second.shared.erase(c.id);
    if (held->second.exclusive == 0 && held->second.shared.empty()) locks_.erase(held);
  }
  mine.erase(first, last);
  return true;
}

std::vector<int32_t> RecordRequests::tableConflicts(const Client &c, int32_t classId, bool exclusive, bool ofRecord) {
  const std::vector<int32_t> tables = lockMgr_.tableHolders(c.id, classId, exclusive);
  std::set<int32_t> meets(tables.begin(), tables.end());
  // Another's uncommitted change of the table's definition (a new index
  // above all, whose entries its commit computes) keeps writes out as an
  // exclusive table lock would.
  if (ofRecord && exclusive)
    clients_.forEach([&](Client &o) {
      if (o.id != c.id && o.trans.pending().tables.count(classId)) meets.insert(o.id);
    });
  if (!ofRecord) {
    for (auto it = locks_.lower_bound(RecordKey{classId, INT32_MIN}); it != locks_.end() && it->first.first == classId;
         ++it) {
      if (it->second.exclusive != 0 && it->second.exclusive != c.id) meets.insert(it->second.exclusive);
      if (exclusive)
        for (int32_t s : it->second.shared)
          if (s != c.id) meets.insert(s);
    }
    // What a pessimistic transaction writes is as held as what it locks
    // (its inserts take no record lock); a prepared one holds its writes.
    for (Client *o : clients_.all())
      if (o->id != c.id && o->trans.isOpen() &&
          (o->trans.mode() == Transaction::Mode::Pessimistic || o->trans.state() == Transaction::State::Prepared) &&
          o->trans.writes().touches(classId))
        meets.insert(o->id);
  }
  return std::vector<int32_t>(meets.begin(), meets.end());
}

bool RecordRequests::mayInsert(Client &c, int32_t classId, Answer &a) {
  if (c.trans.isOpen() && c.trans.mode() == Transaction::Mode::Optimistic) return true;
  const std::vector<int32_t> holders = tableConflicts(c, classId, true, true);
  if (holders.empty()) return true;
  waitOrRefuse(holders, false, true, a);
  return false;
}

int32_t RecordRequests::otherLocker(int32_t clientId, const RecordKey &k) const {
  // Another's table lock holds the table's records as a record lock would
  // (an escalated one stands for its record locks).
  const std::vector<int32_t> tables = lockMgr_.tableHolders(clientId, k.first, true);
  if (!tables.empty()) return tables.front();
  auto it = locks_.find(k);
  if (it == locks_.end()) return 0;
  if (it->second.exclusive != 0 && it->second.exclusive != clientId) return it->second.exclusive;
  for (int32_t s : it->second.shared)
    if (s != clientId) return s;
  return 0;
}

void RecordRequests::releaseLocks(int32_t clientId) {
  lockMgr_.endTransaction(clientId);
  auto mine = locksOf_.find(clientId);
  if (mine != locksOf_.end()) {
    for (const RecordKey &k : mine->second) {
      auto it = locks_.find(k);
      if (it == locks_.end()) continue;
      if (it->second.exclusive == clientId) it->second.exclusive = 0;
      it->second.shared.erase(clientId);
      if (it->second.exclusive == 0 && it->second.shared.empty()) locks_.erase(it);
    }
    locksOf_.erase(mine);
  }
  // Waiters for its locks, its table locks and its writes go on.
  resumeParked();
}

void RecordRequests::breakDeadlock(Client &c, Answer &a) {
  const Client *h = clients_.find(a.holder);
  a = refusal(std::make_unique<DeadLock>(h != nullptr ? userText(h->uid) : String()));
  if (!c.trans.isOpen()) return;
  const bool large = largeWriteSet(c.trans.writes());
  c.trans.writes().clear();
  c.trans.fail(*a.error);
  purgeOrphans();
  if (large) trimHeap();
}

void RecordRequests::holdExclusive(int32_t clientId, const RecordKey &rk) {
  locks_[rk].exclusive = clientId;
  locks_[rk].shared.erase(clientId);
  locksOf_[clientId].insert(rk);
}

void RecordRequests::handLocks(int32_t from, int32_t to) {
  auto it = locksOf_.find(from);
  if (it == locksOf_.end()) return;
  for (const RecordKey &rk : it->second) {
    RecordLock &l = locks_[rk];
    if (l.exclusive == from) l.exclusive = to;
    if (l.shared.erase(from)) l.shared.insert(to);
  }
  locksOf_[to] = std::move(it->second);
  locksOf_.erase(from);
}

void RecordRequests::purgeOrphans() {
  RecordStore &store = storage_.records();
  Storage::Commit gone;
  gone.purgeIndexes = store.takeOrphans();
  if (gone.purgeIndexes.empty()) return;
  // A bounded part at a time, so that no request waits long behind it; the
  // rest, and what a failed purge left, at the next purge (the next start
  // empties them anyway).
  gone.purgeLimit = kPurgeBudget;
  Storage::Outcome out;
  store.keepOrphans(storage_.commit(gone, out) == 0 ? out.unfinished : gone.purgeIndexes);
}

void RecordRequests::trimHeap() {
  malloc_trim(0);
  ++heapTrims_;
}

void RecordRequests::endTransaction(Client &c) {
  const bool large = largeWriteSet(c.trans.writes());
  c.trans.end();
  ++c.views;
  purgeOrphans();  // the slots of builds it rolled back
  if (large) trimHeap();
  releaseLocks(c.id);
}
