#pragma once
// Support of the end-to-end tests of the database server: the real mrqsrv
// program on a private server id and data directory inside a TestEnv, and
// client processes, forked children of the test that take on a user's
// identity before they reach the server. Every process is a child of the
// test process; the TestEnv stops what is left of them.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "testenv/testenv.h"

// The mrqsrv program of this build.
std::string mrqsrvProgram();

// One database server of the test: its server file
// ($MARQUENA/servers/NAME.sv with "serverid" and "dbase") is written at
// construction; the data directory stays across restarts.
class MrqsrvProcess {
 public:
  MrqsrvProcess(TestEnv &env, std::string name, int32_t serverId);

  // Starts `mrqsrv NAME` and waits until its alive semaphore is raised;
  // false when it exits or the timeout passes first.
  bool start(int timeoutSeconds = 20);
  // Ends it with SIGKILL (no clean-up of its own) and reaps it.
  void kill9();
  // Asks it to stop (SIGTERM) and reaps it; its exit status, -1 when it did
  // not end in time.
  int stop(int timeoutSeconds = 20);
  // Stops or resumes it with SIGSTOP / SIGCONT.
  void pause();
  void resume();
  // Whether its alive semaphore is raised.
  bool alive() const;

  pid_t pid() const { return pid_; }
  const std::string &name() const { return name_; }
  int32_t serverId() const { return serverId_; }

 private:
  TestEnv &env_;
  std::string name_;
  int32_t serverId_;
  pid_t pid_ = -1;
};

// Runs body in a forked child that first takes on uid and gid (stays root
// for uid 0); the child's exit status is body's result (100 when the
// identity could not be taken).
pid_t startClient(uid_t uid, gid_t gid, const std::function<int()> &body);
// The client's exit code, or -1 when it did not exit normally within
// timeoutSeconds (it is then killed).
int awaitClient(pid_t pid, int timeoutSeconds = 60);
inline int runClient(uid_t uid, gid_t gid, const std::function<int()> &body, int timeoutSeconds = 60) {
  return awaitClient(startClient(uid, gid, body), timeoutSeconds);
}
