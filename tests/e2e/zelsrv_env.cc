/*
 * Starts zelsrv processes the way the end-to-end tests need them and talks to them, either through
 * a library RemoteConnection or through a raw socket client that builds and parses the messages
 * word by word. A test environment object prepares the process-wide settings, then starts a server
 * behind a simulated super-server, as a launcher or in the foreground, and notes the Unix socket
 * files to remove at its end. A raw client connects, reads the greeting, then sends request bodies
 * and collects replies. For library connections the raw client only opens the socket and hands its
 * descriptor on. Helpers over /proc tell when a server listens and what its processes are.
 */
#include "e2e/zelsrv_env.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "conn/socketconn.h"
#include "dbconn/remoteconnection.h"
#include "misc/cipher.h"
#include "testenv/startup.h"

namespace {

// Bit 14 of a message's 16-bit length field, just above the 14 bits (0x3fff) that hold the word
// count: set, it says that another piece follows.
constexpr uint16_t kMsgCont = 0x4000;
// The longest piece in bytes: a 12-byte header and a full buffer of 4-byte words. receive()
// refuses a header that announces more.
constexpr int32_t kPieceBytes = 12 + kServerBufferWords * 4;
// A server that needs longer than this to listen or answer has failed.
constexpr int kReadyTimeoutMs = 20000;

// Prints errno as it stands, so call it straight after the call that failed, before anything else
// can change it.
void complain(const std::string &what) {
  std::fprintf(stderr, "zelsrv_env: %s: %s\n", what.c_str(), std::strerror(errno));
}

// Whether a socket listens: on the TCP port (any local address), or at the
// Unix-domain path. /proc lists only live sockets, so a stale socket file
// left by an earlier server never counts.
bool tcpListening(int port) {
  // Both tables are read because an IPv6 socket is listed only in tcp6, even when it takes IPv4
  // connections too.
  for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (!(fields >> slot >> local >> remote >> state)) continue;
      size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      // The local column is "address:port" in hexadecimal, so port 8080 shows as 1F90; state 0A is
      // LISTEN. A connected socket on the same port has another state and does not count.
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && state == "0A") return true;
    }
  }
  return false;
}

bool unixListening(const std::string &path) {
  // The flag that the kernel shows in this table for a socket on which listen() was called; a
  // socket that is only bound lacks it.
  constexpr unsigned long kAcceptingConnections = 0x10000;
  std::ifstream in("/proc/net/unix");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string num, refs, proto, flags, type, state, inode, name;
    // An unnamed socket has no last column, so the extraction fails and its line is skipped.
    if (!(fields >> num >> refs >> proto >> flags >> type >> state >> inode >> name)) continue;
    if (name == path && (std::stoul(flags, nullptr, 16) & kAcceptingConnections) != 0) return true;
  }
  return false;
}

// A process that has ended (or is a zombie) no longer starts to listen.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The program name stands in parentheses and may itself hold blanks or a ")", so the state
  // letter is looked for after the last one: in "42 (a) b) S 1" it is the S, two characters on.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Polls ready() every 20 ms until it holds, the process has ended or the time is up. Checking the
// process too makes a server that dies at start-up fail the test at once instead of after 20
// seconds.
template <typename Ready>
bool awaitReady(pid_t pid, Ready ready) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    if (!running(pid)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

// Sets the variable for the life of the object, or removes it when value is null. The old value is
// copied because setenv may invalidate what getenv returned; the name is kept as a pointer only,
// so it must outlive the object.
ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
  if (const char *old = std::getenv(name)) old_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

// A variable that was not set before is removed again, not left as an empty one.
ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_, old_->c_str(), 1);
  else
    unsetenv(name_);
}

std::string localHostName() {
  char name[256] = {};
  // One byte is held back from the zeroed buffer, so a name that gethostname cuts short still ends
  // in a null.
  gethostname(name, sizeof name - 1);
  return name;
}

std::string zelsrvProgram() { return std::string(ZEL_BIN_DIR) + "/zelsrv"; }

// ---- request bodies ----

RequestBody &RequestBody::word(int32_t w) {
  words_.push_back(w);
  return *this;
}

RequestBody &RequestBody::text(const std::string &t) {
  // The empty text travels as the null one in both forms.
  word(static_cast<int32_t>(t.size()));
  // Java form packs two characters a word, the first in the high half: "abc" is 3, 0x00610062,
  // 0x00630000. The other form copies four bytes a word in memory order, so "abcde" is 5 and two
  // words.
  if (form_ == TextForm::Java) {
    for (size_t k = 0; k < t.size(); k += 2) {
      // Through unsigned char, so that a byte above 0x7f is not sign-extended into the other
      // character's half.
      uint32_t first = static_cast<unsigned char>(t[k]);
      uint32_t second = k + 1 < t.size() ? static_cast<unsigned char>(t[k + 1]) : 0;
      word(static_cast<int32_t>(first << 16 | second));
    }
  } else {
    for (size_t k = 0; k < t.size(); k += 4) {
      // Zeroed first: the last word of a text whose length is no multiple of 4 is filled only in
      // part, and the rest goes out as zeros.
      int32_t w = 0;
      std::memcpy(&w, t.data() + k, std::min<size_t>(4, t.size() - k));
      word(w);
    }
  }
  return *this;
}

// The order of the calls is the order on the wire, so a field cannot be moved or left out without
// shifting those after it.
RequestBody connectBody(const LoginRequest &login, TextForm form) {
  RequestBody body(form);
  body.word(kProcessValuesCode)
      .text(login.serverName)
      .text(login.node)
      .text("e2e_test")
      .text("")
      .nullText()  // no terminal
      .word(0)     // not a secondary connection
      .text(login.user);
  // A word 1 announces a password and its text follows; a lone 0 says there is none. wirePassword
  // goes out unchanged and wins over password, which is converted under the login key first.
  if (login.wirePassword) {
    body.word(1).text(*login.wirePassword);
  } else if (login.password) {
    String converted = termConversion(String(login.password->c_str()), loginKey());
    body.word(1).text(converted ? toCharPtr(converted) : "");
  } else {
    body.word(0);
  }
  return body;
}

RequestBody echoBody(const std::string &text, TextForm form) {
  // The chained calls return a reference to the temporary; the move takes its words into the
  // result before the temporary ends, where a plain return would copy them.
  return std::move(RequestBody(form).text("echo").word(0).text(text));
}

// ---- replies ----

int32_t Reply::word() {
  // Reading past the end yields 0 and sets overrun, which nothing here clears again: a caller can
  // read several values and check once.
  if (next >= body.size()) {
    overrun = true;
    return 0;
  }
  return body[next++];
}

std::string Reply::text(TextForm form) {
  int32_t n = word();
  // Both lengths mean a text without content, and no words follow them.
  if (n == 0 || n == String::HIGH_LENGTH) return "";
  // The words that n characters take, rounded up: for n = 5 it is 3 in the Java form and 2 in the
  // other.
  size_t words = form == TextForm::Java ? (static_cast<size_t>(n) + 1) / 2 : (static_cast<size_t>(n) + 3) / 4;
  // Checked before anything is read, so a wrong length neither runs over the body nor moves next
  // beyond the length word. The subtraction cannot wrap, as next advances here only while it is
  // below the body's size.
  if (n < 0 || n > String::MAX_LENGTH || words > body.size() - next) {
    overrun = true;
    return "";
  }
  std::string t;
  for (size_t k = 0; k < words; ++k) {
    uint32_t w = static_cast<uint32_t>(body[next++]);
    if (form == TextForm::Java) {
      // Each 16-bit character must fit one byte. A wider one sets overrun as well, though its low
      // byte is still taken.
      if ((w & 0xff00ff00u) != 0) overrun = true;
      t += static_cast<char>((w >> 16) & 0xff);
      t += static_cast<char>(w & 0xff);
    } else {
      char bytes[4];
      std::memcpy(bytes, &w, 4);
      t.append(bytes, 4);
    }
  }
  // Drops the padding of the last word: a text of 5 characters has had 8 bytes appended in the
  // four-byte form, of which 3 go.
  t.resize(static_cast<size_t>(n));
  return t;
}

// ---- the raw client ----

RawClient::~RawClient() { close(); }

// May be called repeatedly, and each connect call starts with it, so one client can be used for
// several connections. It also removes the socket file that connectUnix bound.
void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!boundName_.empty()) unlink(boundName_.c_str());
  boundName_.clear();
}

// Hands the descriptor to the caller, who must close it. The bound name is forgotten without being
// unlinked, so the socket file outlives this client.
int RawClient::release() {
  int fd = fd_;
  fd_ = -1;
  boundName_.clear();
  return fd;
}

// On failure the descriptor stays in fd_ until the next close(), connect call or the destructor.
bool RawClient::connectTcp(const std::string &address, int port, const std::string &from) {
  close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    complain("socket");
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port in addr is still 0 here, so the kernel picks a free one on the wanted local address;
  // the peer's port goes in only after the bind.
  if (!from.empty()) {
    inet_pton(AF_INET, from.c_str(), &addr.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
      complain("bind to " + from);
      return false;
    }
  }
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    complain("connect to " + address + ":" + std::to_string(port));
    return false;
  }
  return true;
}

bool RawClient::connectUnix(int32_t id, UnixBinding binding) {
  close();
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    complain("socket");
    return false;
  }
  // The server accepts only a peer bound to the file named for the peer's
  // own pid or for the server's id, made 0700 (by the mask, so that it
  // never has looser bits).
  const int32_t nameId = binding == UnixBinding::OwnPid ? static_cast<int32_t>(getpid())
                         : binding == UnixBinding::Neither ? id + 1
                                                           : id;
  // With id 4711, OwnPid gives the file of this process's pid, Neither that of 4712, and the
  // remaining bindings that of 4711.
  std::string ours = sockName("cl", nameId);
  std::string server = svSockName(id);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", ours.c_str());
  // A socket file left from before would make bind fail with EADDRINUSE; that there is none is the
  // normal case.
  if (unlink(ours.c_str()) != 0 && errno != ENOENT) {
    complain("unlink " + ours);
    return false;
  }
  mode_t mask = umask(077);
  int bound = bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  // The mask belongs to the whole process, so it is put back before the result is looked at. umask
  // leaves errno alone, and complain still prints bind's error.
  umask(mask);
  if (bound != 0) {
    complain("bind " + ours);
    return false;
  }
  // Noted only once bind has made the file, so close() does not unlink a name this client failed
  // to bind.
  boundName_ = ours;
  // The looser mode needs a chmod after the bind, since the mask above has just taken those bits
  // away.
  if (binding == UnixBinding::LooseMode && chmod(ours.c_str(), 0755) != 0) {
    complain("chmod " + ours);
    return false;
  }
  // One minute in the past, for both the access and the modification time.
  const timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  if (binding == UnixBinding::Stale && utimensat(AT_FDCWD, ours.c_str(), old, AT_SYMLINK_NOFOLLOW) != 0) {
    complain("utimensat " + ours);
    return false;
  }
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", server.c_str());
  if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    complain("connect to " + server);
    return false;
  }
  return true;
}

// Returns n when all bytes came, 0 when the peer closed first (even after part of them), and -1 on
// an error or timeout. The deadline covers the whole read, so bytes that trickle in do not extend
// it.
int RawClient::readExactly(void *into, size_t n, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char *p = static_cast<char *>(into);
  size_t got = 0;
  while (got < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    pollfd pfd{fd_, POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    ssize_t r = read(fd_, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    got += static_cast<size_t>(r);
  }
  return static_cast<int>(got);
}

bool RawClient::readTestNumber() {
  int32_t test = 0;
  return readExactly(&test, 4, kReadyTimeoutMs) == 4 && test == SOCK_TEST_NUMBER;
}

bool RawClient::readBufferSize() {
  int32_t size = 0;
  return readExactly(&size, 4, kReadyTimeoutMs) == 4 && size == kServerBufferWords;
}

// A TCP connection opens with the test number and then the buffer size, a Unix one with the size
// alone. The order matters: each reader takes the next four bytes, whatever they are.
bool RawClient::handshake(bool tcp) { return (!tcp || readTestNumber()) && readBufferSize(); }

bool RawClient::sendBytes(const void *bytes, size_t n) {
  const char *p = static_cast<const char *>(bytes);
  while (n > 0) {
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise SIGPIPE
    // would end the test program. A partial send continues from where it stopped.
    ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A body longer than the server's buffer goes as a client library sends
// it: pieces of at most kServerBufferWords words, each with the request's
// header, every one but the last marked MSG_CONT.
bool RawClient::send(int32_t objectId, int16_t code, const RequestBody &body) {
  const std::vector<int32_t> &words = body.words();
  size_t at = 0;
  // The test stands at the end so that an empty body still sends one piece, the header alone.
  do {
    const size_t n = std::min(words.size() - at, static_cast<size_t>(kServerBufferWords));
    const bool more = at + n < words.size();
    std::vector<char> piece(12 + n * 4);
    int32_t total = static_cast<int32_t>(piece.size());
    // A last piece of 3 words has total 24 and len 3; with more to follow, len is 0x4003.
    uint16_t len = static_cast<uint16_t>((n & 0x3fff) | (more ? kMsgCont : 0));
    std::memcpy(&piece[0], &total, 4);
    std::memcpy(&piece[4], &objectId, 4);
    std::memcpy(&piece[8], &code, 2);
    std::memcpy(&piece[10], &len, 2);
    if (n != 0) std::memcpy(&piece[12], words.data() + at, n * 4);
    if (!sendBytes(piece.data(), piece.size())) return false;
    at += n;
  } while (at < words.size());
  return true;
}

// Joins the pieces of one reply. The timeout holds for each header and each body separately, so a
// reply in several pieces may take longer in all.
std::optional<Reply> RawClient::receive(int timeoutMs) {
  Reply reply;
  for (bool first = true;; first = false) {
    char header[12];
    if (readExactly(header, sizeof header, timeoutMs) != 12) return std::nullopt;
    int32_t total, value;
    int16_t code;
    uint16_t flags;
    std::memcpy(&total, header, 4);
    std::memcpy(&value, header + 4, 4);
    std::memcpy(&code, header + 8, 2);
    std::memcpy(&flags, header + 10, 2);
    // Checked before the vector is made: a total below 12 would wrap in the subtraction, and a
    // huge one would allocate that much.
    if (total < 12 || total > kPieceBytes || total % 4 != 0) return std::nullopt;
    std::vector<int32_t> words(static_cast<size_t>(total - 12) / 4);
    if (!words.empty() &&
        readExactly(words.data(), words.size() * 4, timeoutMs) != static_cast<int>(words.size() * 4))
      return std::nullopt;
    // Value and code are those of the first piece, lastFlags those of the last.
    if (first) {
      reply.value = value;
      reply.code = code;
    }
    reply.lastFlags = flags;
    reply.body.insert(reply.body.end(), words.begin(), words.end());
    if ((flags & kMsgCont) == 0) return reply;
  }
}

std::optional<std::vector<uint8_t>> RawClient::readBytes(size_t n, int timeoutMs) {
  std::vector<uint8_t> bytes(n);
  if (n > 0 && readExactly(bytes.data(), n, timeoutMs) != static_cast<int>(n)) return std::nullopt;
  return bytes;
}

bool RawClient::closesWithoutReply(int timeoutMs) {
  // A server that ends with unread request bytes in its socket resets the
  // connection instead of closing it: that too is an end without a reply.
  pollfd pfd{fd_, POLLIN, 0};
  int ready;
  // A signal restarts the wait with the full timeout.
  do ready = poll(&pfd, 1, timeoutMs);
  while (ready < 0 && errno == EINTR);
  // Silence until the timeout is no close. poll reports data and end of stream alike, so only the
  // read below tells a reply from a closed connection.
  if (ready <= 0) return false;
  char byte;
  ssize_t r;
  do r = read(fd_, &byte, 1);
  while (r < 0 && errno == EINTR);
  return r == 0 || (r < 0 && errno == ECONNRESET);
}

// ---- the password action ----

int32_t PasswordAction::operator()(String &) { return 0; }

// Gives the password in the converted form, as connectBody does for a raw login, and counts how
// often it was asked.
int32_t PasswordAction::operator()(String &user, String &password) {
  ++calls_;
  user = String(user_.c_str());
  password = termConversion(String(password_.c_str()), loginKey());
  return 0;
}

// ---- starting zelsrv ----

ZelsrvEnv::ZelsrvEnv(TestEnv &env, const char *processName) : env_(env) {
  // Start-up ignores SIGUSR1, which the TestEnv needs to hear from a
  // launcher-mode server: keep the environment's own disposition.
  struct sigaction usr1 {};
  sigaction(SIGUSR1, nullptr, &usr1);
  startTestProcess(processName);
  sigaction(SIGUSR1, &usr1, nullptr);
  // The servers find this build's message files first, then the private
  // data directory. The TestEnv restores DATADIR when it ends.
  std::string data = std::string(ZEL_SHARE_DIR) + ":" + env.root() + "/data";
  setenv("DATADIR", data.c_str(), 1);
  // The key has been read (and removed from our environment) by now; the
  // servers and clients we start must convert under the same one.
  setenv(kLoginKeyVariable, toCharPtr(loginKey()), 1);
}

ZelsrvEnv::~ZelsrvEnv() {
  for (const std::string &file : socketFiles_) {
    struct stat st;
    // lstat skips files that are already gone and does not follow a link, so only a socket itself
    // is removed. A name noted twice does no harm.
    if (lstat(file.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(file.c_str());
  }
}

std::vector<std::string> ZelsrvEnv::command(const std::vector<std::string> &options,
                                            const std::vector<std::string> &wrapper) const {
  // The wrapper comes first, so it is the program that is run and gets zelsrv with its options as
  // arguments.
  std::vector<std::string> argv = wrapper;
  argv.push_back(zelsrvProgram());
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

pid_t ZelsrvEnv::acceptInetd(RawClient &client, const std::vector<std::string> &options,
                             const std::string &from, const std::vector<std::string> &wrapper) {
  // pid stays -1 when the client cannot connect. The server's greeting is left unread, because the
  // two startInetd overloads need different parts of it.
  int port = 0;
  int sd = TestEnv::listenLoopback(port);
  if (sd < 0) return -1;
  pid_t pid = -1;
  // The connection waits in the backlog until the super-server accepts it.
  if (client.connectTcp("127.0.0.1", port, from)) pid = env_.acceptAndSpawn(sd, command(options, wrapper));
  ::close(sd);
  return pid;
}

pid_t ZelsrvEnv::startInetd(RawClient &client, const std::vector<std::string> &options,
                            const std::string &from, const std::vector<std::string> &wrapper) {
  pid_t pid = acceptInetd(client, options, from, wrapper);
  if (pid > 0 && !client.handshake(true)) {
    std::fprintf(stderr, "zelsrv_env: no handshake from the super-server's zelsrv %d\n", pid);
    // The process has been started by then; -1 says only that it is of no use to the caller.
    return -1;
  }
  return pid;
}

RemoteConnection *ZelsrvEnv::startInetd(pid_t &pid, StringRefStringRefBaseAction *action,
                                        const std::vector<std::string> &options) {
  RawClient client;
  pid = acceptInetd(client, options);
  // The connection's own set-up reads the buffer size; the test number of a
  // TCP socket is the socket layer's, which we stand in for here.
  if (pid <= 0 || !client.readTestNumber()) return nullptr;
  // release() keeps the client's destructor from closing the descriptor that the new connection
  // now uses.
  return new RemoteConnection(new SocketConnection(client.release(), SAME_ORDER), String(), 0, action);
}

pid_t ZelsrvEnv::startLauncher(const std::vector<std::string> &options, const std::vector<std::string> &wrapper) {
  // A wrapper (a profiler) may take its time before the server signals.
  pid_t pid = env_.spawnAndAwaitSignal(command(options, wrapper), wrapper.empty() ? 10 : 120);
  if (pid > 0) socketFiles_.push_back(svSockName(pid));
  return pid;
}

int ZelsrvEnv::debugPort() {
  // Added on first use and remembered; a negative result is not kept as final, so the next call
  // tries again.
  if (debugPort_ < 0) debugPort_ = env_.addService(kDebugService);
  return debugPort_;
}

Zelsrv ZelsrvEnv::startForeground(const std::string &mode, const std::vector<std::string> &options) {
  Zelsrv server;
  int port = debugPort();
  if (port <= 0) return server;
  std::vector<std::string> argv = options;
  argv.insert(argv.end(), {"-d", mode});
  pid_t pid = env_.spawn(command(argv));
  if (pid <= 0) return server;
  // These two cases are awaited on the TCP port, all others on the Unix socket named for the
  // service's id.
  bool tcp = mode == "remoteCli" || std::find(options.begin(), options.end(), "-j") != options.end();
  int32_t id = getSId(String(kDebugService));
  std::string path = svSockName(id);
  // Noted before the wait, so the file is also removed when the server made it but was never seen
  // to listen.
  if (!tcp) socketFiles_.push_back(path);
  if (!awaitReady(pid, [&] { return tcp ? tcpListening(port) : unixListening(path); })) {
    std::fprintf(stderr, "zelsrv_env: zelsrv -d %s (pid %d) never listened\n", mode.c_str(), pid);
    return server;
  }
  // Filled in only once the server listens: a caller that gets the default pid knows that the
  // start failed. Of port and unixId just the one that applies is set.
  server.pid = pid;
  if (tcp)
    server.port = port;
  else
    server.unixId = id;
  return server;
}

RemoteConnection *ZelsrvEnv::connectToPid(pid_t pid, StringRefStringRefBaseAction *action) {
  RawClient client;
  if (!client.connectUnix(pid)) return nullptr;
  return new RemoteConnection(new SocketConnection(client.release(), SAME_ORDER), String(), 0, action);
}

RemoteConnection *ZelsrvEnv::connectForeground(const std::string &mode,
                                               StringRefStringRefBaseAction *action) {
  // SHDBG=1: the debug service, and no server is started.
  ScopedEnv debug("SHDBG", "1");
  std::string host = mode == "remoteCli" ? TestEnv::kRemoteHost : localHostName();
  // The query server's service is its name space's, "Environ" ("-deb" in
  // the debug mode).
  return new RemoteConnection(String(host.c_str()), String(), 0, String("Environ"), action);
}

RemoteConnection *ZelsrvEnv::connectLaunching(StringRefStringRefBaseAction *action) {
  // The service is added once per environment, however many connections are launched through it.
  if (!launcherAdded_) {
    env_.addInetdService(kLauncherService, zelsrvProgram(), {"zelsrv"});
    launcherAdded_ = true;
  }
  // Unset for this scope, since a value inherited from outside could select the debug service.
  ScopedEnv debug("SHDBG", nullptr);
  auto *c = new RemoteConnection(String(localHostName().c_str()), String(), 0, String(kLauncherService),
                                 action);
  // The servers' pids are not returned, so the socket names are derived from the zelsrv children
  // alive now.
  for (pid_t pid : childrenRunning("zelsrv")) socketFiles_.push_back(svSockName(pid));
  return c;
}

int32_t ZelsrvEnv::login(RemoteConnection *c) {
  // A connection whose set-up has already failed is not asked to log in; its first status is
  // returned.
  if (c->status() != 0) return c->status();
  c->connect(false);
  return c->status();
}

int32_t ZelsrvEnv::echo(RemoteConnection *c, const std::string &text, std::string &back) {
  (*c)(kServerObject, SvMessage::ShadowDbg) << String("echo") << int32_t{0} << String(text.c_str());
  // The arguments must be in place before execute(), and the answer can be read only after it.
  // They follow the order of echoBody.
  int32_t value = c->execute();
  String answer;
  *c >> answer;
  back = answer ? toCharPtr(answer) : "";
  return value;
}

void ZelsrvEnv::disconnect(RemoteConnection *c) { DbConnection::dispose(c); }

// ---- processes ----

std::optional<ProcessIdentity> readIdentity(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return std::nullopt;
  ProcessIdentity id;
  std::string line;
  // Flags rather than empty lists, because a process without supplementary groups has a "Groups:"
  // line with no numbers, and that is a valid answer.
  bool sawUid = false, sawGid = false, sawGroups = false;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    long long v;
    if (name == "Uid:") {
      while (fields >> v) id.uids.push_back(static_cast<uid_t>(v));
      sawUid = true;
    } else if (name == "Gid:") {
      while (fields >> v) id.gids.push_back(static_cast<gid_t>(v));
      sawGid = true;
    } else if (name == "Groups:") {
      while (fields >> v) id.groups.push_back(static_cast<gid_t>(v));
      sawGroups = true;
    }
  }
  if (!sawUid || !sawGid || !sawGroups) return std::nullopt;
  // Sorted so that two identities compare equal whatever order the groups were set in; uids and
  // gids keep the kernel's order of real, effective, saved and file system id.
  std::sort(id.groups.begin(), id.groups.end());
  return id;
}

std::string describeStatus(int status) {
  if (status == -1) return "not ended within the timeout";
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

bool exitedWith(int status, int code) {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Death by a signal does not count, nor does the -1 that stands for a timeout.
bool exitedNonZero(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0; }

std::vector<pid_t> childrenRunning(const std::string &program) {
  std::vector<pid_t> found;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent *e = readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    // A process may end between the directory read and this one; it is then skipped.
    if (!std::getline(stat, line)) continue;
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state;
    pid_t ppid;
    // Zombies are left out, as they run no more. The kernel keeps only 15 characters of a
    // program's name, so a longer one would not match.
    if (rest >> state >> ppid && ppid == getpid() && state != 'Z' &&
        line.substr(open + 1, close - open - 1) == program)
      found.push_back(std::atoi(e->d_name));
  }
  closedir(proc);
  return found;
}

std::optional<std::string> runAndCapture(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  // Close-on-exec drops both ends in the child at exec, while the copy that dup2 makes as its
  // standard output stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    if (dup2(fds[1], 1) < 0) _exit(127);
    execvp(args[0], args.data());
    // _exit, so that the child does not flush stdio buffers copied from the test program or run
    // its exit handlers. 127 makes the caller get nullopt.
    _exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  // Reads to the end before waiting: a child with more output than the pipe holds would block, and
  // waiting first would never return. The end comes only because the parent's write end was closed
  // above.
  while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // Output of a program that failed is thrown away, even when it printed something.
  if (!exitedWith(status, 0)) return std::nullopt;
  return out;
}
