/*
 * Runs a database server as a child of the test process. The constructor writes the server file,
 * launch() spawns the program with that file's name, and start() also polls the semaphore found
 * through the server id. kill9() and stop() reap the child and reset pid_, so a second call
 * signals nothing.
 */
#include "mrqsrvproc/mrqsrvprocess.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dbconn/ipcconnection.h"

std::string mrqsrvProgram() { return std::string(ZEL_BIN_DIR) + "/mrqsrv"; }

// dataDir_ is built from env_ and name_, so both must stay declared before it.
MrqsrvProcess::MrqsrvProcess(TestEnv &env, std::string name, int32_t serverId, const std::string &settings,
                             std::string dataDir)
    : env_(env),
      name_(std::move(name)),
      serverId_(serverId),
      dataDir_(dataDir.empty() ? env_.root() + "/db-" + name_ : std::move(dataDir)),
      program_(mrqsrvProgram()) {
  std::filesystem::create_directories(dataDir_);
  std::filesystem::create_directories(env_.marquena() + "/servers");
  std::ofstream f(env_.marquena() + "/servers/" + name_ + ".sv");
  f << "serverid\t" << serverId_ << "\ndbase\t" << dataDir_ << "\n" << settings;
}

bool MrqsrvProcess::launch() {
  pid_ = env_.spawn({program_, name_});
  return pid_ > 0;
}

bool MrqsrvProcess::start(int timeoutSeconds) {
  if (!launch()) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (alive()) return true;
    if (kill(pid_, 0) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void MrqsrvProcess::kill9() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  env_.waitChild(pid_, 10);
  pid_ = -1;
}

int MrqsrvProcess::stop(int timeoutSeconds) {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  // This is the raw wait status: exit code 1 arrives as 256. After the timeout waitChild kills the
  // child and returns -1.
  const int status = env_.waitChild(pid_, timeoutSeconds);
  pid_ = -1;
  return status;
}

void MrqsrvProcess::pause() { kill(pid_, SIGSTOP); }
void MrqsrvProcess::resume() { kill(pid_, SIGCONT); }

bool MrqsrvProcess::alive() const {
  // Without IPC_CREAT this only looks up an existing set; a missing one counts as not alive.
  int s = semget(IpcConnection::keyBase(serverId_), 0, 0);
  return s >= 0 && semctl(s, 0, GETVAL) > 0;
}
