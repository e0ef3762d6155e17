// Storage: the server's data on disk, an LMDB environment in the directory
// that the server file's "dbase" names, with the catalog database, and the
// Catalog read from it at open; beside it the temporary environment in its
// subdirectory "temporary", which holds the records of temporary tables and
// the entries of temporary indexes. The main environment is opened without
// any of LMDB's no-sync options: a commit of named tables' records, index
// entries and definitions is one LMDB write transaction, on disk when it
// returns. The temporary environment is opened with MDB_NOSYNC and
// MDB_NOMETASYNC and removed and made empty at every open: what it holds
// vanishes at every start anyway, and a system crash may leave it damaged.
// No commit of the main environment is ever made without its sync (a
// no-sync commit there followed by a system crash could damage committed
// data). A commit that touches both commits the main environment first,
// then the temporary one (README.md: a mixed commit). The copies in memory
// (the catalog, the tables' record counters and stamps) follow only once a
// commit has committed. Storage owns the environments and the catalog; one
// thread uses them.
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

  Storage() : catalog_([this](const std::vector<Write> &w) { return write(w); }) {}
  ~Storage();
  Storage(const Storage &) = delete;
  Storage &operator=(const Storage &) = delete;

  // Opens (or creates) the environment in dir, creating dir with mode 0700
  // when it is missing, and the catalog in it, and reads the catalog; then
  // removes the temporary environment (dir/temporary) and creates it empty.
  // 0, or -1 with errorText() (also for a damaged catalog record).
  // mapBytes: the map's size of each environment, the most each may hold (a
  // commit past it is refused); an existing main environment larger than
  // that keeps its size.
  int32_t open(const std::string &dir, size_t mapBytes = kMapSize);
  void close();

  // The space kept on the file system for commits that give space back
  // ("reservemegabytes"): a file, dir/reserve, of that many bytes (at most
  // an eighth of the file system; 0 keeps none). A commit that only deletes
  // records (or purges), refused for a full disk, removes the file and is
  // tried once more, so that space can always be reclaimed through the
  // database. Set before open, which makes the file (or keeps the one a
  // run left); keepReserve makes it again once the file system has room.
  void setDiskReserve(size_t bytes) { reserveBytes_ = bytes; }
  static constexpr size_t kDefaultReserve = size_t{8} << 20;
  void keepReserve();
  bool holdsReserve() const { return reserveHeld_; }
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
    // At most this many entries of each of purgeIndexes go (0: all); the
    // rest is named in Outcome::unfinished.
    size_t purgeLimit = 0;
    // Further catalog records of the same commit (a transaction across
    // servers: its decision record, its prepared set's removal).
    std::vector<Write> extra;
  };
  struct Outcome {
    // For a unique key held twice: the table and index (dupIndex -1 otherwise).
    int32_t dupClass = 0;
    int32_t dupIndex = -1;
    bool schemasChanged = false;
    // Temporary tables and indexes dropped because the temporary commit
    // failed after the main one committed.
    Catalog::Ended lost;
    // The purged indexes with entries left (Commit::purgeLimit).
    std::vector<std::pair<int32_t, int32_t>> unfinished;
  };
  // Stages every part of c in one write transaction of each environment it
  // touches and commits them once: the main one (synced) first, then the
  // temporary one; then the copies in memory follow. 0; -1 with errorText()
  // when anything failed before the main environment committed (nothing
  // written, nothing in memory changed; a duplicate is named in out).
  // When the temporary commit fails after the main one has committed, the
  // commit stands (it is on disk): the temporary tables and indexes whose
  // records or entries it changed are dropped, named in out.lost and
  // logged. dryRun: every step but the commit, which is aborted: what a
  // commit of c would refuse, nothing written.
  int32_t commit(Commit &c, Outcome &out, bool dryRun = false);
  // Definitions p alone, committed as above; p is empty afterwards. -1
  // with error when the write failed (nothing changed) or the commit would
  // break a limit that only the whole catalog shows (error then names it).
  int32_t commitDefinitions(PendingDefinitions &p, std::string &error, bool &schemasChanged);
  // Makes every later commit of the main (failCommitsWith) or of the
  // temporary environment (failTemporaryCommitsWith) fail with the LMDB
  // error rc after all its steps are staged (0: commits again). For the
  // tests of a failed commit.
  void failCommitsWith(int rc) { commitFault_ = rc; }
  void failTemporaryCommitsWith(int rc) { tempCommitFault_ = rc; }
  // The subdirectory of dir that holds the temporary environment.
  static std::string temporaryDir(const std::string &dir) { return dir + "/temporary"; }

  // Forces everything committed to the main environment to disk (the
  // temporary one needs nothing on disk). 0 or -1.
  int32_t sync();

  const std::string &errorText() const { return error_; }

  // The records of transactions across servers ("2pc/..." keys of the
  // catalog database) as the open read them.
  const std::vector<std::pair<std::string, std::vector<int32_t>>> &twoPhaseRecords() const { return twoPhase_; }

 private:
  int32_t fail(const std::string &what, int rc);
  // One try of commit(); commit retries it once without the disk reserve.
  int32_t commitOnce(Commit &c, Outcome &out, bool dryRun);
  // Whether a write that failed with rc met a full file system.
  bool fullDisk(int rc, MDB_env *env) const;
  // Whether a commit of c frees space only: record deletions, purges.
  static bool givesSpaceBack(const Commit &c);
  // The reserve's size on this file system (an eighth of it at most).
  size_t reserveSize() const;
  // Removes the reserve file; whether it was held.
  bool releaseReserve();
  // The text of a failed commit's LMDB error, naming a full file system as such.
  std::string causeOf(int rc, MDB_env *env) const;
  // Free space under which a failed write is taken for a full file system.
  static constexpr uint64_t kFullBelow = uint64_t{64} << 10;
  int32_t readCatalog();
  int32_t openTemporary(const std::string &dir, size_t mapBytes);
  // Enlarges the temporary map by its reserve (1/64 of the map, at least
  // 1 MiB): what a purge at a full map takes, given back after it.
  // Whether it grew.
  bool growTemporaryMap();
  bool setTemporaryMap(size_t bytes);
  int putWrites(MDB_txn *txn, const std::vector<Write> &writes);
  // The temporaries whose records or entries c changes in the temporary
  // environment, dropped from the catalog; their leftovers purged at
  // once when that can be done (the next start removes them otherwise).
  Catalog::Ended dropChangedTemporaries(const Commit &c);

  MDB_env *env_ = nullptr;
  MDB_env *tempEnv_ = nullptr;
  MDB_dbi catalogDb_ = 0;
  Catalog catalog_;
  RecordStore records_;
  std::string error_;
  int commitFault_ = 0;
  int tempCommitFault_ = 0;
  size_t mapBytes_ = kMapSize;
  std::string reserveDir_, reservePath_;
  size_t reserveBytes_ = kDefaultReserve;
  bool reserveHeld_ = false;
  bool lastCommitFullDisk_ = false;
  std::vector<std::pair<std::string, std::vector<int32_t>>> twoPhase_;
};
