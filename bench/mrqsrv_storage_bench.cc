// The storage of the database server measured through the real mrqsrv over
// the client library's IPC connection, beside the bare System V round trip
// of the same machine in the same run:
//   SysvFloor         a 16-byte System V message to an echo process and back;
//   PointRead         GetRecord of one record by its unique key (of 10,000);
//   InsertPerCommit   AddRecordTest outside a transaction: one synced commit
//                     per record;
//   InsertBatched     100 void AddRecords in one transaction and its commit,
//                     per record;
//   CursorScanFull    a cursor over the unique index of a 100,000-row table
//                     walked to its end in blocks, every record read, per row;
//   CursorScanKeys    the same walk key-only, per row;
//   LmdbScan          the same rows straight from the server's LMDB files:
//                     the index entries walked and each record fetched, per
//                     row (the floor of the two scans).
// The real program runs in a TestEnv (root and a private mount namespace);
// without one the benchmark says so and exits 0. Run by hand: bench/README.md.
#include <benchmark/benchmark.h>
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

#include <lmdb.h>

#include "benchutil.h"
#include "dbconn/dbconnection.h"
#include "dbconn/svmessage.h"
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
int32_t gScanCursor = -1;
int32_t gScanClass = 0;
std::string gDataDir;

String nameOf(int64_t n) { return String(("k" + std::to_string(n)).c_str()); }

// One record of the table: name, qty.
void sendRecord(DbConnection &c, int64_t n) {
  Num qty;
  LToNum(static_cast<int32_t>(n % 1000), &qty);
  c << nameOf(n) << qty;
}

// A table of the schema (name char 12, qty number 5) with a unique index
// on name and n records added in one transaction; its object id (its class
// id in classId when asked), or -1.
int32_t createFilled(DbConnection &c, int32_t schema, const char *table, int64_t n, int32_t *classId) {
  c(schema, SvMessage::Attach) << int32_t{32} << int32_t{1} << int32_t{1} << String(table) << String("")
                               << int32_t{0} << int32_t{1024} << int32_t{2};
  for (const auto &[name, cls, length] : {std::tuple{"name", 1, 12}, std::tuple{"qty", 0, 5}})
    c << String(name) << String("") << int32_t{0} << int32_t{cls} << int32_t{7} << int32_t{length} << int32_t{0}
      << int32_t{0} << Expr() << String("") << String("");
  const int32_t t = c.execute();
  if (t <= 0) return -1;
  if (classId != nullptr) c >> *classId;
  c(t, SvMessage::Create) << String("byname") << int32_t{0x12} << int32_t{1} << int32_t{0} << int32_t{1}
                          << int32_t{0} << int32_t{0};
  if (c.execute() != 0) return -1;
  c(SvMessage::BegTransact) << int32_t{0};
  if (c.execute() != 0) return -1;
  for (int64_t i = 0; i < n; ++i) {
    c(t, SvMessage::AddRecord) << int32_t{1};
    sendRecord(c, i);
    c.execute();
  }
  c(SvMessage::EndTransact) << int32_t{1};
  return c.execute() == 0 ? t : -1;
}

// Schema "bench" with the table Items (name char 12, qty number 5) and a
// unique index on name, filled with kPreloaded records in one transaction.
bool setUp(DbConnection &c) {
  c(SvMessage::Attach) << int32_t{16} << int32_t{0} << int32_t{1} << String("bench") << String("");
  const int32_t schema = c.execute();
  if (schema <= 0) return false;
  gTable = createFilled(c, schema, "Items", kPreloaded, nullptr);
  gNext = kPreloaded;
  return gTable > 0;
}

// The table Scan (name char 12, qty number 5; unique index on name) with
// kScanRows rows in one transaction, and a cursor over its index.
bool setUpScan(DbConnection &c) {
  c(SvMessage::Attach) << int32_t{16} << int32_t{1} << int32_t{0} << String("bench");
  const int32_t schema = c.execute();
  if (schema <= 0) return false;
  const int32_t table = createFilled(c, schema, "Scan", kScanRows, &gScanClass);
  if (table <= 0) return false;
  c(schema, SvMessage::Attach) << int32_t{64} << int32_t{0} << int32_t{0} << table << int32_t{0} << int32_t{0};
  gScanCursor = c.execute();
  return gScanCursor > 0;
}

// One walk of the cursor to its end; the rows read.
int64_t scanOnce(DbConnection &c, bool keyOnly) {
  // The whole index: from the empty name to one above every name.
  const std::string top(12, '\xff');
  c(gScanCursor, SvMessage::SetRange) << int32_t{keyOnly ? 0x200 : 0} << int32_t{0} << String() << String(top.c_str());
  int64_t rows = 0;
  for (;;) {
    c(gScanCursor, SvMessage::GetNextBlock);
    const int32_t n = c.execute();
    if (n == 0 || c.status() != 0) break;
    for (int32_t i = 0; i < (n < 0 ? -n : n); ++i) {
      int32_t recno = 0, stamp = 0, id = 0;
      String name;
      Num qty;
      if (!keyOnly) c >> recno >> stamp >> stamp;
      c >> name;
      if (!keyOnly) c >> qty;
      c >> id;
      ++rows;
    }
    if (n < 0) break;
  }
  return rows;
}

void cursorScan(benchmark::State &state, bool keyOnly) {
  for (auto _ : state) {
    if (scanOnce(*gConn, keyOnly) != kScanRows) {
      state.SkipWithError("the scan did not read every row");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kScanRows);
}
void CursorScanFull(benchmark::State &state) { cursorScan(state, false); }
void CursorScanKeys(benchmark::State &state) { cursorScan(state, true); }

// The same rows from the server's LMDB files, read-only in this process:
// the entries of index 0 of Scan in order, and each one's record.
void LmdbScan(benchmark::State &state) {
  MDB_env *env = nullptr;
  MDB_txn *txn = nullptr;
  MDB_dbi records = 0, keys = 0;
  bool ok = mdb_env_create(&env) == 0 && mdb_env_set_maxdbs(env, 4096) == 0 &&
            mdb_env_set_mapsize(env, size_t{1} << 34) == 0 &&
            mdb_env_open(env, gDataDir.c_str(), MDB_RDONLY | MDB_NOTLS, 0600) == 0;
  for (auto _ : state) {
    if (!ok || mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0 || mdb_dbi_open(txn, "records", 0, &records) != 0 ||
        mdb_dbi_open(txn, "keys", 0, &keys) != 0) {
      state.SkipWithError("the LMDB files could not be read");
      break;
    }
    MDB_cursor *cur = nullptr;
    mdb_cursor_open(txn, keys, &cur);
    unsigned char prefix[8] = {static_cast<unsigned char>(gScanClass >> 24), static_cast<unsigned char>(gScanClass >> 16),
                               static_cast<unsigned char>(gScanClass >> 8), static_cast<unsigned char>(gScanClass), 0, 0, 0, 0};
    MDB_val k{sizeof prefix, prefix}, v;
    int64_t rows = 0;
    size_t bytes = 0;
    for (int rc = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE); rc == 0 && k.mv_size >= 12 && memcmp(k.mv_data, prefix, 8) == 0;
         rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      unsigned char rk[8];
      memcpy(rk, prefix, 4);
      memcpy(rk + 4, static_cast<const char *>(k.mv_data) + k.mv_size - 4, 4);
      MDB_val key{sizeof rk, rk}, rec;
      if (mdb_get(txn, records, &key, &rec) == 0) bytes += rec.mv_size;
      ++rows;
    }
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    benchmark::DoNotOptimize(bytes);
    if (rows != kScanRows) {
      state.SkipWithError("the index does not hold every row");
      break;
    }
  }
  if (env != nullptr) mdb_env_close(env);
  state.SetItemsProcessed(state.iterations() * kScanRows);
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

void printRatios(const RatioReporter &r) {
  const double sysv = r.at("SysvFloor");
  const double lmdb = r.at("LmdbScan") / kScanRows;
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
  std::printf("\n%-16s %14s %14s %10s\n", "scan of 100,000", "ns / row", "rows / second", "x LMDB");
  for (const char *name : {"LmdbScan", "CursorScanFull", "CursorScanKeys"}) {
    const double t = r.at(name) / kScanRows;
    if (t == 0.0) {
      std::printf("%-16s %14s\n", name, "not measured");
      continue;
    }
    std::printf("%-16s %14.1f %14.0f %10.2f\n", name, t, 1e9 / t, lmdb > 0 ? t / lmdb : 0.0);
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
  gDataDir = env.root() + "/db";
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
    if (setUpScan(*gConn)) {
      benchmark::RegisterBenchmark("LmdbScan", LmdbScan);
      benchmark::RegisterBenchmark("CursorScanFull", CursorScanFull);
      benchmark::RegisterBenchmark("CursorScanKeys", CursorScanKeys);
    } else {
      std::fprintf(stderr, "mrqsrv_storage_bench: no table to scan on mrqsrv\n");
    }
  } else {
    std::fprintf(stderr, "mrqsrv_storage_bench: no table to measure on mrqsrv\n");
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter);

  if (gConn != nullptr) DbConnection::dispose(gConn);
  if (gSysv.pid > 0) {
    kill(gSysv.pid, SIGKILL);
    waitpid(gSysv.pid, nullptr, 0);
  }
  msgctl(gSysv.request, IPC_RMID, nullptr);
  msgctl(gSysv.reply, IPC_RMID, nullptr);
  return 0;
}
