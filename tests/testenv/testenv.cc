#include "testenv/testenv.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

void printFailure(const std::string &text) { std::fprintf(stderr, "%s\n", text.c_str()); }
TestEnvFailure::Handler gFailureHandler = printFailure;

}  // namespace

void TestEnvFailure::setHandler(Handler h) { gFailureHandler = h != nullptr ? h : printFailure; }

TestEnvFailure::~TestEnvFailure() { gFailureHandler(text_.str()); }

namespace {

// The /etc files that the fixtures replace. The overlay's upper layer holds
// an empty file for each, so that every one exists as a mount point even
// where the machine has none (inetd.conf, hosts.equiv).
const char *const kFixtureFiles[] = {"passwd",   "shadow",   "group",      "hosts",
                                     "nsswitch.conf", "services", "inetd.conf", "hosts.equiv"};

// Server ids of tests lie in [kFirstTestServerId, kFirstTestServerId +
// kTestSlots * kIpcRange): far above the small ids of real configurations, and
// below 1 << 23 so that every key (id << 8) + n stays a positive 32-bit value.
constexpr int kFirstTestServerId = 0x400000;
constexpr int kTestSlots = 0x400000 / TestEnv::kIpcRange;

// Process-wide state of the namespace: entered once, never left.
int gOriginalNs = -1;          // descriptor of the namespace before unshare
ino_t gPrivateNsInode = 0;     // inode of the private namespace, 0 = not entered
bool gNamespaceBroken = false; // unshare done but propagation not made private
bool gLive = false;            // a TestEnv exists

void reportErrno(const std::string &what) {
  TestEnvFailure() << "TestEnv: " << what << ": " << std::strerror(errno);
}

ino_t currentNsInode() {
  struct stat st;
  if (stat("/proc/self/ns/mnt", &st) != 0) return 0;
  return st.st_ino;
}

// Every mount onto a system path goes through this check: mounting while in
// the machine's own namespace (or in one whose propagation is still shared)
// would change the machine, which must never happen.
void requirePrivateNamespace() {
  if (gPrivateNsInode == 0 || gNamespaceBroken || currentNsInode() != gPrivateNsInode) {
    std::fprintf(stderr, "TestEnv: refusing to mount outside the private mount namespace\n");
    std::abort();
  }
}

// Moves the calling thread (and all it starts later) into a mount namespace
// of its own whose mounts never propagate back. Once per process.
bool enterNamespace() {
  if (gNamespaceBroken) return false;
  if (gPrivateNsInode != 0) return currentNsInode() == gPrivateNsInode;
  gOriginalNs = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (gOriginalNs < 0) {
    reportErrno("open /proc/self/ns/mnt");
    return false;
  }
  ino_t original = currentNsInode();
  if (unshare(CLONE_NEWNS) != 0) {
    reportErrno("unshare(CLONE_NEWNS)");
    return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    gNamespaceBroken = true;
    reportErrno("making / private in the new namespace");
    return false;
  }
  gPrivateNsInode = currentNsInode();
  if (gPrivateNsInode == 0 || gPrivateNsInode == original) {
    gNamespaceBroken = true;
    TestEnvFailure() << "TestEnv: the new mount namespace cannot be told from the old one";
    return false;
  }
  return true;
}

// Lays a private overlay over /etc whose upper layer is a tmpfs at `layer`:
// every write through /etc lands in that tmpfs, never on the machine's disk.
// On failure nothing stays mounted.
bool mountEtcOverlay(const std::string &layer) {
  if (mount("zeltestenv", layer.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=4m") != 0)
    return false;
  std::string upper = layer + "/upper", work = layer + "/work";
  bool good = mkdir(upper.c_str(), 0755) == 0 && mkdir(work.c_str(), 0700) == 0;
  for (const char *name : kFixtureFiles) {
    int fd = good ? open((upper + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                  : -1;
    good = fd >= 0;
    if (good) close(fd);
  }
  std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
  if (good && mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0) return true;
  int reason = errno;
  umount2(layer.c_str(), MNT_DETACH);
  errno = reason;
  return false;
}

void unmount(const std::string &path) {
  if (umount2(path.c_str(), 0) != 0 && umount2(path.c_str(), MNT_DETACH) != 0)
    reportErrno("unmount " + path);
}

// Writes a whole file with an explicit owner and mode. In-place truncation
// keeps the inode, so a file bind-mounted elsewhere shows the new content.
bool writeFile(const std::string &path, const std::string &text, mode_t mode, uid_t uid = 0,
               gid_t gid = 0, bool append = false) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = open(path.c_str(), flags, mode);
  if (fd < 0) {
    reportErrno("open " + path);
    return false;
  }
  bool good = fchown(fd, uid, gid) == 0 && fchmod(fd, mode) == 0 &&
              write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!good) reportErrno("write " + path);
  close(fd);
  return good;
}

bool makeDir(const std::string &path, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
  if ((mkdir(path.c_str(), mode) != 0 && errno != EEXIST) || chown(path.c_str(), uid, gid) != 0 ||
      chmod(path.c_str(), mode) != 0) {
    reportErrno("mkdir " + path);
    return false;
  }
  return true;
}

// A SHA-512 crypt hash of `password` with a fresh random salt.
std::string hashPassword(const char *password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt) == nullptr) {
    reportErrno("crypt_gensalt");
    return "*";
  }
  auto data = std::make_unique<crypt_data>();
  const char *hash = crypt_r(password, salt, data.get());
  if (hash == nullptr || hash[0] == '*') {
    reportErrno("crypt_r");
    return "*";
  }
  return hash;
}

// Fixture fields must stay on their line: a blank or a line feed inside
// would add fields or lines that the caller did not write.
bool isField(const std::string &text, bool blanksAllowed) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f || (!blanksAllowed && c == ' ')) return false;
  return true;
}

int freeTcpPort() {
  int sd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof addr;
  int port = -1;
  if (bind(sd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
      getsockname(sd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(sd);
  return port;
}

// Waits until `pid` has ended or `timeoutMs` has passed; true when it ended.
// The child is not reaped here.
bool awaitExit(pid_t pid, int timeoutMs) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return true;  // no such process left to wait for
  pollfd p{pidfd, POLLIN, 0};
  int n;
  do n = poll(&p, 1, timeoutMs);
  while (n < 0 && errno == EINTR);
  close(pidfd);
  return n > 0;
}

std::vector<pid_t> directChildren() {
  std::vector<pid_t> result;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return result;
  pid_t self = getpid();
  while (dirent *e = readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state;
    pid_t ppid;
    if (rest >> state >> ppid && ppid == self) result.push_back(std::atoi(e->d_name));
  }
  closedir(proc);
  return result;
}

// Keys of the System V objects listed in /proc/sysvipc/<kind> (first column
// the key, second the id).
std::vector<std::pair<int, int>> ipcObjects(const char *kind) {
  std::vector<std::pair<int, int>> result;
  std::ifstream in(std::string("/proc/sysvipc/") + kind);
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long long key;
    int id;
    if (fields >> key >> id) result.emplace_back(static_cast<int>(key), id);
  }
  return result;
}

// Keys compare as the unsigned 32 bits they are: those of the mirrored
// block above 0x7FFFFF are negative key_t values.
void removeIpcRange(int firstServerId) {
  for (int first : {firstServerId, firstServerId + TestEnv::kHighIdOffset}) {
    const uint32_t low = static_cast<uint32_t>(first) << 8;
    const uint32_t high = static_cast<uint32_t>(first + TestEnv::kIpcRange) << 8;
    const auto mine = [&](int key) {
      const uint32_t k = static_cast<uint32_t>(key);
      return k >= low && k < high;
    };
    for (auto [key, id] : ipcObjects("msg"))
      if (mine(key)) msgctl(id, IPC_RMID, nullptr);
    for (auto [key, id] : ipcObjects("sem"))
      if (mine(key)) semctl(id, 0, IPC_RMID);
  }
}

// The reply queues of their own (no key) that clients of the fixture users
// made and left: their last reader is gone (a client killed together with
// its server, which would have removed them). Those accounts exist only in
// the tests' namespaces, and a queue whose reader lives is left alone.
void removeLeftOwnQueues() {
  std::ifstream in("/proc/sysvipc/msg");
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream f(line);
    long long key, perms, cbytes, qnum, lspid, lrpid, uid;
    int id;
    if (!(f >> key >> id >> perms >> cbytes >> qnum >> lspid >> lrpid >> uid) || key != 0) continue;
    if (uid != TestEnv::kUid && uid != TestEnv::kLockedUid && uid != TestEnv::kSecondUid) continue;
    if (lrpid > 0 && kill(static_cast<pid_t>(lrpid), 0) != 0 && errno == ESRCH) msgctl(id, IPC_RMID, nullptr);
  }
}

void noSignal(int) {}
struct sigaction gSavedUsr1;

}  // namespace

bool TestEnv::available() {
  static int cached = -1;
  if (cached >= 0) return cached == 1;
  if (geteuid() != 0) return (cached = 0) == 1;
  if (gPrivateNsInode != 0) return (cached = gNamespaceBroken ? 0 : 1) == 1;
  // The probe builds the whole layer in a throw-away child, whose namespace
  // ends with it; the test process itself stays untouched.
  pid_t pid = fork();
  if (pid == 0) {
    char layer[] = "/tmp/zeltestenv-probe-XXXXXX";
    bool good = mkdtemp(layer) != nullptr && unshare(CLONE_NEWNS) == 0 &&
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mountEtcOverlay(layer);
    if (good) {
      umount2("/etc", MNT_DETACH);
      umount2(layer, MNT_DETACH);
    }
    rmdir(layer);
    _exit(good ? 0 : 1);
  }
  int status = 0;
  cached = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  return cached == 1;
}

int TestEnv::originalNamespaceFd() { return gOriginalNs; }

TestEnv::TestEnv() {
  if (gLive) {
    TestEnvFailure() << "TestEnv: only one environment may exist at a time";
    return;
  }
  gLive = live_ = true;
  char dir[] = "/tmp/zeltest-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    reportErrno("mkdtemp");
    return;
  }
  root_ = dir;
  if (!makeDir(root_, 0755) || !claimIpcRange()) return;
  const std::pair<const char *, const char *> dirs[] = {
      {"MARQUENA", "/marquena"}, {"ORBALIS", "/orbalis"}, {"DATADIR", "/data"}};
  for (auto [var, sub] : dirs) {
    if (!makeDir(root_ + sub, 0755)) return;
    const char *old = std::getenv(var);
    savedEnv_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(var, (root_ + sub).c_str(), 1);
  }
  if (!makeDir(root_ + "/home", 0755) || !makeDir(home("root"), 0700) ||
      !makeDir(home(kUser), 0755, kUid, kGid) ||
      !makeDir(home(kLockedUser), 0755, kLockedUid, kLockedGid) ||
      !makeDir(home(kSecondUser), 0755, kSecondUid, kSecondGid) || !makeDir(root_ + "/etc", 0755))
    return;
  writeFixtures();
  if (!mountFixtures()) return;
  // A launcher-mode server signals its parent; without a handler a signal
  // that arrives outside spawnAndAwaitSignal would end the test process.
  struct sigaction quiet {};
  quiet.sa_handler = noSignal;
  quiet.sa_flags = SA_RESTART;
  sigemptyset(&quiet.sa_mask);
  sigaction(SIGUSR1, &quiet, &gSavedUsr1);
  // Servers that daemonize become our children, so that they can be stopped.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  ok_ = true;
}

TestEnv::~TestEnv() {
  if (!live_) return;
  stopChildren();
  gLive = false;
  if (root_.empty()) return;
  if (ok_) {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    sigaction(SIGUSR1, &gSavedUsr1, nullptr);
  }
  if (ipcBase_ >= 0) removeIpcObjects();
  unmountFixtures();
  for (auto &[var, value] : savedEnv_) {
    if (value)
      setenv(var.c_str(), value->c_str(), 1);
    else
      unsetenv(var.c_str());
  }
  // Removing the tree while something is still mounted inside it would reach
  // into that mount; leave it for inspection instead.
  bool stillMounted = false;
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point;
  while (mounts >> device >> point) {
    if (point.compare(0, root_.size() + 1, root_ + "/") == 0) stillMounted = true;
    mounts.ignore(4096, '\n');
  }
  std::error_code ec;
  if (stillMounted)
    TestEnvFailure() << "TestEnv: " << root_ << " still holds a mount; left in place";
  else
    std::filesystem::remove_all(root_, ec);
}

bool TestEnv::ok() const { return ok_; }
const std::string &TestEnv::root() const { return root_; }
std::string TestEnv::marquena() const { return root_ + "/marquena"; }
std::string TestEnv::home(const std::string &user) const { return root_ + "/home/" + user; }
int TestEnv::ipcBase() const { return ipcBase_; }

void TestEnv::writeFixtures() {
  std::string etc = root_ + "/etc/";
  long today = static_cast<long>(std::time(nullptr) / 86400);
  auto shadowLine = [today](const std::string &user, const std::string &hash) {
    return user + ":" + hash + ":" + std::to_string(today) + ":0:99999:7:::\n";
  };
  std::string hash = hashPassword(kPassword);
  writeFile(etc + "passwd",
            "root:x:0:0:root:" + home("root") + ":/bin/sh\n"
            "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n" +
                std::string(kUser) + ":x:" + std::to_string(kUid) + ":" + std::to_string(kGid) +
                ":test user:" + home(kUser) + ":/bin/sh\n" + kLockedUser + ":x:" +
                std::to_string(kLockedUid) + ":" + std::to_string(kLockedGid) +
                ":locked test user:" + home(kLockedUser) + ":/bin/sh\n" + kSecondUser + ":x:" +
                std::to_string(kSecondUid) + ":" + std::to_string(kSecondGid) + ":second test user:" +
                home(kSecondUser) + ":/bin/sh\n",
            0644);
  writeFile(etc + "shadow",
            shadowLine("root", "*") + shadowLine("nobody", "*") + shadowLine(kUser, hash) +
                shadowLine(kLockedUser, "!" + hashPassword(kPassword)) + shadowLine(kSecondUser, hash),
            0640);
  writeFile(etc + "group",
            "root:x:0:\nnogroup:x:65534:\n" + std::string(kUser) + ":x:" + std::to_string(kGid) +
                ":\n" + kLockedUser + ":x:" + std::to_string(kLockedGid) + ":\n" + kExtraGroup +
                ":x:" + std::to_string(kExtraGid) + ":" + kUser + "\n" + kSecondUser + ":x:" +
                std::to_string(kSecondGid) + ":\n",
            0644);
  // The machine's own name on a line of its own, so that it is the official
  // name of its lookup; 127.0.0.2 answers as the "remote" host both ways.
  char hostName[256] = {};
  gethostname(hostName, sizeof hostName - 1);
  std::string hosts = "127.0.0.1 localhost\n";
  if (hostName[0] != '\0' && std::strcmp(hostName, "localhost") != 0)
    hosts += std::string("127.0.0.1 ") + hostName + "\n";
  hosts += std::string("127.0.0.2 ") + kRemoteHost + "\n";
  writeFile(etc + "hosts", hosts, 0644);
  writeFile(etc + "nsswitch.conf",
            "passwd: files\ngroup: files\nshadow: files\ngshadow: files\nhosts: files\n"
            "networks: files\nprotocols: files\nservices: files\n",
            0644);
  writeFile(etc + "services", "# services of this test\n", 0644);
  writeFile(etc + "inetd.conf", "# super-server services of this test\n", 0644);
  writeFile(etc + "hosts.equiv", "", 0644);
}

bool TestEnv::mountFixtures() {
  if (!enterNamespace()) return false;
  requirePrivateNamespace();
  std::string layer = root_ + "/.etc-layer";
  if (!makeDir(layer, 0700)) return false;
  if (!mountEtcOverlay(layer)) {
    reportErrno("overlay over /etc");
    return false;
  }
  mounted_.push_back(layer);
  mounted_.push_back("/etc");
  for (const char *name : kFixtureFiles) {
    std::string target = std::string("/etc/") + name;
    if (mount((root_ + "/etc/" + name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      reportErrno("bind " + target);
      return false;
    }
    mounted_.push_back(target);
  }
  return true;
}

bool TestEnv::mountTmpfs(const std::string &dir, size_t bytes) {
  requirePrivateNamespace();
  if (dir.compare(0, root_.size() + 1, root_ + "/") != 0 || dir.find("/..") != std::string::npos) {
    TestEnvFailure() << "a tmpfs only goes below the test's own directory: " << dir;
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string options = "mode=0700,size=" + std::to_string(bytes);
  if (mount("zeltestdata", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    reportErrno("tmpfs on " + dir);
    return false;
  }
  mounted_.push_back(dir);
  return true;
}

bool TestEnv::resizeTmpfs(const std::string &dir, size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  if (mount("zeltestdata", dir.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    reportErrno("resize tmpfs " + dir);
    return false;
  }
  return true;
}

void TestEnv::unmountFixtures() {
  for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) unmount(*it);
  mounted_.clear();
}

int TestEnv::addService(const std::string &name, int port) {
  if (!ok_ || !isField(name, false)) {
    TestEnvFailure() << "TestEnv: cannot add service \"" << name << "\"";
    return -1;
  }
  for (auto &[known, knownPort] : services_)
    if (known == name) {
      TestEnvFailure() << "TestEnv: service " << name << " added twice";
      return knownPort;
    }
  if (port == 0) port = freeTcpPort();
  if (port <= 0 || port > 65535) {
    TestEnvFailure() << "TestEnv: no port for service " << name;
    return -1;
  }
  services_.emplace_back(name, port);
  writeFile(root_ + "/etc/services", name + " " + std::to_string(port) + "/tcp\n", 0644, 0, 0, true);
  return port;
}

void TestEnv::addInetdService(const std::string &service, const std::string &program,
                              const std::vector<std::string> &argv) {
  std::string line = service + " stream tcp nowait root " + program;
  bool good = ok_ && isField(service, false) && isField(program, false) && !argv.empty();
  for (const std::string &arg : argv) {
    good = good && isField(arg, false);
    line += " " + arg;
  }
  if (!good) {
    TestEnvFailure() << "TestEnv: cannot add the super-server line \"" << line << "\"";
    return;
  }
  writeFile(root_ + "/etc/inetd.conf", line + "\n", 0644, 0, 0, true);
}

void TestEnv::trustHost(const std::string &user, const std::string &host) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (user == kUser) {
    uid = kUid;
    gid = kGid;
  } else if (user == kLockedUser) {
    uid = kLockedUid;
    gid = kLockedGid;
  } else if (user == kSecondUser) {
    uid = kSecondUid;
    gid = kSecondGid;
  } else if (user != "root") {
    TestEnvFailure() << "TestEnv: " << user << " is not a fixture user";
    return;
  }
  if (!ok_ || !isField(host, true)) {
    TestEnvFailure() << "TestEnv: cannot trust \"" << host << "\"";
    return;
  }
  writeFile(home(user) + "/.rhosts", host + "\n", 0600, uid, gid, true);
}

void TestEnv::addHostsEquiv(const std::string &line) {
  if (!ok_ || !isField(line, true)) {
    TestEnvFailure() << "TestEnv: cannot add \"" << line << "\" to hosts.equiv";
    return;
  }
  writeFile(root_ + "/etc/hosts.equiv", line + "\n", 0644, 0, 0, true);
}

// Claims a block of server ids with a semaphore set created exclusively at
// the block's token key. A token whose owner has died is stale: its block,
// with whatever the dead test left in it, is cleared and taken over.
int TestEnv::firstIpcSlot(pid_t pid) {
  // Tests start one after the other, so their pids are often neighbours: an
  // odd multiplier (a bijection modulo the power of two kTestSlots) spreads
  // neighbouring pids far apart, so that one test's first choice is never
  // its neighbour's.
  return static_cast<int>((static_cast<uint32_t>(pid) * 40503u) % kTestSlots);
}

bool TestEnv::claimIpcRange() {
  int first = firstIpcSlot(getpid());
  for (int i = 0; i < kTestSlots; ++i) {
    int base = kFirstTestServerId + ((first + i) % kTestSlots) * kIpcRange;
    key_t token = (static_cast<key_t>(base) << 8) + kClaimKeyOffset;
    int id = semget(token, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0 && errno == EEXIST) {
      int old = semget(token, 1, 0);
      int owner = old >= 0 ? semctl(old, 0, GETPID) : -1;
      if (owner <= 0 || (kill(owner, 0) == 0 || errno != ESRCH)) continue;
      removeIpcRange(base);
      id = semget(token, 1, IPC_CREAT | IPC_EXCL | 0600);
    }
    if (id < 0) continue;
    sembuf mark{0, 1, 0};  // records this process as the token's owner
    if (semop(id, &mark, 1) != 0) {
      semctl(id, 0, IPC_RMID);
      continue;
    }
    ipcBase_ = base;
    return true;
  }
  TestEnvFailure() << "TestEnv: no free block of IPC keys";
  return false;
}

void TestEnv::removeIpcObjects() const {
  removeIpcRange(ipcBase_);
  removeLeftOwnQueues();
}

pid_t TestEnv::start(const std::vector<std::string> &argv, int socketFd, const void *childMask) {
  if (argv.empty()) {
    TestEnvFailure() << "TestEnv: empty command";
    return -1;
  }
  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls.
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    reportErrno("fork");
    return -1;
  }
  if (pid == 0) {
    if (socketFd >= 0 && (dup2(socketFd, 0) < 0 || dup2(socketFd, 1) < 0)) _exit(127);
    close_range(3, ~0U, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    sigprocmask(SIG_SETMASK, static_cast<const sigset_t *>(childMask), nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  children_.push_back(pid);
  return pid;
}

void TestEnv::forget(pid_t pid) {
  std::erase(children_, pid);
}

pid_t TestEnv::spawn(const std::vector<std::string> &argv) {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return start(argv, -1, &mask);
}

pid_t TestEnv::spawnAndAwaitSignal(const std::vector<std::string> &argv, int timeoutSeconds) {
  sigset_t awaited, old;
  sigemptyset(&awaited);
  sigaddset(&awaited, SIGUSR1);
  sigaddset(&awaited, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &awaited, &old);
  pid_t pid = start(argv, -1, &old);
  pid_t result = -1;
  if (pid > 0) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutSeconds;
    for (;;) {
      timespec now, left;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
      if (ns <= 0) break;
      left.tv_sec = ns / 1000000000LL;
      left.tv_nsec = ns % 1000000000LL;
      siginfo_t info;
      int sig = sigtimedwait(&awaited, &info, &left);
      if (sig < 0 && errno == EINTR) continue;
      if (sig < 0) break;  // the timeout
      if (sig == SIGUSR1 && info.si_pid == pid) {
        result = pid;
        break;
      }
      // SIGCHLD may come from another child: only ours ending counts.
      if (sig == SIGCHLD && waitpid(pid, nullptr, WNOHANG) == pid) {
        forget(pid);
        pid = -1;
        break;
      }
    }
    if (result < 0 && pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      forget(pid);
    }
  }
  // Signals still pending must not reach the test when the mask is restored.
  timespec zero{0, 0};
  while (sigtimedwait(&awaited, nullptr, &zero) > 0) {}
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

int TestEnv::listenLoopback(int &port) {
  const int sd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (sd < 0 || bind(sd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(sd, 4) != 0 ||
      getsockname(sd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    TestEnvFailure() << "listening socket on 127.0.0.1: " << std::strerror(errno);
    if (sd >= 0) close(sd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return sd;
}

pid_t TestEnv::acceptAndSpawn(int listenFd, const std::vector<std::string> &argv) {
  // Bounded, so that a test whose client never connects fails instead of hanging.
  pollfd p{listenFd, POLLIN, 0};
  int n;
  do n = poll(&p, 1, 30000);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    TestEnvFailure() << "TestEnv: no connection to accept";
    return -1;
  }
  int sd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (sd < 0) {
    reportErrno("accept");
    return -1;
  }
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  pid_t pid = start(argv, sd, &mask);
  close(sd);
  return pid;
}

int TestEnv::waitChild(pid_t pid, int timeoutSeconds) {
  int status = 0;
  // Only a child of ours may be waited for (and killed after the timeout).
  pid_t got = waitpid(pid, &status, WNOHANG);
  if (got != 0) {
    forget(pid);
    return got == pid ? status : -1;
  }
  if (!awaitExit(pid, timeoutSeconds * 1000)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    forget(pid);
    return -1;
  }
  do got = waitpid(pid, &status, 0);
  while (got < 0 && errno == EINTR);
  forget(pid);
  return got == pid ? status : -1;
}

// Stops what the test started and every process adopted since (daemons that
// left their parent): SIGTERM, a short grace time, then SIGKILL; all reaped.
// A child that dies leaves its own children to us, so this repeats until no
// child is left (a few rounds: each one ends a generation).
void TestEnv::stopChildren() {
  for (int round = 0; round < 8; ++round) {
    // Only children still running: a pid that the test has reaped itself may
    // already belong to an unrelated process.
    std::vector<pid_t> all;
    std::vector<pid_t> candidates = children_;
    for (pid_t other : directChildren()) candidates.push_back(other);
    for (pid_t pid : candidates)
      if (std::find(all.begin(), all.end(), pid) == all.end() && waitpid(pid, nullptr, WNOHANG) == 0)
        all.push_back(pid);
    children_.clear();
    if (all.empty()) break;
    for (pid_t pid : all) kill(pid, SIGTERM);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (pid_t pid : all) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (!awaitExit(pid, elapsedMs < 2000 ? static_cast<int>(2000 - elapsedMs) : 0))
        kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
  }
}

int listenOnTcpPort(int port) {
  const int lsd = socket(AF_INET, SOCK_STREAM, 0);
  if (lsd < 0) return -1;
  int on = 1;
  setsockopt(lsd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(lsd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(lsd, 1) != 0) {
    close(lsd);
    return -1;
  }
  return lsd;
}
