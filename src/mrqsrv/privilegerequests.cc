// SetPrivg on a schema object: the schema's privilege list and owner and
// its tables' lists, as the client library sends them after GRANT, REVOKE
// and ChownSchema. The request is checked whole before anything applies and
// goes into the client's transaction like any catalog change. The wire form
// is the table in README.md.
//
// The library sends each list whole, as it holds it: what it read at the
// attach with its own changes laid over it. Another client may have changed
// the stored list since, so a list is never stored as sent: only what it
// changes against what this client was last given is applied to the stored
// list. Otherwise an older cached list would bring back a right that another
// session revoked meanwhile.
#include <map>
#include <set>
#include <utility>

#include "dbconn/privilege.h"
#include "mrqsrv/recordview.h"
#include "mrqsrv/refusals.h"
#include "mrqsrv/server.h"

namespace {

// The tags of the items.
constexpr int32_t kTagEnd = 0;
constexpr int32_t kTagSchemaList = 1;
constexpr int32_t kTagTableList = 2;
constexpr int32_t kTagOwner = 4;
// The kinds of what the server gave a client.
constexpr int32_t kGivenSchema = 1;
constexpr int32_t kGivenTable = 2;

// The bits a table entry keeps: the rights and their grant rights.
constexpr uint16_t kTableBits = 0x3CF;
constexpr int32_t kRights = 4;

// A schema entry keeps the cumulative mask of its highest level.
uint16_t schemaLevel(uint16_t priv) {
  for (uint16_t level : {uint16_t{8}, uint16_t{4}, uint16_t{2}, uint16_t{1}})
    if (priv & level) return static_cast<uint16_t>(level * 2 - 1);
  return 0;
}

bool sameList(const PrivList &a, const PrivList &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].idtype != b[i].idtype || a[i].priv != b[i].priv) return false;
  return true;
}

// The bits of each grantee (id and kind) of a list.
std::map<std::pair<uint16_t, uint16_t>, uint16_t> bitsByGrantee(const PrivList &l) {
  std::map<std::pair<uint16_t, uint16_t>, uint16_t> m;
  for (const PrivEntry &e : l) m[{e.id, e.idtype}] |= e.priv;
  return m;
}

// The rights r (0-3) of which a right or grant bit differs between the two
// table lists, as a mask of rights.
int32_t changedRights(const PrivList &stored, const PrivList &sent) {
  auto before = bitsByGrantee(stored), after = bitsByGrantee(sent);
  uint16_t changed = 0;
  for (const auto &[who, bits] : after) changed |= static_cast<uint16_t>(bits ^ before[who]);
  for (const auto &[who, bits] : before) changed |= static_cast<uint16_t>(bits ^ after[who]);
  changed &= kTableBits;
  return (changed & 0xF) | ((changed >> PrivPerm::kGrantShift) & 0xF);
}

using Grantee = std::pair<uint16_t, uint16_t>;

// The stored list with what sent changes against given applied to it.
// Per grantee whose bits differ between given and sent, merge gives its new
// bits from its stored ones (0 when it has no entry) and those of given and
// sent. Entries keep their order; new grantees follow in the order sent. An
// entry left without bits is dropped unless sent holds the grantee.
template <class Merge>
PrivList applyChanges(const PrivList &stored, const PrivList &given, const PrivList &sent, Merge merge) {
  const auto before = bitsByGrantee(given), after = bitsByGrantee(sent), now = bitsByGrantee(stored);
  std::map<Grantee, uint16_t> changed;  // the new bits of each changed grantee
  const auto note = [&](const Grantee &who) {
    const auto b = before.find(who), a = after.find(who), n = now.find(who);
    const uint16_t was = b == before.end() ? 0 : b->second, is = a == after.end() ? 0 : a->second;
    if (was != is) changed[who] = merge(n == now.end() ? uint16_t{0} : n->second, was, is);
  };
  for (const auto &[who, bits] : after) note(who);
  for (const auto &[who, bits] : before) note(who);
  PrivList result;
  std::set<Grantee> placed;
  const auto place = [&](const PrivEntry &e) {
    const Grantee who{e.id, e.idtype};
    const auto c = changed.find(who);
    if (c == changed.end()) {
      result.push_back(e);
      return;
    }
    if (!placed.insert(who).second) return;  // merged into its first entry
    if (c->second == 0 && after.count(who) == 0) return;
    result.push_back(PrivEntry{e.id, e.idtype, c->second});
  };
  for (const PrivEntry &e : stored) place(e);
  // A grantee the item names without bits, and the stored list lacks, is
  // kept as named (it holds nothing): the list keeps the client's shape.
  for (const PrivEntry &e : sent) {
    const Grantee who{e.id, e.idtype};
    if (now.count(who) == 0 && (changed.count(who) != 0 || after.at(who) == 0)) place(e);
  }
  return result;
}

// A table right or grant bit that this client added or removed; the others
// keep their stored state.
uint16_t mergeTableBits(uint16_t stored, uint16_t given, uint16_t sent) {
  const uint16_t added = static_cast<uint16_t>(sent & ~given), removed = static_cast<uint16_t>(given & ~sent);
  return static_cast<uint16_t>((stored | added) & ~removed);
}

// A schema entry is one level: the level this client set.
uint16_t mergeSchemaLevel(uint16_t, uint16_t, uint16_t sent) { return sent; }

}  // namespace

void Server::rememberGiven(const Client &c, int32_t kind, int32_t id, const PrivList &l, int32_t owner) {
  given_[{c.id, kind, id}] = GivenPrivileges{l, owner};
}

Answer Server::setPrivileges(Client &c, const AttachedObject &o, RequestStream &in) {
  constexpr SvMessage op = SvMessage::SetPrivg;
  Catalog &cat = storage_.catalog();
  PendingDefinitions scratch;
  PendingDefinitions &p = c.trans.isOpen() ? c.trans.pending() : scratch;
  const SchemaDef *s = cat.schema(&p, o.schemaId);
  if (s == nullptr) return refusal(std::make_unique<InvalidObjectId>(o.schemaId));
  const bool mayAll = c.uid == 0 || c.uid == s->owner;
  SchemaDef schema = *s;
  bool schemaChanged = false;
  std::map<int32_t, TableDef> tables;  // the changed ones, by class id
  // What each item sent, to be remembered as given once all is accepted.
  std::vector<std::pair<std::tuple<int32_t, int32_t, int32_t>, GivenPrivileges>> sent;
  const auto given = [&](int32_t kind, int32_t id) -> const GivenPrivileges * {
    auto it = given_.find({c.id, kind, id});
    return it == given_.end() ? nullptr : &it->second;
  };
  for (;;) {
    int32_t tag = 0;
    in >> tag;
    if (in.failed()) return refusal(outOfBounds(op));
    if (tag == kTagEnd) break;
    if (tag == kTagSchemaList) {
      PrivList l;
      if (!readPrivList(in, l)) return refusal(in.failed() ? outOfBounds(op) : invalid("a malformed privilege list"));
      for (PrivEntry &e : l) e.priv = schemaLevel(e.priv);
      const GivenPrivileges *g = given(kGivenSchema, schema.id);
      sent.push_back({{c.id, kGivenSchema, schema.id}, GivenPrivileges{l, g != nullptr ? g->owner : schema.owner}});
      if ((g != nullptr && sameList(l, g->list)) || sameList(l, schema.privileges)) continue;
      if (!mayAll) return refusal(noPrivilege(o.schemaId, op));
      schema.privileges = applyChanges(schema.privileges, g != nullptr ? g->list : schema.privileges, l, mergeSchemaLevel);
      schemaChanged = true;
    } else if (tag == kTagOwner) {
      int32_t owner = 0;
      in >> owner;
      if (in.failed()) return refusal(outOfBounds(op));
      if (owner < 0 || owner > 0xFFFF) return refusal(invalid("owner " + std::to_string(owner)));
      const GivenPrivileges *g = given(kGivenSchema, schema.id);
      if ((g != nullptr && owner == g->owner) || owner == schema.owner) continue;
      if (!mayAll) return refusal(noPrivilege(o.schemaId, op));
      schema.owner = owner;
      schemaChanged = true;
    } else if (tag == kTagTableList) {
      std::string name;
      String text;
      in >> text;
      PrivList l;
      if (in.failed() || !textOf(text, name)) return refusal(outOfBounds(op));
      if (!readPrivList(in, l)) return refusal(in.failed() ? outOfBounds(op) : invalid("a malformed privilege list"));
      for (PrivEntry &e : l) e.priv &= kTableBits;
      const TableDef *t = cat.tableByName(&p, o.schemaId, name, c.id);
      if (t == nullptr) return refusal(invalid("no table " + name));
      if (t->temporary) continue;  // its creator's alone: no list
      const GivenPrivileges *g = given(kGivenTable, t->classId);
      sent.push_back({{c.id, kGivenTable, t->classId}, GivenPrivileges{l, 0}});
      if ((g != nullptr && sameList(l, g->list)) || sameList(l, t->privileges)) continue;
      PrivList merged = applyChanges(t->privileges, g != nullptr ? g->list : t->privileges, l, mergeTableBits);
      if (sameList(merged, t->privileges)) continue;
      // Each changed right or grant bit needs the grant bit of its right by
      // the stored list.
      const int32_t rights = changedRights(t->privileges, merged);
      for (int32_t r = 0; r < kRights; ++r)
        if ((rights & (1 << r)) && !privCanGrant(t->privileges, s->owner, c.uid, c.gid, 1 << r))
          return refusal(noPrivilege(o.schemaId, op));
      if (const Client *h = pendingHolder(c, 0, t->classId)) return refusal(lockedBy(*h));
      TableDef changed = tables.count(t->classId) ? tables[t->classId] : *t;
      changed.privileges = std::move(merged);
      tables[t->classId] = std::move(changed);
    } else {
      return refusal(invalid("privilege item " + std::to_string(tag)));
    }
  }
  if (schemaChanged || !tables.empty()) {
    if (const Client *h = schemaLockHolder(c, o.schemaId)) return refusal(lockedBy(*h));
    if (const Client *h = pendingHolder(c, o.schemaId, 0)) return refusal(lockedBy(*h));
    if (schemaChanged) p.schemas[schema.id] = schema;
    for (auto &[id, t] : tables) p.tables[id] = std::move(t);
    Answer a = finishChange(c, p);
    if (a.error != nullptr) return a;
  }
  for (auto &[key, g] : sent) given_[key] = std::move(g);
  return Answer{};
}
