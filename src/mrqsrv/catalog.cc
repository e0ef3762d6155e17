/*
 * Holds the schemas and tables of the server in maps by id and answers lookups by laying one
 * transaction's pending changes over them. load fills the maps from the stored records. A commit
 * then goes through checkLimits, writesOf and apply in that order, because the first two compare
 * the pending changes with the unchanged maps and apply moves the definitions out. Temporary
 * objects sit in maps of their own, filtered by creator, and yield no catalog records. Lookups
 * return pointers into these maps or the pending changes, valid only while that entry stays.
 */
#include "mrqsrv/catalog.h"

#include <algorithm>

#include "dbconn/configfile.h"

namespace {

// Ids are reserved in blocks, so that a new id costs a stored counter only
// once in a while; the ids of a block that a stop leaves unused are never
// handed out.
constexpr int32_t kIdBlock = 64;

// load tells the kinds of record apart by these prefixes, so neither may begin the other or a
// counter key.
constexpr const char *kSchemaPrefix = "schema/";
constexpr const char *kTablePrefix = "table/";

bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::string Catalog::schemaKey(const std::string &name) { return kSchemaPrefix + lowerName(name); }

// The key holds ids and no name, so a renamed table keeps its record.
std::string Catalog::tableKey(int32_t schemaId, int32_t classId) {
  return kTablePrefix + be32(schemaId) + be32(classId);
}

// Records may come in any order, and keys of no known kind are skipped. After -1 the maps hold
// whatever was read before the damage.
int32_t Catalog::load(const std::vector<std::pair<std::string, std::vector<int32_t>>> &records, std::string &error) {
  schemas_.clear();
  tables_.clear();
  temporaries_.clear();
  tempIndexes_.clear();
  for (const auto &[key, words] : records) {
    if (startsWith(key, kSchemaPrefix)) {
      SchemaDef s;
      // The key is built again from the decoded name: writesOf derives the key to delete from the
      // definition, so a record under another key could never be removed.
      if (!decode(words, s) || schemaKey(s.name) != key) {
        error = "damaged catalog record " + key;
        return -1;
      }
      schemas_[s.id] = std::move(s);
    } else if (startsWith(key, kTablePrefix)) {
      TableDef t;
      if (!decode(words, t) || tableKey(t.schemaId, t.classId) != key) {
        error = "damaged catalog record of a table";
        return -1;
      }
      tables_[t.classId] = std::move(t);
    } else if (key == kClassCounterKey || key == kSchemaCounterKey) {
      if (words.size() != 1 || words[0] < 1) {
        error = "damaged catalog counter " + key;
        return -1;
      }
      int32_t &next = key == kClassCounterKey ? nextClass_ : nextSchema_;
      int32_t &end = key == kClassCounterKey ? classEnd_ : schemaEnd_;
      // The block starts out empty, so the first new id stores a counter before it is used. With
      // 65 stored, that id is 65 and the counter becomes 129.
      next = end = words[0];
    }
  }
  // This waits until all records are read, since a table may come before its schema.
  for (const auto &[id, t] : tables_) {
    if (schemas_.count(t.schemaId) == 0) {
      error = "catalog table of no schema";
      return -1;
    }
  }
  return 0;
}

// next and end refer to the members of one counter; ids from next up to end - 1 are free to hand
// out without a write.
int32_t Catalog::reserve(const char *key, int32_t &next, int32_t &end) {
  if (next < end) return next++;
  // Tested before the sum below, which would otherwise overflow near the largest id.
  if (end > INT32_MAX - kIdBlock) return -1;
  std::vector<CatalogWrite> w(1);
  w[0].key = key;
  w[0].value = std::vector<int32_t>{end + kIdBlock};
  // The higher counter must be stored before an id of the block goes out, or a restart could hand
  // out the same id again. On failure next and end stay, so a later call tries again.
  if (writeRecords_(w) < 0) return -1;
  end += kIdBlock;
  return next++;
}

int32_t Catalog::newClassId() { return reserve(kClassCounterKey, nextClass_, classEnd_); }
int32_t Catalog::newSchemaId() { return reserve(kSchemaCounterKey, nextSchema_, schemaEnd_); }

// A pending entry decides alone: a definition replaces the committed one, nullopt hides it. Only
// an id without an entry falls through to the committed map.
const SchemaDef *Catalog::schema(const PendingDefinitions *p, int32_t id) const {
  if (p != nullptr) {
    auto it = p->schemas.find(id);
    if (it != p->schemas.end()) return it->second ? &*it->second : nullptr;
  }
  auto it = schemas_.find(id);
  return it == schemas_.end() ? nullptr : &it->second;
}

const SchemaDef *Catalog::schemaByName(const PendingDefinitions *p, const std::string &name) const {
  if (p != nullptr) {
    for (const auto &[id, s] : p->schemas)
      if (s && sameSchemaName(s->name, name)) return &*s;
  }
  // The match counts only if the view still shows this committed object. If p renames schema 4
  // from a to b, the loop above finds b, while a matches here but schema(p, 4) gives the pending
  // definition, so the result is null.
  for (const auto &[id, s] : schemas_)
    if (sameSchemaName(s.name, name)) return schema(p, id) == &s ? &s : nullptr;
  return nullptr;
}

const TableDef *Catalog::table(const PendingDefinitions *p, int32_t classId, int32_t client) const {
  auto tmp = temporaries_.find(classId);
  // The id of a temporary table ends the search here, so another client gets null.
  if (tmp != temporaries_.end()) return tmp->second.creator == client ? &tmp->second : nullptr;
  if (p != nullptr) {
    auto it = p->tables.find(classId);
    if (it != p->tables.end()) return it->second ? &*it->second : nullptr;
  }
  auto it = tables_.find(classId);
  // A table in a schema that p drops is hidden even though p holds no entry for the table itself.
  if (it == tables_.end() || schema(p, it->second.schemaId) == nullptr) return nullptr;
  return &it->second;
}

std::vector<const TableDef *> Catalog::tables(const PendingDefinitions *p, int32_t schemaId, int32_t client) const {
  std::vector<const TableDef *> all;
  if (schema(p, schemaId) == nullptr) return all;
  // Committed tables with an entry in p are left out here and come from p below, so a changed
  // table appears once and a dropped one not at all.
  for (const auto &[id, t] : tables_)
    if (t.schemaId == schemaId && (p == nullptr || p->tables.count(id) == 0)) all.push_back(&t);
  if (p != nullptr) {
    for (const auto &[id, t] : p->tables)
      if (t && t->schemaId == schemaId) all.push_back(&*t);
  }
  for (const auto &[id, t] : temporaries_)
    if (t.schemaId == schemaId && t.creator == client) all.push_back(&t);
  std::sort(all.begin(), all.end(), [](const TableDef *a, const TableDef *b) { return a->classId < b->classId; });
  return all;
}

const TableDef *Catalog::tableByName(const PendingDefinitions *p, int32_t schemaId, const std::string &name,
                                     int32_t client) const {
  for (const TableDef *t : tables(p, schemaId, client))
    if (sameTableName(t->name, name)) return t;
  return nullptr;
}

int32_t Catalog::namedTables(const PendingDefinitions *p, int32_t schemaId) const {
  int32_t n = 0;
  // Client 0 serves as a filler: temporary tables are not counted, whoever made them.
  for (const TableDef *t : tables(p, schemaId, 0))
    if (!t->temporary) ++n;
  return n;
}

int32_t Catalog::temporaryTables(int32_t schemaId, int32_t client) const {
  return static_cast<int32_t>(std::count_if(temporaries_.begin(), temporaries_.end(), [&](const auto &e) {
    return e.second.schemaId == schemaId && e.second.creator == client;
  }));
}

std::vector<std::string> Catalog::schemaNames() const {
  std::vector<std::string> names;
  for (const auto &[id, s] : schemas_) names.push_back(s.name);
  std::sort(names.begin(), names.end(),
            [](const std::string &a, const std::string &b) { return lowerName(a) < lowerName(b); });
  return names;
}

int64_t Catalog::schemaListLength(const PendingDefinitions *p, int64_t extra, int64_t extraChars) const {
  int64_t count = extra, chars = extraChars;
  const auto add = [&](const SchemaDef &s) {
    ++count;
    chars += static_cast<int64_t>(s.name.size());
  };
  // Committed schemas count with the name the view gives them, or not at all when dropped; the
  // second loop adds just the new ones.
  for (const auto &[id, s] : schemas_)
    if (const SchemaDef *now = schema(p, id)) add(*now);
  if (p != nullptr)
    for (const auto &[id, s] : p->schemas)
      if (s && schemas_.count(id) == 0) add(*s);
  // One comma goes between names: shop and crm give 7 + 2 - 1 = 8. The case of no names avoids -1.
  return count == 0 ? 0 : chars + count - 1;
}

std::string Catalog::schemaListFull() {
  return "the server file's list of schemas would pass " + std::to_string(ConfigFile::MAX_SCHEMA_LIST) +
         " characters; drop a schema first";
}

int32_t Catalog::checkLimits(const PendingDefinitions &p, const std::map<int32_t, int32_t> &reserved,
                             std::string &error) const {
  // Every reader of the server file must read its list back.
  if (!p.schemas.empty() && schemaListLength(&p) > ConfigFile::MAX_SCHEMA_LIST) {
    error = schemaListFull();
    return -1;
  }
  // Limits that only the whole catalog shows: two transactions may each
  // have stayed within the table count of a schema.
  for (const auto &[id, t] : p.tables) {
    // For a drop the lookup uses 0 and its result has no effect, as the test below requires t.
    auto more = reserved.find(t ? t->schemaId : 0);
    const int32_t held = more == reserved.end() ? 0 : more->second;
    // namedTables already includes the tables p adds, so held must cover other transactions only.
    // Exactly the maximum still passes.
    if (t && namedTables(&p, t->schemaId) + held > deflimits::kMaxNamedTables) {
      error = "more than " + std::to_string(deflimits::kMaxNamedTables) + " tables in schema";
      return -1;
    }
  }
  return 0;
}

std::vector<CatalogWrite> Catalog::writesOf(const PendingDefinitions &p) const {
  std::vector<CatalogWrite> writes;
  for (const auto &[id, s] : p.schemas) {
    const SchemaDef *old = schema(nullptr, id);
    // A new name with the same key needs no delete, because the write below replaces the record.
    // With another key the old record would stay behind and load a second time.
    if (old != nullptr && (!s || schemaKey(old->name) != schemaKey(s->name)))
      writes.push_back(CatalogWrite{schemaKey(old->name), std::nullopt});
    if (s) writes.push_back(CatalogWrite{schemaKey(s->name), encode(*s)});
    if (!s) {
      // A dropped schema takes its committed tables along.
      for (const auto &[cid, t] : tables_)
        if (t.schemaId == id && p.tables.count(cid) == 0)
          writes.push_back(CatalogWrite{tableKey(id, cid), std::nullopt});
    }
  }
  for (const auto &[id, t] : p.tables) {
    auto old = tables_.find(id);
    // Tables in a dropped schema are deleted here when p has an entry for them; the loop above
    // leaves those out. A table both created and dropped within p has no committed record and
    // writes nothing.
    if (!t || schema(&p, t->schemaId) == nullptr) {
      if (old != tables_.end()) writes.push_back(CatalogWrite{tableKey(old->second.schemaId, id), std::nullopt});
    } else {
      writes.push_back(CatalogWrite{tableKey(t->schemaId, id), encode(*t)});
    }
  }
  return writes;
}

std::vector<int32_t> Catalog::droppedBy(const PendingDefinitions &p) const {
  std::vector<int32_t> dropped;
  for (const auto &[id, t] : tables_) {
    auto changed = p.tables.find(id);
    // A changed table is judged by the schema of its pending definition, an unchanged one by its
    // committed schema. Tables that exist only in p are not reported.
    const bool gone = changed != p.tables.end() ? !changed->second || schema(&p, changed->second->schemaId) == nullptr
                                                : schema(&p, t.schemaId) == nullptr;
    if (gone) dropped.push_back(id);
  }
  return dropped;
}

// schemasChanged turns true for any schema entry in p, be it new, redefined or dropped.
void Catalog::apply(PendingDefinitions &p, bool &schemasChanged) {
  schemasChanged = false;
  for (auto &[id, s] : p.schemas) {
    schemasChanged = true;
    if (s) {
      schemas_[id] = std::move(*s);
    } else {
      schemas_.erase(id);
      for (auto it = tables_.begin(); it != tables_.end();)
        it = it->second.schemaId == id ? tables_.erase(it) : std::next(it);
    }
  }
  // Schemas must be done first: this loop looks in schemas_ to see whether a table's schema
  // survived, and erases the table if not.
  for (auto &[id, t] : p.tables) {
    if (t && schemas_.count(t->schemaId) != 0) {
      tables_[id] = std::move(*t);
    } else {
      tables_.erase(id);
      tempIndexes_.erase(id);
    }
  }
  // Moved-from definitions still count as present in their optionals, so p has to be emptied
  // before it is used again.
  p.clear();
}

TableDef *Catalog::temporary(int32_t classId) {
  auto it = temporaries_.find(classId);
  return it == temporaries_.end() ? nullptr : &it->second;
}

const TemporaryIndex *Catalog::temporaryIndex(int32_t classId, int32_t number, int32_t client) const {
  auto it = tempIndexes_.find(classId);
  if (it == tempIndexes_.end()) return nullptr;
  for (const TemporaryIndex &ix : it->second)
    if (ix.def.number == number && ix.creator == client) return &ix;
  return nullptr;
}

TemporaryIndex *Catalog::temporaryIndexByNumber(int32_t classId, int32_t number) {
  auto it = tempIndexes_.find(classId);
  if (it == tempIndexes_.end()) return nullptr;
  for (TemporaryIndex &ix : it->second)
    if (ix.def.number == number) return &ix;
  return nullptr;
}

Catalog::Ended Catalog::dropTemporaries(int32_t client) {
  Ended ended;
  for (auto it = temporaries_.begin(); it != temporaries_.end();) {
    if (it->second.creator != client) {
      ++it;
      continue;
    }
    ended.tables.push_back(it->first);
    // The indexes on a dropped table go with it unreported, so the pass below lists only indexes
    // on tables that remain.
    tempIndexes_.erase(it->first);
    it = temporaries_.erase(it);
  }
  for (auto it = tempIndexes_.begin(); it != tempIndexes_.end();) {
    auto &v = it->second;
    // The slots are collected before remove_if, which shifts the elements and leaves the tail
    // unspecified.
    for (const TemporaryIndex &x : v)
      if (x.creator == client) ended.indexes.emplace_back(it->first, x.entrySlot());
    v.erase(std::remove_if(v.begin(), v.end(), [&](const TemporaryIndex &x) { return x.creator == client; }), v.end());
    it = v.empty() ? tempIndexes_.erase(it) : std::next(it);
  }
  return ended;
}

Catalog::Ended Catalog::dropUnseenTemporaries(int32_t client, const PendingDefinitions *p) {
  Ended ended;
  for (auto it = temporaries_.begin(); it != temporaries_.end();) {
    // A temporary table stays as long as the view of its creator holds its schema.
    if (it->second.creator != client || schema(p, it->second.schemaId) != nullptr) {
      ++it;
      continue;
    }
    ended.tables.push_back(it->first);
    tempIndexes_.erase(it->first);
    it = temporaries_.erase(it);
  }
  for (auto &[classId, v] : tempIndexes_) {
    // Tables dropped above are already gone from temporaries_, and their index lists with them.
    // For the rest only this client's indexes go, since another client may still see the table. A
    // list left empty stays in the map, because erasing it would break the range loop.
    if (table(p, classId, client) != nullptr) continue;
    for (const TemporaryIndex &x : v)
      if (x.creator == client) ended.indexes.emplace_back(classId, x.entrySlot());
    v.erase(std::remove_if(v.begin(), v.end(), [&](const TemporaryIndex &x) { return x.creator == client; }), v.end());
  }
  return ended;
}
