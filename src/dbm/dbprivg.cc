// Changing the privilege lists the library keeps for schemas and tables,
// and sending them back to the server (SetPrivg). A list begins with the
// default entry {id -1, everyone}; an entry with id 0 is free. Schema
// entries hold a level (1, 2, 4, 8); table entries the rights (bits 0-3)
// and the rights to grant them (bits 6-9).
#include <vector>

#include "basic/cproc.h"
#include "dbconn/dbconnection.h"
#include "dbconn/privilege.h"
#include "dbm/dbm.h"

namespace {

constexpr uint16_t kDefaultId = 0xffff;
constexpr uint16_t kGroup = 0, kUser = 1, kEveryone = 2;

uint16_t word(uint16_t kind, uint16_t bits) { return static_cast<uint16_t>(kind | bits << 2); }
void setBits(dbprivg &e, uint16_t bits) { e.word = word(e.kind(), bits); }

void ensureDefault(std::vector<dbprivg> &list) {
  if (list.empty()) list.push_back(dbprivg{kDefaultId, word(kEveryone, 0)});
}

// The entry of (id, kind); else the last free entry, each free entry passed
// taking the default entry's bits (keeping its kind); else null.
dbprivg *findOrAddId(std::vector<dbprivg> &list, uint16_t id, uint16_t kind) {
  dbprivg *free = nullptr;
  for (dbprivg &e : list) {
    if (e.id == id && e.kind() == kind) return &e;
    if (e.id == 0) {
      setBits(e, list.front().bits());
      free = &e;
    }
  }
  return free;
}

// The entry a change applies to: found, or appended with `start` bits.
dbprivg &entryFor(std::vector<dbprivg> &list, uint16_t id, uint16_t kind, uint16_t start) {
  dbprivg *e = findOrAddId(list, id, kind);
  if (e == nullptr) {
    list.push_back(dbprivg{id, word(kind, start)});
    e = &list.back();
  }
  e->id = id;
  e->word = word(kind, e->bits());
  return *e;
}

// Applies `change` to the entry and, for everyone, to every other entry in
// use; for a group, to the group entries of the caller's group.
template <class Change>
void applyToEntries(std::vector<dbprivg> &list, dbprivg &entry, uint16_t kind, Change change) {
  const int32_t gid = ProcUserGid();
  const size_t chosen = static_cast<size_t>(&entry - list.data());
  change(list[chosen]);
  for (size_t i = 0; i < list.size(); ++i) {
    if (i == chosen) continue;
    dbprivg &e = list[i];
    if ((kind == kEveryone && e.id != 0) || (kind == kGroup && e.kind() == kGroup && gid >= 0 && e.id == gid))
      change(e);
  }
}

bool ownsOrRoot(const s_schema *sp) {
  const int32_t uid = ProcUserId();
  return uid == 0 || (uid >= 0 && uid == sp->owner);
}

// Every requested bit, a right r (bits 0-3) or its grant bit r + 6, needs
// the caller's grant bit r + 6.
bool mayGrant(const s_table *tp, uint16_t bits) {
  for (int r = 0; r < 4; ++r) {
    const bool asked = (bits & (1u << r)) != 0 || (bits & (1u << (r + 6))) != 0;
    if (asked && (tp->user_privg & (1u << (r + 6))) == 0) return false;
  }
  return true;
}

// SetPrivg with the items `put` streams, in a transaction of its own when
// the user has none; true when the server accepted and the commit held.
template <class Items>
bool sendPrivileges(s_schema *sp, Items put) {
  DbConnection *conn = sp->conn;
  if (!_BeginTrans(conn, false)) return false;
  Connection &c = (*conn)(sp->objid, SvMessage::SetPrivg);
  put(c);
  c << int32_t{0};
  const bool accepted = conn->execute() != -1;
  if (!accepted) {
    _EndTransKeeping(conn, -1);
    return false;
  }
  return _EndTrans(conn) == 0;
}

}  // namespace

bool _AddSchemaPriv(int32_t schema, int32_t level, int32_t id, int32_t kind, bool replace) {
  s_schema *sp = _GetSchPtr(schema);
  if (!ownsOrRoot(sp)) return false;
  ensureDefault(sp->privg);
  const uint16_t k = static_cast<uint16_t>(kind);
  // An entry created here starts from everybody's level, so that a lowering
  // (replace false) of a user or group without an entry of its own lowers
  // what that user holds now instead of leaving it at no level.
  dbprivg &entry = entryFor(sp->privg, static_cast<uint16_t>(id), k, sp->privg.front().bits());
  const uint16_t lv = static_cast<uint16_t>(level);
  applyToEntries(sp->privg, entry, k, [&](dbprivg &e) {
    if (replace || lv < e.bits()) setBits(e, lv);
  });
  sp->user_privg = _FindSchPrivg(sp);
  return true;
}

namespace {

// A grant or revoke of table bits: the permission test, then `change` on
// the entry (found, or appended: a user entry with the default entry's
// bits, another with none) and the entries it reaches.
template <class Change>
bool changeTableBits(int32_t table, int32_t bits, int32_t id, int32_t kind, Change change) {
  s_table *tp = _GetTabPtr(table);
  const uint16_t b = static_cast<uint16_t>(bits);
  if (tp->d.len == 0 || !mayGrant(tp, b)) return false;
  ensureDefault(tp->privg);
  const uint16_t k = static_cast<uint16_t>(kind);
  const uint16_t start = k == kUser ? tp->privg.front().bits() : 0;
  dbprivg &entry = entryFor(tp->privg, static_cast<uint16_t>(id), k, start);
  const dbprivg *chosen = &entry;
  applyToEntries(tp->privg, entry, k, [&](dbprivg &e) { change(e, b, k, &e == chosen); });
  tp->user_privg = _FindUserPrivg(tp);
  return true;
}

}  // namespace

bool _AddGrantPrivilege(int32_t table, int32_t bits, int32_t id, int32_t kind) {
  return changeTableBits(table, bits, id, kind,
                         [](dbprivg &e, uint16_t b, uint16_t, bool) { setBits(e, e.bits() | b); });
}

bool _RevokePrivilege(int32_t table, int32_t bits, int32_t id, int32_t kind) {
  return changeTableBits(table, bits, id, kind, [](dbprivg &e, uint16_t b, uint16_t k, bool chosen) {
    setBits(e, e.bits() & ~b);
    // Under everyone, another entry left without rights is freed.
    if (k == kEveryone && !chosen && e.bits() == 0 && e.id != kDefaultId) e = dbprivg{};
  });
}

bool _FlushSchPrivileges(int32_t schema) {
  s_schema *sp = _GetSchPtr(schema);
  return sendPrivileges(sp, [&](Connection &c) {
    Privilege p;
    obToMrqPrivilege(p, sp->privg, true);
    c << int32_t{1} << p << int32_t{4} << static_cast<int32_t>(sp->owner);
  });
}

bool _FlushTabPrivileges(int32_t schema) {
  s_schema *sp = _GetSchPtr(schema);
  const int32_t schemaBits = (opened_schemas[1] == sp ? 1 : 2) << 16;
  for (int32_t s = 1; s < sp->t_alloc(); ++s) {
    if (sp->t[static_cast<size_t>(s)].table != nullptr) _GetTabPtr(schemaBits | s << 8);
  }
  return sendPrivileges(sp, [&](Connection &c) {
    for (int32_t s = 1; s < sp->t_alloc(); ++s) {
      const s_tabslot &ts = sp->t[static_cast<size_t>(s)];
      // An alias shares its table's list; a table whose attach was refused
      // has none to send.
      if (ts.table == nullptr || ts.alias_ot != 0 || ts.table->d.len == 0) continue;
      Privilege p;
      obToMrqPrivilege(p, ts.table->privg, false);
      c << int32_t{2} << toCharPtr(ts.table->name) << p;
    }
  });
}

bool ChownSchema(int32_t schema, int32_t uid) {
  s_schema *sp = _GetSchPtr(schema);
  // The owner travels in a 16-bit field: a larger uid is refused, never cut.
  if (uid < 0 || uid > 0xffff) return false;
  if (!sendPrivileges(sp, [&](Connection &c) { c << int32_t{4} << uid; })) return false;
  sp->owner = static_cast<uint16_t>(uid);
  sp->user_privg = _FindSchPrivg(sp);
  return true;
}

void CopyPrivg(int32_t a, int32_t b) {
  s_table *ta = _GetTabPtr(a);
  const s_table *tb = _GetTabPtr(b);
  ta->privg = tb->privg;
}
