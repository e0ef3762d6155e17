// Storage: the server's data on disk, an LMDB environment in the directory
// that the server file's "dbase" names, with the catalog database, and the
// Catalog read from it at open. A commit is one LMDB write transaction that
// holds everything it changes (records, index entries, definitions), on
// disk when it returns (LMDB syncs every write commit; the environment is
// opened without any of its no-sync options); the copies in memory (the
// catalog, the tables' record counters and stamps) follow only once it has
// committed. Storage owns the environment and the catalog; one thread uses
// them.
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
  // Largest size the environment may grow to, unless the server file says
  // otherwise ("mapmegabytes").
  static constexpr size_t kMapSize = size_t{1} << 34;

  using Write = CatalogWrite;

  Storage() : catalog_(*this) {}
  ~Storage();
  Storage(const Storage &) = delete;
  Storage &operator=(const Storage &) = delete;

  // Opens (or creates) the environment in dir, creating dir with mode 0700
  // when it is missing, and the catalog in it, and reads the catalog. 0, or
  // -1 with errorText() (also for a damaged catalog record). mapBytes: the
  // map's size, the most the environment may hold (a commit past it is
  // refused); an existing environment larger than that keeps its size.
  int32_t open(const std::string &dir, size_t mapBytes = kMapSize);
  void close();
  bool isOpen() const { return env_ != nullptr; }

  // The names of the committed schemas, in name order.
  std::vector<std::string> schemaNames() const { return catalog_.schemaNames(); }
  // The schema list as GetInfo gives it: names separated by tabs.
  String schemaList() const;

  Catalog &catalog() { return catalog_; }
  // The records and index entries of the tables.
  RecordStore &records() { return records_; }

  // Writes the catalog records in one synced write transaction: all or
  // none. 0, or -1 with errorText().
  int32_t write(const std::vector<Write> &writes);

  // Everything one commit changes; each part may be empty.
  struct NewIndex {
    int32_t classId = 0;
    int32_t index = 0;
    bool unique = false;
    RecordStore::ImageOf image;
  };
  struct Commit {
    // Record changes, with the stamp of the tables they change and the
    // entries of each version.
    const WriteSet *records = nullptr;
    TimeStamp stamp;
    Keyer keys;
    // Definitions: made the committed state (and emptied) on success. The
    // records and entries of the tables they drop go in the same commit.
    PendingDefinitions *definitions = nullptr;
    // Indexes filled from the committed records of their tables.
    std::vector<NewIndex> newIndexes;
    // Tables and indexes whose records and entries go (temporary ones that
    // ended).
    std::vector<int32_t> purgeClasses;
    std::vector<std::pair<int32_t, int32_t>> purgeIndexes;
    // Further catalog records of the same commit (a transaction across
    // servers: its decision record, its prepared set's removal).
    std::vector<Write> extra;
  };
  struct Outcome {
    // For a unique key held twice: the table and index (dupIndex -1 otherwise).
    int32_t dupClass = 0;
    int32_t dupIndex = -1;
    bool schemasChanged = false;
  };
  // Stages every part of c in one write transaction and commits it (synced)
  // once; then the copies in memory follow. 0; -1 with errorText() when
  // anything failed (nothing written, nothing in memory changed; a
  // duplicate is named in out). dryRun: every step but the commit, which is
  // aborted: what a commit of c would refuse, nothing written.
  int32_t commit(Commit &c, Outcome &out, bool dryRun = false);
  // Makes every later commit fail with the LMDB error rc after all its
  // steps are staged (0: commits again). For the tests of a failed commit.
  void failCommitsWith(int rc) { commitFault_ = rc; }

  // Forces everything committed to disk. 0 or -1.
  int32_t sync();

  const std::string &errorText() const { return error_; }

  // The records of transactions across servers ("2pc/..." keys of the
  // catalog database) as the open read them.
  const std::vector<std::pair<std::string, std::vector<int32_t>>> &twoPhaseRecords() const { return twoPhase_; }

 private:
  int32_t fail(const std::string &what, int rc);
  // The text of a failed commit's LMDB error, naming a full file system as such.
  std::string causeOf(int rc) const;
  // Free space under which a failed write is taken for a full file system.
  static constexpr uint64_t kFullBelow = uint64_t{64} << 10;
  int32_t readCatalog();
  int putWrites(MDB_txn *txn, const std::vector<Write> &writes);

  MDB_env *env_ = nullptr;
  MDB_dbi catalogDb_ = 0;
  Catalog catalog_;
  RecordStore records_;
  std::string error_;
  int commitFault_ = 0;
  std::vector<std::pair<std::string, std::vector<int32_t>>> twoPhase_;
};
