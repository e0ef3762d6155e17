// The interleaved runs of bench/peers: starts one program per system (each
// loads its data, then serves its runs, bench/peers.h), and runs every
// workload as rounds over the systems in the order given, A B C, A B C, ...:
// one untimed round, then three timed rounds (one timed round for a
// workload run once), so that whatever else loads the machine falls alike
// on each system. Prints each system's R line (the median of its timed
// runs) or N line, and passes the programs' own result lines on. Rows that
// differ between runs of one system end the run (exit 1): a wrong result is
// never a number. Before each run of a workload of synced commits every
// system settles and the disk is synced (peers::Workload::settled).
// PEERS_PAUSE_MS (default 0) idles that many milliseconds before each run,
// to show what a run pays for finding the machine idle.
// Usage: peers_run -- SYSTEM PROGRAM ARGS... [-- SYSTEM PROGRAM ARGS...]...
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peers.h"

namespace {

struct System {
  std::string name;
  std::vector<std::string> argv;
  pid_t pid = -1;
  FILE *to = nullptr;
  FILE *from = nullptr;
};

bool start(System &s) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return false;
  s.pid = fork();
  if (s.pid < 0) return false;
  if (s.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    std::vector<char *> args;
    for (std::string &a : s.argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::fprintf(stderr, "peers_run: %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  s.to = fdopen(in[1], "w");
  s.from = fdopen(out[0], "r");
  return s.to != nullptr && s.from != nullptr;
}

// The system's reply to its last command: its result lines before it are
// passed on to standard output. "" when the program ended.
std::string replyOf(System &s) {
  char *line = nullptr;
  size_t size = 0;
  std::string reply;
  for (;;) {
    const ssize_t n = getline(&line, &size, s.from);
    if (n <= 0) break;
    std::string l(line, static_cast<size_t>(n));
    if (!l.empty() && l.back() == '\n') l.pop_back();
    const std::string head = l.substr(0, l.find(' '));
    if (head == "M" || head == "F" || head == "X" || head == "P" || head == "N" || head == "R") {
      std::printf("%s\n", l.c_str());
      std::fflush(stdout);
      continue;
    }
    // A reply is one of these; anything else a program prints (a library's
    // own message) goes to standard error.
    if (l == "OK" || l == "U" || l == "READY" || head == "T" || head == "S" || head == "L") {
      reply = l;
      break;
    }
    std::fprintf(stderr, "%s: %s\n", s.name.c_str(), l.c_str());
  }
  std::free(line);
  if (reply.empty()) std::fprintf(stderr, "peers_run: %s ended unexpectedly\n", s.name.c_str());
  return reply;
}

std::string ask(System &s, const std::string &command) {
  std::fprintf(s.to, "%s\n", command.c_str());
  std::fflush(s.to);
  return replyOf(s);
}

// What follows the reply's first word.
std::string rest(const std::string &reply) {
  const size_t blank = reply.find(' ');
  return blank == std::string::npos ? "" : reply.substr(blank + 1);
}

struct Result {
  bool begun = false;
  bool active = false;
  bool first = true;
  peers::Sum rows;
  std::vector<double> times;
};

// Before a run of a settled workload: every system writes out what it holds
// dirty, then the disk is synced. False on a fatal fault.
bool settle(std::vector<System> &systems, const peers::Workload &w) {
  for (System &s : systems) {
    const std::string r = ask(s, std::string("settle ") + w.name);
    if (r.empty()) return false;
    if (r != "OK") {
      std::fprintf(stderr, "peers_run: %s %s: settle failed: %s\n", s.name.c_str(), w.name, r.c_str());
      return false;
    }
  }
  sync();
  return true;
}

// The idle time before each run (PEERS_PAUSE_MS), in microseconds.
useconds_t pauseBeforeRun() {
  static const useconds_t us = [] {
    const char *ms = std::getenv("PEERS_PAUSE_MS");
    const long n = ms != nullptr ? std::strtol(ms, nullptr, 10) : 0;
    return static_cast<useconds_t>(n > 0 && n <= 60000 ? n * 1000 : 0);
  }();
  return us;
}

// Runs one workload over all systems; false on a fatal fault.
bool runWorkload(std::vector<System> &systems, const peers::Workload &w) {
  std::vector<Result> results(systems.size());
  for (size_t i = 0; i < systems.size(); ++i) {
    const std::string r = ask(systems[i], std::string("begin ") + w.name);
    if (r.empty()) return false;
    if (r == "OK") results[i].begun = results[i].active = true;
    else if (r[0] == 'S') std::printf("N %s %s %s\n", systems[i].name.c_str(), w.name, rest(r).c_str());
  }
  const int rounds = w.once ? 1 : 4;
  for (int round = 0; round < rounds; ++round) {
    const bool timed = w.once || round > 0;
    for (size_t i = 0; i < systems.size(); ++i) {
      Result &res = results[i];
      if (!res.active) continue;
      if (w.settled && !settle(systems, w)) return false;
      if (pauseBeforeRun() > 0) usleep(pauseBeforeRun());
      const std::string r = ask(systems[i], std::string("run ") + w.name);
      if (r.empty()) return false;
      if (r[0] == 'L' || (r[0] == 'S' && res.first)) {
        std::printf("N %s %s %s\n", systems[i].name.c_str(), w.name, rest(r).c_str());
        res.active = false;
        continue;
      }
      if (r[0] != 'T') {
        std::fprintf(stderr, "peers_run: %s %s: run %d failed: %s\n", systems[i].name.c_str(), w.name, round,
                     r.c_str());
        return false;
      }
      char name[64];
      double seconds = 0;
      long long count = 0;
      unsigned long long sum = 0, order = 0;
      if (std::sscanf(r.c_str(), "T %63s %lf %lld %llu %llu", name, &seconds, &count, &sum, &order) != 5) {
        std::fprintf(stderr, "peers_run: %s: malformed reply: %s\n", systems[i].name.c_str(), r.c_str());
        return false;
      }
      peers::Sum s;
      s.count = count;
      s.sum = sum;
      s.order = order;
      if (res.first) {
        res.rows = s;
        res.first = false;
      } else if (!s.same(res.rows, w.ordered)) {
        std::fprintf(stderr, "peers_run: %s %s: run %d gave %lld rows, sum %llu, order %llu; the first %lld, %llu, %llu\n",
                     systems[i].name.c_str(), w.name, round, count, sum, order,
                     static_cast<long long>(res.rows.count), static_cast<unsigned long long>(res.rows.sum),
                     static_cast<unsigned long long>(res.rows.order));
        return false;
      }
      if (timed) res.times.push_back(seconds);
    }
  }
  for (size_t i = 0; i < systems.size(); ++i) {
    if (results[i].begun)
      if (ask(systems[i], std::string("end ") + w.name).empty()) return false;
    if (!results[i].active || results[i].times.empty()) continue;
    std::vector<double> t = results[i].times;
    std::sort(t.begin(), t.end());
    const Result &res = results[i];
    char order[32] = "-";
    if (w.ordered) std::snprintf(order, sizeof order, "%llu", static_cast<unsigned long long>(res.rows.order));
    std::printf("R %s %s %.6f %lld %llu %s\n", systems[i].name.c_str(), w.name, t[t.size() / 2],
                static_cast<long long>(res.rows.count), static_cast<unsigned long long>(res.rows.sum), order);
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<System> systems;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      systems.emplace_back();
      continue;
    }
    if (systems.empty()) {
      std::fprintf(stderr, "usage: peers_run -- SYSTEM PROGRAM ARGS... [-- SYSTEM PROGRAM ARGS...]...\n");
      return 2;
    }
    if (systems.back().name.empty()) systems.back().name = argv[i];
    else systems.back().argv.push_back(argv[i]);
  }
  for (const System &s : systems)
    if (s.argv.empty()) {
      std::fprintf(stderr, "peers_run: no program for %s\n", s.name.c_str());
      return 2;
    }
  signal(SIGPIPE, SIG_IGN);
  // Every system loads its data at the same time; the runs begin when all are ready.
  for (System &s : systems)
    if (!start(s)) {
      std::fprintf(stderr, "peers_run: cannot start %s\n", s.name.c_str());
      return 1;
    }
  bool ok = true;
  for (System &s : systems) {
    const std::string r = replyOf(s);
    if (r.rfind("READY", 0) != 0) {
      std::fprintf(stderr, "peers_run: %s did not get ready\n", s.name.c_str());
      ok = false;
    }
  }
  for (const peers::Workload &w : peers::workloads()) {
    if (!ok) break;
    if (!peers::selected(w.name)) continue;
    std::fprintf(stderr, "peers_run: %s\n", w.name);
    ok = runWorkload(systems, w);
  }
  for (System &s : systems) {
    if (ok && ask(s, "quit").empty()) ok = false;
    std::fclose(s.to);
    std::fclose(s.from);
  }
  for (System &s : systems) {
    int status = 0;
    waitpid(s.pid, &status, 0);
    if (ok && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
      std::fprintf(stderr, "peers_run: %s ended with status %d\n", s.name.c_str(), status);
      ok = false;
    }
  }
  return ok ? 0 : 1;
}
