#include "testenv/testenv.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <shadow.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

#define SKIP_UNLESS_AVAILABLE() \
  if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace"

std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the machine's own namespace shows of a file: "<missing>" or its text.
// A child joins the namespace the process had before and sends the file back.
std::string readOutside(const std::string &path) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "<pipe failed>";
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    if (setns(TestEnv::originalNamespaceFd(), CLONE_NEWNS) != 0) _exit(2);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
      _exit(write(pipeFds[1], "<missing>", 9) == 9 ? 0 : 3);
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
      if (write(pipeFds[1], buf, n) != n) _exit(3);
    _exit(0);
  }
  close(pipeFds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) text.append(buf, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "<child failed>";
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

int listenLoopback(int *port) {
  int sd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(sd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(sd, 1) != 0 ||
      getsockname(sd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    return -1;
  *port = ntohs(addr.sin_port);
  return sd;
}

TEST(TestEnvTest, FixtureUsersHaveTheirAccountsAndPasswords) {
  SKIP_UNLESS_AVAILABLE();
  TestEnv env;
  ASSERT_TRUE(env.ok());

  passwd *pw = getpwnam(TestEnv::kUser);
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(pw->pw_uid, TestEnv::kUid);
  EXPECT_EQ(pw->pw_gid, TestEnv::kGid);
  EXPECT_STREQ(pw->pw_passwd, "x");
  EXPECT_EQ(pw->pw_dir, env.home());
  EXPECT_STREQ(pw->pw_shell, "/bin/sh");
  struct stat st;
  ASSERT_EQ(stat(env.home().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, TestEnv::kUid);
  ASSERT_NE(getpwnam("root"), nullptr);
  EXPECT_EQ(std::string(getpwnam("root")->pw_dir), env.home("root"));

  auto data = std::make_unique<crypt_data>();
  spwd *sp = getspnam(TestEnv::kUser);
  ASSERT_NE(sp, nullptr);
  std::string hash = sp->sp_pwdp;
  EXPECT_EQ(hash.compare(0, 3, "$6$"), 0) << hash;
  const char *again = crypt_r(TestEnv::kPassword, hash.c_str(), data.get());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(hash, again);
  EXPECT_NE(hash, crypt_r("wrong", hash.c_str(), data.get()));

  // The locked user's hash is that of the same password, behind the lock mark.
  sp = getspnam(TestEnv::kLockedUser);
  ASSERT_NE(sp, nullptr);
  std::string locked = sp->sp_pwdp;
  ASSERT_EQ(locked[0], '!');
  const char *lockedTry = crypt_r(TestEnv::kPassword, locked.c_str(), data.get());
  EXPECT_TRUE(lockedTry == nullptr || locked != lockedTry);
  EXPECT_EQ(locked.substr(1), crypt_r(TestEnv::kPassword, locked.c_str() + 1, data.get()));

  group *gr = getgrnam(TestEnv::kExtraGroup);
  ASSERT_NE(gr, nullptr);
  EXPECT_EQ(gr->gr_gid, TestEnv::kExtraGid);
  ASSERT_NE(gr->gr_mem[0], nullptr);
  EXPECT_STREQ(gr->gr_mem[0], TestEnv::kUser);
  EXPECT_EQ(gr->gr_mem[1], nullptr);
}

TEST(TestEnvTest, ServicesHostsAndSuperServerLinesAreSeen) {
  SKIP_UNLESS_AVAILABLE();
  TestEnv env;
  ASSERT_TRUE(env.ok());

  int picked = env.addService("zel-picked");
  ASSERT_GT(picked, 0);
  EXPECT_EQ(env.addService("zel-fixed", 40123), 40123);
  servent *se = getservbyname("zel-picked", "tcp");
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(ntohs(se->s_port), picked);
  se = getservbyname("zel-fixed", "tcp");
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(ntohs(se->s_port), 40123);
  EXPECT_EQ(getservbyname("ssh", "tcp"), nullptr) << "the machine's services leak through";

  hostent *he = gethostbyname(TestEnv::kRemoteHost);
  ASSERT_NE(he, nullptr);
  ASSERT_EQ(he->h_addrtype, AF_INET);
  EXPECT_STREQ(inet_ntoa(*reinterpret_cast<in_addr *>(he->h_addr_list[0])), "127.0.0.2");
  in_addr remote{};
  inet_aton("127.0.0.2", &remote);
  he = gethostbyaddr(&remote, sizeof remote, AF_INET);
  ASSERT_NE(he, nullptr);
  EXPECT_STREQ(he->h_name, TestEnv::kRemoteHost);
  // The machine's own name is the official name of its own lookup.
  char self[256] = {};
  ASSERT_EQ(gethostname(self, sizeof self - 1), 0);
  he = gethostbyname(self);
  ASSERT_NE(he, nullptr);
  EXPECT_STREQ(he->h_name, self);

  env.addInetdService("zel-picked", "/usr/sbin/zelsrv", {"zelsrv", "-v", "yes"});
  EXPECT_NE(readFile("/etc/inetd.conf")
                .find("\nzel-picked stream tcp nowait root /usr/sbin/zelsrv zelsrv -v yes\n"),
            std::string::npos);

  env.addHostsEquiv("trusted.example");
  EXPECT_EQ(readFile("/etc/hosts.equiv"), "trusted.example\n");
  env.trustHost(TestEnv::kUser, TestEnv::kRemoteHost);
  env.trustHost(TestEnv::kUser, "other.test zeltest");
  std::string rhosts = env.home() + "/.rhosts";
  EXPECT_EQ(readFile(rhosts), std::string(TestEnv::kRemoteHost) + "\nother.test zeltest\n");
  struct stat st;
  ASSERT_EQ(stat(rhosts.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, TestEnv::kUid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TestEnv *gEnv;

// A line feed in a field would write a second fixture line that the test
// never asked for; the helper refuses it and the file stays as it was.
TEST(TestEnvTest, FieldsThatWouldBreakTheirLineAreRefused) {
  SKIP_UNLESS_AVAILABLE();
  TestEnv env;
  ASSERT_TRUE(env.ok());
  gEnv = &env;
  std::string inetd = readFile("/etc/inetd.conf"), services = readFile("/etc/services");
  EXPECT_NONFATAL_FAILURE(gEnv->addInetdService("zel", "/bin/true", {"true", "x\nevil stream"}),
                          "cannot add");
  EXPECT_NONFATAL_FAILURE(gEnv->addService("two words"), "cannot add");
  EXPECT_NONFATAL_FAILURE(gEnv->trustHost(TestEnv::kUser, "host\n+"), "cannot trust");
  EXPECT_NONFATAL_FAILURE(gEnv->addService("zel-once"); gEnv->addService("zel-once"), "twice");
  EXPECT_EQ(readFile("/etc/inetd.conf"), inetd);
  EXPECT_FALSE(exists(env.home() + "/.rhosts"));
  gEnv = nullptr;
}

TEST(TestEnvTest, TheMachinesOwnFilesAreNeverChanged) {
  SKIP_UNLESS_AVAILABLE();
  std::string passwdBefore, inetdBefore, equivBefore;
  {
    TestEnv env;
    ASSERT_TRUE(env.ok());
    env.addInetdService("zel", "/bin/true", {"true"});
    env.addHostsEquiv("+");
    ASSERT_NE(readFile("/etc/passwd").find(TestEnv::kUser), std::string::npos);

    passwdBefore = readOutside("/etc/passwd");
    inetdBefore = readOutside("/etc/inetd.conf");
    equivBefore = readOutside("/etc/hosts.equiv");
    EXPECT_EQ(passwdBefore.find(TestEnv::kUser), std::string::npos);
    EXPECT_EQ(inetdBefore.find("zel "), std::string::npos);
    EXPECT_EQ(equivBefore.find('+'), std::string::npos);
  }
  // With the environment gone this process sees the machine's files again,
  // and they are what the outside saw all along.
  EXPECT_EQ(readFile("/etc/passwd"), passwdBefore);
  EXPECT_EQ(exists("/etc/inetd.conf") ? readFile("/etc/inetd.conf") : "<missing>", inetdBefore);
  EXPECT_EQ(exists("/etc/hosts.equiv") ? readFile("/etc/hosts.equiv") : "<missing>", equivBefore);
}

TEST(TestEnvTest, PrivateDirectoriesAndEnvironment) {
  SKIP_UNLESS_AVAILABLE();
  TestEnv env;
  ASSERT_TRUE(env.ok());
  struct stat st;
  ASSERT_EQ(stat(env.root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(std::getenv("MARQUENA"), env.marquena());
  for (const char *var : {"MARQUENA", "ORBALIS", "DATADIR"}) {
    const char *value = std::getenv(var);
    ASSERT_NE(value, nullptr) << var;
    EXPECT_EQ(std::string(value).compare(0, env.root().size() + 1, env.root() + "/"), 0) << value;
    EXPECT_TRUE(exists(value)) << value;
  }
  EXPECT_GE(env.ipcBase(), 0x400000);
  EXPECT_LT((env.ipcBase() + TestEnv::kIpcRange) << 8, 0x7fffffff);
}

// A block claimed by a test that died is taken over and cleared of what that
// test left; a block whose owner lives is passed over.
TEST(TestEnvTest, IpcBlocksOfDeadTestsAreReclaimedAndLiveOnesSkipped) {
  SKIP_UNLESS_AVAILABLE();
  const int blocks = 0x400000 / TestEnv::kIpcRange;
  const pid_t self = getpid();
  auto blockOf = [&](int i) {
    return 0x400000 + ((TestEnv::firstIpcSlot(self) + i) % blocks) * TestEnv::kIpcRange;
  };
  // The claim token of block i, owned by a process that lives on (hold) or
  // ends at once, leaving a queue behind.
  auto claim = [&](int i, bool hold) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      int id = semget((blockOf(i) << 8) + TestEnv::kClaimKeyOffset, 1, IPC_CREAT | IPC_EXCL | 0600);
      sembuf mark{0, 1, 0};
      bool good = id >= 0 && semop(id, &mark, 1) == 0 &&
                  msgget((blockOf(i) << 8) + 's', IPC_CREAT | IPC_EXCL | 0600) >= 0;
      if (write(ready[1], good ? "y" : "n", 1) != 1 || !good) _exit(1);
      if (hold) pause();
      _exit(0);
    }
    char answer = 0;
    EXPECT_EQ(read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    close(ready[0]);
    close(ready[1]);
    if (!hold) waitpid(pid, nullptr, 0);
    return pid;
  };
  // A test killed before its clean-up may have left a block of the two
  // behind: cleared here as TestEnv itself would clear it. A block that a
  // live test holds cannot be used for this test.
  auto clearIfStale = [&](int i) {
    int old = semget((blockOf(i) << 8) + TestEnv::kClaimKeyOffset, 1, 0);
    if (old >= 0) {
      int owner = semctl(old, 0, GETPID);
      if (owner <= 0 || kill(owner, 0) == 0 || errno != ESRCH) return false;
      semctl(old, 0, IPC_RMID);
    }
    int queue = msgget((blockOf(i) << 8) + 's', 0);
    if (queue >= 0) msgctl(queue, IPC_RMID, nullptr);
    return true;
  };
  for (int i : {0, 1})
    if (!clearIfStale(i)) GTEST_SKIP() << "block " << i << " is held by a live test";
  pid_t live = claim(0, true);
  claim(1, false);
  {
    TestEnv env;
    ASSERT_TRUE(env.ok());
    EXPECT_EQ(env.ipcBase(), blockOf(1));
    EXPECT_EQ(msgget((blockOf(1) << 8) + 's', 0), -1) << "the dead test's queue is left";
    EXPECT_GE(msgget((blockOf(0) << 8) + 's', 0), 0) << "a live test's queue was removed";
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
  }
  for (int id : {semget((blockOf(0) << 8) + TestEnv::kClaimKeyOffset, 0, 0),
                 msgget((blockOf(0) << 8) + 's', 0)})
    if (id >= 0) semctl(id, 0, IPC_RMID), msgctl(id, IPC_RMID, nullptr);
}

TEST(TestEnvTest, SpawnAndAwaitSignalWaitsForTheLaunchersSignal) {
  SKIP_UNLESS_AVAILABLE();
  TestEnv env;
  ASSERT_TRUE(env.ok());
  pid_t pid = env.spawnAndAwaitSignal({"/bin/sh", "-c", "kill -USR1 $PPID; sleep 5"});
  EXPECT_GT(pid, 0);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGUSR1));
  EXPECT_FALSE(sigismember(&mask, SIGCHLD));

  // A child that ends without signalling is seen at its end, not at the timeout.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(env.spawnAndAwaitSignal({"/bin/sh", "-c", "exit 3"}, 60), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(env.spawnAndAwaitSignal({"/nonexistent/program"}, 60), -1);

  // One that never signals is killed and reaped after the timeout.
  EXPECT_EQ(env.spawnAndAwaitSignal({"/bin/sleep", "30"}, 1), -1);

  // waitChild gives the status, or kills a child that outlives the wait.
  pid_t quick = env.spawn({"/bin/sh", "-c", "exit 7"});
  int status = env.waitChild(quick);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  pid_t slow = env.spawn({"/bin/sleep", "30"});
  EXPECT_EQ(env.waitChild(slow, 1), -1);
  EXPECT_EQ(waitpid(slow, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The signalling shell's own child (its sleep) outlives the shell when the
// shell is stopped: it is adopted by the test and must be stopped too.
TEST(TestEnvTest, ChildrenOfStoppedChildrenAreStoppedToo) {
  SKIP_UNLESS_AVAILABLE();
  {
    TestEnv env;
    ASSERT_TRUE(env.ok());
    ASSERT_GT(env.spawnAndAwaitSignal({"/bin/sh", "-c", "kill -USR1 $PPID; sleep 30; true"}), 0);
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Connects to the loopback port and returns the socket, or -1.
int connectLoopback(int port) {
  int sd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(sd);
    return -1;
  }
  return sd;
}

std::string readAll(int sd) {
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(sd, buf, sizeof buf)) > 0) text.append(buf, n);
  return text;
}

TEST(TestEnvTest, AcceptAndSpawnGivesTheChildTheSocket) {
  SKIP_UNLESS_AVAILABLE();
  TestEnv env;
  ASSERT_TRUE(env.ok());
  int port = 0;
  int listenFd = listenLoopback(&port);
  ASSERT_GE(listenFd, 0);

  // The child answers on its standard output what it read on its standard input.
  int client = connectLoopback(port);
  ASSERT_GE(client, 0);
  pid_t pid = env.acceptAndSpawn(listenFd, {"/bin/sh", "-c", "read line; echo got:$line"});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(write(client, "hello\n", 6), 6);
  EXPECT_EQ(readAll(client), "got:hello\n");
  close(client);
  int status = env.waitChild(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // No other descriptor of the test (the listening socket among them) reaches
  // the child: ls sees 0, 1, 2 and the directory it opened itself as 3.
  client = connectLoopback(port);
  ASSERT_GE(client, 0);
  pid = env.acceptAndSpawn(listenFd, {"/bin/ls", "/proc/self/fd"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(readAll(client), "0\n1\n2\n3\n");
  close(client);
  EXPECT_EQ(env.waitChild(pid), 0);
  close(listenFd);
}

TEST(TestEnvTest, DestructorLeavesNoChildDirectoryOrIpcObject) {
  SKIP_UNLESS_AVAILABLE();
  std::string root;
  key_t queueKey, semKey;
  std::string pidFile;
  pid_t orphan = -1;
  {
    TestEnv env;
    ASSERT_TRUE(env.ok());
    root = env.root();
    env.spawn({"/bin/sleep", "30"});
    // A process that leaves its parent, as a daemon does.
    pidFile = root + "/orphan.pid";
    pid_t parent = env.spawn({"/bin/sh", "-c", "sleep 30 & echo $! > " + pidFile});
    ASSERT_EQ(env.waitChild(parent), 0);
    std::ifstream(pidFile) >> orphan;
    ASSERT_GT(orphan, 0);
    queueKey = (env.ipcBase() << 8) + 's';
    semKey = ((env.ipcBase() + TestEnv::kIpcRange - 1) << 8);
    ASSERT_GE(msgget(queueKey, IPC_CREAT | IPC_EXCL | 0600), 0);
    ASSERT_GE(semget(semKey, 2, IPC_CREAT | IPC_EXCL | 0600), 0);
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_FALSE(exists("/proc/" + std::to_string(orphan)));
  EXPECT_FALSE(exists(root));
  EXPECT_EQ(msgget(queueKey, 0), -1);
  EXPECT_EQ(semget(semKey, 0, 0), -1);
  EXPECT_FALSE(getenv("MARQUENA") && std::string(getenv("MARQUENA")).find(root) == 0);
}

}  // namespace
