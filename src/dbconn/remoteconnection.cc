#include "dbconn/remoteconnection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "conn/byteorder.h"
#include "conn/socketconn.h"
#include "dbconn/dbconfigfile.h"
#include "dbconn/procvalues.h"
#include "except/exception.h"
#include "misc/assertion.h"
#include "misc/environ.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "misc/userlookup.h"
#include "msgtable/message.h"

namespace {

constexpr int32_t kHeaderBytes = MSG_HEADER_WORDS * 4;
constexpr int16_t kShadowErrorCode = 20;
constexpr int16_t kNotificationCode = 21;
constexpr int32_t kInvalidLoginCode = 33;
constexpr int32_t kLoginAttempts = 3;

int32_t sameI(int32_t v) { return v; }
void sameH(s_MsgBuff *) {}

int32_t invI(int32_t v) { return swapBytes(v); }
void invH(s_MsgBuff *h) {
  h->clientId = swapBytes(h->clientId);
  h->objectId = swapBytes(h->objectId);
  h->serverOp = swapBytes(h->serverOp);
  h->len = swapBytes(h->len);
}

// Reads the body of a received frame, converting each data word, for an
// exception that must be filled while the connection itself is in the middle
// of its receive. It never reads beyond the frame.
class FrameBodyReader : public Connection {
 public:
  FrameBodyReader(int32_t *frame, int32_t cap, int32_t words, int32_t (*conv)(int32_t))
      : conv_(conv) {
    buffer = frame;
    capacity = cap;
    in = out = body();
    inLeft = words;
  }
  ~FrameBodyReader() override { buffer = nullptr; }

  int32_t _flush() override { return -1; }
  int32_t _fill() override { return -1; }
  using Connection::operator>>;
  Connection &operator>>(int32_t &v) override {
    popWord(v);
    v = conv_(v);
    return *this;
  }

 private:
  int32_t (*conv_)(int32_t);
};

}  // namespace

RemoteConnection::RemoteConnection(const DbConfigFile &cfg, ConnMode mode, String service,
                                   StringRefStringRefBaseAction *action)
    : DbConnection(cfg, mode), action_(action) {
  initialize(name_, service);
}

RemoteConnection::RemoteConnection(const String &host, String serverName, ConnMode mode,
                                   String service, StringRefStringRefBaseAction *action)
    : DbConnection('r', host, -1, serverName, mode), action_(action) {
  initialize(host, service);
}

RemoteConnection::RemoteConnection(SocketConnection *socket, const String &serverName,
                                   ConnMode mode, StringRefStringRefBaseAction *action)
    : DbConnection('r', String(), -1, serverName, mode), scon_(socket), action_(action) {
  setUp();
}

RemoteConnection::~RemoteConnection() {
  delete scon_;
  delete[] buffer;
  buffer = nullptr;
}

int32_t RemoteConnection::socketStatus() const { return scon_ != nullptr ? scon_->status() : -1; }

bool RemoteConnection::usable() const { return scon_ != nullptr && scon_->status() == OKEY && !broken_; }

String RemoteConnection::serviceFor(const String &given, bool &startLocal) {
  String service = given.isNull() ? String(kDefaultService) : given;
  startLocal = true;
  String debug(readEnvVar("SHDBG"));
  if (debug == "1") {
    service += "-deb";
    startLocal = false;
  } else if (debug) {
    service = debug;
  }
  return service;
}

void RemoteConnection::initialize(const String &host, const String &service) {
  bool startLocal = true;
  String chosen = serviceFor(service, startLocal);
  scon_ = new SocketConnection(chosen, host, startLocal);
  setUp();
}

void RemoteConnection::setUp() {
  convI_ = sameI;
  convH_ = sameH;
  if (scon_->status() != OKEY) {
    int err = errno;
    if (connMode_ & abortOnInit) {
      char tail[160];
      snprintf(tail, sizeof tail, " Status: %d, errno: %d. %s", scon_->status(), err, strerror(err));
      errorText(String(libMsg("CANT_OPCON")) + tail);
    }
    failSetUp();
    return;
  }
  OB_ASSERT_TEXT(scon_->convType != NULL_TYPE, "convType != NULL_TYPE");
  needConvert_ = scon_->convType == INVERTED_ORDER;
  if (needConvert_) {
    convI_ = invI;
    convH_ = invH;
  }
  // The announced capacity sizes our buffer: it is bounded before anything
  // is allocated, and must fit the header's 14-bit word count.
  int32_t size = 0;
  if (scon_->receive(4, reinterpret_cast<char *>(&size)) != 4 ||
      (size = convI_(size)) <= 0 || size > kMaxCapacity) {
    if (connMode_ & abortOnInit) errorText(String("Couldn't receive size."));
    failSetUp();
    return;
  }
  allocate(size);
}

void RemoteConnection::allocate(int32_t words) {
  capacity = words;
  buffer = new int32_t[MSG_HEADER_WORDS + capacity]();
  current_ = buffer;
  in = out = body();
  outLeft = capacity;
  inLeft = 0;
}

// A connection that was never made still has a header to write into, so
// that disposing of it (a Disconnect) fails cleanly instead of writing
// through a null buffer; nothing is ever sent on it.
void RemoteConnection::failSetUp() {
  status_ = -1;
  broken_ = true;
  allocate(0);
}

void RemoteConnection::connect(bool secondary) {
  if (status_ == -1) return;
  int32_t code;
  String node, program, args, tty;
  getProcessValues(code, node, program, args, tty);
  String user(reinterpret_cast<const char *>(1));
  String password = name_;
  for (int32_t attempt = 1;; ++attempt) {
    if (action_ != nullptr) {
      if ((*action_)(user, password) == -1) {
        status_ = -1;
        return;
      }
    } else {
      user = String(userName(procUserId()));
    }
    objId_ = SV_SERVER_OBJECT;
    Exception::last(Exception(0));
    begin(SV_SERVER_OBJECT, SvMessage::Connect);
    *this << code << serverName_ << node << program << args << tty << int32_t{secondary ? 1 : 0}
          << user;
    if (action_ != nullptr) {
      *this << int32_t{1} << password;
    } else {
      *this << int32_t{0};
    }
    objId_ = execute();
    if (action_ == nullptr || Exception::last().code() != kInvalidLoginCode ||
        attempt >= kLoginAttempts) {
      break;
    }
  }
  if (objId_ < 0) status_ = -1;
}

Connection &RemoteConnection::operator<<(int32_t v) { return DbConnection::operator<<(convI_(v)); }

Connection &RemoteConnection::operator>>(int32_t &v) {
  DbConnection::operator>>(v);
  v = convI_(v);
  return *this;
}

int32_t RemoteConnection::transportFailure(const String &text) {
  if (connMode_ & abortOnError) errorText(text);
  return -1;
}

void RemoteConnection::convertHeaders(int32_t words, bool toPeer) {
  if (!needConvert_) return;
  int32_t at = 0;
  while (at + MSG_HEADER_WORDS <= words) {
    s_MsgBuff *h = reinterpret_cast<s_MsgBuff *>(buffer + at);
    if (!toPeer) convH_(h);
    int32_t count = h->len & MSG_LEN_MASK;
    if (toPeer) convH_(h);
    at += MSG_HEADER_WORDS + count;
  }
}

// Sends the buffer from word 0 to the write position and leaves it empty;
// DbConnection places its positions for what it writes next.
int32_t RemoteConnection::_flush() {
  if (!usable()) return transportFailure(libMsg("ERR_SHA_RCON"));
  const int32_t words = static_cast<int32_t>(out - buffer);
  OB_ASSERT(words >= MSG_HEADER_WORDS && words <= MSG_HEADER_WORDS + capacity);
  const int32_t bytes = words * 4;
  buffer[0] = bytes;
  convertHeaders(words, true);
  const int32_t sent = scon_->send(bytes, reinterpret_cast<const char *>(buffer));
  convertHeaders(words, false);
  current_ = buffer;
  in = out = body();
  outLeft = capacity;
  inLeft = 0;
  if (sent != bytes) {
    // The peer may have a part of the frame: the stream is out of step.
    broken_ = true;
    return transportFailure(libMsg("ERRSENDTO"));
  }
  return 0;
}

int32_t RemoteConnection::receiveFrame() {
  char *raw = reinterpret_cast<char *>(buffer);
  if (scon_->receive(kHeaderBytes, raw) != kHeaderBytes) return kShortReceive;
  convH_(currentHeader());
  const int32_t total = buffer[0];
  if (total < kHeaderBytes || total > (MSG_HEADER_WORDS + capacity) * 4 || total % 4 != 0) {
    return kBadLength;
  }
  const int32_t rest = total - kHeaderBytes;
  if (rest > 0 && scon_->receive(rest, raw + kHeaderBytes) != rest) return kShortReceive;
  buffer[0] = -1;
  return total;
}

void RemoteConnection::raiseShadowError(int32_t words) {
  Exception *proto = Exception::getException(kShadowErrorCode);
  if (proto == nullptr) return;
  FrameBodyReader body(buffer, capacity, words, convI_);
  proto->fill(&body);
  Exception::last(*proto);
  proto->raise();
}

// Receives the next buffer of a reply into the start of the buffer, all of
// its data words readable. DbConnection marks the header with MSG_CONT when
// it expects one (and keeps a reply's end itself); any other call fails here
// before anything is read.
int32_t RemoteConnection::_fill() {
  if (!usable()) return transportFailure(libMsg("ERR_SHA_RCON"));
  s_MsgBuff *h = reinterpret_cast<s_MsgBuff *>(buffer);
  if (current_ != buffer || (h->len & MSG_CONT) == 0) return transportFailure(libMsg("ERRRMSG"));
  int32_t total;
  do {
    total = receiveFrame();
    if (total >= 0 && h->serverOp == kShadowErrorCode) raiseShadowError((total - kHeaderBytes) / 4);
  } while (total >= 0 && h->serverOp == kNotificationCode);
  if (total < 0) {
    broken_ = true;
    h->clientId = -1;
    h->objectId = -1;
    h->serverOp = 0;
    h->len = 0;
    in = out = body();
    inLeft = 0;
    if (currentOp_ == SvMessage::Stop) return -1;
    char tail[32];
    snprintf(tail, sizeof tail, " (%d).", total);
    return transportFailure(String(libMsg("ERRRECFRM")) + tail);
  }
  in = out = body();
  inLeft = (total - kHeaderBytes) / 4;
  return total - kHeaderBytes;
}
