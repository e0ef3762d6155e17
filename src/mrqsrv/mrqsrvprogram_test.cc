// The mrqsrv program itself (from the build directory), started as a
// process: its arguments, its ready line, its stop, and the daemon mode.
#include "mrqsrv/mrqsrvprogram.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>

#include "dbconn/configfile.h"
#include "mrqsrv/mrqsrv_testutil.h"
#include "testenv/startup.h"

using namespace mrqsrv_test;

namespace {

// The program beside this test binary; empty when it was not built.
std::string programPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string p(self, static_cast<size_t>(n));
  p = p.substr(0, p.rfind('/')) + "/mrqsrv";
  return access(p.c_str(), X_OK) == 0 ? p : std::string();
}

class ProgramTest : public ServerProcessTest {
 protected:
  void SetUp() override {
    program = programPath();
    if (program.empty()) GTEST_SKIP() << "the mrqsrv program is not built";
    ServerProcessTest::SetUp();
  }

  // Runs the program with args; its standard output is read into `output`
  // up to the first line feed (or its end). Gives the child's pid.
  pid_t run(const std::vector<std::string> &args) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    fflush(stdout);
    pid_t p = fork();
    if (p == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<char *> argv{const_cast<char *>(program.c_str())};
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    servers.push_back(p);
    output.clear();
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') output += c;
    close(fds[0]);
    return p;
  }

  std::string program;
  std::string output;
};

}  // namespace

TEST_F(ProgramTest, PrintsItsReadyLineServesAndStopsOnSigterm) {
  pid_t p = run({"t"});
  ASSERT_GT(p, 0);
  EXPECT_EQ(output, "mrqsrv t ready");
  EXPECT_EQ(aliveValue(serverId), 1) << "the objects exist once the line is out";
  RawClient c(serverId);
  EXPECT_GT(c.connect(), 0);
  kill(p, SIGTERM);
  int status = awaitExit(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(aliveValue(serverId), -1);
}

TEST_F(ProgramTest, RefusesBadArgumentsAndNames) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {{{}, 2}, {{"t", "-x"}, 2}, {{"../servers/t"}, 1}, {{"missing"}, 1}};
  for (const Case &k : cases) {
    pid_t p = run(k.args);
    int status = awaitExit(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), k.exitCode) << (k.args.empty() ? "" : k.args[0]);
    EXPECT_EQ(output, "");
  }
}

TEST_F(ProgramTest, AsADaemonTheParentReportsReadyAndLeaves) {
  pid_t p = run({"t", "-f"});
  EXPECT_EQ(output, "mrqsrv t ready");
  int status = awaitExit(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  RawClient c(serverId);
  EXPECT_GT(c.connect(), 0) << "the daemon serves";
  // Its owner stops it with the stop semaphore.
  sembuf up{1, 1, 0};
  ASSERT_EQ(semop(semget(IpcConnection::keyBase(serverId), 0, 0), &up, 1), 0);
  const int64_t deadline = monotonicMs() + 5000;
  while (aliveValue(serverId) != -1 && monotonicMs() < deadline) usleep(10 * 1000);
  EXPECT_EQ(aliveValue(serverId), -1);
}

// A server file whose list of schemas passes a line (written before the list
// had its bound) no longer keeps the server from starting: it starts and
// writes the list anew from its catalog, and every reader reads the file.
TEST_F(ProgramTest, AnOverLongSchemaListIsWrittenAnewAtTheStart) {
  startTestProcess("mrqsrv_core_test");  // the reader warns with message texts
  std::string names;
  for (int i = 0; names.size() <= static_cast<size_t>(ConfigFile::MAX_LINE); ++i)
    names += (i > 0 ? "," : "") + std::string("s") + std::to_string(100000000 + i);
  std::ofstream(env->marquena() + "/servers/t.sv")
      << "ServerId\t\t" << serverId << "\nSchemas\t\t" << names << "\nDBase\t\t" << dbase << "\n";
  ConfigFile before;
  ASSERT_FALSE(before.read("t", 'i'));
  pid_t p = run({"t"});
  ASSERT_GT(p, 0);
  EXPECT_EQ(output, "mrqsrv t ready");
  RawClient c(serverId);
  ASSERT_GT(c.connect(), 0);
  ConfigFile after;
  ASSERT_TRUE(after.read("t", 'i'));
  EXPECT_EQ(after.getNSchs(), 0);
  EXPECT_EQ(after.getServerId(), serverId);
  kill(p, SIGTERM);
  EXPECT_EQ(awaitExit(p), 0);
}
