// Catalog: the committed definitions of the server (a copy in memory of
// the catalog records in LMDB, which are the one truth), the temporary
// objects (in memory only: gone at every start), and the views that a
// client sees: the committed definitions with its own pending changes
// (PendingDefinitions) laid over them, plus its own temporary objects.
// Storage owns the catalog and writes a commit in one synced LMDB
// transaction before the copy in memory changes; the catalog lies below
// it and reaches the disk only through the writer of records it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mrqsrv/definitions.h"

// The changes of one transaction: by id, the new definition or (nullopt)
// the drop. Only named tables and schemas are here; temporary objects are
// never pending.
struct PendingDefinitions {
  std::map<int32_t, std::optional<SchemaDef>> schemas;
  std::map<int32_t, std::optional<TableDef>> tables;
  bool empty() const { return schemas.empty() && tables.empty(); }
  void clear() {
    schemas.clear();
    tables.clear();
  }
};

// One record of a catalog write: the new value, or nullopt to delete.
struct CatalogWrite {
  std::string key;
  std::optional<std::vector<int32_t>> value;
};

// An index created without its named bit on a named table: its creator's,
// in no attach reply.
struct TemporaryIndex {
  int32_t creator = 0;
  IndexDef def;
  // Where its entries lie (IndexDef::slot).
  int32_t entrySlot() const { return def.slot != 0 ? def.slot : def.number; }
};

class Catalog {
 public:
  // Numbers of temporary indexes of a named table start here, apart from
  // the stored numbers (which count up from 0 and are never reused).
  static constexpr int32_t kFirstTemporaryIndex = 0x01000000;

  // Writes catalog records in one synced write transaction, all or none:
  // 0, or -1 (the reservation of ids stores its counters through it).
  using RecordWriter = std::function<int32_t(const std::vector<CatalogWrite> &)>;
  explicit Catalog(RecordWriter writeRecords) : writeRecords_(std::move(writeRecords)) {}

  // Fills the copy from the stored records; -1 when a record is damaged.
  int32_t load(const std::vector<std::pair<std::string, std::vector<int32_t>>> &records, std::string &error);

  // The views: p the client's pending changes (null for none), client the
  // viewer of temporary objects.
  const SchemaDef *schema(const PendingDefinitions *p, int32_t id) const;
  const SchemaDef *schemaByName(const PendingDefinitions *p, const std::string &name) const;
  const TableDef *table(const PendingDefinitions *p, int32_t classId, int32_t client) const;
  const TableDef *tableByName(const PendingDefinitions *p, int32_t schemaId, const std::string &name,
                              int32_t client) const;
  // The tables of a schema in class-id order (the client's temporary ones
  // among them).
  std::vector<const TableDef *> tables(const PendingDefinitions *p, int32_t schemaId, int32_t client) const;
  int32_t namedTables(const PendingDefinitions *p, int32_t schemaId) const;
  int32_t temporaryTables(int32_t schemaId, int32_t client) const;

  // The committed schemas by name (the schema list of GetInfo and the
  // server file).
  std::vector<std::string> schemaNames() const;

  // -1 with error naming it when committing p would break a limit that only
  // the whole catalog shows (the table count of a schema), with reserved
  // (by schema id) the new tables that prepared transactions of others
  // hold. A commit asks it before anything of the transaction is written.
  int32_t checkLimits(const PendingDefinitions &p, const std::map<int32_t, int32_t> &reserved,
                      std::string &error) const;
  // The length of the server file's schema list (the names joined by
  // commas) with p laid over the committed catalog, and extra more names
  // of extraChars characters in all.
  int64_t schemaListLength(const PendingDefinitions *p, int64_t extra = 0, int64_t extraChars = 0) const;
  // The refusal text of a schema list past the server file's bound.
  static std::string schemaListFull();
  // The catalog records a commit of p writes and deletes.
  std::vector<CatalogWrite> writesOf(const PendingDefinitions &p) const;
  // The committed tables a commit of p removes (dropped, or in a dropped
  // schema).
  std::vector<int32_t> droppedBy(const PendingDefinitions &p) const;
  // Makes p, which a commit has written, the committed state; p is empty
  // afterwards.
  void apply(PendingDefinitions &p, bool &schemasChanged);
  // New ids; -1 when the counter could not be stored.
  int32_t newClassId();
  int32_t newSchemaId();

  // Temporary tables and indexes.
  void addTemporary(TableDef t) { temporaries_[t.classId] = std::move(t); }
  TableDef *temporary(int32_t classId);
  void dropTemporary(int32_t classId) { temporaries_.erase(classId); }
  std::vector<TemporaryIndex> &temporaryIndexes(int32_t classId) { return tempIndexes_[classId]; }
  const TemporaryIndex *temporaryIndex(int32_t classId, int32_t number, int32_t client) const;
  // The temporary index of that number, whoever made it; null when none.
  TemporaryIndex *temporaryIndexByNumber(int32_t classId, int32_t number);
  int32_t newTemporaryIndexNumber() { return nextTempIndex_++; }
  // Temporary objects that ended, whose records and entries go with them.
  struct Ended {
    std::vector<int32_t> tables;
    std::vector<std::pair<int32_t, int32_t>> indexes;  // class id, the slot of the entries
  };
  // Drops every temporary object of client.
  Ended dropTemporaries(int32_t client);
  void dropTemporaryIndexesOf(int32_t classId) { tempIndexes_.erase(classId); }
  // Drops the temporary tables of client in schemas its view no longer
  // holds, and its temporary indexes of tables that view no longer holds
  // (after a roll back).
  Ended dropUnseenTemporaries(int32_t client, const PendingDefinitions *p);

  const std::map<int32_t, SchemaDef> &committedSchemas() const { return schemas_; }
  const std::map<int32_t, TableDef> &committedTables() const { return tables_; }

  // Catalog keys.
  static std::string schemaKey(const std::string &name);
  static std::string tableKey(int32_t schemaId, int32_t classId);
  static constexpr const char *kClassCounterKey = "counter/class";
  static constexpr const char *kSchemaCounterKey = "counter/schema";

 private:
  int32_t reserve(const char *key, int32_t &next, int32_t &end);

  RecordWriter writeRecords_;
  std::map<int32_t, SchemaDef> schemas_;
  std::map<int32_t, TableDef> tables_;
  std::map<int32_t, TableDef> temporaries_;
  std::map<int32_t, std::vector<TemporaryIndex>> tempIndexes_;
  int32_t nextClass_ = 1, classEnd_ = 1;
  int32_t nextSchema_ = 1, schemaEnd_ = 1;
  int32_t nextTempIndex_ = kFirstTemporaryIndex;
};
