#pragma once
// TestEnv: the test helper of every end-to-end and socket test. It never
// writes the machine's files: fixtures live under its own directory and are
// mounted only inside the process's private mount namespace.
#include <sys/types.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// How the environment reports a failure of its own (a mount, a fixture, a
// child that cannot start): `TestEnvFailure() << "text" << value;` hands
// the text to the installed handler when the statement ends. The default
// handler prints it on standard error; test binaries link
// testenv_gtest.cc, which makes each one a GoogleTest failure of the test
// at work, so programs that are not tests (the demo) use the environment
// without GoogleTest.
class TestEnvFailure {
 public:
  using Handler = void (*)(const std::string &text);
  static void setHandler(Handler h);
  TestEnvFailure() = default;
  ~TestEnvFailure();
  TestEnvFailure(const TestEnvFailure &) = delete;
  TestEnvFailure &operator=(const TestEnvFailure &) = delete;
  template <class T>
  TestEnvFailure &operator<<(const T &v) {
    text_ << v;
    return *this;
  }

 private:
  std::ostringstream text_;
};

// A private world for one test process: a mount namespace of its own with
// fixture /etc files over the real ones, private MARQUENA/ORBALIS/DATADIR
// directories, a fixture user, and the processes the test starts as its own
// children. One TestEnv at a time per process; it cleans up when destroyed.
class TestEnv {
 public:
  // The fixture user: a real account only inside the namespace.
  static constexpr const char *kUser = "zeltest";
  static constexpr const char *kPassword = "zel-Secret-1";
  static constexpr uid_t kUid = 4242;
  static constexpr gid_t kGid = 4242;
  // A second host name that resolves (fixture /etc/hosts) to 127.0.0.2,
  // so a test reaches its own machine over TCP as a "remote" host.
  static constexpr const char *kRemoteHost = "zelremote.test";

  // A fixture user whose password is locked: its shadow entry is "!"
  // followed by a valid hash of kPassword, so a login that strips or ignores
  // the lock mark would wrongly succeed.
  static constexpr const char *kLockedUser = "zellocked";
  static constexpr uid_t kLockedUid = 4243;
  static constexpr gid_t kLockedGid = 4243;
  // A second fixture user with the same password, for tests of rights
  // between two users.
  static constexpr const char *kSecondUser = "zelother";
  static constexpr uid_t kSecondUid = 4245;
  static constexpr gid_t kSecondGid = 4245;
  // A supplementary group of kUser (and of no one else).
  static constexpr const char *kExtraGroup = "zelgroup";
  static constexpr gid_t kExtraGid = 4244;
  // Server ids ipcBase() .. ipcBase() + kIpcRange - 1 belong to this test.
  static constexpr int kIpcRange = 64;

  // True when this process may build the environment (root, and the kernel
  // lets it make a mount namespace). Tests call GTEST_SKIP() otherwise.
  static bool available();

  TestEnv();   // enters the namespace (once per process), writes and mounts the fixtures
  ~TestEnv();  // stops children it started, unmounts, removes its directories and IPC objects

  TestEnv(const TestEnv &) = delete;
  TestEnv &operator=(const TestEnv &) = delete;

  // False when the fixtures could not be mounted (the failure is already
  // reported to the running test); nothing has then been mounted over /etc.
  bool ok() const;

  const std::string &root() const;        // private directory of this test
  std::string marquena() const;           // $MARQUENA (set in the environment)
  std::string home(const std::string &user = kUser) const;

  // Adds "name port/tcp" to the fixture /etc/services; port 0 picks a free
  // TCP port. Returns the port.
  int addService(const std::string &name, int port = 0);
  // Adds an /etc/inetd.conf line for the service:
  // "<service> stream tcp nowait root <program> <argv0> <args...>".
  void addInetdService(const std::string &service, const std::string &program,
                       const std::vector<std::string> &argv);
  // Trust: a line "host [user]" in the user's ~/.rhosts (mode 0600, owned by
  // the user), or in /etc/hosts.equiv. `host` is written as the whole line,
  // so "host user" gives the two-field form.
  void trustHost(const std::string &user, const std::string &host);
  void addHostsEquiv(const std::string &line);

  // The first of kIpcRange server ids private to this test (claimed with an
  // exclusive token, so parallel tests never share one). A server id N owns
  // the System V keys (N << 8) .. (N << 8) + 255; the key
  // (ipcBase() << 8) + 255 is the claim token itself. Every queue and
  // semaphore set with a key in the range is removed on destruction.
  int ipcBase() const;
  // The same block mirrored above 0x7FFFFF (ipcBase() + kHighIdOffset ..),
  // for tests of server ids whose keys are negative key_t values: no other
  // test's block lies there, and it is cleaned up with the block.
  static constexpr int kHighIdOffset = 0x800000;
  int highIpcBase() const { return ipcBase() + kHighIdOffset; }
  // The block (0 .. 0x400000 / kIpcRange - 1) that a process with this pid
  // tries first; taken blocks are skipped upwards from it.
  static int firstIpcSlot(pid_t pid);
  // The key of the claim token: not to be used by tests.
  static constexpr int kClaimKeyOffset = 255;

  // The mount namespace the process had before it entered its private one
  // (an open descriptor for setns), or -1 before the first TestEnv. A forked
  // child that joins it sees the machine's real files.
  static int originalNamespaceFd();

  // Processes, always direct children of the test process.
  pid_t spawn(const std::vector<std::string> &argv);
  // Starts a launcher-mode server and waits (SIGUSR1 blocked before fork,
  // sigtimedwait after) until it signals SIGUSR1; -1 when it exits or the
  // timeout passes first (the child is then killed and reaped).
  pid_t spawnAndAwaitSignal(const std::vector<std::string> &argv, int timeoutSeconds = 10);
  // A listening TCP socket on 127.0.0.1 on a port the system chooses, for
  // acceptAndSpawn: the socket (the caller closes it) and its port in
  // `port`, or -1 (the failure reported).
  static int listenLoopback(int &port);
  // Accepts one connection on a listening socket and starts argv with the
  // accepted socket as its standard input and output (the super-server's way).
  pid_t acceptAndSpawn(int listenFd, const std::vector<std::string> &argv);
  // Waits for a child; returns its wait status, or -1 after the timeout (the child is then killed).
  int waitChild(pid_t pid, int timeoutSeconds = 10);

  // A tmpfs of `bytes` mounted (inside the private namespace) on dir, a
  // directory below root() that is made when missing; it is unmounted with
  // the fixtures. For data directories that must fill up or that a killed
  // process may leave in any state without touching a disk. False (the
  // failure reported to the running test) when it could not be mounted.
  bool mountTmpfs(const std::string &dir, size_t bytes);
  // Gives a tmpfs of mountTmpfs a new size without unmounting it (what is on
  // it stays); false when the kernel refused.
  bool resizeTmpfs(const std::string &dir, size_t bytes);

 private:
  bool mountFixtures();
  void unmountFixtures();
  void writeFixtures();
  pid_t start(const std::vector<std::string> &argv, int socketFd, const void *childMask);
  void forget(pid_t pid);
  void stopChildren();
  bool claimIpcRange();
  void removeIpcObjects() const;

  bool live_ = false;  // this object holds the process's one environment
  bool ok_ = false;
  std::string root_;
  std::vector<std::string> mounted_;  // mount points to undo, in mount order
  std::vector<pid_t> children_;       // started and not yet reaped
  std::vector<std::pair<std::string, int>> services_;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;  // to restore
  int ipcBase_ = -1;
};

// A TCP socket listening on port on every address (SO_REUSEADDR), or -1.
int listenOnTcpPort(int port);
