// What the benchmarks of the database server share: the bare System V echo
// that gives each run its floor, the start of a server (the tests' own
// MrqsrvProcess), and the reporter that keeps each row's time for the table
// of ratios.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "dbconn/dbconnection.h"
#include "dbconn/svmessage.h"
#include "expr/expr.h"
#include "mrqsrvproc/mrqsrvprocess.h"
#include "testenv/testenv.h"

// A process that sends every message of its request queue back on its
// reply queue.
struct SysvEcho {
  int request = -1;
  int reply = -1;
  pid_t pid = -1;
};

struct QueueMessage {
  long mtype;
  char text[16];
};

inline SysvEcho startSysvEcho() {
  SysvEcho e;
  e.request = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  e.reply = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  e.pid = fork();
  if (e.pid == 0) {
    QueueMessage m;
    for (;;) {
      ssize_t n = msgrcv(e.request, &m, sizeof m.text, 0, 0);
      if (n < 0 || msgsnd(e.reply, &m, static_cast<size_t>(n), 0) != 0) _exit(0);
    }
  }
  return e;
}

// One 16-byte round trip through the echo; false when a queue failed.
inline bool sysvRoundTrip(const SysvEcho &e) {
  QueueMessage m{1, {}};
  return msgsnd(e.request, &m, sizeof m.text, 0) == 0 && msgrcv(e.reply, &m, sizeof m.text, 0, 0) >= 0;
}

// A process that sends every 16 bytes of its end of a Unix-domain socket
// pair back.
struct SocketEcho {
  int fd = -1;
  pid_t pid = -1;
};

inline SocketEcho startSocketEcho() {
  SocketEcho e;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return e;
  e.pid = fork();
  if (e.pid == 0) {
    close(fds[0]);
    char b[16];
    for (;;) {
      ssize_t n = read(fds[1], b, sizeof b);
      if (n <= 0 || write(fds[1], b, static_cast<size_t>(n)) != n) _exit(0);
    }
  }
  close(fds[1]);
  e.fd = fds[0];
  return e;
}

// Reads exactly n bytes; false at the end of the stream or on an error.
inline bool readAll(int fd, void *into, size_t n) {
  char *p = static_cast<char *>(into);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Ends both echo processes and removes the queues.
inline void stopEchoes(SysvEcho &sysv, SocketEcho &sock) {
  for (pid_t p : {sysv.pid, sock.pid})
    if (p > 0) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  if (sock.fd >= 0) close(sock.fd);
  msgctl(sysv.request, IPC_RMID, nullptr);
  msgctl(sysv.reply, IPC_RMID, nullptr);
}

// Starts the mrqsrv of this build as the server name (its data below the
// TestEnv, the lines of BENCH_MRQSRV_SETTINGS added to its server file when
// set; BENCH_MRQSRV_PROGRAM, when set, the program run instead, e.g. a
// script that runs another build's mrqsrv under callgrind with its
// arguments); false when it did not come up. The TestEnv stops it at its
// end.
inline bool startMrqsrv(TestEnv &env, const char *name, int32_t serverId) {
  const char *more = std::getenv("BENCH_MRQSRV_SETTINGS");
  MrqsrvProcess server(env, name, serverId, more != nullptr ? std::string(more) + "\n" : std::string());
  const char *program = std::getenv("BENCH_MRQSRV_PROGRAM");
  if (program == nullptr || *program == '\0') return server.start();
  server.setProgram(program);
  return server.start(120);  // a tool may take its time to start it
}

// A named table `name` of schema (name char 12, qty number 5) with a unique
// index on name, made over the raw requests: its object id (classId its
// class id), or -1.
inline int32_t makeNameQtyTable(DbConnection &c, int32_t schema, const char *name, int32_t &classId) {
  c(schema, SvMessage::Attach) << int32_t{32} << int32_t{1} << int32_t{1} << String(name) << String("")
                               << int32_t{0} << int32_t{1024} << int32_t{2};
  for (const auto &[field, cls, length] : {std::tuple{"name", 1, 12}, std::tuple{"qty", 0, 5}})
    c << String(field) << String("") << int32_t{0} << int32_t{cls} << int32_t{7} << int32_t{length} << int32_t{0}
      << int32_t{0} << Expr() << String("") << String("");
  const int32_t table = c.execute();
  c >> classId;
  if (table <= 0) return -1;
  c(table, SvMessage::Create) << String("byname") << int32_t{0x12} << int32_t{1} << int32_t{0} << int32_t{1}
                              << int32_t{0} << int32_t{0};
  return c.execute() == 0 ? table : -1;
}

// Keeps each run's time per iteration for the table of ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs)
      if (!r.error_occurred && r.iterations > 0) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  // The nanoseconds of a row, 0 when it was not measured.
  double at(const char *name) const {
    auto it = ns.find(name);
    return it == ns.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> ns;
};
