#include "mrqsrv/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The named databases of the environment (the catalog now; the tables and
// indexes of each schema later).
constexpr unsigned kMaxDatabases = 4096;

// An environment that LMDB marked unusable (a failed write of its meta page)
// can neither commit nor be trusted to read: the server ends at once, so
// that nothing is answered from it; a restart opens the last durable state.
void endIfUnusable(int rc, const char *what) {
  if (rc != MDB_PANIC) return;
  std::fprintf(stderr, "mrqsrv: %s: %s: the storage is unusable, the server ends\n", what, mdb_strerror(rc));
  std::fflush(stderr);
  _exit(1);
}

}  // namespace

Storage::~Storage() { close(); }

int32_t Storage::fail(const std::string &what, int rc) {
  error_ = what + ": " + mdb_strerror(rc);
  close();
  return -1;
}

int32_t Storage::open(const std::string &dir, size_t mapBytes) {
  close();
  error_.clear();
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || mkdir(dir.c_str(), 0700) != 0) {
      error_ = dir + ": " + strerror(errno);
      return -1;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    error_ = dir + ": not a directory";
    return -1;
  }
  int rc = mdb_env_create(&env_);
  if (rc != 0) {
    env_ = nullptr;
    return fail("mdb_env_create", rc);
  }
  if ((rc = mdb_env_set_maxdbs(env_, kMaxDatabases)) != 0) return fail("mdb_env_set_maxdbs", rc);
  if ((rc = mdb_env_set_mapsize(env_, mapBytes)) != 0) return fail("mdb_env_set_mapsize", rc);
  // MDB_NOTLS: transactions belong to the server's one thread, not to a
  // thread-local reader slot.
  if ((rc = mdb_env_open(env_, dir.c_str(), MDB_NOTLS, 0600)) != 0) return fail(dir, rc);
  MDB_txn *txn = nullptr;
  if ((rc = mdb_txn_begin(env_, nullptr, 0, &txn)) != 0) return fail("mdb_txn_begin", rc);
  if ((rc = mdb_dbi_open(txn, "catalog", MDB_CREATE, &catalogDb_)) != 0) {
    mdb_txn_abort(txn);
    return fail("catalog", rc);
  }
  if ((rc = records_.open(env_, txn)) != 0) {
    mdb_txn_abort(txn);
    return fail("records", rc);
  }
  if ((rc = mdb_txn_commit(txn)) != 0) return fail("catalog", rc);
  if (readCatalog() < 0) return -1;
  // Records of tables the catalog no longer holds (temporary tables, a
  // drop whose purge a stop cut short) and entries of temporary indexes go.
  std::set<int32_t> keep;
  std::map<int32_t, std::set<int32_t>> keepIndexes;
  for (const auto &[id, t] : catalog_.committedTables()) {
    keep.insert(id);
    for (const IndexDef &ix : t.indexes) keepIndexes[id].insert(ix.number);
  }
  if (records_.purge(keep, keepIndexes, error_) < 0) {
    close();
    return -1;
  }
  mapBytes_ = mapBytes;
  if (openTemporary(temporaryDir(dir), mapBytes) < 0) return -1;
  reserveDir_ = dir;
  reservePath_ = dir + "/reserve";
  reserveHeld_ = false;
  keepReserve();
  return 0;
}

size_t Storage::reserveSize() const {
  struct statvfs fs;
  if (reserveBytes_ == 0 || statvfs(reserveDir_.c_str(), &fs) != 0) return 0;
  const uint64_t eighth = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize / 8;
  return static_cast<size_t>(std::min<uint64_t>(reserveBytes_, eighth));
}

void Storage::keepReserve() {
  if (reserveHeld_ || reservePath_.empty()) return;
  struct stat st;
  const bool present = lstat(reservePath_.c_str(), &st) == 0;
  if (present && !S_ISREG(st.st_mode)) return;  // not ours to remove
  const size_t want = reserveSize();
  if (want == 0) {
    if (present) unlink(reservePath_.c_str());
    return;
  }
  // A run's reserve survives its stop (a restart on a full disk has it).
  if (present && static_cast<size_t>(st.st_blocks) * 512 >= want) {
    reserveHeld_ = true;
    return;
  }
  // Made only while the file system has room for it and some to spare: the
  // reserve never takes the last space a commit could use.
  struct statvfs fs;
  if (statvfs(reserveDir_.c_str(), &fs) != 0 ||
      static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < want + 2 * kFullBelow)
    return;
  const int fd = ::open(reservePath_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool made = posix_fallocate(fd, 0, static_cast<off_t>(want)) == 0 && fsync(fd) == 0;
  ::close(fd);
  if (made) {
    reserveHeld_ = true;
  } else {
    unlink(reservePath_.c_str());
  }
}

bool Storage::releaseReserve() {
  if (!reserveHeld_) return false;
  reserveHeld_ = false;
  if (unlink(reservePath_.c_str()) != 0) return false;
  std::fprintf(stderr, "mrqsrv: the file system is full: its reserve goes to a commit that gives space back\n");
  std::fflush(stderr);
  return true;
}

bool Storage::givesSpaceBack(const Commit &c) {
  if (!c.newIndexes.empty() || !c.extra.empty()) return false;
  if (c.definitions != nullptr && !c.definitions->empty()) return false;
  if (c.records == nullptr) return true;
  if (!c.records->rebuilt.empty()) return false;
  return std::all_of(c.records->changes.begin(), c.records->changes.end(),
                     [](const auto &ch) { return !ch.second.after; });
}

int32_t Storage::commit(Commit &c, Outcome &out, bool dryRun) {
  const int32_t r = commitOnce(c, out, dryRun);
  if (r == 0 || dryRun || !lastCommitFullDisk_ || !givesSpaceBack(c) || !releaseReserve()) return r;
  // The same commit afresh: a failed one left disk and memory as they were.
  return commitOnce(c, out, dryRun);
}

int32_t Storage::openTemporary(const std::string &dir, size_t mapBytes) {
  // Whatever an earlier run left goes: the environment's two files, or
  // anything else that stands under the name (never followed).
  struct stat st;
  if (lstat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      for (const char *f : {"/data.mdb", "/lock.mdb"})
        if (unlink((dir + f).c_str()) != 0 && errno != ENOENT) {
          error_ = dir + f + ": " + strerror(errno);
          close();
          return -1;
        }
    } else if (unlink(dir.c_str()) != 0) {
      error_ = dir + ": " + strerror(errno);
      close();
      return -1;
    }
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error_ = dir + ": " + strerror(errno);
    close();
    return -1;
  }
  int rc = mdb_env_create(&tempEnv_);
  if (rc != 0) {
    tempEnv_ = nullptr;
    return fail("mdb_env_create", rc);
  }
  if ((rc = mdb_env_set_maxdbs(tempEnv_, 2)) != 0) return fail("mdb_env_set_maxdbs", rc);
  if ((rc = mdb_env_set_mapsize(tempEnv_, mapBytes)) != 0) return fail("mdb_env_set_mapsize", rc);
  // Commits without any sync: nothing here must survive a crash. Not
  // MDB_WRITEMAP: its sparse file would turn a full disk into SIGBUS where
  // a write gives a clean error.
  if ((rc = mdb_env_open(tempEnv_, dir.c_str(), MDB_NOTLS | MDB_NOSYNC | MDB_NOMETASYNC, 0600)) != 0) return fail(dir, rc);
  MDB_txn *txn = nullptr;
  if ((rc = mdb_txn_begin(tempEnv_, nullptr, 0, &txn)) != 0) return fail("mdb_txn_begin", rc);
  if ((rc = records_.open(tempEnv_, txn, true)) != 0) {
    mdb_txn_abort(txn);
    return fail("temporary records", rc);
  }
  if ((rc = mdb_txn_commit(txn)) != 0) return fail("temporary records", rc);
  records_.placeBy([this](int32_t classId, int32_t index) {
    return index >= Catalog::kFirstTemporaryIndex || catalog_.temporary(classId) != nullptr;
  });
  return 0;
}

void Storage::close() {
  records_.close();
  records_.placeBy(nullptr);
  if (tempEnv_ != nullptr) mdb_env_close(tempEnv_);
  tempEnv_ = nullptr;
  if (env_ != nullptr) mdb_env_close(env_);
  env_ = nullptr;
}

String Storage::schemaList() const {
  std::string list;
  for (const std::string &n : schemaNames()) {
    if (!list.empty()) list += '\t';
    list += n;
  }
  return stringOf(list);
}

int32_t Storage::readCatalog() {
  std::vector<std::pair<std::string, std::vector<int32_t>>> records;
  MDB_txn *txn = nullptr;
  int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return fail("mdb_txn_begin", rc);
  MDB_cursor *cur = nullptr;
  if ((rc = mdb_cursor_open(txn, catalogDb_, &cur)) != 0) {
    mdb_txn_abort(txn);
    return fail("catalog", rc);
  }
  MDB_val key, val;
  bool damaged = false;
  for (rc = mdb_cursor_get(cur, &key, &val, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cur, &key, &val, MDB_NEXT)) {
    if (val.mv_size % 4 != 0) damaged = true;
    std::vector<int32_t> words(val.mv_size / 4);
    if (!words.empty()) memcpy(words.data(), val.mv_data, words.size() * 4);
    records.emplace_back(std::string(static_cast<const char *>(key.mv_data), key.mv_size), std::move(words));
  }
  mdb_cursor_close(cur);
  mdb_txn_abort(txn);
  if (rc != MDB_NOTFOUND) return fail("catalog", rc);
  twoPhase_.clear();
  for (const auto &[key, words] : records)
    if (key.compare(0, 4, "2pc/") == 0) twoPhase_.emplace_back(key, words);
  std::string why = damaged ? "damaged catalog record" : std::string();
  if (damaged || catalog_.load(records, why) < 0) {
    error_ = why;
    close();
    return -1;
  }
  return 0;
}

int Storage::putWrites(MDB_txn *txn, const std::vector<Write> &writes) {
  for (const Write &w : writes) {
    MDB_val key{w.key.size(), const_cast<char *>(w.key.data())};
    int rc = 0;
    if (w.value) {
      MDB_val val{w.value->size() * 4, const_cast<int32_t *>(w.value->data())};
      rc = mdb_put(txn, catalogDb_, &key, &val, 0);
    } else {
      rc = mdb_del(txn, catalogDb_, &key, nullptr);
      if (rc == MDB_NOTFOUND) rc = 0;
    }
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t Storage::write(const std::vector<Write> &writes) {
  if (env_ == nullptr) {
    error_ = "storage not open";
    return -1;
  }
  MDB_txn *txn = nullptr;
  int rc = mdb_txn_begin(env_, nullptr, 0, &txn);
  if (rc == 0) {
    rc = putWrites(txn, writes);
    rc = rc == 0 ? mdb_txn_commit(txn) : (mdb_txn_abort(txn), rc);
  }
  if (rc != 0) {
    error_ = std::string("catalog write: ") + mdb_strerror(rc);
    return -1;
  }
  return 0;
}

int32_t Storage::commitOnce(Commit &c, Outcome &out, bool dryRun) {
  out = Outcome{};
  lastCommitFullDisk_ = false;
  if (env_ == nullptr) {
    error_ = "storage not open";
    return -1;
  }
  WriteTxns w;
  RecordStore::Staged staged;
  // Purges last: records a transaction wrote to a table it drops go too.
  std::vector<int32_t> purge = c.purgeClasses;
  std::vector<Write> writes;
  const bool definitions = c.definitions != nullptr && !c.definitions->empty();
  if (definitions) {
    const std::vector<int32_t> dropped = catalog_.droppedBy(*c.definitions);
    purge.insert(purge.end(), dropped.begin(), dropped.end());
    writes = catalog_.writesOf(*c.definitions);
  }
  std::vector<std::pair<TemporaryIndex *, EntrySlot *>> adopted;
  const auto stage = [&] {
    int rc = 0;
    // New indexes first, from the committed records: the record changes
    // then move their entries like those of every other index.
    for (const NewIndex &ix : c.newIndexes) {
      if (rc != 0) break;
      rc = records_.stageIndex(w, ix.classId, ix.index, ix.unique, ix.image);
      if (rc == MDB_KEYEXIST) {
        out.dupClass = ix.classId;
        out.dupIndex = ix.index;
      }
    }
    if (rc == 0 && c.records != nullptr)
      rc = records_.stageChanges(w, *c.records, c.stamp, c.keys, staged, out.dupClass, out.dupIndex);
    // A slot that a build pass filled becomes its index's own once the
    // commit stands: the slot it replaces is orphaned (purged a bounded part
    // at a time, off the commit); an index dropped meanwhile keeps nothing
    // (the new slot is purged as an orphan too).
    adopted.clear();
    if (c.records != nullptr)
      for (const auto &[target, slot] : c.records->rebuilt) {
        TemporaryIndex *ti = catalog_.temporaryIndexByNumber(target.first, target.second);
        if (ti == nullptr || rc != 0) continue;
        adopted.emplace_back(ti, slot.get());
      }
    for (size_t i = 0; rc == 0 && i < purge.size(); ++i) rc = records_.stagePurge(w, purge[i], staged);
    out.unfinished.clear();
    for (size_t i = 0; rc == 0 && i < c.purgeIndexes.size(); ++i) {
      bool more = false;
      rc = records_.stagePurgeIndex(w, c.purgeIndexes[i].first, c.purgeIndexes[i].second, c.purgeLimit, &more);
      if (more) out.unfinished.push_back(c.purgeIndexes[i]);
    }
    if (rc == 0 && (!writes.empty() || !c.extra.empty())) {
      MDB_txn *txn = nullptr;
      if ((rc = records_.txnOf(w, false, txn)) == 0) rc = putWrites(txn, writes);
      if (rc == 0) rc = putWrites(txn, c.extra);
    }
    return rc;
  };
  int rc = stage();
  bool grown = false;
  const bool purgeAlone = c.records == nullptr && c.newIndexes.empty() && writes.empty() && c.extra.empty();
  if (rc == MDB_MAP_FULL && purgeAlone && w.main == nullptr) {
    // The purge of temporaries that ended, at a full temporary map: it
    // needs a few pages to free the rest, and gets them from the reserve.
    records_.abortTemporary(w);
    if ((grown = growTemporaryMap())) {
      staged = RecordStore::Staged{};
      rc = stage();
    }
  }
  const bool main = w.main != nullptr, temporary = w.temporary != nullptr;
  // The main environment first, synced: once it has committed, the commit
  // stands whatever the temporary one does.
  if (rc == 0 && !dryRun && main) {
    rc = commitFault_ != 0 ? (mdb_txn_abort(w.main), commitFault_) : mdb_txn_commit(w.main);
    w.main = nullptr;
  }
  if (rc != 0 || dryRun) {
    if (w.main != nullptr) mdb_txn_abort(w.main);
    records_.abortTemporary(w);
    if (grown) setTemporaryMap(mapBytes_);
    endIfUnusable(rc, "commit");
    records_.finished(staged, false, false);
    if (rc == 0) return 0;
    lastCommitFullDisk_ = fullDisk(rc, env_);
    error_ = rc == MDB_KEYEXIST && out.dupIndex >= 0 ? "duplicate key" : "commit: " + causeOf(rc, env_);
    return -1;
  }
  int trc = 0;
  if (temporary)
    trc = tempCommitFault_ != 0 ? (records_.abortTemporary(w), tempCommitFault_) : mdb_txn_commit(w.temporary);
  endIfUnusable(trc, "commit of temporaries");
  // The reserve stays for the next purge: the map goes back to its bound
  // (LMDB keeps it no smaller than what the file holds).
  if (grown) setTemporaryMap(mapBytes_);
  records_.finished(staged, main, temporary && trc == 0);
  if (trc == 0)
    for (auto &[ti, slot] : adopted) {
      if (ti->entrySlot() != slot->number) records_.keepOrphans({{slot->classId, ti->entrySlot()}});
      ti->def.slot = slot->number;
      slot->adopted = true;
    }
  if (trc != 0 && !main) {
    lastCommitFullDisk_ = fullDisk(trc, tempEnv_);
    error_ = "commit: " + causeOf(trc, tempEnv_);
    return -1;
  }
  if (definitions) catalog_.apply(*c.definitions, out.schemasChanged);
  if (trc != 0) {
    // The named tables' part is on disk and is not reported failed; what
    // the client's temporaries should now hold is lost with them.
    out.lost = dropChangedTemporaries(c);
    std::string what;
    for (int32_t cls : out.lost.tables) what += " table " + std::to_string(cls);
    for (const auto &[cls, ix] : out.lost.indexes) what += " index " + std::to_string(cls) + "/" + std::to_string(ix);
    std::fprintf(stderr, "mrqsrv: commit: the temporaries' part failed after the named tables' part committed (%s):"
                 " dropped%s\n", causeOf(trc, tempEnv_).c_str(), what.empty() ? " nothing" : what.c_str());
    std::fflush(stderr);
  }
  return 0;
}

int32_t Storage::commitDefinitions(PendingDefinitions &p, std::string &error, bool &schemasChanged) {
  schemasChanged = false;
  if (p.empty()) return 0;
  if (catalog_.checkLimits(p, {}, error) < 0) return -1;
  Commit c;
  c.definitions = &p;
  Outcome out;
  if (commit(c, out) < 0) {
    error = errorText();
    return -1;
  }
  schemasChanged = out.schemasChanged;
  return 0;
}

Catalog::Ended Storage::dropChangedTemporaries(const Commit &c) {
  Catalog::Ended lost;
  const auto table = [&](int32_t cls) {
    if (catalog_.temporary(cls) == nullptr) return;
    catalog_.dropTemporary(cls);
    catalog_.dropTemporaryIndexesOf(cls);
    lost.tables.push_back(cls);
  };
  const auto index = [&](int32_t cls, int32_t number) {
    if (!records_.temporary(cls, number) || catalog_.temporary(cls) != nullptr) return table(cls);
    std::vector<TemporaryIndex> &v = catalog_.temporaryIndexes(cls);
    const auto gone = std::remove_if(v.begin(), v.end(), [&](const TemporaryIndex &x) { return x.def.number == number; });
    if (gone == v.end()) return;
    lost.indexes.emplace_back(cls, gone->entrySlot());
    v.erase(gone, v.end());
  };
  if (c.records != nullptr) {
    for (const auto &[cls, recnos] : c.records->touched)
      if (!recnos.empty()) table(cls);
    for (const auto &[target, slot] : c.records->rebuilt) index(target.first, target.second);
  }
  for (const NewIndex &ix : c.newIndexes) index(ix.classId, ix.index);
  // Their leftovers go now if they can; otherwise at the next start.
  Commit gone;
  gone.purgeClasses = lost.tables;
  gone.purgeIndexes = lost.indexes;
  Outcome ignored;
  if (!gone.purgeClasses.empty() || !gone.purgeIndexes.empty()) commit(gone, ignored);
  return lost;
}

bool Storage::fullDisk(int rc, MDB_env *env) const {
  if (rc == ENOSPC) return true;
  // LMDB reports a write cut short by a full file system as an I/O error:
  // the file system's free space tells the two apart.
  const char *path = nullptr;
  struct statvfs fs;
  return rc == EIO && env != nullptr && mdb_env_get_path(env, &path) == 0 && path != nullptr &&
         statvfs(path, &fs) == 0 && static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < kFullBelow;
}

std::string Storage::causeOf(int rc, MDB_env *env) const {
  std::string cause = mdb_strerror(rc);
  if (rc == EIO && fullDisk(rc, env)) cause = std::string(strerror(ENOSPC)) + " (" + cause + ")";
  return cause;
}

bool Storage::growTemporaryMap() {
  MDB_envinfo info;
  if (tempEnv_ == nullptr || mdb_env_info(tempEnv_, &info) != 0) return false;
  const size_t reserve = std::max<size_t>(mapBytes_ / 64, size_t{1} << 20);
  if (info.me_mapsize >= mapBytes_ + reserve) return false;
  return setTemporaryMap(mapBytes_ + reserve);
}

bool Storage::setTemporaryMap(size_t bytes) {
  // No transaction of the environment may be active while it is remapped.
  records_.releaseTemporaryReader();
  return mdb_env_set_mapsize(tempEnv_, bytes) == 0;
}

int32_t Storage::sync() {
  if (env_ == nullptr) return -1;
  int rc = mdb_env_sync(env_, 1);
  if (rc != 0) {
    error_ = std::string("mdb_env_sync: ") + mdb_strerror(rc);
    return -1;
  }
  return 0;
}
