// The side-by-side workloads on zelsrv and mrqsrv (bench/peers.h): the real
// programs of this build in a TestEnv, as the end-to-end tests start them
// (mrqsrv named "zelsrv" with its data directory DIR/mrq; zelsrv in
// launcher mode, the fixture user logged in over its Unix-domain socket),
// every query through the client library of ZEL sessions (src/zelclient:
// set, parse, parameterIs, startRun, run, hasOutput, getRow). The data is
// loaded through the database access library in a child of the fixture user
// (not timed).
// Also printed: the protocol's floor of a point select (the socket requests
// and the IPC requests it sends, counted in the run, times a bare Unix socket
// and System V round trip measured in the same run), the memory of an idle
// logged-in zelsrv and of mrqsrv after the run. The multi-table joins run on
// a client of their own whose zelsrv is ended at the time limit.
// Without root or a private mount namespace it says so and exits 0.
// Usage: peers_zel DIR
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "benchutil.h"
#include "conn/socketconn.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "dbm/dbrecords.h"
#include "e2e/mrqsrv_env.h"
#include "e2e/zelsrv_env.h"
#include "itypes/num.h"
#include "peers.h"
#include "zelclient/zellink.h"
#include "zelclient/zelrowheader.h"
#include "zelclient/zelsession.h"

namespace {

using peers::Sum;

// A logged-in client of its own zelsrv with one session and one command,
// through the client library; counts the requests (socket round trips) it
// makes, one for each call of the command.
struct Client {
  std::unique_ptr<ZelLink> link;
  std::unique_ptr<ZelSession> session;
  std::unique_ptr<ZelCommand> cmd;
  pid_t pid = -1;
  int64_t requests = 0;

  // Counts one request and passes its reply value on.
  int32_t count(int32_t v) {
    ++requests;
    return v;
  }
  std::string error() { return cmd->errorText(); }
  // A whole text of statements; "" when all ran, else the refusal.
  std::string run(const std::string &text) {
    std::string step = "set";
    int32_t v = count(cmd->set(text));
    if (v == ZEL_OK && (v = count(cmd->parse())) != ZEL_OK) step = "parse";
    if (v == ZEL_OK && (v = count(cmd->startRun())) != ZEL_OK) step = "startRun";
    if (v == ZEL_OK) step = "run";
    while (v == ZEL_OK) v = count(cmd->run());
    if (v == ZEL_NO_STATEMENT_LEFT) return "";
    return step + " " + std::to_string(v) + ": " + error();
  }
};

// A zelsrv in launcher mode, and the fixture user logged in over its
// Unix-domain socket with a session and a command.
bool login(ZelsrvEnv &zel, Client &c, const std::vector<std::string> &wrapper = {}) {
  c.pid = zel.startLauncher({}, wrapper);
  if (c.pid <= 0) return false;
  ZelEndpoint where;
  where.socketPath = svSockName(c.pid);
  std::string why;
  c.link = ZelLink::open(where, TestEnv::kUser, TestEnv::kPassword, why);
  if (!c.link) {
    std::fprintf(stderr, "peers_zel: %s\n", why.c_str());
    return false;
  }
  c.session = ZelSession::attach(*c.link);
  if (c.session) c.cmd = c.session->command();
  return c.cmd != nullptr;
}

// hasOutput, then every row left (getRow until none is): every value into rows. The
// workloads' columns are integers (CT_INT) and sums and counts (Num).
bool fetch(Client &c, Sum &rows, std::string &why) {
  ZelRowHeader header;
  const bool output = c.cmd->hasOutput(header);
  ++c.requests;
  if (!output) return why = "no output: " + c.error(), false;
  for (const ZelColumn &col : header.columns)
    if (col.type != CT_INT && col.type != CT_NUM && col.type != CT_FLOAT)
      return why = "column type " + std::to_string(col.type), false;
  // Every piece of rows, the next asked for while this one is read.
  int64_t pieces = 0;
  const int64_t n = c.cmd->getAllFields(
      header,
      [&](const std::vector<ZelField> &fields) {
        peers::RowHash h;
        for (size_t col = 0; col < fields.size(); ++col) {
          const ZelField &f = fields[col];
          if (f.null) h.addNull();
          else h.add(header.columns[col].type == CT_INT ? f.word : NumToL(&f.num));
        }
        rows.add(h);
      },
      &pieces);
  c.requests += pieces;
  if (n < 0) return why = "getRow: " + c.error(), false;
  return true;
}

// set, parse, startRun, run of a one-statement query, then its rows.
bool query(Client &c, const std::string &text, Sum &rows, std::string &why) {
  ZelCommand &cmd = *c.cmd;
  const std::pair<const char *, std::function<int32_t()>> steps[] = {
      {"set", [&] { return cmd.set(text + ";"); }},
      {"parse", [&] { return cmd.parse(); }},
      {"startRun", [&] { return cmd.startRun(); }},
      {"run", [&] { return cmd.run(); }},
  };
  for (const auto &[step, call] : steps) {
    const int32_t v = c.count(call());
    if (v != ZEL_OK) return why = std::string(step) + " " + std::to_string(v) + ": " + c.error(), false;
  }
  return fetch(c, rows, why);
}

// A parsed point select re-run with a new key.
bool point(Client &c, int32_t key, Sum &rows, std::string &why) {
  if (c.count(c.cmd->parameterIs(1, key)) != ZEL_OK || c.count(c.cmd->startRun()) != ZEL_OK ||
      c.count(c.cmd->run()) != ZEL_OK)
    return why = "point select: " + c.error(), false;
  return fetch(c, rows, why);
}

bool prepare(Client &c, const std::string &text) {
  return c.count(c.cmd->set(text + ";")) == ZEL_OK && c.count(c.cmd->parse()) == ZEL_OK;
}

bool points(Client &c, const std::vector<int32_t> &keys, Sum &rows, std::string &why) {
  if (!prepare(c, peers::kPointText)) return why = "parse: " + c.error(), false;
  for (int32_t key : keys)
    if (!point(c, key, rows, why)) return false;
  return true;
}

const char *kColumns = " (id int not null primary key, k int, g int, v int);";

// The tables, made through zelsrv, and their rows, written through the
// library by the fixture user in transactions of 50,000 records.
bool load(Client &c, std::string &why) {
  std::string ddl = "CREATE SCHEMA bench; USE bench;";
  for (int32_t n : peers::kSizes) {
    const std::string t = peers::tableName(n);
    ddl += " CREATE TABLE " + t + kColumns + " CREATE INDEX " + t + "_k ON " + t + " (k);";
  }
  ddl += " CREATE TABLE dim (id int not null primary key, cat int, w int);";
  for (const std::string &text : peers::joinTablesText()) ddl += " " + text + ";";
  if (!(why = c.run(ddl)).empty()) return false;
  const int rc = runClient(TestEnv::kUid, TestEnv::kGid, [] {
    const int32_t s = OpenSchema("bench", 0);
    if (s < 0) return 1;
    const auto fill = [&](const std::string &name, int64_t rows, const std::function<std::vector<int32_t>(int64_t)> &of) {
      const int32_t t = FindDbTable(s, name.c_str());
      if (t < 0) {
        std::fprintf(stderr, "peers_zel: no table %s\n", name.c_str());
        return false;
      }
      BeginTrans(0);
      for (int64_t i = 1; i <= rows; ++i) {
        const std::vector<int32_t> values = of(i);
        for (size_t f = 0; f < values.size(); ++f)
          SetFld(t | static_cast<int32_t>(f + 1), std::to_string(values[f]).c_str());
        if (AddRecord(t) != 0) {
          std::fprintf(stderr, "peers_zel: AddRecord %s %lld: error %d\n", name.c_str(), static_cast<long long>(i),
                       static_cast<int>(_io_errno_));
          return false;
        }
        if (i % 50000 == 0) {
          if (!EndTrans(false, false)) break;
          BeginTrans(0);  // false: begun now
        }
      }
      if (EndTrans(false, false)) return true;
      std::fprintf(stderr, "peers_zel: commit of %s: error %d\n", name.c_str(), static_cast<int>(_io_errno_));
      return false;
    };
    for (int32_t n : peers::kSizes)
      if (!fill(peers::tableName(n), n, [n](int64_t i) {
            const peers::Row r = peers::row(i, n);
            return std::vector<int32_t>{r.id, r.k, r.g, r.v};
          }))
        return 2;
    if (!fill("dim", peers::kDimRows, [](int64_t i) {
          const peers::DimRow r = peers::dimRow(static_cast<int32_t>(i - 1));
          return std::vector<int32_t>{r.id, r.cat, r.w};
        }))
      return 3;
    CloseSchema(s);
    return 0;
  }, 3600);
  if (rc != 0) return why = "library load failed: " + std::to_string(rc), false;
  return true;
}

// perf record of the given processes while a workload named in PEERS_PERF
// runs (its untimed and timed runs), into PEERS_PERF_DIR/perf-WORKLOAD.data.
class Perf {
 public:
  Perf(const std::string &workload, const std::vector<pid_t> &pids) {
    std::string list;
    for (pid_t p : pids) list += (list.empty() ? "" : ",") + std::to_string(p);
    const std::string out = perfDir() + "/perf-" + workload + ".data";
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      // PEERS_PERF_GRAPH: the call graphs too, in perf's --call-graph form
      // ("dwarf": the release builds keep no frame pointers).
      const char *graph = std::getenv("PEERS_PERF_GRAPH");
      // PEERS_PERF_SCHED: the scheduler's switches and wake-ups of these
      // processes instead of the samples (when each runs and waits). A
      // switch into a process is the event of the one it replaces (often
      // the idle task), so the record is system-wide, filtered by pid.
      const char *sched = std::getenv("PEERS_PERF_SCHED");
      if (sched != nullptr && *sched != '\0') {
        std::string switches, wakes;
        for (pid_t p : pids) {
          const std::string n = std::to_string(p);
          switches += (switches.empty() ? "" : " || ") + ("prev_pid == " + n + " || next_pid == " + n);
          wakes += (wakes.empty() ? "" : " || ") + ("pid == " + n);
        }
        execlp("perf", "perf", "record", "-a", "-m", "4096", "-e", "sched:sched_switch", "--filter", switches.c_str(),
               "-e", "sched:sched_wakeup", "--filter", wakes.c_str(), "-o", out.c_str(), nullptr);
      } else if (graph != nullptr && *graph != '\0')
        execlp("perf", "perf", "record", "-F", "1999", "--call-graph", graph, "-o", out.c_str(), "-p", list.c_str(),
               nullptr);
      else
        execlp("perf", "perf", "record", "-F", "1999", "-o", out.c_str(), "-p", list.c_str(), nullptr);
      _exit(127);
    }
    // perf attaches within a moment; the untimed run comes first anyway.
    usleep(500000);
  }
  ~Perf() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
  }
  Perf(const Perf &) = delete;
  Perf &operator=(const Perf &) = delete;
  static std::string perfDir() {
    const char *dir = std::getenv("PEERS_PERF_DIR");
    return dir != nullptr && *dir != '\0' ? dir : "/var/tmp";
  }

 private:
  pid_t pid_ = -1;
};

// The system calls of one process (all its threads) from construction to
// count(), by `strace -c` (exact counts: every call stops the process,
// so the times of a traced run are not comparable). Its summary is left in
// file.
class Strace {
 public:
  struct Calls {
    long calls = 0;
    long errors = 0;
    long ok() const { return calls - errors; }
  };
  Strace(pid_t pid, const std::string &file) : file_(file), traced_(pid) {
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("strace", "strace", "-c", "-f", "-o", file.c_str(), "-p", std::to_string(pid).c_str(), nullptr);
      _exit(127);
    }
    // Attached once the process names strace as its tracer.
    for (int i = 0; i < 750 && tracer() != pid_; ++i) usleep(20000);
  }
  ~Strace() { stop(); }
  Strace(const Strace &) = delete;
  Strace &operator=(const Strace &) = delete;
  bool attached() const { return attached_; }

  // Ends the trace and reads its summary: calls and failed calls by name.
  std::map<std::string, Calls> count() {
    stop();
    std::map<std::string, Calls> out;
    std::ifstream in(file_);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      if (w.size() < 5 || w.size() > 6 || w.back() == "total" || !std::isdigit(static_cast<unsigned char>(w[0][0])))
        continue;
      Calls &c = out[w.back()];
      c.calls = std::atol(w[3].c_str());
      c.errors = w.size() == 6 ? std::atol(w[4].c_str()) : 0;
    }
    return out;
  }

 private:
  pid_t tracer() {
    std::ifstream f("/proc/" + std::to_string(traced_) + "/status");
    for (std::string line; std::getline(f, line);)
      if (line.rfind("TracerPid:", 0) == 0) {
        const pid_t t = std::atoi(line.c_str() + 10);
        if (t == pid_) attached_ = true;
        return t;
      }
    return -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string file_;
  pid_t traced_;
  pid_t pid_ = -1;
  bool attached_ = false;
};

// The words of a setting separated by blanks.
std::vector<std::string> words(const char *variable) {
  std::vector<std::string> out;
  const char *v = std::getenv(variable);
  std::istringstream in(v != nullptr ? v : "");
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The middle value (the upper one of an even count); 0 of none.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The median of three timings of count round trips, in nanoseconds each.
double floorNs(const std::function<bool()> &roundTrip, int count = 20000) {
  std::vector<double> t;
  for (int run = 0; run < 3; ++run) {
    const double t0 = peers::now();
    for (int i = 0; i < count; ++i)
      if (!roundTrip()) return 0;
    t.push_back((peers::now() - t0) * 1e9 / count);
  }
  return median(t);
}

// The floor of one point select: the socket requests the client makes and
// the IPC requests that its zelsrv sends to mrqsrv (zelsrv's successful
// msgsnd calls, counted by strace beside mrqsrv's received requests and
// reply pieces, over 1,000 queries), times a bare socket and System V round
// trip. The round trips are measured before point1's runs and again right
// after each of its runs (not timed with it), and the floor is printed with
// their medians at point1's end: a single measurement moves by a quarter
// between runs of a steady zelsrv, and with it the ratio.
class Floor {
 public:
  // Counts the requests a query sends, measures the round trips once and
  // prints the counts; false when the counts could not be taken.
  bool begin(Client &c, pid_t mrqsrv, const std::vector<int32_t> &keys) {
    sysv_ = startSysvEcho();
    sock_ = startSocketEcho();
    started_ = true;
    measure();
    Sum rows;
    std::string why;
    const int n = 1000;
    if (!prepare(c, peers::kPointText)) return false;
    const int64_t requests0 = c.requests;
    Strace zel(c.pid, Perf::perfDir() + "/floor-zelsrv.txt"), db(mrqsrv, Perf::perfDir() + "/floor-mrqsrv.txt");
    if (!zel.attached() || !db.attached()) {
      std::fprintf(stderr, "peers_zel: strace did not attach: the floor is not counted\n");
      return false;
    }
    for (int i = 0; i < n; ++i)
      if (!point(c, keys[static_cast<size_t>(i)], rows, why)) return false;
    const auto zelCalls = zel.count(), dbCalls = db.count();
    const auto per = [&](const std::map<std::string, Strace::Calls> &m, const char *call) {
      const auto f = m.find(call);
      return f == m.end() ? 0.0 : static_cast<double>(f->second.ok()) / n;
    };
    sockPer_ = static_cast<double>(c.requests - requests0) / n;
    ipcPer_ = per(zelCalls, "msgsnd");
    std::printf("F socket_trips %.2f\nF ipc_requests %.2f\n", sockPer_, ipcPer_);
    std::printf("F mrqsrv_received %.2f\nF mrqsrv_pieces %.2f\nF zelsrv_received %.2f\n", per(dbCalls, "msgrcv"),
                per(dbCalls, "msgsnd"), per(zelCalls, "msgrcv"));
    std::fflush(stdout);
    counted_ = true;
    return true;
  }
  // The round trips once more (after a run).
  void measure() {
    if (!started_) return;
    char b[16] = {};
    sockNs_.push_back(floorNs([&] {
      return write(sock_.fd, b, sizeof b) == static_cast<ssize_t>(sizeof b) && readAll(sock_.fd, b, sizeof b);
    }));
    sysvNs_.push_back(floorNs([&] { return sysvRoundTrip(sysv_); }));
  }
  // The floor with the medians of every measurement; the echoes stopped.
  void end() {
    if (!started_) return;
    stopEchoes(sysv_, sock_);
    started_ = false;
    if (!counted_) return;
    const double sockNs = median(sockNs_), sysvNs = median(sysvNs_);
    std::printf("F socket_ns %.0f\nF sysv_ns %.0f\nF floor_measures %zu\n", sockNs, sysvNs, sockNs_.size());
    std::printf("F floor_s %.6f\n", (sockPer_ * sockNs + ipcPer_ * sysvNs) * 1e-9 * peers::kPointQueries);
    std::fflush(stdout);
  }

 private:
  SysvEcho sysv_{};
  SocketEcho sock_{};
  bool started_ = false;
  bool counted_ = false;
  double sockPer_ = 0, ipcPer_ = 0;
  std::vector<double> sockNs_, sysvNs_;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: peers_zel DIR\n");
    return 2;
  }
  if (!TestEnv::available()) {
    std::printf("peers_zel: skipped: needs root and a private mount namespace\n");
    return 0;
  }
  signal(SIGPIPE, SIG_IGN);
  TestEnv env;
  if (!env.ok()) return 1;
  ScopedEnv servers("SERVERS", "zelsrv");
  ZelsrvEnv zel(env, "peers_zel");
  // PEERS_READAHEAD=1 or 0: the server reads cursor blocks ahead or never
  // ("readahead"; unset, its default); PEERS_SHARED=0: it takes no shared reply segments ("sharedreplies" 0),
  // so that every reply goes in pieces, as before them.
  const auto set = [](const char *variable, const char *value) {
    const char *v = std::getenv(variable);
    return v != nullptr && std::string(v) == value;
  };
  const std::string settings =
      std::string(set("PEERS_READAHEAD", "1") ? "readahead\t1\n" : set("PEERS_READAHEAD", "0") ? "readahead\t0\n" : "") + (set("PEERS_SHARED", "0") ? "sharedreplies\t0\n" : "");
  MrqsrvProcess db(env, "zelsrv", env.ipcBase() + 1, settings, std::string(argv[1]) + "/mrq");
  if (!db.start()) {
    std::fprintf(stderr, "peers_zel: mrqsrv did not start\n");
    return 1;
  }
  std::printf("P mrqsrv %d\n", static_cast<int>(db.pid()));
  peers::printMemory("mrqsrv", "idle", db.pid());
  std::fflush(stdout);

  Client c;
  std::string why;
  const std::vector<std::string> wrapper = words("PEERS_ZELSRV_WRAP");
  const bool wrapped = !wrapper.empty();
  if (!login(zel, c, wrapper)) {
    std::fprintf(stderr, "peers_zel: no logged-in zelsrv\n");
    return 1;
  }
  std::printf("P zelsrv %d\n", static_cast<int>(c.pid));
  const double t0 = peers::now();
  if (!load(c, why)) {
    std::fprintf(stderr, "peers_zel: load: %s\n", why.c_str());
    return 1;
  }
  std::fprintf(stderr, "peers_zel: loaded in %.1f s\n", peers::now() - t0);
  {
    // An idle zelsrv: logged in with a session and a command, then after
    // one statement that opens the schema.
    Client idle;
    if (!login(zel, idle)) return 1;
    peers::printMemory("zelsrv", "idle", idle.pid);
    if (!idle.run("USE bench;").empty()) return 1;
    peers::printMemory("zelsrv", "idle_use", idle.pid);
  }
  peers::Program program;
  const std::vector<int32_t> keys = peers::pointKeys();

  // A point select that reads the whole table for its key is not timed: at
  // 10,000 keys it would run for hours. Probed before point1 and point8.
  std::string pointRefusal = "not probed";
  const auto probePoints = [&]() {
    if (pointRefusal != "not probed") return pointRefusal;
    Sum probe;
    const double p0 = peers::now();
    bool served = prepare(c, peers::kPointText);
    for (int i = 0; served && i < 5; ++i) served = point(c, keys[static_cast<size_t>(i)], probe, why);
    const double each = (peers::now() - p0) / 5;
    char text[100];
    std::snprintf(text, sizeof text, "not served yet: %.0f ms a query (no key lookup)", each * 1e3);
    pointRefusal = !served ? "not served yet: " + why : each > 0.05 ? std::string(text) : "";
    return pointRefusal;
  };
  Floor floor;
  program.add(
      "point1",
      [&](Sum &rows, std::string &w, double &own) {
        const double t0 = peers::now();
        const bool ok = points(c, keys, rows, w);
        own = peers::now() - t0;
        floor.measure();
        return ok;
      },
      [&]() {
        const std::string refused = probePoints();
        if (refused.empty()) floor.begin(c, db.pid(), keys);
        return refused;
      },
      [&](int64_t) { floor.end(); });
  std::vector<std::unique_ptr<Client>> clients;
  peers::Parallel par;
  par.body = [&](int p, Sum &rows) {
    std::string w;
    return points(*clients[static_cast<size_t>(p)], peers::shareOf(keys, p), rows, w);
  };
  program.add(
      "point8", [&](Sum &rows, std::string &w, double &s) { return par.run(rows, w, s); },
      [&]() {
        const std::string refused = probePoints();
        if (!refused.empty()) return refused;
        for (int p = 0; p < peers::kClients; ++p) {
          clients.push_back(std::make_unique<Client>());
          if (!login(zel, *clients.back()) || !clients.back()->run("USE bench;").empty())
            return "client " + std::to_string(p) + " did not log in";
        }
        return std::string();
      },
      [&](int64_t) { clients.clear(); });

  const auto run = [&](const std::string &text) {
    return [&c, text](Sum &rows, std::string &w, double &) { return query(c, text, rows, w); };
  };
  const auto freshIns = [&](std::string &w) {
    (void)c.run("DROP TABLE ins;");
    w = c.run(std::string("CREATE TABLE ins") + kColumns + " CREATE INDEX ins_k ON ins (k);");
    return w.empty();
  };
  const auto checkIns = [&](Sum &rows, std::string &w) { return query(c, peers::kInsCheckText, rows, w); };
  program.add("insert", [&](Sum &rows, std::string &w, double &s) {
    if (!freshIns(w)) return false;
    const double i0 = peers::now();
    if (!(w = c.run("BEGIN WORK;")).empty()) return false;
    if (!prepare(c, peers::kInsertText)) return w = "parse: " + c.error(), false;
    for (int64_t i = 1; i <= peers::kInsertRows; ++i) {
      const peers::Row r = peers::row(i, peers::kInsertRows);
      const int32_t values[] = {r.id, r.k, r.g, r.v};
      for (int32_t f = 0; f < 4; ++f)
        if (c.count(c.cmd->parameterIs(f + 1, values[f])) != ZEL_OK) return w = "parameterIs: " + c.error(), false;
      if (c.count(c.cmd->startRun()) != ZEL_OK || c.count(c.cmd->run()) != ZEL_OK) {
        w = "insert: " + c.error();
        (void)c.run("ROLLBACK WORK;");
        return false;
      }
    }
    if (!(w = c.run("COMMIT WORK;")).empty()) return false;
    s = peers::now() - i0;
    return checkIns(rows, w);
  });
  program.add("insertselect", [&](Sum &rows, std::string &w, double &s) {
    if (!freshIns(w)) return false;
    const double i0 = peers::now();
    if (!(w = c.run(std::string(peers::kInsertSelectText) + ";")).empty()) return false;
    s = peers::now() - i0;
    return checkIns(rows, w);
  });
  program.add("range", run(peers::rangeText()));
  // A grouping pays for every row it files into its temporary table; one
  // whose four runs would take more than two minutes at the rate of the
  // 10,000-row grouping is not run, unless PEERS_WORKLOADS names it.
  double groupRow = 0;
  {
    Sum probe;
    const double g0 = peers::now();
    if (query(c, peers::groupText(10000), probe, why)) groupRow = (peers::now() - g0) / 10000;
  }
  const auto grouped = [&](const std::string &workload, int32_t rows, const std::string &text) {
    program.add(workload, run(text), [workload, rows, &groupRow]() {
      if (groupRow * rows * 4 <= 120 || peers::named("PEERS_WORKLOADS", workload, false)) return std::string();
      char text[120];
      std::snprintf(text, sizeof text, "not run: %.0f us a row at 10,000 rows, %.0f s a run predicted",
                    groupRow * 1e6, groupRow * rows);
      return std::string(text);
    });
  };
  for (int32_t n : peers::kSizes) {
    program.add("scan" + std::to_string(n), run(peers::scanText(n)));
    grouped("group" + std::to_string(n), n, peers::groupText(n));
  }
  grouped("groupwide1000000", 1000000, peers::groupWideText());
  grouped("join", 100000, peers::joinText());

  // The multi-table joins on a client of their own: a query past the time
  // limit has its zelsrv ended (the query's call then fails) and the client
  // logged in afresh.
  Client joins;
  const auto joinLogin = [&]() {
    joins = Client();
    return login(zel, joins) && joins.run("USE bench;").empty();
  };
  if (!joinLogin()) {
    std::fprintf(stderr, "peers_zel: the joins' client did not log in\n");
    return 1;
  }
  const auto limited = [&](const std::string &text) {
    return [&, text](Sum &rows, std::string &w, double &) {
      const int limit = peers::queryLimit();
      std::mutex m;
      std::condition_variable cv;
      bool done = false, ended = false;
      const pid_t victim = joins.pid;
      std::thread watch([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(limit), [&] { return done; })) {
          ended = true;
          kill(victim, SIGKILL);
        }
      });
      const bool ok = query(joins, text, rows, w);
      {
        std::lock_guard<std::mutex> lock(m);
        done = true;
      }
      cv.notify_all();
      watch.join();
      if (!ended) return ok;
      (void)env.waitChild(victim, 30);
      if (!joinLogin()) {
        std::fprintf(stderr, "peers_zel: the joins' client did not log in again\n");
        std::exit(1);
      }
      peers::gOverLimit = true;
      w = "over " + std::to_string(limit) + " s";
      return false;
    };
  };
  program.add("join10", limited(peers::joinText(10)));
  program.add("join15", limited(peers::joinText(15)));
  program.add("join10s", limited(peers::joinText(10, true)));
  program.add("join15s", limited(peers::joinText(15, true)));

  // PEERS_PERF: perf record of zelsrv, mrqsrv and this client around a
  // workload's runs; PEERS_TRACE: their system calls counted (X lines, with the workload's
  // rows), the summaries left in PEERS_PERF_DIR/trace-WORKLOAD-PROCESS.txt.
  std::unique_ptr<Perf> perf;
  std::unique_ptr<Strace> traceZel, traceDb;
  const auto zelsrvOf = [&](const std::string &w) { return w.rfind("join1", 0) == 0 ? joins.pid : c.pid; };
  program.beforeEach = [&](const std::string &w) {
    if (peers::named("PEERS_PERF", w, false))
      perf = std::make_unique<Perf>(w, std::vector<pid_t>{db.pid(), zelsrvOf(w), getpid()});
    if (peers::named("PEERS_TRACE", w, false)) {
      const std::string dir = Perf::perfDir() + "/trace-" + w;
      traceZel = std::make_unique<Strace>(zelsrvOf(w), dir + "-zelsrv.txt");
      traceDb = std::make_unique<Strace>(db.pid(), dir + "-mrqsrv.txt");
    }
  };
  program.afterEach = [&](const std::string &w, int64_t rows) {
    perf.reset();
    if (!traceZel) return;
    const std::pair<const char *, Strace *> traced[] = {{"zelsrv", traceZel.get()}, {"mrqsrv", traceDb.get()}};
    for (const auto &[process, trace] : traced)
      for (const auto &[call, n] : trace->count())
        std::printf("X %s %s %s %ld %ld\n", w.c_str(), process, call.c_str(), n.calls, n.errors);
    std::printf("X %s rows %lld\n", w.c_str(), static_cast<long long>(rows));
    std::fflush(stdout);
    traceZel.reset();
    traceDb.reset();
  };

  program.atQuit = [&]() {
    peers::printMemory("mrqsrv", "after", db.pid());
    // PEERS_SMAPS names a file that receives mrqsrv's whole smaps after the
    // run: what its private memory is, mapping by mapping.
    if (const char *smaps = std::getenv("PEERS_SMAPS"); smaps != nullptr && *smaps != '\0') {
      std::ifstream in("/proc/" + std::to_string(db.pid()) + "/smaps");
      std::ofstream(smaps) << in.rdbuf();
    }
    peers::printMemory("zelsrv", "after", c.pid);
  };
  const int rc = program.serve();
  if (wrapped) {
    // The wrapped zelsrv ends on its client's Disconnect and is waited for,
    // so that a profiler around it writes its output before the
    // environment stops what is left.
    c.cmd.reset();
    c.session.reset();
    c.link->close();
    const int status = env.waitChild(c.pid, 600);
    std::fprintf(stderr, "peers_zel: the wrapped zelsrv ended: %s\n", describeStatus(status).c_str());
  }
  return rc;
}
