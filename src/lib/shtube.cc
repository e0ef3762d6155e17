#include "lib/shtube.h"

#include <cstring>
#include <vector>

#include "dbconn/dbconfigfile.h"
#include "dbconn/ipcconnection.h"
#include "dbconn/svmessage.h"
#include "except/exception.h"
#include "lib/shadow.h"
#include "lib/shadowconn.h"
#include "misc/assertion.h"
#include "misc/handlers.h"
#include "msgtable/message.h"
#include "streams/fdfile.h"
#include "streams/stream.h"

// How a client's socket piece becomes IPC buffers. A piece holds one or more
// messages (header, then its 14-bit count of data words; the next header
// follows directly); all but the last of a request are void, and only the
// last may continue into the next piece (the piece's MSG_CONT). The IPC
// buffer holds 253 data words, the socket piece up to 1021, so:
//  - consecutive whole messages that fit together go out as one IPC buffer,
//    copied as they stand, the client ids patched; earlier buffers of a
//    batch hold void messages only and get no reply;
//  - a message that does not fit one IPC buffer, or that continues into the
//    client's next piece, goes out as continuation pieces of at most 253
//    words, each with its own header and count, all but the message's last
//    marked MSG_CONT (the connection's _flush waits for the server's
//    go-ahead after the first one).
// The walk is bounded by the bytes received: a header or a count that runs
// past them is a protocol error.

namespace {

constexpr int32_t kHeaderBytes = static_cast<int32_t>(sizeof(s_MsgBuff));
constexpr int32_t kIpcBytes = IpcConnection::kBufferBytes;
constexpr int32_t kIpcDataWords = IpcConnection::kCapacity;

s_MsgBuff headerAt(const char *p) {
  s_MsgBuff h;
  std::memcpy(&h, p, sizeof h);
  return h;
}

void putHeader(char *p, const s_MsgBuff &h) { std::memcpy(p, &h, sizeof h); }

int32_t countOf(const s_MsgBuff &h) { return h.len & MSG_LEN_MASK; }

bool validCode(int16_t op) {
  return static_cast<uint16_t>(op) < static_cast<uint16_t>(DBM_LASTMSG);
}

// Whether the database server answers a request of this code: never a void
// request, never Disconnect.
bool expectsReply(int16_t op) {
  SvMessage m = static_cast<SvMessage>(op);
  return !isVoid(m) && !isDisconnect(m);
}

}  // namespace

DbConfigFile &ShTube::configFile() {
  static DbConfigFile *cfg = new DbConfigFile();
  return *cfg;
}

ShTube::ShTube(const String &server) {
  if (Shadow::verbose_) *stdMsg() << "Building ShTube... " << server << endl;
  DbConfigFile &cfg = configFile();
  // The name comes from the client: ConfigFile::read refuses an empty one
  // and one holding "/" or ".." before it builds a path.
  if (!cfg.read(server, 'i')) {
    Shadow::error(Shadow::appMsg("CANTFINDSV"));
    return;
  }
  if (cfg.getType() != 'i') {
    Shadow::error(Shadow::appMsg("SVNOTLOCAL"));
    return;
  }
  DbConnection *c = DbConnection::findIpc(cfg.getServerId(), cfg.getServerName(), true, false,
                                          DbConnection::abortOnError);
  // A connection whose connect the server refused comes back with status -1.
  if (c != nullptr && c->status() == -1) {
    DbConnection::dispose(c);
    c = nullptr;
  }
  if (c == nullptr) {
    Shadow::error(String("Shadow ") + String(libMsg("CANTCONNECT")));
    return;
  }
  ipcon = static_cast<IpcConnection *>(c);
}

ShTube::~ShTube() {
  if (Shadow::verbose_) *stdMsg() << "ShTube::~ShTube()" << endl;
  if (ipcon != nullptr) DbConnection::dispose(ipcon);
}

DbConnection *ShTube::ipCon() const { return ipcon; }

void ShTube::defa(Client *) {
  OB_ASSERT(ipcon != nullptr);
  // The replies go to the socket client buffer by buffer: in the protocol's
  // pieces, whatever the connection was granted for the process's own use.
  IpcConnection::PlainReplies plain(*ipcon);
  int32_t r = relayRequest();
  if (r > 0) relayReply(false);
}

bool ShTube::patchClientId(s_MsgBuff *first, int32_t bytes) {
  char *base = reinterpret_cast<char *>(first);
  int32_t id = ipcon->ipcClientId();
  int32_t end = kHeaderBytes + bytes;
  int32_t at = 0;
  bool lastVoid = false;
  while (at + kHeaderBytes <= end) {
    s_MsgBuff h = headerAt(base + at);
    int32_t next = at + kHeaderBytes + countOf(h) * 4;
    if (next > end) break;
    h.clientId = id;
    putHeader(base + at, h);
    lastVoid = validCode(h.serverOp) && isVoid(static_cast<SvMessage>(h.serverOp));
    at = next;
  }
  return lastVoid;
}

void ShTube::prep() {
  s_MsgBuff *h = ipcon->getBuffer();
  h->len = static_cast<uint16_t>((h->len & MSG_LEN_MASK) | MSG_CONT);
  h->objectId = 0;
  ipcon->resetNMsgs();
}

int32_t ShTube::snd(int32_t bytes, uint16_t flags, int32_t words) {
  OB_ASSERT(bytes >= 0 && bytes <= kIpcBytes - kHeaderBytes);
  ipcon->setPtrBuff(bytes);
  s_MsgBuff *h = ipcon->getBuffer();
  h->len = static_cast<uint16_t>((flags & ~MSG_LEN_MASK) | (words & MSG_LEN_MASK));
  return ipcon->_flush();
}

// The pieces of one request, cut into IPC buffers as the top of this file
// says. The header of each piece sits at piece; the body (n bytes) follows.
class ShTube::Cutter {
 public:
  explicit Cutter(ShTube &tube) : tube_(tube), ipc_(*tube.ipcon) {}

  enum Result : int32_t { OK = 0, LINK_FAILED = -1, MALFORMED = -2 };

  // Walks the piece's messages and sends them; cont: the piece's MSG_CONT,
  // which belongs to its last message. Nothing is sent of a malformed piece.
  Result feed(char *piece, int32_t n, bool cont);
  // The code of the request's last message (for a continued one, the code
  // its first piece carried).
  int16_t lastOp() const { return lastOp_; }

 private:
  struct Msg {
    int32_t at;     // its header, from the start of the piece
    int32_t words;  // its data words in this piece
    int32_t objectId;
    int16_t op;
  };

  // Checks and records the piece's messages; false when a header or a count
  // runs past the bytes received, a code is outside the request codes, or a
  // message that wants a reply is followed by another.
  bool walk(char *piece, int32_t n);
  // Sends the whole messages from header from up to to as one IPC buffer.
  Result sendRun(const char *piece, int32_t from, int32_t to);
  // Sends a message's words as pieces of at most one IPC buffer each, all
  // but the last marked MSG_CONT; more: the message goes on after them.
  Result sendCut(const char *data, int32_t words, const Msg &m, bool more);
  // The first IPC buffer of a request starts as a new request of the
  // connection (so that it goes to the request queue).
  void startBuffer(const Msg &m);

  ShTube &tube_;
  IpcConnection &ipc_;
  std::vector<Msg> msgs_;
  bool started_ = false;    // something of this request has been sent
  bool continuing_ = false; // the last message sent goes on in the next piece
  Msg continued_{0, 0, 0, 0};
  int16_t lastOp_ = 0;
};

bool ShTube::Cutter::walk(char *piece, int32_t n) {
  msgs_.clear();
  const int32_t end = kHeaderBytes + n;
  int32_t at = 0;
  bool first = true;
  do {
    if (at + kHeaderBytes > end) return false;
    s_MsgBuff h = headerAt(piece + at);
    Msg m{at, countOf(h), h.objectId, h.serverOp};
    if (at + kHeaderBytes + m.words * 4 > end) return false;
    if (first && continuing_) {
      m.objectId = continued_.objectId;
      m.op = continued_.op;
    } else if (!validCode(m.op)) {
      return false;
    }
    if (!msgs_.empty() && !isVoid(static_cast<SvMessage>(msgs_.back().op))) return false;
    // A whole message carries no flags of its own; the piece's MSG_CONT is
    // given back to its last message when it is sent.
    h.len = static_cast<uint16_t>(m.words);
    putHeader(piece + at, h);
    msgs_.push_back(m);
    at += kHeaderBytes + m.words * 4;
    first = false;
  } while (at < end);
  return true;
}

ShTube::Cutter::Result ShTube::Cutter::feed(char *piece, int32_t n, bool cont) {
  if (!walk(piece, n)) return MALFORMED;
  const int32_t end = kHeaderBytes + n;
  int32_t runFrom = -1;
  for (size_t i = 0; i < msgs_.size(); ++i) {
    const Msg &m = msgs_[i];
    const bool last = i + 1 == msgs_.size();
    const bool more = last && cont;
    const int32_t next = m.at + kHeaderBytes + m.words * 4;
    const bool whole = !(i == 0 && continuing_) && !more && m.words <= kIpcDataWords;
    Result r = OK;
    if (whole) {
      if (runFrom >= 0 && next - runFrom > kIpcBytes) {
        r = sendRun(piece, runFrom, m.at);
        runFrom = -1;
      }
      if (runFrom < 0) runFrom = m.at;
    } else {
      if (runFrom >= 0) r = sendRun(piece, runFrom, m.at);
      runFrom = -1;
      if (r == OK) r = sendCut(piece + m.at + kHeaderBytes, m.words, m, more);
    }
    if (r != OK) return r;
    lastOp_ = m.op;
  }
  if (runFrom >= 0 && sendRun(piece, runFrom, end) != OK) return LINK_FAILED;
  continuing_ = cont;
  if (cont) continued_ = msgs_.back();
  return OK;
}

void ShTube::Cutter::startBuffer(const Msg &m) {
  if (started_) return;
  started_ = true;
  ipc_.resetNMsgs();
  ipc_.begin(m.objectId, static_cast<SvMessage>(m.op));
}

ShTube::Cutter::Result ShTube::Cutter::sendRun(const char *piece, int32_t from, int32_t to) {
  s_MsgBuff first = headerAt(piece + from);
  startBuffer(Msg{from, countOf(first), first.objectId, first.serverOp});
  s_MsgBuff *h = ipc_.getBuffer();
  std::memcpy(h, piece + from, static_cast<size_t>(to - from));
  const int32_t bytes = to - from - kHeaderBytes;
  tube_.patchClientId(h, bytes);
  return tube_.snd(bytes, 0, countOf(first)) == 0 ? OK : LINK_FAILED;
}

ShTube::Cutter::Result ShTube::Cutter::sendCut(const char *data, int32_t words, const Msg &m,
                                               bool more) {
  startBuffer(m);
  do {
    const int32_t chunk = words < kIpcDataWords ? words : kIpcDataWords;
    words -= chunk;
    s_MsgBuff *h = ipc_.getBuffer();
    putHeader(reinterpret_cast<char *>(h), s_MsgBuff{ipc_.ipcClientId(), m.objectId, m.op, 0});
    std::memcpy(h + 1, data, static_cast<size_t>(chunk) * 4);
    data += chunk * 4;
    const bool goesOn = words > 0 || more;
    if (tube_.snd(chunk * 4, goesOn ? MSG_CONT : 0, chunk) != 0) return LINK_FAILED;
  } while (words > 0);
  return OK;
}

int32_t ShTube::relayRequest() {
  static_assert(sizeof piece_ == ShadowConnection::PIECE_BYTES, "one client piece");
  ShadowConnection &c = *scon;
  char *piece = reinterpret_cast<char *>(piece_);
  s_MsgBuff *h = reinterpret_cast<s_MsgBuff *>(piece_);
  *h = s_MsgBuff{0, c.getObjectId(), c.getServerOp(), static_cast<uint16_t>(c.getLength() & MSG_LEN_MASK)};
  int32_t n = c.readMsg(piece_ + 3);
  Cutter cutter(*this);
  for (;;) {
    if (n < 0) {
      c.stopOnError();
      return -1;
    }
    const bool cont = (c.getFlags() & ShadowConnection::FLAG_CONT) != 0;
    Cutter::Result r = cutter.feed(piece, n, cont);
    if (r == Cutter::MALFORMED) {
      Shadow::error(Shadow::appMsg("NOVALIDMSG"));
      return -1;
    }
    if (r != Cutter::OK) return -1;
    if (!cont) break;
    n = c.readMsg(h);
  }
  return expectsReply(cutter.lastOp()) ? 1 : 0;
}

void ShTube::relayReply(bool traceFailure) {
  bool pending;
  do {
    pending = false;
    prep();
    bool firstPiece = true;
    for (;;) {
      const int32_t len = ipcon->_fill();
      // A failed link has been reported by the connection (fatal in mode
      // 2); a live one gave a message too short for a header.
      if (len < 0 && !ipcon->isValid()) return;
      s_MsgBuff *h = ipcon->getBuffer();
      if (len < kHeaderBytes || len > kIpcBytes || len % 4 != 0) {
        Shadow::error(libMsg("MSGOUTOFBOUNDS"));
        return;
      }
      if (firstPiece && h->serverOp != 0) {
        const int32_t code = h->serverOp < 0 ? -h->serverOp : h->serverOp;
        const Exception *proto = Exception::getException(static_cast<unsigned short>(code));
        // An exception the client library cannot decode is no answer.
        if (proto == nullptr) {
          Shadow::error(String(libMsg("UNKNOWNEXCEPTION")) + toString(code, 0, 10));
          return;
        }
        if (h->serverOp > 0 && proto->isPendNotification()) pending = true;
      }
      if (traceFailure && firstPiece && Shadow::verbose_ && h->objectId < 0) {
        *stdMsg() << "retValue: " << h->objectId << endl;
        *stdMsg() << "status: " << static_cast<int32_t>(h->serverOp) << endl;
      }
      firstPiece = false;
      if (scon->writeMsg(h, len) < 0) return;
      if ((h->len & MSG_CONT) == 0) break;
    }
  } while (pending);
}

void ShTube::endAttachSchema(int32_t a, int32_t b, const String &name, const String &second) {
  OB_ASSERT(ipcon != nullptr);
  IpcConnection::PlainReplies plain(*ipcon);
  ipcon->resetNMsgs();
  DbConnection &c = (*ipcon)(SvMessage::Attach);
  c << int32_t{16} << a << b << name;
  if (b != 0) c << second;
  sendBuilt();
  relayReply(true);
}

void ShTube::endDetachSchema(int32_t id) {
  OB_ASSERT(ipcon != nullptr);
  IpcConnection::PlainReplies plain(*ipcon);
  ipcon->resetNMsgs();
  (*ipcon)(SvMessage::Detach) << id;
  sendBuilt();
  relayReply(false);
}

void ShTube::sendBuilt() {
  ipcon->setBuffFlags(0);
  ipcon->setDefCurrMsgLength();
  ipcon->_flush();
}
