#pragma once
// Support of the end-to-end tests of zelsrv: starting the real program in
// each of its start modes inside a TestEnv, the library's RemoteConnection
// as a client (with or without a password action), and RawClient, a
// wire-level client for the cases a well-behaved client never produces.
// Every process started here is a child of the test process and is stopped
// by the TestEnv; ZelsrvEnv removes the socket files of its servers. The
// RemoteConnections it makes belong to the caller (disconnect() or delete).
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dbconn/dbconnection.h"
#include "itypes/string.h"
#include "testenv/testenv.h"

class RemoteConnection;

// The zelsrv program of this build.
std::string zelsrvProgram();
// This machine's name: the peer host the server sees for a local client.
std::string localHostName();

// Object id of the server object, and the request codes the tests send.
constexpr int32_t kServerObject = 0x70000000;
constexpr int16_t kConnectOp = 8;
constexpr int16_t kDisconnectOp = 9;
constexpr int16_t kShadowDbgOp = 46;
constexpr int16_t kShadowErrorCode = 20;
constexpr int16_t kInvalidLoginCode = 33;
// The version word of the process values in a connect request.
constexpr int32_t kProcessValuesCode = 1101;
// The server's body capacity in words, which it announces first.
constexpr int32_t kServerBufferWords = 1021;

// How texts travel: the C++ form (length word, bytes padded to whole words)
// or the Java form of a server started with -j (8-bit codes in 16-bit units,
// two per word, the first in the high half).
enum class TextForm { Native, Java };

// The body of a request, word by word, in this machine's byte order (the
// server's, since both run here).
class RequestBody {
 public:
  explicit RequestBody(TextForm form = TextForm::Native) : form_(form) {}
  RequestBody &word(int32_t w);
  RequestBody &text(const std::string &t);
  // The null text: a single length word 0.
  RequestBody &nullText() { return word(0); }
  const std::vector<int32_t> &words() const { return words_; }

 private:
  TextForm form_;
  std::vector<int32_t> words_;
};

// What a connect request carries. The password is the clear text: the body
// converts it with termConversion under loginKey(), as a client must.
struct LoginRequest {
  std::string user = TestEnv::kUser;
  std::optional<std::string> password;
  // Sent as it stands (a password in its converted form), when set.
  std::optional<std::string> wirePassword;
  std::string node = "e2e-client";  // the host name the client claims
  std::string serverName;           // empty: the null text
};
RequestBody connectBody(const LoginRequest &login, TextForm form = TextForm::Native);
// The echo request's body: kind "echo", a long, the text.
RequestBody echoBody(const std::string &text, TextForm form = TextForm::Native);

// One reply as it came off the socket; `body` joins the words of every piece.
struct Reply {
  int32_t value = 0;
  int16_t code = 0;
  uint16_t lastFlags = 0;  // the flag half-word of the last piece
  std::vector<int32_t> body;
  size_t next = 0;         // read position in body
  bool overrun = false;    // a read went past the body

  int32_t word();
  // A text in the given form; overrun on a malformed length.
  std::string text(TextForm form = TextForm::Native);
  bool done() const { return next == body.size(); }
};

// A client that writes and reads the protocol byte by byte. Reads are
// bounded by a timeout so that a server that stays silent fails the test
// instead of hanging it.
class RawClient {
 public:
  RawClient() = default;
  ~RawClient();
  RawClient(const RawClient &) = delete;
  RawClient &operator=(const RawClient &) = delete;

  // TCP to address:port (dotted), from the source address `from` when given
  // (so that the server sees that address as its peer).
  bool connectTcp(const std::string &address, int port, const std::string &from = "");
  // How a Unix-domain client binds its end before it connects: to
  // "/tmp/.cl<our pid>" or "/tmp/.cl<the server's id>" (the two names a
  // server accepts), to a name of neither kind, or to the server's name
  // with a file the server must refuse (mode 0755, or 60 seconds old).
  enum class UnixBinding { OwnPid, ServersId, Neither, LooseMode, Stale };
  // The Unix-domain socket "/tmp/.sv<id>", after binding this end (mode
  // 0700, by the mask) as `binding` says.
  bool connectUnix(int32_t id, UnixBinding binding = UnixBinding::OwnPid);
  // The file this end was bound to (the server removes it once it accepts).
  const std::string &boundName() const { return boundName_; }
  // Reads the byte-order test number (TCP only) and the buffer size; true
  // when they are what a server on this machine must send.
  bool handshake(bool tcp);
  bool readTestNumber();
  bool readBufferSize();
  int fd() const { return fd_; }
  void close();
  // Gives up the socket (the caller owns it now). Our socket file is left
  // for the server, which checks and removes it when it accepts.
  int release();

  // A whole request: header (total bytes, object id, code, word count),
  // then the body.
  bool send(int32_t objectId, int16_t code, const RequestBody &body = RequestBody());
  bool sendBytes(const void *bytes, size_t n);
  // Exactly n bytes as they arrive; nullopt at the end of the stream or
  // after the timeout.
  std::optional<std::vector<uint8_t>> readBytes(size_t n, int timeoutMs = 20000);
  // The next reply (pieces joined while MSG_CONT is set); nullopt when the
  // connection ends or the timeout passes first, or a piece is malformed.
  std::optional<Reply> receive(int timeoutMs = 20000);
  // True when the server ends (or resets) the connection without sending
  // another byte.
  bool closesWithoutReply(int timeoutMs = 20000);

 private:
  // Exactly n bytes: n, 0 at the end of the stream, -1 on error or timeout.
  int readExactly(void *into, size_t n, int timeoutMs);

  int fd_ = -1;
  std::string boundName_;  // our Unix-domain socket file, removed on close
};

// Sets a variable of this process for the life of the object (the processes
// started meanwhile inherit it), then puts the old state back. A null value
// unsets it.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  const char *name_;
  std::optional<std::string> old_;
};

// A started zelsrv and how it is reached.
struct Zelsrv {
  pid_t pid = -1;
  int port = -1;        // TCP: the port it listens on (foreground remoteCli)
  int32_t unixId = -1;  // Unix domain: the id in "/tmp/.sv<id>"
};

// The login action of a RemoteConnection: answers with a user name and the
// password converted as a client must, counting its calls.
class PasswordAction : public StringRefStringRefBaseAction {
 public:
  PasswordAction(std::string user, std::string password)
      : user_(std::move(user)), password_(std::move(password)) {}
  int32_t operator()(String &a) override;
  int32_t operator()(String &user, String &password) override;
  int calls() const { return calls_; }

 private:
  std::string user_;
  std::string password_;
  int calls_ = 0;
};

// The zelsrv side of a test: starts servers in the TestEnv and makes clients.
class ZelsrvEnv {
 public:
  // The foreground mode's service, and the fixture super-server service
  // through which the client library starts zelsrv itself.
  static constexpr const char *kDebugService = "Environ-deb";
  static constexpr const char *kLauncherService = "zel-launch";

  // Makes the message files of this build reachable (test process and
  // servers), starts the test process once and passes the login key to the
  // processes it starts.
  explicit ZelsrvEnv(TestEnv &env, const char *processName = "e2e_test");
  // Removes the Unix-domain socket files of the servers it started: a
  // server stops without removing its own.
  ~ZelsrvEnv();
  ZelsrvEnv(const ZelsrvEnv &) = delete;
  ZelsrvEnv &operator=(const ZelsrvEnv &) = delete;
  TestEnv &env() { return env_; }

  // Super-server: `client` connects over TCP (from `from` when given), and
  // zelsrv (behind the `wrapper` command when given) is started with the
  // accepted socket as its standard input and output. The pid, or -1.
  pid_t acceptInetd(RawClient &client, const std::vector<std::string> &options = {},
                    const std::string &from = "", const std::vector<std::string> &wrapper = {});
  // The same, and the client reads the handshake.
  pid_t startInetd(RawClient &client, const std::vector<std::string> &options = {},
                   const std::string &from = "", const std::vector<std::string> &wrapper = {});
  // The same for a RemoteConnection over the accepted TCP socket.
  RemoteConnection *startInetd(pid_t &pid, StringRefStringRefBaseAction *action,
                               const std::vector<std::string> &options = {});
  // Launcher mode: zelsrv (behind the `wrapper` command when given) makes
  // "/tmp/.sv<pid>" and signals SIGUSR1 to us.
  pid_t startLauncher(const std::vector<std::string> &options = {}, const std::vector<std::string> &wrapper = {});
  // Foreground mode "localCli" or "remoteCli" on kDebugService, returned
  // once it listens.
  Zelsrv startForeground(const std::string &mode, const std::vector<std::string> &options = {});

  // A RemoteConnection to a launcher-mode server, found by its pid.
  RemoteConnection *connectToPid(pid_t pid, StringRefStringRefBaseAction *action);
  // RemoteConnections made the library's own way: to the foreground server
  // (SHDBG=1; over TCP to kRemoteHost for "remoteCli", else Unix-domain),
  // or starting zelsrv itself from the super-server's configuration of
  // kLauncherService (its socket file is removed with this object).
  RemoteConnection *connectForeground(const std::string &mode, StringRefStringRefBaseAction *action);
  RemoteConnection *connectLaunching(StringRefStringRefBaseAction *action);
  // Logs in on a RemoteConnection made by one of the above; its status().
  static int32_t login(RemoteConnection *c);
  // The echo request on a logged-in connection: the reply's value and text.
  static int32_t echo(RemoteConnection *c, const std::string &text, std::string &back);
  // Ends the session: Disconnect, and the connection is released.
  static void disconnect(RemoteConnection *c);

  // The command line of zelsrv with the options, behind the wrapper.
  std::vector<std::string> command(const std::vector<std::string> &options,
                                   const std::vector<std::string> &wrapper = {}) const;

 private:
  int debugPort();

  TestEnv &env_;
  int debugPort_ = -1;
  bool launcherAdded_ = false;
  std::vector<std::string> socketFiles_;
};

// The identity of a running process, from /proc/<pid>/status.
struct ProcessIdentity {
  std::vector<uid_t> uids;   // real, effective, saved, file system
  std::vector<gid_t> gids;
  std::vector<gid_t> groups;  // supplementary, sorted
};
std::optional<ProcessIdentity> readIdentity(pid_t pid);

// An exit status as text, for test messages ("exit 0", "signal 9", ...).
std::string describeStatus(int status);
// True when the status is a normal exit with the given code, or with any
// non-zero code.
bool exitedWith(int status, int code);
bool exitedNonZero(int status);

// The direct children of this process that run `program` (by base name).
std::vector<pid_t> childrenRunning(const std::string &program);

// Runs argv (no shell) and gives its standard output; nullopt when it could
// not be run or did not exit with 0.
std::optional<std::string> runAndCapture(const std::vector<std::string> &argv);
