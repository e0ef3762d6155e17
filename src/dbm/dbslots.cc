// Table and index slots, the resolvers from handles to records, the schema
// lock, the catalog texts and the caller's privileges.
#include <algorithm>
#include <cstring>

#include "basic/cproc.h"
#include "dbconn/dbconnection.h"
#include "dbconn/privilege.h"
#include "dbm/dbcursor.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "ob3cpp/obfield.h"
#include "except/exception.h"
#include "misc/assertion.h"

namespace {

// _FindTabSlot cuts both sides to this length, so two tables whose names agree in the first ten
// characters count as the same one.
constexpr int32_t kTableNameChars = 10;
// Applied to the name looked for in _FindIndSlot; the stored index name is compared as it stands.
constexpr int32_t kIndexNameChars = 64;

String cut(const String &s, int32_t n) { return String(s, std::min(s.length(), n)); }

// The ring of four texts of the catalog calls: a result stays valid through
// the next three calls.
const char *ringText(const String &text) {
  // The strings own the text behind the returned pointers, and the ring is shared by the whole
  // process: the fifth call overwrites the result of the first, whichever catalog function made
  // it.
  static String ring[4];
  static int next = 0;
  String &slot = ring[next];
  next = (next + 1) % 4;
  slot = text;
  // A null text, such as a list to which no name was added, comes back as a null pointer and not
  // as "".
  return slot.isNull() ? nullptr : toCharPtr(slot);
}

// A null acc means that nothing has been joined yet. A null first item therefore becomes "", so
// that a following "b" gives "\tb"; left null, it would vanish and "b" would move to the front.
String joinTab(const String &acc, const String &item) {
  return acc.isNull() ? (item.isNull() ? String("") : item) : acc + "\t" + item;
}

int32_t callerUid() { return ProcUserId(); }
int32_t callerGid() { return ProcUserGid(); }

// Both privilege searches begin here. User id 0 passes whoever the owner is, and a negative id
// matches no owner.
bool ownsOrRoot(const s_schema *sp) {
  const int32_t uid = callerUid();
  return uid == 0 || (uid >= 0 && uid == sp->owner);
}

// Server rights of a library level (schema rule) and back.
uint16_t schemaLevelToServer(uint16_t level) {
  switch (level) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 3;
    case 4: return 7;
    case 8: return 15;
    default: OB_ASSERT_TEXT(false, "valid schema privilege level"); return 0;
  }
}
uint16_t schemaLevelFromServer(uint16_t bits) {
  // The order from high to low matters: 7 has to give 4, and a search from below would stop at 1.
  // Bits above 8 are ignored.
  for (uint16_t level : {8, 4, 2, 1}) {
    if ((bits & level) != 0) return level;
  }
  return 0;
}
// Bits 4 and 5 are masked out, so 0x3ff becomes 0x3cf.
constexpr uint16_t kTableBits = 0x3cf;  // the rights (0-3) and their grant bits (6-9)

}  // namespace

// Nothing here clears the pointers to tp in the schema's slots, neither its own, those of its
// aliases nor entry 0; that is left to the caller.
void _FreeTable(s_table *tp) { delete tp; }

// ---------------------------------------------------------------------------
// Table slots

int32_t _SetTabPtr(s_schema *sp, int32_t slot, s_table *tp) {
  sp->t[static_cast<size_t>(slot)].table = tp;
  // Entry 0 repeats the table set last and owns no table of its own.
  sp->t[0].table = tp;
  // There are two schema slots, so an sp that is not in slot 1 is taken to be in slot 2; it has to
  // be an open schema.
  int32_t schemaSlot = opened_schemas[1] == sp ? 1 : 2;
  return schemaSlot << 16 | slot << 8;
}

int32_t _FindTabSlot(s_schema *sp, const String &name) {
  const String key = cut(name, kTableNameChars).toLower();
  for (int32_t s = 1; s < sp->t_alloc(); ++s) {
    const s_table *tp = sp->t[static_cast<size_t>(s)].table;
    // An alias slot points to the same record and would match by name too. Skipping it makes the
    // result the table's own slot.
    if (tp != nullptr && sp->t[static_cast<size_t>(s)].alias_ot == 0 &&
        cut(tp->name, kTableNameChars).toLower() == key)
      return s;
  }
  return -1;
}

// Finds a free slot and counts it, but leaves its table pointer null. The caller has to fill it
// with _SetTabPtr before asking for another, or the same slot is handed out twice. A name already
// present gives -1; a null name skips that check.
int32_t _NewTabSlot(s_schema *sp, const String &name) {
  if (!name.isNull() && _FindTabSlot(sp, name) != -1) return -1;
  // Entry 0 has to exist first, or the growth below would hand out slot 0, which is kept for the
  // table set last.
  if (sp->t.empty()) sp->t.resize(1);
  for (int32_t s = 1; s < sp->t_alloc(); ++s) {
    if (sp->t[static_cast<size_t>(s)].table == nullptr) {
      ++sp->n_tables;
      return s;
    }
  }
  if (sp->t_alloc() >= DB_MAX_TABLE_SLOTS) return -1;
  const int32_t slot = sp->t_alloc();
  // Grows by four entries up to the limit and returns the first new one: with 8 entries full, the
  // size becomes 12 and the slot is 8. Resizing can move the entries, so a reference to an
  // s_tabslot must not be held across this call.
  sp->t.resize(static_cast<size_t>(std::min(slot + 4, DB_MAX_TABLE_SLOTS)));
  ++sp->n_tables;
  return slot;
}

void _FreeTbSlot(s_schema *sp, int32_t slot) {
  if (slot < 1 || slot >= sp->t_alloc()) return;
  s_tabslot &ts = sp->t[static_cast<size_t>(slot)];
  // This has to come before the reset below, which wipes the pointer it compares. The table record
  // itself is not deleted, so freeing an alias leaves the table in place.
  if (sp->t[0].table == ts.table) sp->t[0].table = nullptr;
  ts = s_tabslot();
  if (sp->n_tables > 0) --sp->n_tables;
}

// ---------------------------------------------------------------------------
// Aliases: second slots over a table, each with its own record buffer

int32_t CreateAlias(int32_t table) {
  s_table *tp = _GetTabPtr(table);
  s_schema *sp = tp->schema;
  // The null name avoids the duplicate check, which would refuse the second slot over a table
  // already present.
  const int32_t slot = _NewTabSlot(sp, String());
  if (slot == -1) {
    _io_errno_ = IO_TOO_MANY;
    return -1;
  }
  // Keeps the schema and table bytes and fills in those that are zero in the handle passed:
  // 0x10000 for a table in slot 2 becomes 0x10200. The result is thus non-zero, and a non-zero
  // alias_ot is what marks a slot as an alias.
  int32_t own = table & 0xffff00;
  if ((own & 0xff00) == 0) own |= tp->slot << 8;
  if ((own & 0xff0000) == 0) own |= (opened_schemas[1] == sp ? 1 : 2) << 16;
  sp->t[static_cast<size_t>(slot)].alias_ot = own;
  return _SetTabPtr(sp, slot, tp);
}

namespace {
// Frees alias slot `slot` with the cursors made over it.
void freeAlias(s_schema *sp, int32_t slot) {
  s_tabslot &ts = sp->t[static_cast<size_t>(slot)];
  // A table's own slot has alias_ot 0 and is left alone, so the callers can pass slots without
  // sorting them first.
  if (ts.table == nullptr || ts.alias_ot == 0) return;
  // The cursors go first, while the slot still holds the table pointer needed to find them.
  _DeleteTabCursors(ts.table, slot);
  _FreeTbSlot(sp, slot);
}
}  // namespace

void DeleteAlias(int32_t alias) {
  s_schema *sp = _GetSchPtr(alias);
  const int32_t slot = (alias >> 8) & 0xff;
  if (slot >= 1 && slot < sp->t_alloc()) freeAlias(sp, slot);
}

void DeleteAllAlias(int32_t schema) {
  s_schema *sp = _GetSchPtr(schema);
  for (int32_t s = 1; s < sp->t_alloc(); ++s) freeAlias(sp, s);
}

void _DeleteTableAliases(s_table *tp) {
  s_schema *sp = tp->schema;
  for (int32_t s = 1; s < sp->t_alloc(); ++s) {
    // The table's own slot matches as well, but freeAlias passes over it.
    if (sp->t[static_cast<size_t>(s)].table == tp) freeAlias(sp, s);
  }
}

// Copies the record of b into the buffer of a. Both handles must lead to the same attached table,
// because then the two buffers share one layout; otherwise the result is -1.
int32_t CopyAliasRecord(int32_t a, int32_t b) {
  s_table *ta = _GetTabPtr(a & ~0xff);
  s_table *tb = _GetTabPtr(b & ~0xff);
  if (ta != tb || ta->d.len == 0) return -1;
  char *to = _GetTabBuff(a & ~0xff);
  const char *from = _GetTabBuff(b & ~0xff);
  // Four bytes beyond d.len belong to the copy. The test skips two handles with the same buffer,
  // since memcpy must not be given overlapping areas.
  if (to != from) memcpy(to, from, static_cast<size_t>(ta->d.len) + 4);
  return 0;
}

// ---------------------------------------------------------------------------
// Resolvers

s_table *_TabPtrNotAttached(s_table *tp, int32_t handle) {
  if (tp == nullptr) _DbFatalHandle("IO_INV_TABLE", handle);
  // A length of 0 marks a table not yet attached, so the Attach is put off until first use. The
  // length can still be 0 afterwards, which is why callers test d.len again.
  if (tp != nullptr && tp->d.len == 0) _AttachTable(tp);
  return tp;
}

s_field *_GetSelfField() {
  // Built on the first call and shared by every caller from then on, so the record must not be
  // changed or deleted.
  static s_field *self = [] {
    auto *f = new s_field();
    f->name = "self";
    f->descr = "Self";
    f->type = 8;
    f->d.f_itype = itype::kRecno;
    f->attrib = 17;
    f->flags = FLD_NOT_NULL;
    return f;
  }();
  return self;
}

s_index *_GetIndPtr(int32_t handle) {
  s_table *tp = _GetTabPtr(handle & ~0xff);
  if (tp == nullptr || tp->d.len == 0) return nullptr;
  // The low byte is the index number counted from 0: 0x10203 is indexes[3] of the table in slot 2.
  // Entries not in use are refused like numbers out of range.
  const size_t n = static_cast<size_t>(handle & 0xff);
  if (n >= tp->indexes.size() || tp->indexes[n].in_use != IND_IN_USE) {
    _DbFatalHandle("IO_INV_INDEX", handle);
    return nullptr;
  }
  return &tp->indexes[n];
}

int32_t _FindIndSlot(s_table *tp, const char *name) {
  const String key = cut(String(name == nullptr ? "" : name), kIndexNameChars).toLower();
  for (size_t i = 0; i < tp->indexes.size(); ++i) {
    const s_index &ix = tp->indexes[i];
    if (ix.in_use == IND_IN_USE && icmp(ix.name, key) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Lookups

int32_t FindDbTable(int32_t schema, const char *name) {
  s_schema *sp = _GetSchPtr(schema);
  // Without a name the schema handle itself is returned, just as it was passed.
  if (name == nullptr) return schema;
  const int32_t slot = _FindTabSlot(sp, String(name));
  if (slot == -1) return -1;
  // The schema part is taken from the resolved record and not from the argument, which may be 0
  // for the current schema.
  return (opened_schemas[1] == sp ? 1 : 2) << 16 | slot << 8;
}

int32_t FindDbField(int32_t table, const char *name) {
  s_table *tp = _GetTabPtr(table);
  const String key = String(name).toLower();
  // Tested before the length, so "self" is found even on a table that is not attached. Its answer
  // is the handle as passed, since field number 0 stands for self.
  if (key == "self") return table;
  if (tp->d.len == 0) return -1;
  for (int32_t i = 0; i < tp->d.n_fields; ++i) {
    // Fields count from 1 because 0 is taken by self: the first field of table 0x10200 is 0x10201.
    if (tp->field(i)->name == key) return (table & ~0xff) | (i + 1);
  }
  return -1;
}

int32_t FindDbIndex(int32_t table, const char *name) {
  s_table *tp = _GetTabPtr(table);
  if (tp->d.len == 0) return -1;
  const int32_t slot = _FindIndSlot(tp, name);
  // Indexes count from 0, unlike fields, so the handle of the first index equals that of its
  // table.
  return slot == -1 ? -1 : (table & ~0xff) | slot;
}

int32_t TabNFields(int32_t table) { return _GetTabPtr(table)->d.n_fields; }

int32_t IndNFields(int32_t index) {
  const s_index *ix = _GetIndPtr(index);
  return ix == nullptr ? 0 : ix->n_fields;
}

const char *GetTables(int32_t schema) {
  s_schema *sp = _GetSchPtr(schema);
  String text;
  for (int32_t s = 1; s < sp->t_alloc(); ++s) {
    const s_tabslot &ts = sp->t[static_cast<size_t>(s)];
    // Aliases are left out, or their table would be listed once more for each of them.
    if (ts.table != nullptr && ts.alias_ot == 0) text = joinTab(text, ts.table->name);
  }
  return ringText(text);
}

const char *GetTabFlds(int32_t table) {
  s_table *tp = _GetTabPtr(table);
  String text;
  if (tp->d.len != 0) {
    for (int32_t i = 0; i < tp->d.n_fields; ++i) text = joinTab(text, tp->field(i)->name);
  }
  return ringText(text);
}

const char *GetIndices(int32_t table) {
  s_table *tp = _GetTabPtr(table);
  String text;
  if (tp->d.len != 0) {
    for (const s_index &ix : tp->indexes) {
      // Unused entries are skipped, so a name's place in the text need not be its index number.
      if (ix.in_use == IND_IN_USE) text = joinTab(text, ix.name);
    }
  }
  return ringText(text);
}

const char *GetIndFlds(int32_t index) {
  const s_index *ix = _GetIndPtr(index);
  if (ix == nullptr) return nullptr;
  String text;
  for (const s_index_field &part : ix->fields) {
    // The low byte is a field number as FindDbField gives it: 0 is self, and n is found at field(n
    // - 1).
    const int32_t n = part.field & 0xff;
    text = joinTab(text, n == 0 ? String("self") : ix->table->field(n - 1)->name);
  }
  return ringText(text);
}

const char *GetFldName(int32_t field) {
  const s_field *f = _GetFldPtr(field);
  return f == nullptr ? nullptr : ringText(f->name);
}
const char *GetFldDesc(int32_t field) {
  const s_field *f = _GetFldPtr(field);
  return f == nullptr ? nullptr : ringText(f->descr);
}
int32_t GetFldType(int32_t field) {
  const s_field *f = _GetFldPtr(field);
  return f == nullptr ? -1 : f->type;
}
int32_t GetFldLen(int32_t field) {
  const s_field *f = _GetFldPtr(field);
  return f == nullptr ? -1 : f->length;
}
int32_t GetFldNDec(int32_t field) {
  const s_field *f = _GetFldPtr(field);
  return f == nullptr ? -1 : f->ndec;
}
const char *GetIndName(int32_t index) {
  const s_index *ix = _GetIndPtr(index);
  return ix == nullptr ? nullptr : ringText(ix->name);
}
const char *GetTabDescr(int32_t table) {
  const s_table *tp = _GetTabPtr(table);
  return tp->d.len == 0 ? nullptr : ringText(tp->descr);
}
const char *GetSchDescr(int32_t schema) { return ringText(_GetSchPtr(schema)->descr); }

uint16_t TabUserPrivg(int32_t table) {
  const s_table *tp = _GetTabPtr(table);
  return tp->d.len == 0 ? 0 : tp->user_privg;
}

// ---------------------------------------------------------------------------
// The schema lock

int32_t LockSchema(int32_t schema, int32_t) {
  s_schema *sp = _GetSchPtr(schema);
  (*sp->conn)(sp->objid, SvMessage::Lock);
  const int32_t r = sp->conn->execute();
  // A result of -1 is turned into -2 whatever the cause; other results pass unchanged.
  return r == -1 ? -2 : r;
}

int32_t FreeSchema(int32_t schema) {
  s_schema *sp = _GetSchPtr(schema);
  (*sp->conn)(sp->objid, SvMessage::Free);
  return sp->conn->execute();
}

// ---------------------------------------------------------------------------
// Table locks

int32_t LockTable(int32_t table, int32_t flags) {
  s_table *tp = _GetTabPtr(table);
  if (tp->d.len == 0) return -1;
  DbConnection *conn = tp->conn;
  if (!_BeginTrans(conn, true)) return -3;
  (*conn)(tp->objid, SvMessage::Lock) << ConvertFlags(0, flags) << ((flags & 2) != 0 ? 0 : -1)
                                      << (DbConnection::multiServerLock(conn) ? 1 : 0);
  const int32_t r = conn->execute();
  if (r == 0) {
    if ((flags & 1) != 0) conn->didLock();
    return 0;
  }
  if (r != -1) return r;
  // Refused, or a failed send or receive (no exception): never a grant.
  const Exception &e = Exception::last();
  if (e.code() == Locked().code()) return -2;
  if (e.code() != 0 && InTransaction()) {
    // An exception other than Locked spoils the running transaction. It is marked before the
    // raise, because raise may leave the function.
    CorruptTrans();
    if ((GetTransMode() & 4) != 0) e.raise();
    return -3;
  }
  return -1;
}

void FreeTable(int32_t table) {
  s_table *tp = _GetTabPtr(table);
  if (tp->d.len == 0) return;
  (*tp->conn)(tp->objid, SvMessage::Free);
  tp->conn->execute();
  // Outside a transaction the buffered requests or records of the schema are flushed as well; the
  // mask reduces 0x10200 to the schema handle 0x10000.
  if (!InTransaction()) DbFlushReq(table & 0xff0000);
}

void FlushTable(int32_t table) { FreeTable(table); }

// ---------------------------------------------------------------------------
// Counts and the definition check sum

int32_t TabNRecords(int32_t table) {
  s_table *tp = _GetTabPtr(table);
  if (tp->d.len == 0) return -1;
  (*tp->conn)(tp->objid, SvMessage::Cardinal);
  return tp->conn->execute();
}

int32_t TabActualSize(int32_t table) { return TabNRecords(table); }

uint16_t DbCheckSum(int32_t schema) {
  s_schema *sp = _GetSchPtr(schema);
  uint16_t sum = 0;
  int32_t counted = 0;
  // n_tables includes entry 0, so n_tables - 1 slots are to be found, and the loop ends once it
  // has them.
  for (int32_t s = 1; s < sp->t_alloc() && counted < sp->n_tables - 1; ++s) {
    s_table *tp = sp->t[static_cast<size_t>(s)].table;
    if (tp == nullptr) continue;
    ++counted;
    // The field types are known only after attaching, so the sum may send an Attach for tables not
    // used so far.
    if (tp->d.len == 0) _AttachTable(tp);
    for (int32_t k = 0; k < tp->d.n_fields; ++k) {
      // The slot and field positions are factors, so reordering changes the sum too. Two fields of
      // f_itype 0 and 3 in slot 1 add 2*1*1 + 2*2*4 = 18. The cast keeps the low 16 bits.
      sum = static_cast<uint16_t>(sum + (s + 1) * (k + 1) * (tp->field(k)->d.f_itype + 1));
    }
  }
  return sum;
}

void DbVerifyCheckSum(int32_t schema, uint16_t expected) {
  s_schema *sp = _GetSchPtr(schema);
  if (DbCheckSum(schema) != expected) _DbFatal("IO_CHKSUM_ERR", toCharPtr(sp->name));
}

// ---------------------------------------------------------------------------
// Privileges

void obToMrqPrivilege(Privilege &p, const std::vector<dbprivg> &list, bool schemaRule) {
  p.clear();
  for (const dbprivg &e : list) {
    // An entry with both id and kind 0 is treated as empty and not passed on.
    if (e.id == 0 && e.kind() == 0) continue;
    const uint16_t bits = schemaRule ? schemaLevelToServer(e.bits()) : e.bits() & kTableBits;
    p.add(e.id, e.kind(), bits);
  }
}

void mrqToObPrivileges(const Privilege &p, std::vector<dbprivg> &list, bool schemaRule) {
  list.clear();
  for (int32_t i = 0; i < p.size(); ++i) {
    uint16_t id = 0;
    uint16_t kind = 0;
    uint16_t priv = 0;
    p.elem(i, id, kind, priv);
    const uint16_t bits = schemaRule ? schemaLevelFromServer(priv) : priv & kTableBits;
    // The kind takes the two low bits and the rights start at bit 2: kind 1 with level 4 is stored
    // as 1 | 16 = 17.
    list.push_back(dbprivg{id, static_cast<uint16_t>(kind | bits << 2)});
  }
}

int16_t _FindSchPrivg(const s_schema *sp) {
  if (ownsOrRoot(sp)) return 8;
  if (sp->privg.empty()) return 0;
  const int32_t uid = callerUid();
  const int32_t gid = callerGid();
  int32_t found = -1;
  for (size_t i = 1; i < sp->privg.size(); ++i) {
    const dbprivg &e = sp->privg[i];
    if (e.kind() == 1) {
      // An entry for the user decides at once, even against a higher group level: user level 1
      // with group level 8 gives 1. A group match is only remembered, since a user entry may still
      // follow, and the last one counts.
      if (uid >= 0 && e.id == uid) return static_cast<int16_t>(e.bits());
    } else if (gid >= 0 && e.id == gid) {
      found = e.bits();
    }
  }
  // The -1 tells "no group matched" from a group with level 0, which must yield 0 and not the
  // default in entry 0.
  return static_cast<int16_t>(found != -1 ? found : sp->privg[0].bits());
}

// Unlike the schema level, table rights add up: a user entry with 1 and a group entry with 2 give
// 3. The owner and user id 0 get 1023, ten bits set.
uint16_t _FindUserPrivg(const s_table *tp) {
  if (ownsOrRoot(tp->schema)) return 1023;
  if (tp->privg.empty()) return 0;
  const int32_t uid = callerUid();
  const int32_t gid = callerGid();
  bool matched = false;
  uint16_t bits = 0;
  for (size_t i = 1; i < tp->privg.size(); ++i) {
    const dbprivg &e = tp->privg[i];
    const int32_t who = e.kind() == 1 ? uid : gid;
    if (who >= 0 && e.id == who) {
      bits |= e.bits();
      matched = true;
    }
  }
  // The default counts only if no entry matched. Testing bits for 0 instead would give the default
  // rights to a user whose own entry grants none.
  return matched ? bits : tp->privg[0].bits();
}
