// Storage: the server's data on disk, an LMDB environment in the directory
// that the server file's "dbase" names, with the catalog database, and the
// Catalog read from it at open. A commit is one LMDB write transaction, on
// disk when it returns (LMDB syncs every write commit; the environment is
// opened without any of its no-sync options). Storage owns the environment
// and the catalog; one thread uses them.
#pragma once

#include <cstdint>
#include <lmdb.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "itypes/string.h"
#include "mrqsrv/catalog.h"
#include "mrqsrv/recordstore.h"

class Storage {
 public:
  // Largest size the environment may grow to.
  static constexpr size_t kMapSize = size_t{1} << 34;

  // One record of a catalog write: the new value, or nullopt to delete.
  struct Write {
    std::string key;
    std::optional<std::vector<int32_t>> value;
  };

  Storage() : catalog_(*this) {}
  ~Storage();
  Storage(const Storage &) = delete;
  Storage &operator=(const Storage &) = delete;

  // Opens (or creates) the environment in dir, creating dir with mode 0700
  // when it is missing, and the catalog in it, and reads the catalog. 0, or
  // -1 with errorText() (also for a damaged catalog record).
  int32_t open(const std::string &dir);
  void close();
  bool isOpen() const { return env_ != nullptr; }

  // The names of the committed schemas, in name order.
  std::vector<std::string> schemaNames() const { return catalog_.schemaNames(); }
  // The schema list as GetInfo gives it: names separated by tabs.
  String schemaList() const;

  Catalog &catalog() { return catalog_; }
  // The records and index entries of the tables.
  RecordStore &records() { return records_; }

  // Writes the records in one synced write transaction: all or none. 0, or
  // -1 with errorText().
  int32_t write(const std::vector<Write> &writes);

  // Forces everything committed to disk. 0 or -1.
  int32_t sync();

  const std::string &errorText() const { return error_; }

 private:
  int32_t fail(const std::string &what, int rc);
  int32_t readCatalog();

  MDB_env *env_ = nullptr;
  MDB_dbi catalogDb_ = 0;
  Catalog catalog_;
  RecordStore records_;
  std::string error_;
};
