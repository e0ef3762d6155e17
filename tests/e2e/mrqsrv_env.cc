#include "e2e/mrqsrv_env.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "itypes/connection.h"  // before the peer helper, which uses its header size
#include "dbconn/ipcpeer_testutil.h"
#include "misc/processconfig.h"

int32_t requestsOf(mrqsrv_test::RawClient &raw, pid_t pid) {
  if (raw.request(SvMessage::GetClientsInfo, {}) < 0) return -1;
  mrqsrv_test::Reply r;
  if (!raw.receive(r, 20000) || r.value < 0) return -1;
  size_t at = 0;
  for (int32_t i = 0; i < r.value && at < r.body.size(); ++i) {
    const int32_t listed = r.body[at++];
    // Six texts: a length word and the characters in whole words.
    for (int t = 0; t < 6 && at < r.body.size(); ++t) at += 1 + (static_cast<size_t>(r.body[at]) + 3) / 4;
    if (at >= r.body.size()) break;
    const int32_t count = r.body[at++];
    if (listed == pid) return count;
  }
  return -1;
}

pid_t startClient(uid_t uid, gid_t gid, const std::function<int()> &body) {
  return runPeer([&] {
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) return 100;
    // The process values the library reads (ProcUserId, ProcUserGid) are
    // the child's own, as a login sets them; a copy of the parent's (root)
    // would make every client its schemas' owner in the library's eyes.
    // Raw peers start no process (nothing to set).
    if (processStarted()) {
      setProcUserId(getuid());
      setProcUserGid(getgid());
    }
    return body();
  });
}

int awaitClient(pid_t pid, int timeoutSeconds) { return awaitPeer(pid, timeoutSeconds); }

pid_t startHeldClient(uid_t uid, gid_t gid, const std::function<int()> &body) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = startClient(uid, gid, [&] {
    close(ready[0]);
    const int rc = body();
    if (rc != 0) return rc;
    char c = 1;
    if (write(ready[1], &c, 1) != 1) return 99;
    pause();
    return 0;
  });
  close(ready[1]);
  char c = 0;
  const bool held = pid > 0 && read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (!held && pid > 0) {
    kill(pid, SIGKILL);
    awaitClient(pid, 10);
  }
  return held ? pid : -1;
}

// The pids that GetClientsInfo lists (pid, six texts, a count per client).
std::vector<int32_t> listedPids(mrqsrv_test::RawClient &raw) {
  std::vector<int32_t> pids;
  if (raw.request(SvMessage::GetClientsInfo, {}) < 0) return pids;
  mrqsrv_test::Reply r;
  if (!raw.receive(r, 20000) || r.value < 0) return pids;
  size_t at = 0;
  for (int32_t i = 0; i < r.value && at < r.body.size(); ++i) {
    pids.push_back(r.body[at++]);
    for (int t = 0; t < 6 && at < r.body.size(); ++t) at += 1 + (static_cast<size_t>(r.body[at]) + 3) / 4;
    ++at;
  }
  return pids;
}

void MrqsrvServerTest::SetUp() {
  if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
  env = std::make_unique<TestEnv>();
  ASSERT_TRUE(env->ok());
  server = std::make_unique<MrqsrvProcess>(*env, name_, env->ipcBase() + offset_);
  if (!extra_.empty()) {
    std::ofstream f(serverFile(), std::ios::app);
    f << extra_;
  }
  ASSERT_TRUE(server->start()) << "mrqsrv did not come up";
}
