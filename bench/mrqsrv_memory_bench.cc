// What the database server holds in memory after a heavy run, and what the
// temporary index build of a grouping costs it: the real mrqsrv driven over
// the client library's IPC connection through the phases of bench/peers'
// heavy workloads, with mrqsrv's /proc/PID/smaps_rollup after each:
//   idle        the server started, schema and tables made;
//   load        1,000,000 records into Big in transactions of 50,000;
//   insert      100,000 records into Copy in one transaction (the write set
//               of an INSERT ... SELECT of 100,000 rows);
//   group       a temporary index over Big's qty built by BuildIndex (the
//               Build requests of a GROUP BY of 1,000,000 rows, in the
//               library's transaction), then dropped; both times printed;
//   settled     two seconds later (the server's housekeeping ran).
// Private memory is Private_Dirty (the heap above all); the LMDB maps are
// file pages (Private_Clean while no other process maps the files, dropped
// by the kernel under pressure). MEMORY_MRQSRV names another mrqsrv program
// to measure (an older build, for the figures before a change); MEMORY_ROWS
// another size of Big; MEMORY_SMAPS a file that receives mrqsrv's whole
// /proc/PID/smaps at the end (what each mapping holds). Needs root and a private mount namespace like the
// other server benchmarks; run by hand (bench/README.md).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "benchutil.h"
#include "dbconn/dbconnection.h"
#include "dbconn/svmessage.h"
#include "dbm/dbcursor.h"
#include "dbm/dbm.h"
#include "dbm/dbrecords.h"
#include "expr/expr.h"
#include "itypes/num.h"
#include "testenv/startup.h"
#include "testenv/testenv.h"

namespace {

constexpr const char *kServer = "memsv";
constexpr int64_t kLoadBatch = 50000;
constexpr int64_t kInsertRows = 100000;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One record: name char 12, qty number 5 (10 values, as bench/peers' g).
void sendRecord(DbConnection &c, int64_t n) {
  Num qty;
  LToNum(static_cast<int32_t>(n % 10), &qty);
  c << String(("k" + std::to_string(n)).c_str()) << qty;
}

// count records from first on, committed every batch records.
bool fill(DbConnection &c, int32_t table, int64_t first, int64_t count, int64_t batch) {
  for (int64_t done = 0; done < count;) {
    c(SvMessage::BegTransact) << int32_t{0};
    if (c.execute() != 0) return false;
    for (int64_t i = 0; i < batch && done < count; ++i, ++done) {
      c(table, SvMessage::AddRecord) << int32_t{1};
      sendRecord(c, first + done);
      c.execute();
    }
    c(SvMessage::EndTransact) << int32_t{1};
    if (c.execute() != 0) return false;
  }
  return true;
}

// The lines of /proc/PID/smaps_rollup that tell the memory, in KiB.
void printMemory(pid_t pid, const char *phase) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  long rss = 0, dirty = 0, clean = 0, anon = 0;
  std::string key;
  long value = 0;
  std::string unit;
  while (f >> key) {
    if (key == "Rss:" || key == "Private_Dirty:" || key == "Private_Clean:" || key == "Anonymous:") {
      f >> value >> unit;
      if (key == "Rss:") rss = value;
      if (key == "Private_Dirty:") dirty = value;
      if (key == "Private_Clean:") clean = value;
      if (key == "Anonymous:") anon = value;
    } else {
      std::string rest;
      std::getline(f, rest);
    }
  }
  std::printf("%-8s Rss %8ld KiB  Private_Dirty %8ld KiB  Private_Clean %8ld KiB  Anonymous %8ld KiB\n", phase, rss,
              dirty, clean, anon);
  std::fflush(stdout);
}

}  // namespace

int main() {
  if (!TestEnv::available()) {
    std::printf("mrqsrv_memory_bench: skipped: needs root and a private mount namespace\n");
    return 0;
  }
  startProcessAs("mrqsrv_memory_bench");
  TestEnv env;
  if (!env.ok()) return 1;
  const int64_t rows = std::getenv("MEMORY_ROWS") != nullptr ? std::atoll(std::getenv("MEMORY_ROWS")) : 1000000;
  const int32_t serverId = env.ipcBase() + 1;
  MrqsrvProcess server(env, kServer, serverId);
  if (const char *other = std::getenv("MEMORY_MRQSRV")) server.setProgram(other);
  const std::string &program = server.program();
  if (!server.start()) {
    std::fprintf(stderr, "mrqsrv_memory_bench: %s did not start\n", program.c_str());
    return 1;
  }
  const pid_t pid = server.pid();
  std::printf("mrqsrv %s (pid %d), %lld rows\n", program.c_str(), static_cast<int>(pid),
              static_cast<long long>(rows));
  DbConnection *conn = DbConnection::findIpc(serverId, String(kServer), true, false, 0);
  if (conn == nullptr || conn->status() != 0) return 1;
  DbConnection &c = *conn;
  c(SvMessage::Attach) << int32_t{16} << int32_t{0} << int32_t{1} << String("bench") << String("");
  const int32_t schema = c.execute();
  int32_t classId = 0;
  const int32_t big = schema > 0 ? makeNameQtyTable(c, schema, "Big", classId) : -1;
  const int32_t copy = big > 0 ? makeNameQtyTable(c, schema, "Copy", classId) : -1;
  if (copy <= 0) return 1;
  printMemory(pid, "idle");
  double t0 = now();
  if (!fill(c, big, 0, rows, kLoadBatch)) return 1;
  std::printf("load     %.2f s\n", now() - t0);
  printMemory(pid, "load");
  t0 = now();
  if (!fill(c, copy, 0, kInsertRows, kInsertRows)) return 1;
  std::printf("insert   %.2f s\n", now() - t0);
  printMemory(pid, "insert");

  // The grouping's temporary index, as zelsrv's planner builds it.
  setenv("SERVERS", kServer, 1);
  const int32_t s = OpenSchema("bench", 0);
  const int32_t t = s == -1 ? -1 : FindDbTable(s, "Big");
  const int32_t qty = t == -1 ? -1 : FindDbField(t, "qty");
  const int32_t index = qty == -1 ? -1 : CreateIndex(t, "grp", IND_UNNAMED, 8);
  if (index < 0 || AddIndField(index, qty, 0, 0, 0) < 0) return 1;
  t0 = now();
  const int32_t built = BuildIndex(index, 0);
  std::printf("group    %.2f s (%d keys)\n", now() - t0, static_cast<int>(built));
  if (built != rows) return 1;
  t0 = now();
  DropIndex(index);
  std::printf("drop     %.2f s\n", now() - t0);
  printMemory(pid, "group");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  printMemory(pid, "settled");
  if (const char *to = std::getenv("MEMORY_SMAPS")) {
    std::ifstream from("/proc/" + std::to_string(pid) + "/smaps");
    std::ofstream(to) << from.rdbuf();
  }
  CloseAllSchemas();
  DbConnection::dispose(conn);
  return 0;
}
