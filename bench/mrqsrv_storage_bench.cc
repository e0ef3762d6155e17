// The storage of the database server measured through the real mrqsrv over
// the client library's IPC connection, beside the bare System V round trip
// of the same machine in the same run:
//   SysvFloor         a 16-byte System V message to an echo process and back;
//   PointRead         GetRecord of one record by its unique key (of 10,000);
//   InsertPerCommit   AddRecordTest outside a transaction: one synced commit
//                     per record;
//   InsertBatched     100 void AddRecords in one transaction and its commit,
//                     per record;
//   CursorScanFull    a 100,000-row cursor scan through the database access
//                     library (CreateCursor, FetchCursor), whole records, per
//                     row;
//   CursorScanKeyOnly the same scan of key-only blocks;
//   LmdbScan          raw LMDB iteration of the same rows in mrqsrv's own
//                     environment (a read-only reader beside the server), the
//                     floor of the two scans;
//   IpcRoundTrip      GetInfo 8 over the same connection: the floor of a request;
//   UpdatePerCommit   a transaction of one UpdateRecord (qty of a record of
//                     Items) and its commit: one synced commit each;
//   LmdbUpdatePerCommit the same work on raw LMDB in an environment of its own
//                     in the same directory: the record (same key image and
//                     size) rewritten in one synced write transaction.
// The real program runs in a TestEnv (root and a private mount namespace);
// without one the benchmark says so and exits 0. Run by hand: bench/README.md.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "benchutil.h"
#include "dbconn/dbconnection.h"
#include "dbconn/svmessage.h"
#include "dbm/dbcursor.h"
#include "dbm/dbm.h"
#include "expr/expr.h"
#include "itypes/num.h"
#include "testenv/startup.h"
#include "testenv/testenv.h"

namespace {

constexpr const char *kServer = "storsv";
constexpr int32_t kPreloaded = 10000;
constexpr int32_t kBatch = 100;
constexpr int32_t kScanRows = 100000;

SysvEcho gSysv;
DbConnection *gConn = nullptr;
int32_t gTable = -1;
int64_t gNext = 0;  // names of inserted records
int32_t gRowsClass = 0;   // the class id of Rows
int32_t gScanTable = -1;  // Rows as the library names it
std::string gDataDir;     // mrqsrv's LMDB environment

String nameOf(int64_t n) { return String(("k" + std::to_string(n)).c_str()); }

// One record of the table: name, qty.
void sendRecord(DbConnection &c, int64_t n) {
  Num qty;
  LToNum(static_cast<int32_t>(n % 1000), &qty);
  c << nameOf(n) << qty;
}

// A table `name` of schema (name char 12, qty number 5) with a unique index
// on name, filled with `count` records in one transaction: its object id
// (and classId), or -1.
int32_t makeTable(DbConnection &c, int32_t schema, const char *name, int64_t count, int32_t &classId) {
  const int32_t table = makeNameQtyTable(c, schema, name, classId);
  if (table <= 0) return -1;
  c(SvMessage::BegTransact) << int32_t{0};
  if (c.execute() != 0) return -1;
  for (int64_t n = 0; n < count; ++n) {
    c(table, SvMessage::AddRecord) << int32_t{1};
    sendRecord(c, n);
    c.execute();
  }
  c(SvMessage::EndTransact) << int32_t{1};
  return c.execute() == 0 ? table : -1;
}

// Schema "bench" with the tables Items (kPreloaded records) and Rows
// (kScanRows records, for the scans).
bool setUp(DbConnection &c) {
  c(SvMessage::Attach) << int32_t{16} << int32_t{0} << int32_t{1} << String("bench") << String("");
  const int32_t schema = c.execute();
  if (schema <= 0) return false;
  int32_t itemsClass = 0;
  gTable = makeTable(c, schema, "Items", kPreloaded, itemsClass);
  gNext = kPreloaded;
  return gTable > 0 && makeTable(c, schema, "Rows", kScanRows, gRowsClass) > 0;
}

// Rows through the library: schema "bench" opened by its name.
bool openRows() {
  setenv("SERVERS", kServer, 1);
  const int32_t schema = OpenSchema("bench", 0);
  if (schema == -1) return false;
  gScanTable = FindDbTable(schema, "Rows");
  return gScanTable != -1;
}

void SysvFloor(benchmark::State &state) {
  for (auto _ : state) {
    if (!sysvRoundTrip(gSysv)) {
      state.SkipWithError("echo queue failed");
      break;
    }
  }
}

void PointRead(benchmark::State &state) {
  int64_t n = 0;
  for (auto _ : state) {
    n = (n * 7919 + 13) % kPreloaded;
    (*gConn)(gTable, SvMessage::GetRecord) << int32_t{0} << int32_t{1 << 7} << int32_t{-1} << int32_t{0}
                                           << int32_t{0} << nameOf(n);
    if (gConn->execute() != n + 1) {
      state.SkipWithError("GetRecord failed");
      break;
    }
  }
}

void InsertPerCommit(benchmark::State &state) {
  for (auto _ : state) {
    (*gConn)(gTable, SvMessage::AddRecordTest);
    sendRecord(*gConn, gNext++);
    if (gConn->execute() <= 0) {
      state.SkipWithError("AddRecordTest failed");
      break;
    }
  }
}

void InsertBatched(benchmark::State &state) {
  for (auto _ : state) {
    (*gConn)(SvMessage::BegTransact) << int32_t{0};
    gConn->execute();
    for (int32_t i = 0; i < kBatch; ++i) {
      (*gConn)(gTable, SvMessage::AddRecord) << int32_t{1};
      sendRecord(*gConn, gNext++);
      gConn->execute();
    }
    (*gConn)(SvMessage::EndTransact) << int32_t{1};
    if (gConn->execute() != 0) {
      state.SkipWithError("the commit failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// One cursor scan of Rows per iteration, to its end.
void scan(benchmark::State &state, int32_t flags) {
  const int32_t cursor = CreateCursor(gScanTable, flags);
  if (cursor == -1) {
    state.SkipWithError("CreateCursor failed");
    return;
  }
  for (auto _ : state) {
    MoveCursorFirst(cursor);
    int32_t n = 0, r = 0;
    while ((r = FetchCursor(cursor)) == 0) ++n;
    if (n != kScanRows) {
      const std::string why = "the scan stopped after " + std::to_string(n) + " rows with " + std::to_string(r) +
                              " (library error " + std::to_string(_io_errno_) + ")";
      state.SkipWithError(why.c_str());
      break;
    }
  }
  DeleteCursor(cursor);
}

void CursorScanFull(benchmark::State &state) { scan(state, 0); }
void CursorScanKeyOnly(benchmark::State &state) { scan(state, CUR_KEY_ONLY); }

// The records of Rows in mrqsrv's "records" database (key: class id and
// record number, big-endian), every value touched.
void LmdbScan(benchmark::State &state) {
  MDB_env *env = nullptr;
  if (mdb_env_create(&env) != 0 || mdb_env_set_maxdbs(env, 16) != 0 ||
      mdb_env_open(env, gDataDir.c_str(), MDB_RDONLY, 0600) != 0) {
    state.SkipWithError("the environment did not open");
    if (env != nullptr) mdb_env_close(env);
    return;
  }
  unsigned char start[8] = {static_cast<unsigned char>(gRowsClass >> 24), static_cast<unsigned char>(gRowsClass >> 16),
                            static_cast<unsigned char>(gRowsClass >> 8), static_cast<unsigned char>(gRowsClass), 0, 0,
                            0, 1};
  uint64_t touched = 0;
  for (auto _ : state) {
    MDB_txn *txn = nullptr;
    MDB_dbi dbi = 0;
    MDB_cursor *cur = nullptr;
    if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0 || mdb_dbi_open(txn, "records", 0, &dbi) != 0 ||
        mdb_cursor_open(txn, dbi, &cur) != 0) {
      state.SkipWithError("no records database");
      if (txn != nullptr) mdb_txn_abort(txn);
      break;
    }
    MDB_val key{sizeof start, start}, value{};
    int32_t n = 0;
    for (int rc = mdb_cursor_get(cur, &key, &value, MDB_SET_RANGE);
         rc == 0 && key.mv_size == 8 && memcmp(key.mv_data, start, 4) == 0;
         rc = mdb_cursor_get(cur, &key, &value, MDB_NEXT)) {
      touched += value.mv_size + static_cast<const unsigned char *>(value.mv_data)[value.mv_size - 1];
      ++n;
    }
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    if (n != kScanRows) {
      state.SkipWithError("the environment holds other rows");
      break;
    }
  }
  benchmark::DoNotOptimize(touched);
  mdb_env_close(env);
}

void IpcRoundTrip(benchmark::State &state) {
  for (auto _ : state) {
    (*gConn)(SvMessage::GetInfo) << int32_t{8};
    if (gConn->execute() < 0) {
      state.SkipWithError("GetInfo failed");
      break;
    }
  }
}

void UpdatePerCommit(benchmark::State &state) {
  int64_t n = 0;
  for (auto _ : state) {
    n = (n * 7919 + 13) % kPreloaded;
    (*gConn)(SvMessage::BegTransact) << int32_t{0};
    gConn->execute();
    Num qty;
    LToNum(static_cast<int32_t>((n + state.iterations()) % 1000), &qty);
    // UpdateRecord (void): the first index's key, then qty (field 1) set.
    (*gConn)(gTable, SvMessage::UpdateRecord) << int32_t{1} << nameOf(n) << int32_t{1} << int32_t{0} << qty
                                              << int32_t{-1};
    gConn->execute();
    (*gConn)(SvMessage::EndTransact) << int32_t{1};
    if (gConn->execute() != 0) {
      state.SkipWithError("the update's commit failed");
      break;
    }
  }
}

// Raw LMDB doing what the server's commit of one update does: a record of
// the same key image (class id and record number, big-endian) and size
// rewritten in a write transaction of its own, synced at its commit.
void LmdbUpdatePerCommit(benchmark::State &state) {
  const std::string dir = gDataDir + "-raw";
  std::filesystem::create_directories(dir);
  MDB_env *env = nullptr;
  MDB_txn *txn = nullptr;
  MDB_dbi dbi = 0;
  if (mdb_env_create(&env) != 0 || mdb_env_set_maxdbs(env, 16) != 0 ||
      mdb_env_set_mapsize(env, size_t{1} << 30) != 0 || mdb_env_open(env, dir.c_str(), MDB_NOTLS, 0600) != 0 ||
      mdb_txn_begin(env, nullptr, 0, &txn) != 0 || mdb_dbi_open(txn, "records", MDB_CREATE, &dbi) != 0) {
    state.SkipWithError("the raw environment did not open");
    if (env != nullptr) mdb_env_close(env);
    return;
  }
  // The record as stored: name char 12 and qty's 16-byte image, with room
  // for the stamps the server keeps.
  unsigned char value[64] = {};
  const auto keyOf = [](int64_t n, unsigned char (&k)[8]) {
    for (int i = 0; i < 8; ++i) k[i] = static_cast<unsigned char>(i < 4 ? 0x12 : (n + 1) >> (8 * (7 - i)));
  };
  for (int64_t n = 0; n < kPreloaded; ++n) {
    unsigned char k[8];
    keyOf(n, k);
    MDB_val key{sizeof k, k}, val{sizeof value, value};
    mdb_put(txn, dbi, &key, &val, 0);
  }
  if (mdb_txn_commit(txn) != 0) {
    state.SkipWithError("the raw preload failed");
    mdb_env_close(env);
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    n = (n * 7919 + 13) % kPreloaded;
    unsigned char k[8];
    keyOf(n, k);
    value[20] = static_cast<unsigned char>(state.iterations());
    MDB_val key{sizeof k, k}, val{sizeof value, value};
    if (mdb_txn_begin(env, nullptr, 0, &txn) != 0 || mdb_put(txn, dbi, &key, &val, 0) != 0 ||
        mdb_txn_commit(txn) != 0) {
      state.SkipWithError("a raw commit failed");
      break;
    }
  }
  mdb_env_close(env);
}

void printUpdateRatios(const RatioReporter &r) {
  const double server = r.at("UpdatePerCommit"), raw = r.at("LmdbUpdatePerCommit"), ipc = r.at("IpcRoundTrip");
  std::printf("\n%-20s %14s %14s\n", "one-update commit", "ns / commit", "per second");
  for (const auto &[name, t] : {std::pair{"UpdatePerCommit", server}, std::pair{"LmdbUpdatePerCommit", raw},
                                std::pair{"IpcRoundTrip", ipc}}) {
    if (t == 0.0) {
      std::printf("%-20s %14s\n", name, "not measured");
      continue;
    }
    std::printf("%-20s %14.0f %14.0f\n", name, t, 1e9 / t);
  }
  if (server > 0 && raw > 0) std::printf("server / raw LMDB: %.2f (the server's overhead)\n", server / raw);
}

void printScanRatios(const RatioReporter &r) {
  const double lmdb = r.at("LmdbScan") / kScanRows;
  std::printf("\n%-18s %14s %14s %10s\n", "scan", "ns / row", "rows / second", "x LMDB");
  for (const char *name : {"LmdbScan", "CursorScanFull", "CursorScanKeyOnly"}) {
    const double t = r.at(name) / kScanRows;
    if (t == 0.0) {
      std::printf("%-18s %14s\n", name, "not measured");
      continue;
    }
    std::printf("%-18s %14.1f %14.0f %10.2f\n", name, t, 1e9 / t, lmdb > 0 ? t / lmdb : 0.0);
  }
}

void printRatios(const RatioReporter &r) {
  const double sysv = r.at("SysvFloor");
  std::printf("\n%-16s %14s %14s %10s\n", "operation", "ns / record", "per second", "x SysV");
  for (const auto &[name, per] : {std::pair{"SysvFloor", 1}, std::pair{"PointRead", 1}, std::pair{"InsertPerCommit", 1},
                                  std::pair{"InsertBatched", kBatch}}) {
    const double t = r.at(name) / per;
    if (t == 0.0) {
      std::printf("%-16s %14s\n", name, "not measured");
      continue;
    }
    std::printf("%-16s %14.0f %14.0f %10.2f\n", name, t, 1e9 / t, sysv > 0 ? t / sysv : 0.0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (!TestEnv::available()) {
    std::printf("mrqsrv_storage_bench: skipped: needs root and a private mount namespace\n");
    return 0;
  }
  startProcessAs("mrqsrv_storage_bench");
  TestEnv env;
  if (!env.ok()) return 1;
  const int32_t serverId = env.ipcBase() + 1;
  if (!startMrqsrv(env, kServer, serverId)) {
    std::fprintf(stderr, "mrqsrv_storage_bench: mrqsrv did not start\n");
    return 1;
  }
  gSysv = startSysvEcho();
  gConn = DbConnection::findIpc(serverId, String(kServer), true, false, 0);
  benchmark::RegisterBenchmark("SysvFloor", SysvFloor);
  if (gConn != nullptr && gConn->status() == 0 && setUp(*gConn)) {
    benchmark::RegisterBenchmark("PointRead", PointRead);
    benchmark::RegisterBenchmark("InsertPerCommit", InsertPerCommit);
    benchmark::RegisterBenchmark("InsertBatched", InsertBatched);
    gDataDir = env.root() + "/db";
    benchmark::RegisterBenchmark("LmdbScan", LmdbScan);
    benchmark::RegisterBenchmark("IpcRoundTrip", IpcRoundTrip);
    benchmark::RegisterBenchmark("UpdatePerCommit", UpdatePerCommit);
    benchmark::RegisterBenchmark("LmdbUpdatePerCommit", LmdbUpdatePerCommit);
    if (openRows()) {
      benchmark::RegisterBenchmark("CursorScanFull", CursorScanFull);
      benchmark::RegisterBenchmark("CursorScanKeyOnly", CursorScanKeyOnly);
    } else {
      std::fprintf(stderr, "mrqsrv_storage_bench: the library did not open schema bench\n");
    }
  } else {
    std::fprintf(stderr, "mrqsrv_storage_bench: no table to measure on mrqsrv\n");
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter);
  printScanRatios(reporter);
  printUpdateRatios(reporter);

  CloseAllSchemas();
  if (gConn != nullptr) DbConnection::dispose(gConn);
  if (gSysv.pid > 0) {
    kill(gSysv.pid, SIGKILL);
    waitpid(gSysv.pid, nullptr, 0);
  }
  msgctl(gSysv.request, IPC_RMID, nullptr);
  msgctl(gSysv.reply, IPC_RMID, nullptr);
  return 0;
}
