// The round trip of one small request to the database server, measured
// beside the physical floor of the same machine in the same run:
//   SysvFloor       a bare System V message to an echo process and back;
//   UnixSocketFloor 16 bytes over a Unix-domain socket pair and back;
//   IpcToMrqsrv     GetInfo 8 from the client library to mrqsrv over IPC;
//   ZelsrvToMrqsrv  the same request from a socket client through zelsrv's
//                   pass-through to mrqsrv and back.
// The real programs run in a TestEnv (root and a private mount namespace);
// without one the benchmark says so and exits 0. Run by hand: bench/README.md.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "benchutil.h"
#include "dbconn/dbconnection.h"
#include "dbconn/svmessage.h"
#include "misc/cipher.h"
#include "testenv/startup.h"
#include "testenv/testenv.h"

namespace {

constexpr const char *kServer = "benchsv";
constexpr int32_t kServerObject = SV_SERVER_OBJECT;

// ---- the servers ----

// The word-stream form of a text.
void appendText(std::vector<int32_t> &w, const std::string &t) {
  w.push_back(static_cast<int32_t>(t.size()));
  for (size_t k = 0; k < t.size(); k += 4) {
    int32_t word = 0;
    std::memcpy(&word, t.data() + k, std::min<size_t>(4, t.size() - k));
    w.push_back(word);
  }
}

bool sendRequest(int fd, int16_t op, const std::vector<int32_t> &body) {
  std::vector<int32_t> w(3 + body.size());
  s_MsgBuff h{static_cast<int32_t>(w.size() * 4), kServerObject, op, static_cast<uint16_t>(body.size())};
  std::memcpy(w.data(), &h, sizeof h);
  std::copy(body.begin(), body.end(), w.begin() + 3);
  return write(fd, w.data(), w.size() * 4) == static_cast<ssize_t>(w.size() * 4);
}

// Reads one reply (all its pieces); its header of the first piece.
bool readReply(int fd, s_MsgBuff &first) {
  bool isFirst = true;
  for (;;) {
    s_MsgBuff h;
    if (!readAll(fd, &h, sizeof h) || h.clientId < 12 || h.clientId > 4096) return false;
    char body[4096];
    if (!readAll(fd, body, static_cast<size_t>(h.clientId - 12))) return false;
    if (isFirst) first = h;
    isFirst = false;
    if ((h.len & MSG_CONT) == 0) return true;
  }
}

// A zelsrv in launcher mode, logged in as the fixture user for kServer over
// its Unix-domain socket; the socket, or -1.
int loginToZelsrv(TestEnv &env) {
  pid_t pid = env.spawnAndAwaitSignal({std::string(ZEL_BIN_DIR) + "/zelsrv"});
  if (pid <= 0) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  char ours[64], theirs[64];
  std::snprintf(ours, sizeof ours, "/tmp/.cl%05d", static_cast<int>(getpid()));
  std::snprintf(theirs, sizeof theirs, "/tmp/.sv%05d", static_cast<int>(pid));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", ours);
  unlink(ours);
  mode_t mask = umask(077);
  int bound = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  umask(mask);
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", theirs);
  int32_t size = 0;
  if (bound != 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      !readAll(fd, &size, 4)) {
    close(fd);
    return -1;
  }
  std::vector<int32_t> body{1101};
  appendText(body, kServer);
  appendText(body, "bench-node");
  appendText(body, "ipc_roundtrip_bench");
  appendText(body, "");
  body.push_back(0);  // no terminal
  body.push_back(0);  // not secondary
  appendText(body, TestEnv::kUser);
  body.push_back(1);
  String converted = termConversion(String(TestEnv::kPassword), loginKey());
  appendText(body, converted ? toCharPtr(converted) : "");
  s_MsgBuff h{};
  if (!sendRequest(fd, static_cast<int16_t>(SvMessage::Connect), body) || !readReply(fd, h) ||
      h.serverOp != 0 || h.objectId != kServerObject) {
    close(fd);
    return -1;
  }
  return fd;
}

// ---- the measured round trips ----

SysvEcho gSysv;
SocketEcho gSocket;
DbConnection *gIpc = nullptr;
int gZelsrv = -1;

void SysvFloor(benchmark::State &state) {
  for (auto _ : state) {
    if (!sysvRoundTrip(gSysv)) {
      state.SkipWithError("echo queue failed");
      break;
    }
  }
}

void UnixSocketFloor(benchmark::State &state) {
  char b[16] = {};
  for (auto _ : state) {
    if (write(gSocket.fd, b, sizeof b) != static_cast<ssize_t>(sizeof b) || !readAll(gSocket.fd, b, sizeof b)) {
      state.SkipWithError("echo socket failed");
      break;
    }
  }
}

void IpcToMrqsrv(benchmark::State &state) {
  for (auto _ : state) {
    (*gIpc)(SvMessage::GetInfo) << int32_t{8};
    if (gIpc->execute() != 1) {
      state.SkipWithError("GetInfo failed");
      break;
    }
  }
}

void ZelsrvToMrqsrv(benchmark::State &state) {
  s_MsgBuff h{};
  for (auto _ : state) {
    if (!sendRequest(gZelsrv, static_cast<int16_t>(SvMessage::GetInfo), {8}) || !readReply(gZelsrv, h) ||
        h.objectId != 1) {
      state.SkipWithError("GetInfo through zelsrv failed");
      break;
    }
  }
}

void printRatios(const RatioReporter &r) {
  const double sysv = r.at("SysvFloor"), sock = r.at("UnixSocketFloor");
  std::printf("\n%-18s %12s %12s %14s\n", "round trip", "ns", "x SysV", "x Unix socket");
  for (const char *name : {"SysvFloor", "UnixSocketFloor", "IpcToMrqsrv", "ZelsrvToMrqsrv"}) {
    double t = r.at(name);
    if (t == 0.0) {
      std::printf("%-18s %12s\n", name, "not measured");
      continue;
    }
    std::printf("%-18s %12.0f %12.2f %14.2f\n", name, t, sysv > 0 ? t / sysv : 0.0, sock > 0 ? t / sock : 0.0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (!TestEnv::available()) {
    std::printf("ipc_roundtrip_bench: skipped: needs root and a private mount namespace\n");
    return 0;
  }
  startProcessAs("ipc_roundtrip_bench");
  TestEnv env;
  if (!env.ok()) return 1;
  setenv("DATADIR", (std::string(ZEL_SHARE_DIR) + ":" + env.root() + "/data").c_str(), 1);
  // The key has been read and removed from our environment; zelsrv must
  // convert under the same one.
  setenv(kLoginKeyVariable, toCharPtr(loginKey()), 1);

  const int32_t serverId = env.ipcBase() + 1;
  if (!startMrqsrv(env, kServer, serverId)) {
    std::fprintf(stderr, "ipc_roundtrip_bench: mrqsrv did not start\n");
    return 1;
  }

  gSysv = startSysvEcho();
  gSocket = startSocketEcho();
  gIpc = DbConnection::findIpc(serverId, String(kServer), true, false, 0);
  gZelsrv = loginToZelsrv(env);

  benchmark::RegisterBenchmark("SysvFloor", SysvFloor);
  benchmark::RegisterBenchmark("UnixSocketFloor", UnixSocketFloor);
  if (gIpc != nullptr && gIpc->status() == 0) benchmark::RegisterBenchmark("IpcToMrqsrv", IpcToMrqsrv);
  else std::fprintf(stderr, "ipc_roundtrip_bench: no IPC connection to mrqsrv\n");
  if (gZelsrv >= 0) benchmark::RegisterBenchmark("ZelsrvToMrqsrv", ZelsrvToMrqsrv);
  else std::fprintf(stderr, "ipc_roundtrip_bench: no logged-in zelsrv\n");

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter);

  if (gZelsrv >= 0) close(gZelsrv);
  if (gIpc != nullptr) DbConnection::dispose(gIpc);
  stopEchoes(gSysv, gSocket);
  return 0;
}
