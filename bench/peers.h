// What the side-by-side programs (peers_zel, peers_pg, peers_sqlite) share:
// the data every system holds, the keys of the point selects, the row
// checksum, the timed runs and the 8-process runs, and the result lines
// that bench/peers reads:
//   R SYSTEM WORKLOAD SECONDS COUNT CHECKSUM   the median of three timed runs
//   N SYSTEM WORKLOAD REASON...                not measured (not served yet)
//   M SYSTEM PROCESS PRIVATE_KB RSS_KB          memory of a process
//   F NAME VALUE                                a figure of the floor
// A run whose rows differ from the untimed run's is an error (exit 1).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace peers {

// The tables t10k, t100k, t1m: id 1..N (primary key), k a permutation of
// 0..N-1 (secondary index), g the group 0..9 (no index), v 0..999 (the join
// column). dim: id 0..999 (primary key), cat 0..6, w.
constexpr int32_t kSizes[] = {10000, 100000, 1000000};
constexpr int32_t kDimRows = 1000;
constexpr int32_t kPointQueries = 10000;
constexpr int32_t kInsertRows = 100000;
constexpr int32_t kRangeLow = 500000;
constexpr int32_t kRangeRows = 10000;
constexpr int kClients = 8;

struct Row {
  int32_t id, k, g, v;
};
inline Row row(int64_t i, int64_t n) {
  return {static_cast<int32_t>(i), static_cast<int32_t>((i * 7919) % n), static_cast<int32_t>(i % 10),
          static_cast<int32_t>(i % 1000)};
}
struct DimRow {
  int32_t id, cat, w;
};
inline DimRow dimRow(int32_t i) { return {i, i % 7, i * 3}; }
inline std::string tableName(int32_t n) {
  return n == 10000 ? "t10k" : n == 100000 ? "t100k" : "t1m";
}

// The 10,000 keys of the point selects, 1..1,000,000, the same on every system.
inline std::vector<int32_t> pointKeys() {
  std::vector<int32_t> keys;
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < kPointQueries; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    keys.push_back(static_cast<int32_t>(x % 1000000) + 1);
  }
  return keys;
}

// The queries, one text for every system (each dialect takes them as they stand).
inline std::string scanText(int32_t n) { return "SELECT id, k, g FROM " + tableName(n); }
inline std::string groupText(int32_t n) { return "SELECT g, COUNT(*), SUM(v) FROM " + tableName(n) + " GROUP BY g"; }
// The grouping of t1m into its 1,000 values of v.
inline std::string groupWideText() { return "SELECT v, COUNT(*), SUM(g) FROM t1m GROUP BY v"; }
inline std::string rangeText() {
  return "SELECT id, k, g, v FROM t1m WHERE k >= " + std::to_string(kRangeLow) + " AND k < " +
         std::to_string(kRangeLow + kRangeRows);
}
inline std::string joinText() {
  return "SELECT dim.cat, COUNT(*), SUM(dim.w) FROM t100k, dim WHERE t100k.v = dim.id GROUP BY dim.cat "
         "ORDER BY dim.cat";
}
constexpr const char *kPointText = "SELECT id, k, g, v FROM t1m WHERE id = ?";
constexpr const char *kInsertText = "INSERT INTO ins VALUES (?, ?, ?, ?)";
constexpr const char *kInsertSelectText = "INSERT INTO ins SELECT id, k, g, v FROM t100k";
constexpr const char *kInsCheckText = "SELECT id, k, g, v FROM ins";

// Rows and their checksum: the sum over rows of sum over columns of
// (position + 1) * value, independent of the order of the rows.
struct Sum {
  int64_t count = 0;
  int64_t sum = 0;
  void add(std::initializer_list<int64_t> values) {
    ++count;
    int64_t c = 1;
    for (int64_t v : values) sum += c++ * v;
  }
  void addValue(int column, int64_t v) { sum += (column + 1) * v; }
  void add(const Sum &o) {
    count += o.count;
    sum += o.sum;
  }
  bool operator==(const Sum &o) const { return count == o.count && sum == o.sum; }
};

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Whether the list of workload names in the environment variable names
// the workload (orUnset when it is not set).
inline bool named(const char *variable, const std::string &workload, bool orUnset) {
  const char *which = std::getenv(variable);
  if (which == nullptr) return orUnset;
  return (" " + std::string(which) + " ").find(" " + workload + " ") != std::string::npos;
}
// PEERS_WORKLOADS: the workloads to run (all when unset).
inline bool selected(const std::string &workload) { return named("PEERS_WORKLOADS", workload, true); }

// A run of a workload: true with its rows, false with why in `why`. A run
// that times itself (the 8-client runs, from their start signal) sets
// seconds; else the whole call is timed.
using Run = std::function<bool(Sum &rows, std::string &why, double &seconds)>;

// One untimed run, then three timed ones; prints the R line (or an N line
// with the reason when the untimed run fails). Rows that differ between
// runs end the program: a wrong result is never a number.
inline bool measure(const char *system, const std::string &workload, const Run &run, Sum *out = nullptr) {
  if (!selected(workload)) return false;
  Sum first;
  std::string why;
  double own = -1;
  if (!run(first, why, own)) {
    std::printf("N %s %s %s\n", system, workload.c_str(), why.empty() ? "failed" : why.c_str());
    std::fflush(stdout);
    return false;
  }
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    Sum s;
    own = -1;
    const double t0 = now();
    if (!run(s, why, own)) {
      std::fprintf(stderr, "%s %s: timed run failed: %s\n", system, workload.c_str(), why.c_str());
      std::exit(1);
    }
    times.push_back(own >= 0 ? own : now() - t0);
    if (!(s == first)) {
      std::fprintf(stderr, "%s %s: run %d gave %lld rows, checksum %lld; the first %lld, %lld\n", system,
                   workload.c_str(), i + 1, static_cast<long long>(s.count), static_cast<long long>(s.sum),
                   static_cast<long long>(first.count), static_cast<long long>(first.sum));
      std::exit(1);
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("R %s %s %.6f %lld %lld\n", system, workload.c_str(), times[1], static_cast<long long>(first.count),
              static_cast<long long>(first.sum));
  std::fflush(stdout);
  if (out != nullptr) *out = first;
  return true;
}

// The 8-client runs: clients processes, each runs body(p, rows) once all
// are ready (after its own prepare(p), e.g. its connection); the run's time
// is from the start signal to the last one's end. Children end with _exit,
// never running the parent's destructors.
struct Parallel {
  std::function<bool(int p)> prepare;
  std::function<bool(int p, Sum &rows)> body;

  bool run(Sum &rows, std::string &why, double &seconds) const {
    int ready[2], go[2], results[2];
    if (pipe(ready) != 0 || pipe(go) != 0 || pipe(results) != 0) {
      why = "pipe";
      return false;
    }
    std::vector<pid_t> pids;
    for (int p = 0; p < kClients; ++p) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        close(results[0]);
        const bool ok = !prepare || prepare(p);
        char c = ok ? 1 : 0;
        (void)!write(ready[1], &c, 1);
        if (!ok || read(go[0], &c, 1) != 1) _exit(2);
        Sum s;
        int64_t out[3] = {0, 0, 0};
        if (body(p, s)) out[0] = 1;
        out[1] = s.count;
        out[2] = s.sum;
        (void)!write(results[1], out, sizeof out);
        _exit(0);
      }
      pids.push_back(pid);
    }
    close(ready[1]);
    close(go[0]);
    close(results[1]);
    bool ok = true;
    for (int p = 0; p < kClients; ++p) {
      char c = 0;
      if (read(ready[0], &c, 1) != 1 || c != 1) ok = false;
    }
    const double t0 = now();
    if (ok) {
      const char start[kClients] = {};
      (void)!write(go[1], start, sizeof start);
    }
    close(go[1]);
    int done = 0;
    int64_t out[3];
    while (ok && done < kClients && read(results[0], out, sizeof out) == static_cast<ssize_t>(sizeof out)) {
      ++done;
      if (out[0] != 1) ok = false;
      rows.count += out[1];
      rows.sum += out[2];
    }
    seconds = now() - t0;
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(results[0]);
    if (!ok || done != kClients) {
      why = "a client failed";
      return false;
    }
    return true;
  }
};

// The keys of client p of the 8: every 8th.
inline std::vector<int32_t> shareOf(const std::vector<int32_t> &keys, int p) {
  std::vector<int32_t> mine;
  for (size_t i = static_cast<size_t>(p); i < keys.size(); i += kClients) mine.push_back(keys[i]);
  return mine;
}

// Private (Private_Clean + Private_Dirty) and resident memory of a process
// in KiB, from /proc/PID/smaps_rollup and status; prints the M line.
inline void printMemory(const char *system, const char *process, pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long priv = 0, rss = 0;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string key;
    long kb = 0;
    in >> key >> kb;
    if (key == "Private_Clean:" || key == "Private_Dirty:") priv += kb;
    if (key == "Rss:") rss = kb;
  }
  std::printf("M %s %s %ld %ld\n", system, process, priv, rss);
  std::fflush(stdout);
}

}  // namespace peers
