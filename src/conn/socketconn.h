// SocketConnection: one end of a stream socket between a client and a server
// process (TCP between machines, Unix-domain on one machine). It makes the
// connection, settles the peer's byte order and moves bytes; it owns its
// socket and closes it when destroyed. Failures are kept in status(), never
// printed; using a failed connection is an assertion failure.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "itypes/string.h"

// The peer's byte order: unknown, the same as ours, or reversed.
enum ConvType : int32_t {
  NULL_TYPE = 0,
  SAME_ORDER = 1,
  INVERTED_ORDER = 2,
};

// The status of a SocketConnection: OKEY or the first failure.
enum SocketStatus : int32_t {
  OKEY = 0,
  SOCK_NO_SERVICE = 1,      // service unknown and no usable port given
  SOCK_NO_HOST = 2,         // host unknown
  SOCK_NO_START = 3,        // a local server could not be started
  SOCK_SOCKET_FAILED = 4,   // socket()
  SOCK_CONNECT_FAILED = 7,  // connect()
  SOCK_BIND_FAILED = 8,     // bind() of either end
  SOCK_LISTEN_FAILED = 9,   // listen()
  SOCK_ACCEPT_FAILED = 10,  // accept(), or the Unix-domain peer failed its check
  SOCK_SEND_TEST = 11,      // the byte-order test number could not be sent
  SOCK_BAD_TEST = 12,       // the test number was not read or matched no order
  SOCK_NOT_SOCKET = 13,     // an inherited descriptor is not a connected socket
  SOCK_NO_UNLINK = 14,      // an old socket file could not be removed
};

// The byte-order test number that a server sends first on a TCP connection.
constexpr int32_t SOCK_TEST_NUMBER = 12345678;

// Credentials of a Unix-domain peer as the kernel reports them.
struct PeerCredentials {
  bool known = false;  // only a Unix-domain peer has them
  pid_t pid = -1;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

class SocketConnection {
 public:
  // Client: reaches the service on the host; on this host a Unix-domain
  // socket (starting the service's server first when startLocal), else TCP.
  SocketConnection(const String &service, const String &host, bool startLocal);
  // Server for its one client: a Unix-domain (unixLocal) or TCP listener of
  // the service; without a service the socket inherited on descriptor 0, or
  // a Unix-domain listener named after this process that its launcher is
  // told about with SIGUSR1.
  SocketConnection(const String &service, bool unixLocal);
  // With NULL_TYPE, sd is a listening socket: accept one client on it. With
  // another type, sd is an already connected socket that is adopted.
  SocketConnection(int sd, ConvType type);
  ~SocketConnection();

  SocketConnection(const SocketConnection &) = delete;
  SocketConnection &operator=(const SocketConnection &) = delete;

  // Writes all len bytes (retrying partial writes); len, or -1 on failure.
  int32_t send(int32_t len, const char *buf);
  // Reads until len bytes arrived or the peer stops; the bytes received, -1
  // after a read error.
  int32_t receive(int32_t len, char *buf);

  // Read-ahead of up to bytes (0: off, the default): a receive that has to
  // read takes what the socket holds, up to that many bytes, in one read
  // (a request's header and body together), and keeps what it was not asked
  // for to serve the next receives. It never waits for more than was asked.
  // The kept bytes live in this object only: an owner that hands the
  // descriptor on (a dup for a clone, a process that takes the socket over)
  // leaves it off, or hands over nothing while readAheadKept() is above 0.
  // Turning it off or changing its size needs nothing kept.
  void setReadAhead(int32_t bytes);
  int32_t readAheadKept() const { return aheadEnd_ - aheadStart_; }

  int32_t status() const { return status_; }
  int32_t sockDescr() const { return sockDescr_; }
  int32_t fDescr() const { return fDescr_; }
  const PeerCredentials &peerCredentials() const { return peer_; }

 private:
  int32_t inetCreate(const String &service);
  int32_t inetAccept(int32_t sd);
  int32_t inetConnect(const String &service, const String &host);
  int32_t unixCreate(int32_t id);
  int32_t unixAccept(int32_t sd);
  int32_t unixConnect(int32_t id);
  int32_t sendTestNum();
  int32_t defineConvType();
  int32_t fail(int32_t code);

  int32_t status_ = OKEY;
  int32_t sockDescr_ = -1;

 public:
  ConvType convType = NULL_TYPE;

 private:
  int32_t fDescr_ = -1;
  bool ownListen_ = false;  // fDescr_ was made here (not the caller's)
  bool ownSvFile_ = false;  // svSockName(ownerPid_) was created here
  pid_t ownerPid_ = -1;
  PeerCredentials peer_;
  // The read-ahead buffer; bytes aheadStart_..aheadEnd_ are kept for the
  // next receive.
  std::vector<char> ahead_;
  int32_t aheadStart_ = 0;
  int32_t aheadEnd_ = 0;
};

// "/tmp/.<kind><id>" with the id in at least 5 digits; the two latest results
// stay valid (a client needs its own name and the server's at once).
const char *sockName(const char *kind, int32_t id);
// The listening socket name of a server: sockName("sv", id).
const char *svSockName(int32_t id);
// The service id: the "tcp" port field of the services database as stored
// (network order), or 55555 for an unknown service.
int32_t getSId(const String &service);
// 1 when host names this machine, 0 another one, -1 when it does not resolve.
int32_t hostLoc(const String &host);
// The command that /etc/inetd.conf gives for the service (program and its
// arguments after its own name); the null string when there is none.
void getCmdByService(String &cmd, const String &service);
// Splits line into at most max - 1 words (quotes group), argv ends with a
// null pointer; the words live in storage that the next call reuses.
// Returns the number of words.
int32_t cmdLineToArgv(const String &line, const char **argv, int32_t max);
// Starts argv and waits (at most timeoutSeconds) until the child signals
// SIGUSR1: its pid, or -1 when it could not start, exited (reported at once)
// or never signalled (then it is killed). A failed child is always reaped.
pid_t execProcess(const char **argv, int32_t timeoutSeconds = 30);
// Tells the launcher (the parent process) that our socket is ready.
void processReady();
