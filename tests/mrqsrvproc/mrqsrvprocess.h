#pragma once
// MrqsrvProcess: the one way that tests, benchmarks and the demo start the
// database server: this build's mrqsrv (or another program that speaks as
// it does) on a server id and data directory of a TestEnv, as a child of
// the calling process. It owns no resources beyond the server file it
// writes; the TestEnv stops whatever child is left when it ends.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "testenv/testenv.h"

// The mrqsrv program of this build.
std::string mrqsrvProgram();

// One database server: its server file ($MARQUENA/servers/NAME.sv with
// "serverid" and "dbase", then the settings) is written at construction;
// the data directory stays across restarts.
class MrqsrvProcess {
 public:
  // settings: further lines of the server file ("key\tvalue\n" each).
  // dataDir: the "dbase" directory, made when missing; empty for db-NAME
  // under the test's root.
  MrqsrvProcess(TestEnv &env, std::string name, int32_t serverId, const std::string &settings = "",
                std::string dataDir = {});
  // The data directory ("dbase").
  const std::string &dataDir() const { return dataDir_; }
  // The program that launch() and start() run: mrqsrvProgram() unless set.
  void setProgram(std::string program) { program_ = std::move(program); }
  const std::string &program() const { return program_; }

  // Starts `PROGRAM NAME` and waits until its alive semaphore is raised;
  // false when it exits or the timeout passes first.
  bool start(int timeoutSeconds = 20);
  // Starts `PROGRAM NAME` without waiting for it to serve (to kill it while
  // it starts); false when it could not be started.
  bool launch();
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
  std::string dataDir_;
  std::string program_;
  pid_t pid_ = -1;
};
