#include "zelclient/zellink.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "conn/socketconn.h"
#include "dbconn/dbconnection.h"
#include "dbconn/remoteconnection.h"
#include "except/exception.h"
#include "itypes/string.h"
#include "misc/cipher.h"

namespace {

// The login action: the user name and the password, converted under the
// login key as the server expects it. It answers once; a second call (the
// connection retries after a refusal) gives up, so that a wrong password
// is reported at once rather than sent again.
class OneLogin : public StringRefStringRefBaseAction {
 public:
  OneLogin(const std::string &user, const std::string &password) : user_(user), password_(password) {}
  ~OneLogin() override { explicit_bzero(password_.data(), password_.size()); }
  int32_t operator()(String &) override { return 0; }
  int32_t operator()(String &user, String &password) override {
    if (used_) return -1;
    used_ = true;
    user = String(user_.c_str());
    password = termConversion(String(password_.c_str()), loginKey());
    return 0;
  }

 private:
  std::string user_;
  std::string password_;
  bool used_ = false;
};

std::string systemError(const std::string &what) { return what + ": " + std::strerror(errno); }

// A Unix-domain connection to path. The server accepts only a peer bound to
// "/tmp/.cl<its pid>", made 0700 and fresh; the server removes that file
// when it accepts, and we remove it when it is still there.
int connectUnix(const std::string &path, std::string &error) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) {
    error = "socket path too long: " + path;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = systemError("socket");
    return -1;
  }
  const std::string ours = sockName("cl", static_cast<int32_t>(getpid()));
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", ours.c_str());
  struct stat st;
  if (lstat(ours.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(ours.c_str());
  const mode_t mask = umask(077);
  const int bound = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  umask(mask);
  if (bound != 0) {
    error = systemError("bind " + ours);
    ::close(fd);
    return -1;
  }
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    error = systemError("connect to " + path);
    unlink(ours.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

// A TCP connection to host:port (a name or an address).
int connectTcp(const std::string &host, int port, std::string &error) {
  if (port <= 0 || port > 65535) {
    error = "no valid port given";
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    error = "host " + host + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  for (addrinfo *a = list; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = systemError("connect to " + host + ":" + service);
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(list);
  return fd;
}

// The byte order of a TCP peer from the test number it sends first.
ConvType readTestNumber(int fd, std::string &error) {
  uint32_t n = 0;
  size_t got = 0;
  while (got < sizeof n) {
    const ssize_t r = read(fd, reinterpret_cast<char *>(&n) + got, sizeof n - got);
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      error = "the server closed the connection before it said hello";
      return NULL_TYPE;
    }
    got += static_cast<size_t>(r);
  }
  if (n == static_cast<uint32_t>(SOCK_TEST_NUMBER)) return SAME_ORDER;
  if (n == __builtin_bswap32(static_cast<uint32_t>(SOCK_TEST_NUMBER))) return INVERTED_ORDER;
  error = "the peer is not a zelsrv (wrong greeting)";
  return NULL_TYPE;
}

std::string refusal() {
  Exception &e = Exception::last();
  const String text = e.message();
  if (!text.isNull()) return toCharPtr(text);
  return e.code() != 0 ? "refused (exception " + std::to_string(e.code()) + ")" : "refused";
}

}  // namespace

std::unique_ptr<ZelLink> ZelLink::open(const ZelEndpoint &where, const std::string &user,
                                       const std::string &password, std::string &error) {
  Exception::init(true);
  const bool unixDomain = !where.socketPath.empty();
  const int fd = unixDomain ? connectUnix(where.socketPath, error) : connectTcp(where.host, where.port, error);
  if (fd < 0) return nullptr;
  // A TCP server states its byte order first; on a Unix-domain socket both
  // ends are this machine.
  const ConvType order = unixDomain ? SAME_ORDER : readTestNumber(fd, error);
  if (order == NULL_TYPE) {
    ::close(fd);
    return nullptr;
  }
  OneLogin action(user, password);
  auto *conn = new RemoteConnection(new SocketConnection(fd, order), String(), 0, &action);
  if (conn->status() != 0) {
    error = "no session with the server: it sent no buffer size";
    DbConnection::dispose(conn);
    return nullptr;
  }
  conn->connect(false);
  if (conn->status() != 0) {
    error = "login refused: " + refusal();
    DbConnection::dispose(conn);
    return nullptr;
  }
  return std::unique_ptr<ZelLink>(new ZelLink(conn, user));
}

ZelLink::~ZelLink() { close(); }

bool ZelLink::usable() const { return conn_ != nullptr && conn_->status() == 0 && conn_->socketStatus() == 0; }

void ZelLink::close() {
  if (conn_ == nullptr) return;
  DbConnection::dispose(conn_);
  conn_ = nullptr;
}
