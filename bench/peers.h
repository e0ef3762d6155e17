// What the side-by-side programs (peers_zel, peers_pg, peers_sqlite) share:
// the data every system holds, the keys of the point selects, the query
// texts, the row checksum, the workloads, the serving of one system's runs
// to peers_run (which interleaves the systems run by run) and the 8-process
// runs. The result lines that bench/peers reads (peers_run writes the R and
// N lines, the programs the others):
//   R SYSTEM WORKLOAD SECONDS COUNT SUM ORDER   the median of the timed runs (ORDER "-": not checked)
//   N SYSTEM WORKLOAD REASON...                 not measured (not served yet, over its time limit)
//   M SYSTEM PROCESS PRIVATE_KB RSS_KB           memory of a process
//   F NAME VALUE                                 a figure of the floor
//   X WORKLOAD PROCESS SYSCALL CALLS ERRORS      a traced workload's system calls (X WORKLOAD rows N: its rows)
// A run whose rows differ from the system's first run is an error (exit 1).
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
#include <map>
#include <optional>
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
// The comma joins of ten-row tables without indexes: tables a, b, c, ...
// (kJoinTables of them), each with columns named by its letter: x1 the row's
// own number (100 * table + row, never null), x2 the key that the table
// before it joins on, x3 the key that the table after it joins on, x4 a small
// value or null. Each key column holds 7 distinct values, two of them twice,
// and one null (never equal to anything), in an order of its own per
// table; the conditions chain each table to the next (b2 = a3, b3 = c2, ...,
// written either way round), so every table is met and the rows multiply
// and die out along the chain (16 rows of 10 tables, 12 of 15).
constexpr int kJoinTables = 15;
constexpr int kJoinRows = 10;
inline char joinTable(int t) { return static_cast<char>('a' + t); }
inline std::vector<std::optional<int32_t>> joinKeys(int t, int c) {
  const std::optional<int32_t> base[kJoinRows] = {0, 1, 2, 3, 4, 5, 6, (t + c) % 7, (t * 3 + c + 2) % 7, std::nullopt};
  std::vector<std::optional<int32_t>> keys;
  for (int r = 0; r < kJoinRows; ++r) keys.push_back(base[(r * 3 + t * 7 + c) % kJoinRows]);
  return keys;
}
// The statements that make and fill the join tables, in every dialect.
inline std::vector<std::string> joinTablesText() {
  std::vector<std::string> out;
  const auto value = [](const std::optional<int32_t> &v) { return v ? std::to_string(*v) : std::string("NULL"); };
  for (int t = 0; t < kJoinTables; ++t) {
    const std::string l(1, joinTable(t));
    out.push_back("CREATE TABLE " + l + " (" + l + "1 INT, " + l + "2 INT, " + l + "3 INT, " + l + "4 INT)");
    const auto in = joinKeys(t, 2), next = joinKeys(t, 5);
    for (int r = 0; r < kJoinRows; ++r) {
      const std::optional<int32_t> small =
          (r + t) % 4 == 0 ? std::nullopt : std::optional<int32_t>((r * 3 + t) % 5);
      out.push_back("INSERT INTO " + l + " VALUES (" + std::to_string(100 * (t + 1) + r) + ", " + value(in[r]) +
                    ", " + value(next[r]) + ", " + value(small) + ")");
    }
  }
  return out;
}
// SELECT a1, b1, ..., a4, <last>4 FROM a, b, ... WHERE b2=a3 AND b3=c2 AND ...
// Scattered: the FROM list names every other table first (a, c, e, ...,
// then b, d, ...), so that no two neighbours of the list are joined by a
// condition: the same rows, but a nested loop in FROM order meets no
// condition until the second half of the list.
inline std::string joinText(int tables, bool scattered = false) {
  std::string select, from, where;
  for (int t = 0; t < tables; ++t) {
    const std::string l(1, joinTable(t)), p(1, t > 0 ? joinTable(t - 1) : ' ');
    select += l + "1, ";
    if (t > 0) where += std::string(t > 1 ? " AND " : "") + (t % 2 ? l + "2=" + p + "3" : p + "3=" + l + "2");
  }
  for (int i = 0; i < tables; ++i) {
    const int half = (tables + 1) / 2;
    const int t = !scattered ? i : i < half ? 2 * i : 2 * (i - half) + 1;
    from += (i > 0 ? ", " : "") + std::string(1, joinTable(t));
  }
  return "SELECT " + select + "a4, " + std::string(1, joinTable(tables - 1)) + "4 FROM " + from + " WHERE " + where;
}
constexpr const char *kPointText = "SELECT id, k, g, v FROM t1m WHERE id = ?";
constexpr const char *kInsertText = "INSERT INTO ins VALUES (?, ?, ?, ?)";
constexpr const char *kInsertSelectText = "INSERT INTO ins SELECT id, k, g, v FROM t100k";
constexpr const char *kInsCheckText = "SELECT id, k, g, v FROM ins";

// Rows and their checksum. Each row's values (column by column, a null
// told apart from every number) make a 64-bit row hash; the rows' hashes are
// summed, so the sum is blind to the order of the rows but not to values
// swapped between rows or columns. `order` folds the row hashes in the order
// they came (a rolling hash): compared only for a workload whose ORDER BY
// gives every row its place.
inline uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}
struct RowHash {
  uint64_t h = 0x243f6a8885a308d3ull;
  uint64_t column = 0;
  void add(int64_t v) { h = mix64(h ^ mix64(static_cast<uint64_t>(v) + 0x9e3779b97f4a7c15ull * ++column)); }
  void addNull() { h = mix64(h ^ mix64(0x6a09e667f3bcc909ull - ++column)); }
};
struct Sum {
  int64_t count = 0;
  uint64_t sum = 0;
  uint64_t order = 0;
  void add(const RowHash &r) {
    ++count;
    sum += r.h;
    order = order * 0x100000001b3ull + r.h;
  }
  void add(std::initializer_list<int64_t> values) {
    RowHash r;
    for (int64_t v : values) r.add(v);
    add(r);
  }
  // The rows of another part of the same result (another client's share):
  // the order of parts is not a result's order.
  void merge(const Sum &o) {
    count += o.count;
    sum += o.sum;
  }
  bool same(const Sum &o, bool ordered) const {
    return count == o.count && sum == o.sum && (!ordered || order == o.order);
  }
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

// The workloads in the order of the table. Ordered: the query's ORDER BY
// gives every row its place, so the order of the rows is checked too. Once:
// one timed run and no untimed one before it (a form that may run for very
// long today). Settled: a workload of synced commits; before each of its
// runs every system settles (writes out what it holds dirty, PostgreSQL by a
// CHECKPOINT) and the disk is synced, so that each system's commits start
// on a quiet disk rather than behind the writes of the one before it.
struct Workload {
  const char *name;
  bool ordered = false;
  bool once = false;
  bool settled = false;
};
inline const std::vector<Workload> &workloads() {
  static const std::vector<Workload> all = {
      {"point1"},        {"point8"},           {"insert", false, false, true}, {"insertselect", false, false, true},
      {"range"},
      {"scan10000"},     {"group10000"},       {"scan100000"}, {"group100000"},         {"scan1000000"},
      {"group1000000"},  {"group1000000_serial"}, {"groupwide1000000"}, {"join", true}, {"join_serial", true}, {"join10"},
      {"join15", false, true}, {"join10s", false, true}, {"join15s", false, true},
  };
  return all;
}

// The time limit of one zelsrv query of the multi-table joins, in seconds
// (PEERS_LIMIT, default 120): past it the query is ended and reported "over
// N s".
inline int queryLimit() {
  const char *v = std::getenv("PEERS_LIMIT");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : 120;
}
// Set by a run that was ended at its time limit (its why says so): not a
// failure of the system, reported as not measured.
inline bool gOverLimit = false;

// One system's side of the interleaved runs (peers_run drives them): the
// program loads its data, then serves one line command at a time on its
// standard input and answers on its standard output with one reply line,
// after any result lines of its own (M, F, X, P):
//   begin W   OK, U (no such workload here) or S REASON (not served)
//   run W     T W SECONDS COUNT SUM ORDER, S REASON (failed) or L REASON (over its time limit)
//   end W     OK (the rows of the runs since begin go to the workload's end)
//   settle W  OK, or S REASON: what the system holds dirty is written out
//             (Program::settle) before another system's or its own run of W
//   quit      OK after the program's last result lines
class Program {
 public:
  struct Entry {
    Run run;
    std::function<std::string()> begin;        // "" when served
    std::function<void(int64_t rows)> end;     // rows: of every run since begin
  };

  void add(const std::string &name, Run run, std::function<std::string()> begin = {},
           std::function<void(int64_t)> end = {}) {
    entries_[name] = Entry{std::move(run), std::move(begin), std::move(end)};
  }
  // Called for every workload before its own begin and after its own end
  // (a profiler around the runs).
  std::function<void(const std::string &)> beforeEach;
  std::function<void(const std::string &, int64_t rows)> afterEach;
  std::function<void()> atQuit;
  // Writes out what the system holds dirty ("" when done, else why); unset:
  // nothing to do (its commits are on disk when they are answered).
  std::function<std::string()> settle;

  int serve() {
    std::printf("READY\n");
    std::fflush(stdout);
    char line[256];
    int64_t rows = 0;
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
      std::istringstream in(line);
      std::string command, name;
      in >> command >> name;
      const auto e = entries_.find(name);
      if (command == "quit") {
        if (atQuit) atQuit();
        reply("OK");
        return 0;
      }
      if (command == "settle") {
        const std::string why = settle ? settle() : "";
        reply(why.empty() ? "OK" : "S " + why);
        continue;
      }
      if (e == entries_.end()) {
        reply("U");
        continue;
      }
      if (command == "begin") {
        rows = 0;
        if (beforeEach) beforeEach(name);
        const std::string why = e->second.begin ? e->second.begin() : "";
        reply(why.empty() ? "OK" : "S " + why);
      } else if (command == "run") {
        Sum s;
        std::string why;
        double own = -1;
        gOverLimit = false;
        const double t0 = now();
        const bool ok = e->second.run(s, why, own);
        const double t = own >= 0 ? own : now() - t0;
        if (!ok) {
          reply((gOverLimit ? "L " : "S ") + (why.empty() ? std::string("failed") : why));
          continue;
        }
        rows += s.count;
        char out[200];
        std::snprintf(out, sizeof out, "T %s %.6f %lld %llu %llu", name.c_str(), t, static_cast<long long>(s.count),
                      static_cast<unsigned long long>(s.sum), static_cast<unsigned long long>(s.order));
        reply(out);
      } else if (command == "end") {
        if (e->second.end) e->second.end(rows);
        if (afterEach) afterEach(name, rows);
        reply("OK");
      } else {
        reply("S unknown command");
      }
    }
    return 1;
  }

 private:
  static void reply(const std::string &text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
  std::map<std::string, Entry> entries_;
};

// The read-only queries of every system, each run as query(text) makes it:
// the scans, the groupings and the joins.
inline void addQueries(Program &program, const std::function<Run(const std::string &)> &query) {
  for (int32_t n : kSizes) {
    program.add("scan" + std::to_string(n), query(scanText(n)));
    program.add("group" + std::to_string(n), query(groupText(n)));
  }
  program.add("groupwide1000000", query(groupWideText()));
  program.add("join", query(joinText()));
  program.add("join10", query(joinText(10)));
  program.add("join15", query(joinText(15)));
  program.add("join10s", query(joinText(10, true)));
  program.add("join15s", query(joinText(15, true)));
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
        uint64_t out[3] = {0, 0, 0};
        if (body(p, s)) out[0] = 1;
        out[1] = static_cast<uint64_t>(s.count);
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
    uint64_t out[3];
    while (ok && done < kClients && read(results[0], out, sizeof out) == static_cast<ssize_t>(sizeof out)) {
      ++done;
      if (out[0] != 1) ok = false;
      Sum part;
      part.count = static_cast<int64_t>(out[1]);
      part.sum = out[2];
      rows.merge(part);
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

// Private (Private_Clean + Private_Dirty), resident and anonymous memory of
// a process in KiB, from /proc/PID/smaps_rollup; prints the M line. Private
// counts the pages of a file map that no other process maps (mrqsrv's LMDB
// map once it read or wrote them: the page cache's, given back under
// pressure); anonymous is the process's own memory (heaps, stacks).
inline void printMemory(const char *system, const char *process, pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long priv = 0, rss = 0, anon = 0;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string key;
    long kb = 0;
    in >> key >> kb;
    if (key == "Private_Clean:" || key == "Private_Dirty:") priv += kb;
    if (key == "Rss:") rss = kb;
    if (key == "Anonymous:") anon = kb;
  }
  std::printf("M %s %s %ld %ld %ld\n", system, process, priv, rss, anon);
  std::fflush(stdout);
}

}  // namespace peers
