#include "conn/socketconn.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "conn/byteorder.h"
#include "misc/assertion.h"
#include "misc/processconfig.h"

namespace {
// The service id of a service the services database does not know.
constexpr int32_t UNKNOWN_SERVICE_ID = 55555;
// A client's socket file must be at most this old when the server checks it.
constexpr time_t CLIENT_FILE_MAX_AGE = 30;
constexpr int TCP_BACKLOG = 1;
constexpr int UNIX_BACKLOG = 5;
constexpr const char *INETD_CONF = "/etc/inetd.conf";
// Words of a local server's command line, the closing null pointer included.
constexpr int32_t MAX_COMMAND_WORDS = 50;

const char *text(const String &s) { return toCharPtr(s); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The part of a host name before its first dot.
std::string firstLabel(const char *name) {
  const char *dot = std::strchr(name, '.');
  return dot != nullptr ? std::string(name, dot) : std::string(name);
}

// The address of a host: dotted form without a lookup, else by name.
bool hostAddress(const String &host, in_addr &addr) {
  const char *h = text(host);
  if (isDigit(h[0])) {
    addr.s_addr = inet_addr(h);
    return addr.s_addr != INADDR_NONE;
  }
  const hostent *he = gethostbyname(h);
  if (he == nullptr || he->h_addrtype != AF_INET || he->h_addr_list[0] == nullptr) return false;
  std::memcpy(&addr, he->h_addr_list[0], sizeof addr);
  return true;
}

// Fills a Unix-domain address; a name that does not fit is a programming
// error (every name we build is short).
sockaddr_un unixAddress(const char *name) {
  sockaddr_un unixAddr{};
  OB_ASSERT_TEXT(std::strlen(name) < sizeof(unixAddr.sun_path) - 1,
                 "strlen(id) < sizeof(unixAddr.sun_path)-1");
  unixAddr.sun_family = AF_UNIX;
  std::strcpy(unixAddr.sun_path, name);
  return unixAddr;
}

// Removes an old socket file; a missing one is fine.
bool removeOld(const char *name) { return unlink(name) == 0 || errno == ENOENT; }

int socketFamily(int sd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(sd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return -1;
  return addr.ss_family;
}

bool isConnected(int sd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  return getpeername(sd, reinterpret_cast<sockaddr *>(&addr), &len) == 0;
}

int acceptRetrying(int sd) {
  int fd;
  do {
    actOnStopSignal();
    fd = accept(sd, nullptr, nullptr);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// True when the client's socket file is the one a genuine peer just made:
// a socket owned by the peer's user, readable by nobody else, and fresh.
bool clientFileOk(const char *name, uid_t peerUid) {
  struct stat st{};
  if (lstat(name, &st) != 0) return false;
  if (!S_ISSOCK(st.st_mode) || (st.st_mode & 07777) != 0700 || st.st_uid != peerUid) return false;
  const time_t now = time(nullptr);
  for (time_t t : {st.st_atime, st.st_mtime, st.st_ctime}) {
    if (now - t > CLIENT_FILE_MAX_AGE) return false;
  }
  return true;
}

// The Unix-domain name the peer is bound to, empty when it has none.
std::string peerPath(int sd) {
  sockaddr_un addr{};
  socklen_t len = sizeof addr;
  if (getpeername(sd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return std::string();
  if (len <= offsetof(sockaddr_un, sun_path) || addr.sun_family != AF_UNIX) return std::string();
  const size_t n = len - offsetof(sockaddr_un, sun_path);
  return std::string(addr.sun_path, strnlen(addr.sun_path, n));
}

// The id a Unix-domain listening socket is named under ("/tmp/.sv" and
// the id in at least 5 digits, as sockName makes it); -1 for any other name.
int32_t listenerId(int sd) {
  sockaddr_un addr{};
  socklen_t len = sizeof addr;
  if (getsockname(sd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return -1;
  if (len <= offsetof(sockaddr_un, sun_path) || addr.sun_family != AF_UNIX) return -1;
  const std::string name(addr.sun_path, strnlen(addr.sun_path, len - offsetof(sockaddr_un, sun_path)));
  const std::string prefix = svSockName(0);
  const size_t digitsAt = prefix.size() - 5;
  if (name.compare(0, digitsAt, prefix, 0, digitsAt) != 0 || name.size() - digitsAt > 10) return -1;
  int64_t id = 0;
  for (size_t i = digitsAt; i < name.size(); ++i) {
    if (!isDigit(name[i])) return -1;
    id = id * 10 + (name[i] - '0');
  }
  if (id > INT32_MAX || name != svSockName(static_cast<int32_t>(id))) return -1;
  return static_cast<int32_t>(id);
}

// Splits on blanks (the text is already pruned).
std::vector<std::string> blankFields(const char *s) {
  std::vector<std::string> fields;
  std::string cur;
  for (; *s != '\0'; ++s) {
    if (*s == ' ') {
      if (!cur.empty()) fields.push_back(cur);
      cur.clear();
    } else {
      cur += *s;
    }
  }
  if (!cur.empty()) fields.push_back(cur);
  return fields;
}

timespec remainingUntil(const timespec &deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
  if (left.tv_nsec < 0) {
    left.tv_nsec += 1000000000L;
    --left.tv_sec;
  }
  if (left.tv_sec < 0) left = timespec{0, 0};
  return left;
}

// Ends and reaps a child that will never be used.
void discardChild(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Waits for the started child's SIGUSR1 (SIGUSR1 and SIGCHLD are blocked).
// Signals of other senders are passed over; a SIGCHLD of another child is
// reported back so that it can be raised again for the process's own use.
pid_t awaitReady(pid_t pid, int32_t timeoutSeconds, bool &foreignChild) {
  sigset_t waitSet;
  sigemptyset(&waitSet);
  sigaddset(&waitSet, SIGUSR1);
  sigaddset(&waitSet, SIGCHLD);
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutSeconds;
  for (;;) {
    const timespec left = remainingUntil(deadline);
    siginfo_t info{};
    const int sig = sigtimedwait(&waitSet, &info, &left);
    if (sig == SIGUSR1 && info.si_pid == pid) return pid;
    if (sig == SIGCHLD) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) return -1;
      foreignChild = true;
    }
    if (sig < 0 && errno == EAGAIN) {
      discardChild(pid);
      return -1;
    }
  }
}
}  // namespace

const char *sockName(const char *kind, int32_t id) {
  static char names[2][64];
  static int next = 0;
  char *buf = names[next];
  next = 1 - next;
  std::snprintf(buf, sizeof names[0], "%s.%s%05d", "/tmp/", kind, id);
  return buf;
}

const char *svSockName(int32_t id) { return sockName("sv", id); }

int32_t getSId(const String &service) {
  const servent *se = getservbyname(text(service), "tcp");
  return se != nullptr ? static_cast<int32_t>(se->s_port) : UNKNOWN_SERVICE_ID;
}

int32_t hostLoc(const String &host) {
  char local[256] = {};
  OB_ASSERT(gethostname(local, sizeof local - 1) == 0);
  const char *h = text(host);
  const hostent *he = nullptr;
  if (isDigit(h[0])) {
    const in_addr_t addr = inet_addr(h);
    if (addr != INADDR_NONE) he = gethostbyaddr(&addr, sizeof addr, AF_INET);
  } else if (h[0] != '\0') {
    he = gethostbyname(h);
  }
  if (he == nullptr || he->h_name == nullptr) return -1;
  return firstLabel(local) == firstLabel(he->h_name) ? 1 : 0;
}

void getCmdByService(String &cmd, const String &service) {
  cmd = String();
  FILE *f = std::fopen(INETD_CONF, "r");
  if (f == nullptr) return;
  char *line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, f)) >= 0) {
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (n > String::MAX_LENGTH) continue;  // no service line is that long
    String pruned(line, static_cast<int32_t>(n));
    pruned.prune();
    const char *s = text(pruned);
    if (s[0] == '\0' || s[0] == '#') continue;
    const std::vector<std::string> fields = blankFields(s);
    if (fields[0] != text(service)) continue;
    // Field 6 is the program, field 7 its own name, the arguments follow.
    std::string command = fields.size() > 5 ? fields[5] : std::string();
    for (size_t i = 7; i < fields.size(); ++i) command += " " + fields[i];
    if (!command.empty()) cmd = String(command.c_str());
    break;
  }
  std::free(line);
  std::fclose(f);
}

int32_t cmdLineToArgv(const String &line, const char **argv, int32_t max) {
  OB_ASSERT(max >= 1);
  static std::string words;
  String trimmed(line);
  trimmed.fullTrim();
  words = text(trimmed);
  char *p = words.data();
  int32_t n = 0;
  while (n < max - 1) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    char end = ' ';
    if (*p == '"' || *p == '\'') end = *p++;
    argv[n++] = p;
    while (*p != '\0' && *p != end) ++p;
    if (*p != '\0') *p++ = '\0';
  }
  argv[n] = nullptr;
  return n;
}

pid_t execProcess(const char **argv, int32_t timeoutSeconds) {
  // Both signals stay blocked from before the fork until the wait has taken
  // them, so the child cannot signal or exit into a gap.
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGCHLD);
  struct sigaction dfl{}, oldUsr1{}, oldChld{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // An ignored SIGCHLD would reap the child behind our back.
  sigaction(SIGCHLD, &dfl, &oldChld);
  sigaction(SIGUSR1, &dfl, &oldUsr1);
  sigprocmask(SIG_BLOCK, &block, &oldMask);

  pid_t result = -1;
  bool foreignChild = false;
  const pid_t pid = fork();
  if (pid == 0) {
    sigaction(SIGCHLD, &oldChld, nullptr);
    sigaction(SIGUSR1, &oldUsr1, nullptr);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    _exit(execvp(argv[0], const_cast<char *const *>(argv)));
  }
  if (pid > 0) result = awaitReady(pid, timeoutSeconds, foreignChild);

  sigaction(SIGCHLD, &oldChld, nullptr);
  sigaction(SIGUSR1, &oldUsr1, nullptr);
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  if (foreignChild) raise(SIGCHLD);
  return result;
}

void processReady() { kill(getppid(), SIGUSR1); }

SocketConnection::SocketConnection(const String &service, const String &host, bool startLocal) {
  const int32_t loc = hostLoc(host);
  if (loc < 0) {
    fail(SOCK_NO_HOST);
    return;
  }
  if (loc == 0) {
    if (inetConnect(service, host) == OKEY) defineConvType();
    return;
  }
  convType = SAME_ORDER;
  if (!startLocal) {
    unixConnect(getSId(service));
    return;
  }
  String cmd;
  getCmdByService(cmd, service);
  if (cmd.isNull()) {
    fail(SOCK_NO_START);
    return;
  }
  const char *argv[MAX_COMMAND_WORDS];
  cmdLineToArgv(cmd, argv, MAX_COMMAND_WORDS);
  const pid_t pid = argv[0] != nullptr ? execProcess(argv) : -1;
  if (pid < 0) {
    fail(SOCK_NO_START);
    return;
  }
  unixConnect(pid);
}

SocketConnection::SocketConnection(const String &service, bool unixLocal) {
  convType = SAME_ORDER;
  if (!service.isNull()) {
    if (unixLocal) {
      if (unixCreate(getSId(service)) == OKEY) unixAccept(fDescr_);
    } else if (inetCreate(service) == OKEY && inetAccept(fDescr_) == OKEY) {
      sendTestNum();
    }
    return;
  }
  if (isConnected(0)) {
    // Started by the super-server with the connection on standard input.
    sockDescr_ = 0;
    if (socketFamily(0) != AF_UNIX) sendTestNum();
    return;
  }
  if (unixCreate(getpid()) != OKEY) return;
  ownSvFile_ = true;
  ownerPid_ = getpid();
  processReady();
  unixAccept(fDescr_);
  // The process serves this one client: once it is accepted (or the wait
  // failed) the file has served, and it goes now, since the process usually
  // ends through stop() without running this destructor.
  unlink(svSockName(ownerPid_));
  ownSvFile_ = false;
}

SocketConnection::SocketConnection(int sd, ConvType type) {
  if (type != NULL_TYPE) {
    if (!isConnected(sd)) {
      fail(SOCK_NOT_SOCKET);
      return;
    }
    sockDescr_ = sd;
    convType = type;
    return;
  }
  // The listening socket stays the caller's.
  convType = SAME_ORDER;
  if (socketFamily(sd) == AF_UNIX) {
    unixAccept(sd);
  } else if (inetAccept(sd) == OKEY) {
    sendTestNum();
  }
}

SocketConnection::~SocketConnection() {
  if (sockDescr_ >= 0) close(sockDescr_);
  if (ownListen_ && fDescr_ >= 0) close(fDescr_);
  // Only the file this object created, and only in the process that made it.
  if (ownSvFile_ && ownerPid_ == getpid()) unlink(svSockName(ownerPid_));
}

int32_t SocketConnection::fail(int32_t code) {
  if (status_ == OKEY) status_ = code;
  if (sockDescr_ >= 0) {
    close(sockDescr_);
    sockDescr_ = -1;
  }
  return status_;
}

int32_t SocketConnection::send(int32_t len, const char *buf) {
  OB_ASSERT_TEXT(status_ == OKEY, "status_ == OKEY");
  OB_ASSERT_TEXT(sockDescr_ != (-1), "sockDescr_ != (-1)");
  OB_ASSERT(len >= 0);
  int32_t done = 0;
  while (done < len) {
    actOnStopSignal();
    const ssize_t n = write(sockDescr_, buf + done, static_cast<size_t>(len - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<int32_t>(n);
  }
  return len;
}

void SocketConnection::setReadAhead(int32_t bytes) {
  OB_ASSERT(bytes >= 0);
  OB_ASSERT_TEXT(readAheadKept() == 0, "readAheadKept() == 0");
  ahead_.assign(static_cast<size_t>(bytes), 0);
  aheadStart_ = aheadEnd_ = 0;
}

int32_t SocketConnection::receive(int32_t len, char *buf) {
  OB_ASSERT_TEXT(status_ == OKEY, "status_ == OKEY");
  OB_ASSERT_TEXT(sockDescr_ != (-1), "sockDescr_ != (-1)");
  OB_ASSERT(len >= 0);
  // Every blocking call here is preceded by actOnStopSignal: a SIGTERM that
  // came while the process was busy acts before the wait instead of after
  // the peer's next byte, and one that interrupts the wait (EINTR) acts on
  // the way round. The check reads one variable; it makes no system call.
  int32_t done = std::min(len, readAheadKept());
  if (done > 0) {
    memcpy(buf, ahead_.data() + aheadStart_, static_cast<size_t>(done));
    aheadStart_ += done;
  }
  const int32_t aheadSize = static_cast<int32_t>(ahead_.size());
  while (done < len) {
    // A rest that the read-ahead can hold is read through it, a longer one
    // straight into the caller's buffer.
    const bool through = len - done < aheadSize;
    char *into = through ? ahead_.data() : buf + done;
    actOnStopSignal();
    const ssize_t n = read(sockDescr_, into, static_cast<size_t>(through ? aheadSize : len - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    int32_t got = static_cast<int32_t>(n);
    if (through) {
      const int32_t used = std::min(got, len - done);
      memcpy(buf + done, ahead_.data(), static_cast<size_t>(used));
      aheadStart_ = used;
      aheadEnd_ = got;
      got = used;
    }
    done += got;
  }
  return done;
}

int32_t SocketConnection::inetCreate(const String &service) {
  const servent *se = getservbyname(text(service), "tcp");
  if (se == nullptr) return fail(SOCK_NO_SERVICE);
  const int port = se->s_port;
  char local[256] = {};
  if (gethostname(local, sizeof local - 1) != 0 || gethostbyname(local) == nullptr) {
    return fail(SOCK_NO_HOST);
  }
  const int sd = socket(AF_INET, SOCK_STREAM, 0);
  if (sd < 0) return fail(SOCK_SOCKET_FAILED);
  fDescr_ = sd;
  ownListen_ = true;
  const int on = 1;
  setsockopt(sd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = static_cast<in_port_t>(port);
  if (bind(sd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    return fail(SOCK_BIND_FAILED);
  }
  if (listen(sd, TCP_BACKLOG) != 0) return fail(SOCK_LISTEN_FAILED);
  return OKEY;
}

int32_t SocketConnection::inetAccept(int32_t sd) {
  const int fd = acceptRetrying(sd);
  if (fd < 0) return fail(SOCK_ACCEPT_FAILED);
  sockDescr_ = fd;
  return OKEY;
}

int32_t SocketConnection::inetConnect(const String &service, const String &host) {
  OB_ASSERT(sockDescr_ == -1);
  in_addr hostAddr{};
  if (!hostAddress(host, hostAddr)) return fail(SOCK_NO_HOST);
  // "name/port": the port serves only when the name is unknown.
  const char *s = text(service);
  const char *slash = std::strchr(s, '/');
  const std::string name = slash != nullptr ? std::string(s, slash) : std::string(s);
  in_port_t port = 0;
  if (const servent *se = getservbyname(name.c_str(), "tcp")) {
    port = static_cast<in_port_t>(se->s_port);
  } else if (slash != nullptr) {
    char *end = nullptr;
    const long number = std::strtol(slash + 1, &end, 10);
    if (end != slash + 1 && *end == '\0' && number > 0 && number <= 65535) {
      port = htons(static_cast<uint16_t>(number));
    }
  }
  if (port == 0) return fail(SOCK_NO_SERVICE);
  const int sd = socket(AF_INET, SOCK_STREAM, 0);
  if (sd < 0) return fail(SOCK_SOCKET_FAILED);
  sockDescr_ = sd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr = hostAddr;
  addr.sin_port = port;
  int rc;
  do {
    rc = connect(sd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(SOCK_CONNECT_FAILED);
  return OKEY;
}

int32_t SocketConnection::unixCreate(int32_t id) {
  const char *name = svSockName(id);
  const sockaddr_un addr = unixAddress(name);
  const int sd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (sd < 0) return fail(SOCK_SOCKET_FAILED);
  fDescr_ = sd;
  ownListen_ = true;
  if (!removeOld(name)) return fail(SOCK_NO_UNLINK);
  // Every local user may connect; the accept checks who did.
  const mode_t oldMask = umask(0);
  const int rc = bind(sd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
  umask(oldMask);
  if (rc != 0) return fail(SOCK_BIND_FAILED);
  if (listen(sd, UNIX_BACKLOG) != 0) return fail(SOCK_LISTEN_FAILED);
  return OKEY;
}

int32_t SocketConnection::unixAccept(int32_t sd) {
  // The accept itself is that of TCP; the peer check follows.
  if (inetAccept(sd) != OKEY) return status_;
  const int fd = sockDescr_;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return fail(SOCK_ACCEPT_FAILED);
  }
  peer_ = PeerCredentials{true, cred.pid, cred.uid, cred.gid};
  // The peer must be bound to a client file named for the id this socket
  // listens under (a client may name its end after the server) or for its
  // own pid (which two clients of one server cannot share), and that file
  // must be its own and fresh; no other path is ever removed.
  const std::string bound = peerPath(fd);
  const int32_t id = listenerId(sd);
  const bool named = bound == sockName("cl", cred.pid) || (id >= 0 && bound == sockName("cl", id));
  if (!named || !clientFileOk(bound.c_str(), cred.uid)) return fail(SOCK_ACCEPT_FAILED);
  if (!removeOld(bound.c_str())) return fail(SOCK_NO_UNLINK);
  return OKEY;
}

int32_t SocketConnection::unixConnect(int32_t id) {
  OB_ASSERT(sockDescr_ == -1);
  // Named for this process, so that clients of one server never collide.
  const char *clientName = sockName("cl", getpid());
  const char *serverName = svSockName(id);
  const sockaddr_un clientAddr = unixAddress(clientName);
  const sockaddr_un serverAddr = unixAddress(serverName);
  const int sd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (sd < 0) return fail(SOCK_SOCKET_FAILED);
  sockDescr_ = sd;
  if (!removeOld(clientName)) return fail(SOCK_NO_UNLINK);
  // The file is created 0700 by the mask itself: no window with looser
  // permissions, and no later chmod of a path someone else could replace.
  const mode_t oldMask = umask(077);
  const int rc = bind(sd, reinterpret_cast<const sockaddr *>(&clientAddr), sizeof clientAddr);
  umask(oldMask);
  if (rc != 0) return fail(SOCK_BIND_FAILED);
  int crc;
  do {
    crc = connect(sd, reinterpret_cast<const sockaddr *>(&serverAddr), sizeof serverAddr);
  } while (crc != 0 && errno == EINTR);
  if (crc != 0) {
    unlink(clientAddr.sun_path);
    return fail(SOCK_CONNECT_FAILED);
  }
  return OKEY;
}

int32_t SocketConnection::sendTestNum() {
  const int32_t number = SOCK_TEST_NUMBER;
  char bytes[4];
  std::memcpy(bytes, &number, sizeof bytes);
  if (send(sizeof bytes, bytes) != sizeof bytes) return fail(SOCK_SEND_TEST);
  return OKEY;
}

int32_t SocketConnection::defineConvType() {
  OB_ASSERT_TEXT(status_ == OKEY, "status_ == OKEY");
  OB_ASSERT_TEXT(convType == NULL_TYPE, "convType == NULL_TYPE");
  char bytes[4];
  if (receive(sizeof bytes, bytes) != sizeof bytes) return fail(SOCK_BAD_TEST);
  uint32_t got = 0;
  std::memcpy(&got, bytes, sizeof got);
  if (got == static_cast<uint32_t>(SOCK_TEST_NUMBER)) {
    convType = SAME_ORDER;
  } else if (swapBytes(got) == static_cast<uint32_t>(SOCK_TEST_NUMBER)) {
    convType = INVERTED_ORDER;
  } else {
    return fail(SOCK_BAD_TEST);
  }
  return OKEY;
}
