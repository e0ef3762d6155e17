#include "mrqsrv/storage.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// The named databases of the environment (the catalog now; the tables and
// indexes of each schema later).
constexpr unsigned kMaxDatabases = 4096;

}  // namespace

Storage::~Storage() { close(); }

int32_t Storage::fail(const std::string &what, int rc) {
  error_ = what + ": " + mdb_strerror(rc);
  close();
  return -1;
}

int32_t Storage::open(const std::string &dir) {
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
  if ((rc = mdb_env_set_mapsize(env_, kMapSize)) != 0) return fail("mdb_env_set_mapsize", rc);
  // MDB_NOTLS: transactions belong to the server's one thread, not to a
  // thread-local reader slot.
  if ((rc = mdb_env_open(env_, dir.c_str(), MDB_NOTLS, 0600)) != 0) return fail(dir, rc);
  MDB_txn *txn = nullptr;
  if ((rc = mdb_txn_begin(env_, nullptr, 0, &txn)) != 0) return fail("mdb_txn_begin", rc);
  if ((rc = mdb_dbi_open(txn, "catalog", MDB_CREATE, &catalog_)) != 0) {
    mdb_txn_abort(txn);
    return fail("catalog", rc);
  }
  if ((rc = mdb_txn_commit(txn)) != 0) return fail("catalog", rc);
  return 0;
}

void Storage::close() {
  if (env_ == nullptr) return;
  mdb_env_close(env_);
  env_ = nullptr;
}

std::vector<std::string> Storage::schemaNames() {
  std::vector<std::string> names;
  if (env_ == nullptr) return names;
  MDB_txn *txn = nullptr;
  if (mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn) != 0) return names;
  MDB_cursor *cur = nullptr;
  if (mdb_cursor_open(txn, catalog_, &cur) == 0) {
    const size_t plen = strlen(kSchemaKeyPrefix);
    MDB_val key{plen, const_cast<char *>(kSchemaKeyPrefix)};
    MDB_val val;
    int rc = mdb_cursor_get(cur, &key, &val, MDB_SET_RANGE);
    while (rc == 0 && key.mv_size >= plen && memcmp(key.mv_data, kSchemaKeyPrefix, plen) == 0) {
      if (key.mv_size > plen) names.emplace_back(static_cast<const char *>(key.mv_data) + plen, key.mv_size - plen);
      rc = mdb_cursor_get(cur, &key, &val, MDB_NEXT);
    }
    mdb_cursor_close(cur);
  }
  mdb_txn_abort(txn);
  return names;
}

String Storage::schemaList() {
  std::string list;
  for (const std::string &n : schemaNames()) {
    if (!list.empty()) list += '\t';
    list += n;
  }
  return String(list.c_str());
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
