// The storage of the database server measured through the real mrqsrv over
// the client library's IPC connection, beside the bare System V round trip
// of the same machine in the same run:
//   SysvFloor         a 16-byte System V message to an echo process and back;
//   PointRead         GetRecord of one record by its unique key (of 10,000);
//   InsertPerCommit   AddRecordTest outside a transaction: one synced commit
//                     per record;
//   InsertBatched     100 void AddRecords in one transaction and its commit,
//                     per record.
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
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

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

SysvEcho gSysv;
DbConnection *gConn = nullptr;
int32_t gTable = -1;
int64_t gNext = 0;  // names of inserted records

String nameOf(int64_t n) { return String(("k" + std::to_string(n)).c_str()); }

// One record of the table: name, qty.
void sendRecord(DbConnection &c, int64_t n) {
  Num qty;
  LToNum(static_cast<int32_t>(n % 1000), &qty);
  c << nameOf(n) << qty;
}

// Schema "bench" with the table Items (name char 12, qty number 5) and a
// unique index on name, filled with kPreloaded records in one transaction.
bool setUp(DbConnection &c) {
  c(SvMessage::Attach) << int32_t{16} << int32_t{0} << int32_t{1} << String("bench") << String("");
  const int32_t schema = c.execute();
  if (schema <= 0) return false;
  c(schema, SvMessage::Attach) << int32_t{32} << int32_t{1} << int32_t{1} << String("Items") << String("")
                               << int32_t{0} << int32_t{1024} << int32_t{2};
  for (const auto &[name, cls, length] : {std::tuple{"name", 1, 12}, std::tuple{"qty", 0, 5}})
    c << String(name) << String("") << int32_t{0} << int32_t{cls} << int32_t{7} << int32_t{length} << int32_t{0}
      << int32_t{0} << Expr() << String("") << String("");
  gTable = c.execute();
  if (gTable <= 0) return false;
  c(gTable, SvMessage::Create) << String("byname") << int32_t{0x12} << int32_t{1} << int32_t{0} << int32_t{1}
                               << int32_t{0} << int32_t{0};
  if (c.execute() != 0) return false;
  c(SvMessage::BegTransact) << int32_t{0};
  if (c.execute() != 0) return false;
  for (int64_t n = 0; n < kPreloaded; ++n) {
    c(gTable, SvMessage::AddRecord) << int32_t{1};
    sendRecord(c, n);
    c.execute();
  }
  c(SvMessage::EndTransact) << int32_t{1};
  gNext = kPreloaded;
  return c.execute() == 0;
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
