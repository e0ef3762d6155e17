// DbConnection: request packing and batching, reply reading with exceptions
// and notifications, the process-wide list and the transactions across
// servers; ClientObject, the proxy of one server object.
#include "dbconn/dbconnection.h"

#include <cstring>
#include <memory>

#include "dbconn/clientmonitor.h"
#include "dbconn/dbconfigfile.h"
#include "dbconn/ipcconnection.h"
#include "dbconn/remoteconnection.h"
#include "except/exception.h"
#include "misc/assertion.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "msgtable/message.h"

// Constant-initialized: valid before any static constructor runs.
DbConnection *DbConnection::head_ = nullptr;
bool DbConnection::userBeganTrans_ = false;
DbConnection::NotifHandler DbConnection::notifHandler_ = nullptr;

namespace {

s_MsgBuff *header(int32_t *p) { return reinterpret_cast<s_MsgBuff *>(p); }

SvMessage opOf(const s_MsgBuff *h) { return static_cast<SvMessage>(h->serverOp); }

// The fatal errors of a connection that cannot be made: the key's text, with
// the server name where the key takes one.
void cantConnect(const char *key, const String &server = String()) {
  if (server.isNull()) {
    errorText(libMsg(key));
  } else {
    error(libMsg(key), &server);
  }
}

// True when server is one of the tab-separated names of SERVERS.
bool listedServer(const String &server) {
  if (!server) return false;
  const String all = DbConfigFile::accessiblesServers();
  if (!all) return false;
  const int32_t n = all.count('\t') + 1;
  for (int32_t i = 0; i < n; ++i) {
    if (all.field(i, "\t") == server) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// ClientObject

ClientObject::ClientObject(const String &name, DbConnection *conn) : name_(name), conn_(conn) {}

ClientObject::~ClientObject() = default;

DbConnection &ClientObject::operator()(SvMessage method) { return (*this)(objId_, method); }

DbConnection &ClientObject::operator()(int32_t objid, SvMessage method) {
  conn_->begin(objid, method);
  return *conn_;
}

int32_t ClientObject::flush() { return conn_ == nullptr ? -1 : conn_->execute(); }

void ClientObject::attach(ClientObject *o) {
  if (o != nullptr) ++o->nRef_;
}

int32_t ClientObject::detach(ClientObject *o) { return o == nullptr ? 0 : --o->nRef_; }

// ---------------------------------------------------------------------------
// Construction and the list

DbConnection::DbConnection(const DbConfigFile &cfg, ConnMode mode)
    : DbConnection(cfg.getType(), cfg.getHost(), cfg.getServerId(), cfg.getServerName(), mode) {
  configFile_ = new DbConfigFile(cfg);
}

DbConnection::DbConnection(char type, const String &host, int32_t serverId,
                           const String &serverName, ConnMode mode)
    : ClientObject(host, this), type_(type), serverId_(serverId), serverName_(serverName),
      connMode_(mode) {
  objId_ = SV_SERVER_OBJECT;
  link();
  attach(this);
}

DbConnection::~DbConnection() {
  unlink();
  delete configFile_;
}

void DbConnection::link() {
  if (head_ == nullptr) {
    // Both do nothing when already done (a handler registers once).
    onAbnormalStop(&DbConnection::invalidate);
    Exception::init(true);
  }
  next_ = head_;
  head_ = this;
}

void DbConnection::unlink() {
  OB_ASSERT_TEXT(head_ != nullptr, "head_ != (0)");
  for (DbConnection **p = &head_; *p != nullptr; p = &(*p)->next_) {
    if (*p == this) {
      *p = next_;
      break;
    }
  }
  next_ = nullptr;
}

void DbConnection::invalidate() {
  for (DbConnection *c = head_; c != nullptr; c = c->next_) c->valid_ = false;
}

DbConnection::NotifHandler DbConnection::setNotifHandler(NotifHandler h) {
  NotifHandler previous = notifHandler_;
  notifHandler_ = h;
  return previous;
}

// ---------------------------------------------------------------------------
// Transport slots with a generic form

bool DbConnection::stopSv() { return false; }

bool DbConnection::connExists(char type, const String &host, int32_t serverId,
                              const String &serverName) const {
  return type == type_ && host == name_ && serverId == serverId_ && serverName == serverName_;
}

void DbConnection::connect(bool /*secondary*/) {}

bool DbConnection::waitForServerHalt() { return false; }

bool DbConnection::addSchema(const String &schema) {
  return configFile_ == nullptr || configFile_->addSchema(schema);
}

bool DbConnection::delSchema(const String &schema) {
  return configFile_ == nullptr || configFile_->delSchema(schema);
}

// ---------------------------------------------------------------------------
// Writing requests

void DbConnection::closeMessage() {
  s_MsgBuff *h = currentHeader();
  h->len = static_cast<uint16_t>((out - current_ - MSG_HEADER_WORDS) & MSG_LEN_MASK);
}

void DbConnection::begin(int32_t objid, SvMessage op) {
  OB_ASSERT_TEXT(objid != -1, "objid != (-1)");
  // Replies still on their way belong to the requests before: read and
  // drop them, unless the caller reads them itself.
  if (!sendBehind_) dropRepliesInFlight();
  sendBehind_ = false;
  if (nMessages_ > kMaxBatch - 1) {
    OB_ASSERT_TEXT(isVoid(opOf(currentHeader())), "isVoid(SvMessage(buffer->h.serverOp))");
    closeMessage();
    _flush();
    nMessages_ = 0;
  }
  ++nMessages_;
  if (nMessages_ == 1) {
    current_ = beginOfBuffer();
    outLeft = capacity;
  } else {
    OB_ASSERT_TEXT(isVoid(opOf(currentHeader())), "isVoid(SvMessage(buffer->h.serverOp))");
    // The data words a header placed behind the previous message leaves.
    const int32_t left = capacity - static_cast<int32_t>(out - beginOfBuffer());
    closeMessage();
    if (left > 0) {
      current_ = out;
      outLeft = left;
    } else {
      _flush();
      current_ = beginOfBuffer();
      outLeft = capacity;
      nMessages_ = 1;
    }
  }
  s_MsgBuff *h = currentHeader();
  h->len = MSG_CONT;
  h->objectId = objid;
  h->serverOp = static_cast<int16_t>(op);
  h->clientId = objId_;
  out = current_ + MSG_HEADER_WORDS;
  // Nothing of an earlier reply stays readable for this request.
  in = out;
  inLeft = 0;
  replyContinues_ = false;
  clearFailed();
  currentOp_ = op;
  pendingReply_ = kPending;
}

// Called by the base with outLeft at -1 when the word being written does not
// fit; on return that word is counted (outLeft is one short of the room).
int32_t DbConnection::flushBuff() {
  int32_t r;
  if (nMessages_ <= 1) {
    OB_ASSERT_TEXT(beginOfBuffer() == current_, "beginOfBuffer() == buffer");
    currentHeader()->len =
        static_cast<uint16_t>(MSG_CONT | ((out - current_ - MSG_HEADER_WORDS) & MSG_LEN_MASK));
    r = _flush();
    current_ = beginOfBuffer();
    out = current_ + MSG_HEADER_WORDS;
    outLeft = capacity - 1;
  } else {
    // Earlier messages go alone; the message being written moves to the
    // start of the buffer and goes on there.
    int32_t *partial = current_;
    int32_t *end = out;
    const int32_t written = static_cast<int32_t>(end - partial) - MSG_HEADER_WORDS;
    out = partial;
    r = _flush();
    std::memmove(beginOfBuffer(), partial, static_cast<size_t>(end - partial) * sizeof(int32_t));
    current_ = beginOfBuffer();
    out = current_ + MSG_HEADER_WORDS + written;
    const int32_t sndCnt = capacity - written;
    OB_ASSERT_TEXT(sndCnt > 0, "snd_cnt > 0");
    outLeft = sndCnt - 1;
    nMessages_ = 1;
  }
  if (r < 0) setFailed();
  return r;
}

// ---------------------------------------------------------------------------
// Reading replies

void DbConnection::resetBuffer() {
  current_ = beginOfBuffer();
  s_MsgBuff *h = currentHeader();
  h->serverOp = 0;
  h->objectId = 0;
  h->len = 0;
  out = in = current_ + MSG_HEADER_WORDS;
  outLeft = capacity;
  // Nothing is readable: the words in the buffer belong to no reply.
  inLeft = 0;
  replyContinues_ = false;
  nMessages_ = 0;
  lastFillSize_ = 8;
}

int32_t DbConnection::fillBuff() {
  if (failed() || !replyContinues_) {
    setFailed();
    return -1;
  }
  s_MsgBuff *h = header(beginOfBuffer());
  h->len |= MSG_CONT;
  inLeft = 0;
  lastFillSize_ = _fill();
  if (lastFillSize_ < 0 || inLeft <= 0) {
    resetBuffer();
    setFailed();
    return -1;
  }
  replyContinues_ = (h->len & MSG_CONT) != 0;
  --inLeft;  // the base counts the word it is about to read
  return 0;
}

void DbConnection::takeException(int32_t serverOp) {
  const int32_t code = serverOp < 0 ? -serverOp : serverOp;
  Exception *proto = code <= EXCEPTION_MAX_CODE
                         ? Exception::getException(static_cast<unsigned short>(code))
                         : nullptr;
  if (proto == nullptr) {
    errorText(String(libMsg("UNKNOWNEXCEPTION")) + toString(code, 0, 10));
    // Only reached when the fatal-error handler lets the process go on.
    pendingReply_ = -1;
    Exception::last(Exception(code));
    return;
  }
  if (proto->fill(this) < 0) {
    // A malformed body: the code is known, its fields are not.
    pendingReply_ = -1;
    Exception::last(Exception(code));
  } else {
    Exception::last(*proto);
  }
  if (serverOp < 0) Exception::last().raise();
}

void DbConnection::dropRepliesInFlight() {
  while (inFlight_ > 0) {
    readReply();
    // A reply in several buffers is read to its end, so that the stream
    // stays at the start of the next one.
    while (replyContinues_ && !failed() && fillBuff() == 0) {
    }
  }
}

void DbConnection::readReply() {
  if (inFlight_ > 0) --inFlight_;
  bool notified = false;
  for (;;) {
    Exception::last(Exception(0));
    s_MsgBuff *h = header(beginOfBuffer());
    h->len |= MSG_CONT;
    inLeft = 0;
    replyContinues_ = false;
    clearFailed();
    lastFillSize_ = _fill();
    if (lastFillSize_ < 0) {
      OB_ASSERT_TEXT(!notified, "!notified");
      resetBuffer();
      setFailed();
      pendingReply_ = -1;
      inFlight_ = 0;  // nothing more of the stream can be paired
      if (!valid_) Exception::last(ServerIsDead(serverName_));
      break;
    }
    replyContinues_ = (h->len & MSG_CONT) != 0;
    pendingReply_ = h->objectId;
    if (!valid_) {
      pendingReply_ = -1;
      inFlight_ = 0;
      Exception::last(ServerIsDead(serverName_));
      break;
    }
    if (h->serverOp != 0) takeException(h->serverOp);
    if (!Exception::last().isPendNotification()) break;
    notified = true;
    msgCtrl(OUT_WAITING);
    if (notifHandler_ != nullptr) notifHandler_(Exception::last().message());
  }
  if (notified) msgCtrl(OUT_CONTROL);
}

bool DbConnection::sendRequest() {
  if (pendingReply_ != kPending || isVoid(currentOp_)) return false;
  closeMessage();
  const int32_t sent = _flush();
  nMessages_ = 0;
  if (isDisconnect(currentOp_)) {
    Exception::last(Exception(0));
    resetBuffer();
    pendingReply_ = currentHeader()->objectId;
    return false;
  }
  if (sent < 0) {
    // Nothing went out: no reply will come.
    Exception::last(Exception(0));
    resetBuffer();
    setFailed();
    pendingReply_ = -1;
    return false;
  }
  pendingReply_ = kSent;
  ++inFlight_;
  return true;
}

int32_t DbConnection::execute() {
  if (pendingReply_ == kPending) {
    if (isVoid(currentOp_)) return -1;
    sendRequest();
  }
  if (pendingReply_ == kSent) readReply();
  return pendingReply_;
}

DbConnection::operator int32_t() { return execute(); }

// ---------------------------------------------------------------------------
// The word stream: insertions are the base's; extractions first complete a
// pending request.

Connection &DbConnection::operator<<(int32_t v) { return Connection::operator<<(v); }
Connection &DbConnection::operator<<(const String &s) { return Connection::operator<<(s); }
Connection &DbConnection::operator<<(const char *t) { return Connection::operator<<(t); }
Connection &DbConnection::operator<<(const Num &n) { return Connection::operator<<(n); }
Connection &DbConnection::operator<<(const Date &d) { return Connection::operator<<(d); }
Connection &DbConnection::operator<<(const Time &t) { return Connection::operator<<(t); }
void DbConnection::push(const void *p, int32_t n) { Connection::push(p, n); }

template <class T>
Connection &DbConnection::readAfterReply(T &v) {
  if (pendingReply_ == kPending || pendingReply_ == kSent) execute();
  return Connection::operator>>(v);
}

Connection &DbConnection::operator>>(int32_t &v) { return readAfterReply(v); }
Connection &DbConnection::operator>>(String &s) { return readAfterReply(s); }
Connection &DbConnection::operator>>(char *&t) { return readAfterReply(t); }
Connection &DbConnection::operator>>(Num &n) { return readAfterReply(n); }
Connection &DbConnection::operator>>(Date &d) { return readAfterReply(d); }
Connection &DbConnection::operator>>(Time &t) { return readAfterReply(t); }

void DbConnection::pop(void *p, int32_t n) {
  if (n <= 0) return;
  if (pendingReply_ == kPending || pendingReply_ == kSent) execute();
  Connection::pop(p, n);
}

// ---------------------------------------------------------------------------
// Transactions

bool DbConnection::sendBegTransact(int32_t word) {
  (*this)(SvMessage::BegTransact) << word;
  const int32_t r = execute();
  const int32_t code = Exception::last().code();
  if (r == -1 && code != InTrans().code()) return false;
  if (code == 0) {
    TimeStamp stamp;
    ::operator>>(*this, stamp);
    if (!failed()) transTimeStamp_ = stamp;
  }
  inTransaction_ = true;
  return true;
}

// Aborts the open transaction and leaves the refusal that caused it as the
// last exception, whole: its class keeps its fields and so its text (a copy
// of the base class would keep only the code).
static bool abortKeepingRefusal() {
  const std::unique_ptr<Exception> refusal(Exception::last().clone());
  DbConnection::abortTransaction();
  Exception::last(*refusal);
  return false;
}

bool DbConnection::begTrans() { return inTransaction_ || sendBegTransact(0); }

bool DbConnection::optimisticTransaction() {
  if (inTransac()) return false;
  for (DbConnection *c = head_; c != nullptr; c = c->next_) {
    if (!c->sendBegTransact(1)) {
      // Those that began leave again; the refusal stays the last exception.
      return abortKeepingRefusal();
    }
  }
  userBeganTrans_ = true;
  return true;
}

bool DbConnection::transOk() {
  for (DbConnection *c = head_; c != nullptr; c = c->next_) {
    if (!c->inTransaction_) continue;
    (*c)(SvMessage::GetInfo) << int32_t{8};
    // -1 (refused, or no answer) is no permission to commit either.
    if (c->execute() <= 0) return false;
  }
  return true;
}

int32_t DbConnection::sendReadyToEnd(const DbConnection &leader, int32_t participants) {
  (*this)(SvMessage::ReadyToEnd) << leader.serverName_ << participants;
  ::operator<<(*this, leader.transTimeStamp_);
  return execute();
}

int32_t DbConnection::sendEndTransact(bool commit) {
  inTransaction_ = false;
  readyToEnd_ = false;
  lockTaken_ = false;
  (*this)(SvMessage::EndTransact) << int32_t{commit ? 1 : 0};
  return execute();
}

bool DbConnection::endTransaction(bool commit) {
  userBeganTrans_ = false;
  int32_t participants = 0;
  DbConnection *leader = nullptr;
  for (DbConnection *c = head_; c != nullptr; c = c->next_) {
    if (!c->inTransaction_) continue;
    ++participants;
    if (leader == nullptr || c->serverName_ > leader->serverName_) leader = c;
  }
  if (participants == 0) return true;
  if (participants == 1) leader = nullptr;

  // A refusal of any step rolls back whoever is still in the transaction;
  // the refusal stays the last exception for the caller.
  auto refuse = [] { return abortKeepingRefusal(); };
  if (leader != nullptr) {
    for (DbConnection *c = head_; c != nullptr; c = c->next_) {
      if (c->inTransaction_ && c != leader && c->sendReadyToEnd(*leader, participants) == -1)
        return refuse();
    }
    for (DbConnection *c = head_; c != nullptr; c = c->next_) {
      if (c->inTransaction_) c->readyToEnd_ = true;
    }
    if (leader->sendReadyToEnd(*leader, participants) == -1) return refuse();
  }
  int32_t last = 0;
  for (DbConnection *c = head_; c != nullptr; c = c->next_) {
    if (!c->inTransaction_ || c == leader) continue;
    last = c->sendEndTransact(commit);
    if (last != 0) return refuse();
  }
  if (leader != nullptr) {
    last = leader->sendEndTransact(commit);
    if (last != 0) return refuse();
  }
  return last == 0;
}

bool DbConnection::endTrans(bool commit) {
  if (userBeganTrans_) return commit;
  return endTransaction(commit);
}

int32_t DbConnection::abortTransaction() {
  userBeganTrans_ = false;
  int32_t last = -1;
  for (DbConnection *c = head_; c != nullptr; c = c->next_) {
    if (!c->inTransaction_) continue;
    const bool prepared = c->readyToEnd_;
    c->inTransaction_ = false;
    c->readyToEnd_ = false;
    c->lockTaken_ = false;
    // A dead server gets nothing; one that accepted ReadyToEnd follows the
    // outcome without a message.
    if (!c->valid_ || prepared) continue;
    (*c)(SvMessage::AbortTransact);
    last = c->execute();
  }
  return last;
}

bool DbConnection::inTransac() {
  for (DbConnection *c = head_; c != nullptr; c = c->next_) {
    if (c->inTransaction_) return true;
  }
  return false;
}

bool DbConnection::multiServerLock(DbConnection *c) {
  for (DbConnection *o = head_; o != nullptr; o = o->next_) {
    if (o != c && o->lockTaken_) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Finding connections

DbConnection *DbConnection::find(const DbConfigFile &cfg, bool connect, bool secondary,
                                 ConnMode mode, String service,
                                 StringRefStringRefBaseAction *action) {
  for (DbConnection *c = head_; c != nullptr; c = c->next_) {
    if (c->connExists(cfg.getType(), cfg.getHost(), cfg.getServerId(), cfg.getServerName())) {
      attach(c);
      return c;
    }
  }
  DbConnection *c = nullptr;
  switch (cfg.getType()) {
    case 'i': c = new IpcConnection(cfg, mode); break;
    case 'r': c = new RemoteConnection(cfg, mode, service, action); break;
    default: OB_ASSERT_TEXT(false, "cfg.getType() == 'i' || cfg.getType() == 'r'"); return nullptr;
  }
  if (c->status_ != -1 && connect) c->connect(secondary);
  if (c->status_ != -1) return c;
  delete c;
  if ((mode & abortOnInit) != 0) {
    Exception::init(true);
    const Exception &e = Exception::last();
    if (e.code() == 0) {
      cantConnect("CANTCONNECT");
    } else if (e.code() == InvalidLogin().code()) {
      e.raise();
    }
  }
  return nullptr;
}

// A named server must be listed in SERVERS: a name from a client or a
// query never reaches a server the process may not use, and never stops the
// process for being unlisted.
DbConnection *DbConnection::findListedServer(const String &server, bool connect, ConnMode mode) {
  if (!listedServer(server)) return nullptr;
  DbConfigFile cfg;
  if (!cfg.findServer(server, false, 'i')) {
    if ((mode & abortOnInit) != 0) cantConnect("CANTCONNECT");
    return nullptr;
  }
  if (cfg.objectRepository() && !procUserServer()) {
    DbConfigFile remote;
    if (!remote.findServer(server, false, 'r')) {
      if ((mode & abortOnInit) != 0) cantConnect("CANTCONNECT_RSV", server);
      return nullptr;
    }
    return find(remote, connect, false, mode, String(), nullptr);
  }
  return find(cfg, connect, false, mode, String(), nullptr);
}

DbConnection *DbConnection::findServer(const String &server, bool connect, ConnMode mode) {
  if (!server) {
    // The first server of SERVERS (none: fatal with abortOnInit).
    DbConfigFile first;
    if (!first.findServer(server, (mode & abortOnInit) != 0, 'i')) return nullptr;
    return findListedServer(first.getServerName(), connect, mode);
  }
  if (!listedServer(server) && (mode & abortOnInit) != 0) {
    // The fatal "not in SERVERS" error of the configuration lookup.
    DbConfigFile cfg;
    cfg.findServer(server, true, 'i');
    return nullptr;
  }
  return findListedServer(server, connect, mode);
}

DbConnection *DbConnection::findSchema(const String &schema, bool connect, ConnMode mode) {
  const int32_t slash = schema.index('/');
  if (slash >= 0) {
    // "server/schema": the server's connection, made and fatal on failure
    // whatever the caller asked; an unlisted or empty server name only
    // fails.
    const String server = schema(0, slash);
    if (!listedServer(server)) return nullptr;
    DbConnection *c = findListedServer(server, true, abortOnInit | abortOnError);
    if (c == nullptr && (mode & abortOnInit) != 0) cantConnect("CANTCONNECT");
    return c;
  }
  DbConfigFile cfg;
  if (!cfg.find(schema, 0)) {
    if ((mode & abortOnInit) != 0) cantConnect("CANTCONNECT");
    return nullptr;
  }
  const String service = cfg.isNameSpace() ? schema : String();
  if (cfg.objectRepository() && !procUserServer()) {
    DbConfigFile remote;
    if (!remote.find(schema, 'r')) {
      if ((mode & abortOnInit) != 0) cantConnect("CANTCONNECT_RSV", cfg.getServerName());
      return nullptr;
    }
    return find(remote, connect, false, mode, service, nullptr);
  }
  return find(cfg, connect, false, mode, service, nullptr);
}

DbConnection *DbConnection::findIpc(int32_t serverId, String serverName, bool connect,
                                    bool secondary, ConnMode mode) {
  for (DbConnection *c = head_; c != nullptr; c = c->next_) {
    if (c->connExists('i', String(), serverId, serverName)) {
      attach(c);
      return c;
    }
  }
  DbConnection *c = new IpcConnection(serverId, serverName, mode);
  OB_ASSERT_TEXT(c == nullptr || !secondary, "c == (0) || !secConnection");
  if (c->status_ == -1) {
    delete c;
    return nullptr;
  }
  if (connect) c->connect(secondary);
  return c;
}

DbConnection *DbConnection::createSecConn(const String &server) {
  if (!listedServer(server)) return nullptr;
  DbConfigFile cfg;
  if (!cfg.findServer(server, false, 'i')) return nullptr;
  return find(cfg, true, true, abortOnInit | abortOnError, String(), nullptr);
}

bool DbConnection::stopServer(const String &server) {
  DbConnection *c = findServer(server, false, abortOnInit | abortOnError);
  return c != nullptr && c->stopSv();
}

String DbConnection::accessiblesServers() { return DbConfigFile::accessiblesServers(); }

String DbConnection::accessiblesSchemas(const String &server) {
  const String names = server.isNull() ? accessiblesServers() : server;
  String result;
  if (!names) return result;
  const int32_t n = names.count('\t') + 1;
  for (int32_t i = 0; i < n; ++i) {
    DbConnection *c = findServer(names.field(i, "\t"), true, 0);
    if (c == nullptr) continue;
    (*c)(SvMessage::GetInfo) << int32_t{1};
    const int32_t r = c->execute();
    String schemas;
    *c >> schemas;
    // A refused request's body is the exception, not a list.
    if (r != 0 && Exception::last().code() == 0 && !c->failed()) {
      if (!result.isNull()) result += "\t";
      result += schemas;
    }
    dispose(c);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Disposing

void DbConnection::dispose(DbConnection *c) {
  if (c == nullptr || detach(c) > 0) return;
  if (c->inTransaction_) {
    warning(libMsg("EXECABORTTRANS"), &c->serverName_);
    abortTransaction();
  }
  if (processStarted() && procMFlag()) {
    const int32_t count = ClientMonitor::nMethods(c);
    notice(libMsg("NMETHODS"), &c->serverName_, count);
  }
  c->begin(SV_SERVER_OBJECT, SvMessage::Disconnect);
  c->execute();
  delete c;
}
