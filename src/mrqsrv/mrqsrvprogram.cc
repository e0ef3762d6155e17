/*
 * Takes one named server from its configuration to its shutdown. In daemon mode the process forks
 * once the configuration is loaded, and a pipe carries a single byte from the child to the waiting
 * parent after the IPC objects and the storage are open. The serving process then builds the
 * outbox over the IPC objects and the server over outbox and storage, passes on the configured
 * limits, runs the two-phase recovery and enters the server's loop. Failures are reported through
 * complain and give status 1.
 */
#include "mrqsrv/mrqsrvprogram.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "mrqsrv/ipcserver.h"
#include "mrqsrv/replyoutbox.h"
#include "mrqsrv/server.h"
#include "mrqsrv/srvconfig.h"
#include "mrqsrv/storage.h"

namespace {

int complain(const char *name, const std::string &what) {
  std::fprintf(stderr, "mrqsrv %s: %s\n", name, what.c_str());
  return 1;
}

// The daemon's stdio leaves the terminal once it serves.
void detach() {
  // A freshly forked child leads no process group, which setsid requires.
  setsid();
  int fd = open("/dev/null", O_RDWR);
  if (fd < 0) return;
  for (int target = 0; target <= 2; ++target)
    if (fd != target) dup2(fd, target);
  // If one of descriptors 0 to 2 was closed beforehand, open may have returned that number; it
  // then serves as stdio itself and must stay open.
  if (fd > 2) close(fd);
}

// The parent of a daemon: waits for the child's word that it serves.
int awaitDaemon(const char *name, pid_t child, int readEnd) {
  char c = 0;
  ssize_t n;
  while ((n = read(readEnd, &c, 1)) < 0 && errno == EINTR) {
  }
  close(readEnd);
  // A child that ends without sending its byte closes the last write end, so read gives 0; waitpid
  // then reaps it.
  if (n != 1) {
    waitpid(child, nullptr, 0);
    return 1;
  }
  std::printf("mrqsrv %s ready\n", name);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int mrqsrvMain(const char *name, bool daemon) {
  SrvConfig cfg;
  if (!cfg.load(String(name))) return complain(name, cfg.errorText());

  int ready[2] = {-1, -1};
  if (daemon) {
    if (pipe(ready) < 0) return complain(name, std::string("pipe: ") + strerror(errno));
    pid_t child = fork();
    if (child < 0) return complain(name, std::string("fork: ") + strerror(errno));
    if (child > 0) {
      // While the parent held its own write end, a child's early death would never show as end of
      // file.
      close(ready[1]);
      return awaitDaemon(name, child, ready[0]);
    }
    close(ready[0]);
  }

  Server::catchStopSignals();
  IpcServer ipc;
  if (ipc.create(cfg.getServerId(), cfg.replyQueueBytes()) < 0) return complain(name, ipc.errorText());
  Storage storage;
  static_assert(size_t{SrvConfig::kDefaultMapMegabytes} << 20 == Storage::kMapSize, "the default map is Storage's");
  static_assert(size_t{SrvConfig::kDefaultReserveMegabytes} << 20 == Storage::kDefaultReserve,
                "the default reserve is Storage's");
  // The value is widened before the shift: 4096 megabytes give 4294967296 bytes, just past what 32
  // bits hold.
  storage.setDiskReserve(size_t{static_cast<uint32_t>(cfg.reserveMegabytes())} << 20);
  if (storage.open(cfg.dbase(), size_t{static_cast<uint32_t>(cfg.mapMegabytes())} << 20) < 0) {
    // From create onwards, each early return has to remove the IPC objects itself.
    ipc.destroy();
    return complain(name, storage.errorText());
  }
  if (daemon) {
    // Comes before the byte, so that the parent returns only after the child has tried to leave
    // the terminal.
    detach();
    char c = 1;
    ssize_t ignored = write(ready[1], &c, 1);
    (void)ignored;
    close(ready[1]);
  } else {
    std::printf("mrqsrv %s ready\n", name);
    std::fflush(stdout);
  }

  ReplyOutbox outbox(ipc, cfg.replyWait());
  Server server(outbox, storage, geteuid());
  server.setMaxAttachs(cfg.maxAttachsPerClient());
  static_assert(SrvConfig::kDefaultClientsPerUser == ClientTable::kDefaultClientsPerUser);
  server.setClientsPerUser(cfg.clientsPerUser());
  server.setLockLimits(cfg.lockWait(), cfg.pendLockNotifTime(), cfg.locksPerClient());
  server.records().setReadAhead(cfg.readAhead());
  server.setSharedReplies(cfg.sharedReplies());
  // Blocks are sized by each client's reply path (Server::blockReplyBytes);
  // large pieces no larger than the system lets a queue message be.
  server.setSharedQueueBytes(ipc.replyQueueBytes());
  server.setMaxPieceTextBytes(ipc.maxPieceTextBytes());
  if (!ipc.limitNote().empty()) std::fprintf(stderr, "mrqsrv %s: %s\n", name, ipc.limitNote().c_str());
  // The catalog is the one truth: the file's schema list follows it.
  server.setSchemaListWriter([&cfg](const std::vector<std::string> &names) { return cfg.storeSchemas(names); });
  // Transactions across servers: the leader is found by its server file;
  // a question to it waits at most "lockwait".
  Server::TwoPhaseSetup twoPhase;
  twoPhase.name = name;
  twoPhase.serverIdOf = [](const std::string &server) {
    SrvConfig other;
    return other.load(stringOf(server)) ? other.getServerId() : 0;
  };
  // In milliseconds and at least one second: a lock wait of 0 gives 1000, one of 5 gives 5000.
  const int64_t peerWaitMs = std::max<int64_t>(1, cfg.lockWait()) * 1000;
  const std::string ownName = name;
  twoPhase.link = [peerWaitMs, ownName](int32_t serverId) -> std::unique_ptr<PeerLink> {
    return std::make_unique<IpcPeerLink>(serverId, peerWaitMs, ownName);
  };
  twoPhase.transTimeout = cfg.transTimeout();
  server.setTwoPhase(std::move(twoPhase));
  std::string recoverWhy;
  if (server.recoverTwoPhase(recoverWhy) < 0) {
    ipc.destroy();
    return complain(name, recoverWhy);
  }
  int32_t rc = server.run(ipc);
  if (rc < 0) complain(name, ipc.errorText());
  // Reached after a failed loop too; rolling back first lets the sync cover its effects.
  server.rollBackAll();
  storage.sync();
  ipc.destroy();
  storage.close();
  return rc < 0 ? 1 : 0;
}
