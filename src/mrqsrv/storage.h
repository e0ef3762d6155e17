// Storage: the server's data on disk, an LMDB environment in the directory
// that the server file's "dbase" names, with the catalog database. A commit
// is one LMDB write transaction, on disk when it returns (LMDB syncs every
// write commit; the environment is opened without any of its no-sync
// options). Storage owns the environment; one thread uses it.
#pragma once

#include <cstdint>
#include <lmdb.h>
#include <string>
#include <vector>

#include "itypes/string.h"

class Storage {
 public:
  // Largest size the environment may grow to.
  static constexpr size_t kMapSize = size_t{1} << 34;

  Storage() = default;
  ~Storage();
  Storage(const Storage &) = delete;
  Storage &operator=(const Storage &) = delete;

  // Opens (or creates) the environment in dir, creating dir with mode 0700
  // when it is missing, and the catalog in it. 0, or -1 with errorText().
  int32_t open(const std::string &dir);
  void close();
  bool isOpen() const { return env_ != nullptr; }

  // The names of the schemas in the catalog, in name order.
  std::vector<std::string> schemaNames();
  // The schema list as GetInfo gives it: names separated by tabs.
  String schemaList();

  // Forces everything committed to disk. 0 or -1.
  int32_t sync();

  const std::string &errorText() const { return error_; }

  // Catalog keys of schemas begin with this prefix; the rest is the name.
  static constexpr const char *kSchemaKeyPrefix = "schema/";

 private:
  int32_t fail(const std::string &what, int rc);

  MDB_env *env_ = nullptr;
  MDB_dbi catalog_ = 0;
  std::string error_;
};
