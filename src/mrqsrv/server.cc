#include "mrqsrv/server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "itypes/timestamp.h"
#include "dbconn/ipcconnection.h"
#include "dbconn/privilege.h"
#include "mrqsrv/identity.h"
#include "mrqsrv/ipcserver.h"
#include "mrqsrv/recordview.h"
#include "mrqsrv/refusals.h"
#include "mrqsrv/replyoutbox.h"

namespace {

// The scheduler's attributes as sched_setattr takes them (its first,
// 48-byte form), for the one call below.
struct SchedAttributes {
  uint32_t size = sizeof(SchedAttributes);
  uint32_t policy = 0;  // SCHED_OTHER
  uint64_t flags = 0;
  int32_t nice = 0;
  uint32_t priority = 0;
  uint64_t runtime = 0;  // for SCHED_OTHER: the slice asked for, in ns
  uint64_t deadline = 0;
  uint64_t period = 0;
};
static_assert(sizeof(SchedAttributes) == 48, "the attributes' first form");

// A block read ahead keeps the server running right after the reply that
// wakes its client, which the kernel often wakes on the server's own
// processor: with the usual slice the client then waits for most of the
// walk. A short slice lets a woken client in at once (a request of
// ours, no privilege; a kernel that does not know it changes nothing).
void askShortSlice() {
  SchedAttributes a;
  a.nice = getpriority(PRIO_PROCESS, 0);
  a.runtime = 100 * 1000;  // 0.1 ms, the least the kernel takes
#ifdef SYS_sched_setattr
  (void)syscall(SYS_sched_setattr, 0, &a, 0);
#endif
}

// GetInfo's questions.
constexpr int32_t kInfoSchemas = 1;
constexpr int32_t kInfoMayCommit = 8;
constexpr int32_t kInfoFlush = 16;
// GetInfo on a table object.
constexpr int32_t kInfoTimeStamp = 32;

bool validCode(int16_t op) { return op >= DBM_FIRSTMSG && op < DBM_LASTMSG; }

// Requests that only root or the server's owner may send. Stop is served;
// the others are not served yet, but the check comes first all the same.
bool needsAdministrator(SvMessage op) {
  return op == SvMessage::Stop || op == SvMessage::Shut || op == SvMessage::Monitor || op == SvMessage::Debug;
}

template <class E, class... A>
std::unique_ptr<Exception> make(A... a) {
  return std::make_unique<E>(a...);
}

volatile sig_atomic_t gTick = 0;
volatile sig_atomic_t gTerminate = 0;

void onTick(int) { gTick = 1; }
void onTerminate(int) { gTerminate = 1; }

// Installs handlers without SA_RESTART, so that a blocked msgrcv returns
// with EINTR, and gives back the previous ones on destruction.
class LoopSignals {
 public:
  LoopSignals() {
    install(SIGALRM, onTick, 0);
    install(SIGTERM, onTerminate, 1);
    install(SIGINT, onTerminate, 2);
    itimerval every{{1, 0}, {1, 0}};
    setitimer(ITIMER_REAL, &every, &savedTimer_);
  }
  ~LoopSignals() {
    setitimer(ITIMER_REAL, &savedTimer_, nullptr);
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }

 private:
  static constexpr int kSignals[3] = {SIGALRM, SIGTERM, SIGINT};
  void install(int sig, void (*h)(int), int slot) {
    struct sigaction sa {};
    sa.sa_handler = h;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &saved_[slot]);
  }
  struct sigaction saved_[3];
  itimerval savedTimer_{};
};

// The message of a waiting request (its words stay the caller's).
BatchEntry entryOf(const Client::Waiting &w) {
  BatchEntry e;
  e.objectId = w.objectId;
  e.serverOp = w.serverOp;
  e.data = w.words.data();
  e.words = static_cast<int32_t>(w.words.size());
  return e;
}

// The pause between polls of the queues while a long request is arriving.
void shortPause() {
  timespec ts{0, 200 * 1000};
  nanosleep(&ts, nullptr);
}

}  // namespace

void Server::catchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = onTerminate;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

Server::Server(ReplyChannel &channel, Storage &storage, uid_t owner, std::function<uint32_t()> random)
    : channel_(channel),
      storage_(storage),
      owner_(owner),
      clients_(std::move(random)),
      records_(clients_, storage_, objects_, lockMgr_,
               RecordRequests::Hooks{[this] { resumeParked(); }, [this] { rewriteSchemaList(); },
                                     [this](const Client &c) { return blockReplyBytes(c); }}) {
  Exception::init(true);
}

bool Server::isAdministrator(const Client &c) const {
  return c.uid == 0 || static_cast<uid_t>(c.uid) == owner_;
}

void Server::onRequestBuffer(const IpcBuffer &b, bool senderProven, pid_t sender, bool unsealed) {
  const int32_t type = b.type();
  if (type <= 1) return;
  Batch batch = walkBatch(b.words, b.nWords);
  if ((type - 1) & kConnectTypeBit) {
    // A connect is alone in its buffer; nothing else is served for a type
    // that names no client.
    if (!batch.entries.empty() && batch.entries.front().serverOp == static_cast<int16_t>(SvMessage::Connect) &&
        !batch.entries.front().continues())
      connect(type, batch.entries.front(), senderProven);
    return;
  }
  const int32_t id = type - 1;
  Client *c = clients_.find(id);
  // A holder of a prepared set is no process: nothing speaks for it.
  if (c == nullptr || c->holder) {
    refuseUnknown(type, id, batch);
    return;
  }
  if (unsealed || (sender > 0 && sender != c->pid)) {
    refuseForeign(*c, sender);
    return;
  }
  // Pieces the client sent before this buffer belong to its long request:
  // they are served first (a client sends its next buffer only once its
  // last piece is in the continuation queue). Only then does a new request
  // end a long one still arriving (the client gave it up).
  if (c->partial != nullptr && pieceSource_) {
    IpcBuffer piece;
    while (pieceSource_(type, piece)) {
      onContinuation(piece);
      c = clients_.find(id);
      if (c == nullptr || c->holder || c->partial == nullptr) break;
    }
    if (c == nullptr || c->holder) return;
  }
  c->partial.reset();
  // The replies to this buffer (and to the long request it begins) may use
  // the client's large pieces when it marked the buffer.
  c->largeReply = !batch.entries.empty() && (batch.entries.front().flags & MSG_LARGE_REPLY) != 0;
  serveBatch(*c, batch, 0, b.nWords);
}

void Server::serveBatch(Client &c, const Batch &batch, size_t from, int32_t bufferWords) {
  const int32_t id = c.id;
  for (size_t i = from; i < batch.entries.size(); ++i) {
    const BatchEntry &e = batch.entries[i];
    if (e.continues()) {
      c.partial = std::make_unique<PieceAssembler>(e);
      c.partialSince = time(nullptr);
      if (channel_.sendGoAhead(id + 1) < 0) reap(id);
      return;
    }
    if (!dispatch(c, e)) return;
  }
  // Messages were lost: a transaction must not commit without them.
  if (batch.malformed) c.trans.fail(MsgOutOfBounds(bufferWords));
}

void Server::onContinuation(const IpcBuffer &b) {
  if (b.type() <= 1) return;
  Client *c = clients_.find(b.type() - 1);
  if (c == nullptr || c->partial == nullptr) return;  // a stray piece
  c->partialSince = time(nullptr);
  const Batch batch = walkBatch(b.words, b.nWords);
  switch (c->partial->add(batch)) {
    case PieceAssembler::Progress::NeedMore:
      return;
    case PieceAssembler::Progress::Complete: {
      std::unique_ptr<PieceAssembler> whole = std::move(c->partial);
      if (!dispatch(*c, whole->entry())) return;
      break;
    }
    case PieceAssembler::Progress::Refused: {
      std::unique_ptr<PieceAssembler> whole = std::move(c->partial);
      BatchEntry e = whole->entry();
      ++c->methods;
      if (validCode(e.serverOp) && !isVoid(static_cast<SvMessage>(e.serverOp))) {
        Answer a = refusal(make<MsgOutOfBounds>(static_cast<int32_t>(e.serverOp)));
        ReplyStream out;
        if (!reply(c->replyType(), a, out, c->id)) return;
      } else {
        c->trans.fail(MsgOutOfBounds(static_cast<int32_t>(e.serverOp)));
      }
      if (batch.entries.empty()) return;
      break;
    }
  }
  // The requests the client sent behind the end of the long one, in order.
  serveBatch(*c, batch, 1, b.nWords);
}

void Server::connect(int32_t type, const BatchEntry &e, bool senderProven) {
  RequestStream in(e.data, e.words);
  int32_t code = 0, uid = -1, gid = -1, secondary = 0;
  String program, args, node, tty;
  in >> code >> uid >> gid >> program >> args >> node >> tty >> secondary;
  // After the secondary flag a client may name, as tagged pairs of words in
  // any order, a queue of its own for its replies and the largest reply
  // piece it reads; a connect that ends at the flag (the protocol's form)
  // keeps the shared queue and the protocol's pieces. An unknown tag, a
  // repeated one or an odd word at the end is ignored with the pair.
  int32_t ownQueue = -1;
  int32_t askedPiece = 0;
  int32_t askedSecret = 0;
  int32_t segment = -1;
  while (!in.failed() && e.words - in.position() >= 2) {
    int32_t tag = 0, value = -1;
    in >> tag >> value;
    if (tag == IpcConnection::kOwnReplyQueueTag && ownQueue < 0) ownQueue = value;
    if (tag == IpcConnection::kLargeRepliesTag && askedPiece == 0) askedPiece = value;
    if (tag == IpcConnection::kRequestSecretTag && askedSecret == 0) askedSecret = value;
    if (tag == IpcConnection::kSharedRepliesTag && segment < 0) segment = value;
  }
  const pid_t pid = (type - 1) & ~kConnectTypeBit;
  Answer a;
  a.value = -1;
  if (in.failed()) {
    a.error = make<InvalidLogin>(userText(uid), String("Malformed connect"));
  } else if (code != kProtocolCode) {
    a.error = make<IncompatibleVersions>(code, kProtocolCode);
  } else {
    IdentityVerdict v = checkIdentity(senderProven, pid, uid, gid);
    if (v != IdentityVerdict::Accepted) {
      a.error = make<InvalidLogin>(userText(uid), String(identityReason(v)));
    } else if (uid != 0 && static_cast<uid_t>(uid) != owner_ && clients_.countOf(uid) >= clientsPerUser_) {
      // A user's share: one user's clients never shut the others out.
      a.error = make<TooManyClients>(clientsPerUser_);
    } else if (Client *c = clients_.add(pid, uid, gid, [this](int32_t id) { return refusalPending(id + 1); });
               c == nullptr) {
      a.error = make<TooManyClients>(ClientTable::kMaxClients);
    } else {
      c->program = ClientTable::keep(program);
      c->args = ClientTable::keep(args);
      c->node = ClientTable::keep(node);
      c->tty = ClientTable::keep(tty);
      c->secondary = secondary != 0;
      c->methods = 1;
      a.value = c->id;
    }
  }
  forgetRefusals(type);
  ReplyStream out;
  if (a.error == nullptr) {
    const int32_t id = a.value;
    const int64_t ownBytes = ownQueue >= 0 ? channel_.useOwnQueue(id + 1, ownQueue, uid) : -1;
    if (ownBytes >= 0) {
      // The answer on the shared queue names no id: the id goes to the
      // client's own queue (first: it is there when the client looks), like
      // every later reply. A client that asked for large pieces finds there
      // the piece it is granted (its text bytes; kIpcTextBytes: none), one
      // that asked for a request secret the tag and the secret behind, and
      // one whose shared segment was taken its tag and the reply bytes the
      // segment carries.
      Client *c = clients_.find(id);
      c->ownQueueBytes = ownBytes;
      std::vector<int32_t> body;
      const uint32_t secret = askedSecret == 1 ? channel_.requestSecret(id + 1) : 0;
      const int64_t shared = segment >= 0 && sharedReplies_ ? channel_.useSharedReplies(id + 1, segment, uid, pid) : -1;
      if (askedPiece != 0 || secret != 0 || shared > 0) {
        const int32_t granted = askedPiece != 0 ? grantPiece(askedPiece, ownBytes) : kIpcTextBytes;
        c->pieceWords = (granted - static_cast<int32_t>(ReplyOutbox::kPieceHeaderBytes)) / 4;
        body.push_back(granted);
      }
      if (secret != 0) body.insert(body.end(), {IpcConnection::kRequestSecretTag, static_cast<int32_t>(secret)});
      if (shared > 0) {
        c->sharedReplyBytes = shared;
        body.insert(body.end(), {IpcConnection::kSharedRepliesTag, static_cast<int32_t>(shared)});
      }
      if (channel_.sendReply(id + 1, id, 0, body) < 0 || channel_.sendReply(type, 0, 0, {}) < 0) reap(id);
      return;
    }
    if (channel_.sendReply(type, id, 0, {}) < 0) reap(id);
    return;
  }
  reply(type, a, out, 0);
}

// A process that sends under another's client id has learnt the id (from a
// shared reply queue), or guessed it without the client's secret: its
// request goes unserved and unanswered (an answer would reach the client,
// not the sender), and every client of the sending process (when a look
// named it) is reaped. The count is logged, at most once a second; the
// secret never is.
void Server::refuseForeign(const Client &c, pid_t sender) {
  ++foreignRequests_;
  const time_t now = time(nullptr);
  if (now != foreignLogged_) {
    foreignLogged_ = now;
    if (sender > 0)
      std::fprintf(stderr, "mrqsrv: process %d sent a request under the client id of process %d; refused (%lld so far)\n",
                   static_cast<int>(sender), static_cast<int>(c.pid), static_cast<long long>(foreignRequests_));
    else
      std::fprintf(stderr, "mrqsrv: a request under the client id of process %d came without its secret; refused (%lld so far)\n",
                   static_cast<int>(c.pid), static_cast<long long>(foreignRequests_));
  }
  std::vector<int32_t> senders;
  for (Client *other : clients_.all())
    if (!other->holder && other->pid == sender) senders.push_back(other->id);
  for (int32_t id : senders) reap(id);
}

// A connect's reply goes to a type that only the claimed process reads, and
// a forged claim names a process that never will; a refusal of an unknown
// id may go to a type that no process reads. Such replies must not pile up
// in the reply queue, which every client shares: at most one is kept per
// type, and past kMaxRefusals those older than a second (long since read by
// any real client) are drained; past four times as many, the oldest go
// whatever their age.
void Server::forgetRefusals(int32_t type) {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  for (auto it = refusals_.begin(); it != refusals_.end(); ++it) {
    if (it->first == type) {
      channel_.drain(type);
      refusals_.erase(it);
      break;
    }
  }
  while (refusals_.size() >= kMaxRefusals &&
         (now - refusals_.front().second >= 1 || refusals_.size() >= 4 * kMaxRefusals)) {
    channel_.drain(refusals_.front().first);
    refusals_.pop_front();
  }
  refusals_.emplace_back(type, now);
}

bool Server::refusalPending(int32_t type) const {
  return std::any_of(refusals_.begin(), refusals_.end(), [type](const auto &r) { return r.first == type; });
}

void Server::refuseUnknown(int32_t type, int32_t id, const Batch &batch) {
  bool wantsAnswer = false;
  for (const BatchEntry &e : batch.entries) {
    const SvMessage m = static_cast<SvMessage>(e.serverOp);
    if (!validCode(e.serverOp) || (!isVoid(m) && !isDisconnect(m))) wantsAnswer = true;
  }
  // The client of a continued first buffer waits for the go-ahead before
  // it sends the rest (which then meets no client and is dropped).
  const bool continued = !batch.entries.empty() && batch.entries.back().continues();
  if (!wantsAnswer && !continued) return;
  forgetRefusals(type);
  if (continued && channel_.sendGoAhead(type) < 0) return;
  if (!wantsAnswer) return;
  Answer a = clients_.recentlyReleased(id) ? refusal(make<ZombieClient>(id)) : refusal(make<InvalidClientId>(id));
  ReplyStream out;
  reply(type, a, out, 0);
}

void Server::reapCasualties() {
  for (int32_t type : channel_.takeCasualties()) {
    if (clients_.find(type - 1) != nullptr)
      reap(type - 1);
    else
      channel_.drain(type);
  }
}

bool Server::dispatch(Client &c, const BatchEntry &e) {
  if (c.parked) {
    // Behind a request that waits for a lock: served after it, in order.
    if (c.backlog.size() >= kMaxBacklog) {
      Answer full = refusal(make<InvalidData>(String("too many requests behind a lock wait")));
      if (validCode(e.serverOp) && isVoid(static_cast<SvMessage>(e.serverOp))) {
        c.trans.fail(*full.error);
        return true;
      }
      ReplyStream none;
      return reply(c.replyType(), full, none, c.id);
    }
    c.backlog.push_back(Client::Waiting{e.objectId, e.serverOp, std::vector<int32_t>(e.data, e.data + e.words)});
    return true;
  }
  ++c.methods;
  // A request that may change what the client's cursors see outdates
  // their blocks read ahead.
  if (!records_.keepsView(c, e)) ++c.views;
  const int16_t op = e.serverOp;
  const bool known = validCode(op);
  const SvMessage msg = static_cast<SvMessage>(op);
  if (known && isDisconnect(msg)) {
    reap(c.id);
    return false;
  }
  RequestStream in(e.data, e.words);
  ReplyStream out;
  Answer a = serve(c, e, in, out);
  // A wait that would close a cycle of waits is a deadlock: refused at once.
  const bool deadlocked = a.parked && lockMgr_.closesCycle(c.id, a.holders);
  if (deadlocked) {
    records_.breakDeadlock(c, a);
    ++c.views;
  }
  if (a.parked) {
    c.parked = Client::Waiting{e.objectId, e.serverOp, std::vector<int32_t>(e.data, e.data + e.words)};
    // A request served again keeps the time it has waited.
    if (c.id != resumingClient_) {
      c.parkedSince = time(nullptr);
      c.parkedNotified = false;
    }
    c.waitsFor = a.holder;
    c.waitsForTable = a.table;
    lockMgr_.setWaits(c.id, a.holders);
    return true;
  }
  const int32_t id = c.id;
  if (known && isVoid(msg)) {
    // No reply: a failure inside a transaction keeps it from committing.
    if (a.error != nullptr) c.trans.fail(*a.error);
  } else if (!reply(c.replyType(), a, out, id)) {
    return false;
  }
  // The deadlocked transaction's locks go after its answer.
  if (deadlocked) records_.releaseLocks(id);
  return clients_.find(id) != nullptr && !stopAdmitted_;
}

Answer Server::serve(Client &c, const BatchEntry &e, RequestStream &in, ReplyStream &out) {
  Answer a;
  const SvMessage op = static_cast<SvMessage>(e.serverOp);
  const auto notServed = [&] { return refusal(make<InvalidMsgOnObject>(e.objectId, static_cast<int32_t>(e.serverOp))); };
  if (!validCode(e.serverOp)) return notServed();
  // A prepared transaction is what its ReadyToEnd validated (and, on a
  // participant, wrote to disk): nothing more changes in it.
  if (c.trans.state() == Transaction::State::Prepared && (mayModify(op) || op == SvMessage::AddRecordTest) &&
      op != SvMessage::BegTransact && op != SvMessage::EndTransact && op != SvMessage::AbortTransact &&
      op != SvMessage::CheckPoint)
    return refusal(make<InvalidData>(String("the transaction is prepared: nothing may change in it")));
  if (e.objectId != SV_SERVER_OBJECT) {
    // Every other object is one the client attached (never another's).
    const AttachedObject *o = objects_.find(e.objectId, c.id);
    if (o == nullptr) {
      // The client reads a table list whatever the answer.
      if (op == SvMessage::GetTables) out << String();
      return refusal(make<InvalidObjectId>(e.objectId));
    }
    const AttachedObject object = *o;
    if (object.kind == AttachedObject::Kind::Schema) return serveSchemaObject(c, e.objectId, object, op, in, out);
    if (object.kind == AttachedObject::Kind::Cursor) return records_.serveCursorObject(c, e.objectId, object, op, in, out);
    return serveTableObject(c, e.objectId, object, op, in, out);
  }
  if (needsAdministrator(op) && !isAdministrator(c))
    return refusal(make<NoPrivilege>(e.objectId, static_cast<int32_t>(e.serverOp)));
  switch (op) {
    case SvMessage::Stop:
      stopAdmitted_ = true;
      return a;
    case SvMessage::GetInfo:
      return serveGetInfo(c, in, out);
    case SvMessage::Attach:
    case SvMessage::Detach:
    case SvMessage::Drop:
    case SvMessage::GetVersInfo:
      return serveConnectionObject(c, op, in, out);
    case SvMessage::GetClientsInfo:
      a.value = clients_.size();
      writeClientRecords(out);
      return a;
    case SvMessage::CheckPoint:
      if (storage_.sync() < 0) return refusal(storageFailure(storage_.errorText()));
      return a;
    case SvMessage::BegTransact:
    case SvMessage::ReadyToEnd:
    case SvMessage::EndTransact:
    case SvMessage::AbortTransact:
      return serveTransaction(c, op, in, out);
    default:
      return notServed();
  }
}

Answer Server::serveConnectionObject(Client &c, SvMessage op, RequestStream &in, ReplyStream &out) {
  switch (op) {
    case SvMessage::Attach: {
      int32_t cls = 0, open = 0, kind = 0;
      in >> cls >> open >> kind;
      if (cls == kSchemaClass && kind == kAttachOpen) return openSchema(c, in, out);
      if (cls == kSchemaClass && kind == kAttachCreate) return createSchema(c, in, out);
      return refusal(outOfBounds(op));
    }
    case SvMessage::Detach:
      return detach(c, in, AttachedObject::Kind::Schema, 0);
    case SvMessage::Drop:
      return dropSchema(c, in);
    case SvMessage::GetVersInfo: {
      // Only the current version of a schema is kept: no other has a number.
      int32_t kind = 0, version = 0;
      in >> kind >> version;
      if (in.failed()) return refusal(outOfBounds(op));
      Answer a;
      a.value = -1;
      return a;
    }
    default:
      return refusal(std::make_unique<InvalidMsgOnObject>(SV_SERVER_OBJECT, static_cast<int32_t>(op)));
  }
}

Answer Server::serveSchemaObject(Client &c, int32_t objectId, const AttachedObject &o, SvMessage op,
                                         RequestStream &in, ReplyStream &out) {
  Catalog &cat = storage_.catalog();
  const SchemaDef *s = cat.schema(&c.trans.pending(), o.schemaId);
  if (s == nullptr) {
    if (op == SvMessage::GetTables) out << String();
    return refusal(std::make_unique<InvalidObjectId>(objectId));
  }
  switch (op) {
    case SvMessage::GetTables: {
      // Entries name:classid in class-id order, separated by TAB.
      std::string list;
      int32_t n = 0;
      for (const TableDef *t : cat.tables(&c.trans.pending(), o.schemaId, c.id)) {
        if (n++ > 0) list += '\t';
        list += t->name + ":" + std::to_string(t->classId);
      }
      out << stringOf(list);
      Answer a;
      a.value = n;
      return a;
    }
    case SvMessage::Attach: {
      int32_t cls = 0, open = 0, kind = 0;
      in >> cls >> open >> kind;
      if (cls == CursorState::kClass && !in.failed()) return records_.attachCursor(c, o, kind, in);
      if (cls != kTableClass || in.failed()) return refusal(outOfBounds(op));
      if (kind == kAttachOpen) return attachTable(c, o, in, out);
      if (kind == kAttachCreate || kind == kAttachRedefine) return createTable(c, o, kind, in, out);
      return refusal(outOfBounds(op));
    }
    case SvMessage::Detach:
      return detach(c, in, AttachedObject::Kind::Table, o.schemaId);
    case SvMessage::Drop:
      return dropTable(c, o, in);
    case SvMessage::Lock:
      return lockSchema(c, o);
    case SvMessage::SetPrivg:
      return setPrivileges(c, o, in);
    case SvMessage::Free: {
      // Undoes one Lock; freeing a lock not held is no failure.
      lockMgr_.freeSchema(c.id, o.schemaId);
      return Answer{};
    }
    default:
      return refusal(std::make_unique<InvalidMsgOnObject>(objectId, static_cast<int32_t>(op)));
  }
}

Answer Server::serveTableObject(Client &c, int32_t objectId, const AttachedObject &o, SvMessage op,
                                        RequestStream &in, ReplyStream &out) {
  const TableDef *t = storage_.catalog().table(&c.trans.pending(), o.classId, c.id);
  if (t == nullptr) return refusal(std::make_unique<InvalidObjectId>(objectId));
  switch (op) {
    case SvMessage::Create:
      return createIndex(c, o, in);
    case SvMessage::Drop:
      return dropIndex(c, o, in);
    case SvMessage::Rename:
      return renameTable(c, o, in);
    case SvMessage::SetAttrib:
      return setAttrib(c, o, in);
    case SvMessage::FindRecord:
    case SvMessage::GetRecord:
    case SvMessage::PutRecord:
    case SvMessage::DelRecord:
    case SvMessage::AddRecord:
    case SvMessage::UpdateRecord:
    case SvMessage::FreeRecord:
    case SvMessage::InsKey:
    case SvMessage::AddRecordTest:
      return records_.serveRecords(c, objectId, o, *t, op, in, out);
    case SvMessage::Lock:
      return records_.lockTable(c, objectId, *t, in);
    case SvMessage::Free:
      // Freeing a lock not held is no failure.
      if (lockMgr_.freeTable(c.id, t->classId)) resumeParked();
      return Answer{};
    case SvMessage::Cardinal: {
      const SchemaDef *s = storage_.catalog().schema(&c.trans.pending(), o.schemaId);
      if (!t->temporary && (s == nullptr || !privAllowed(t->privileges, s->owner, c.uid, c.gid, kRightSelect)))
        return refusal(noPrivilege(objectId, op));
      return records_.countTable(c, *t);
    }
    case SvMessage::GetInfo: {
      int32_t what = 0;
      in >> what;
      if (in.failed()) return refusal(outOfBounds(op));
      if (what != kInfoTimeStamp) return refusal(std::make_unique<InvalidMsgOnObject>(objectId, static_cast<int32_t>(op)));
      // The later of the last definition change and the last record change.
      const TimeStamp records = storage_.records().tableStamp(t->classId);
      out << (records > t->changed ? records : t->changed);
      return Answer{};
    }
    default:
      return refusal(std::make_unique<InvalidMsgOnObject>(objectId, static_cast<int32_t>(op)));
  }
}

Answer Server::serveGetInfo(Client &c, RequestStream &in, ReplyStream &out) {
  Answer a;
  int32_t what = 0;
  in >> what;
  switch (what) {
    case kInfoSchemas: {
      // The body always holds the list; the value tells whether there is
      // any name in it.
      std::vector<std::string> names = storage_.schemaNames();
      out << storage_.schemaList();
      a.value = static_cast<int32_t>(names.size());
      break;
    }
    case kInfoMayCommit:
      // The answer 0 carries the failure that keeps the transaction from
      // committing (the first refused void request): a client that asks
      // before it ends a statement can tell what was refused.
      a.value = c.trans.mayCommit() ? 1 : 0;
      if (!c.trans.mayCommit()) a.error.reset(c.trans.failure().clone());
      break;
    case kInfoFlush:
      break;
    default:
      a = refusal(make<InvalidMsgOnObject>(SV_SERVER_OBJECT, static_cast<int32_t>(SvMessage::GetInfo)));
      break;
  }
  if (in.failed()) return refusal(make<MsgOutOfBounds>(static_cast<int32_t>(SvMessage::GetInfo)));
  return a;
}

Answer Server::serveTransaction(Client &c, SvMessage op, RequestStream &in, ReplyStream &out) {
  Answer a;
  Transaction &t = c.trans;
  switch (op) {
    case SvMessage::BegTransact: {
      int32_t mode = 0;
      in >> mode;
      if (in.failed() || (mode != 0 && mode != 1)) {
        out << TimeStamp();
        return refusal(make<MsgOutOfBounds>(static_cast<int32_t>(op)));
      }
      // A prepared transaction gives way to the new one (a participant's
      // set is kept by a holder until its leader's outcome).
      c.decidedByPeer.reset();
      if (t.state() == Transaction::State::Prepared) leavePrepared(c);
      // The stamp follows in both cases: the client reads it whatever the
      // answer (with InTrans, the stamp of the open transaction).
      if (!t.begin(mode == 1 ? Transaction::Mode::Optimistic : Transaction::Mode::Pessimistic, c.uid)) {
        out << t.stamp();
        return refusal(make<InTrans>());
      }
      out << t.stamp();
      return a;
    }
    case SvMessage::ReadyToEnd:
      return readyToEnd(c, in);
    case SvMessage::EndTransact: {
      int32_t commit = 0;
      in >> commit;
      if (in.failed()) return refusal(make<MsgOutOfBounds>(static_cast<int32_t>(op)));
      // The forms that only other servers send.
      if (commit >= twophase::kDecide) return servePeerRequest(c, commit, in);
      if (!t.isOpen()) return c.decidedByPeer ? toldByPeer(c, commit) : refusal(make<NotInTrans>());
      if (t.participates()) return endPrepared(c, commit);
      if (commit != 0 && !t.mayCommit()) {
        std::unique_ptr<Exception> why(t.failure().clone());
        records_.endTransaction(c);
        tidyClient(c);
        return refusal(std::move(why));
      }
      // A commit writes the records and the pending definitions in one
      // synced LMDB transaction: a refused one leaves nothing.
      if (commit != 0) a = t.across() != nullptr ? commitLeader(c) : records_.commitTransaction(c, false);
      records_.endTransaction(c);
      tidyClient(c);
      return a;
    }
    case SvMessage::AbortTransact:
      // Aborting what is not open is no failure: the abort is the client's
      // clean-up after the server may already have rolled back.
      c.decidedByPeer.reset();
      if (t.participates()) {
        rollBackPrepared(c, std::string());
        return a;
      }
      records_.endTransaction(c);
      tidyClient(c);
      return a;
    default:
      return refusal(make<InvalidMsgOnObject>(SV_SERVER_OBJECT, static_cast<int32_t>(op)));
  }
}

void Server::writeClientRecords(ReplyStream &out) {
  // Per client: pid, six texts (user, node, program, arguments, terminal,
  // transaction state) and the count of its requests.
  for (Client *c : clients_.all()) {
    out << static_cast<int32_t>(c->pid) << userText(c->uid) << c->node << c->program << c->args << c->tty
        << c->trans.describe() << c->methods;
  }
}

bool Server::reply(int32_t type, Answer &a, ReplyStream &out, int32_t clientId) {
  int16_t code = 0;
  std::vector<int32_t> withFields;
  // A reply that would not fit its bound is refused instead.
  if (out.failed()) a = refusal(make<MsgOutOfBounds>(ReplyStream::kMaxReplyWords));
  if (a.error != nullptr) {
    ReplyStream fields;
    a.error->send(&fields);
    withFields = fields.words();
    code = static_cast<int16_t>(a.error->code());
  }
  // The body as written when no exception goes ahead of it (a block of up
  // to 1 MiB is not copied on its way to the transport).
  const std::vector<int32_t> *bodyWords = &withFields;
  if (!out.failed()) {
    const std::vector<int32_t> &w = out.words();
    if (a.error == nullptr) bodyWords = &w;
    else withFields.insert(withFields.end(), w.begin(), w.end());
  }
  const std::vector<int32_t> &body = *bodyWords;
  const Client *c = clientId != 0 ? clients_.find(clientId) : nullptr;
  // The client waits for this reply: a long one may come in its segment.
  const bool shared = c != nullptr && c->largeReply && c->sharedReplyBytes > 0;
  if (channel_.sendReply(type, a.value, code, body, c != nullptr ? c->replyPieceWords() : kIpcCapacity, shared) == 0)
    return true;
  if (clientId != 0) reap(clientId);
  return false;
}

int32_t Server::grantPiece(int32_t asked, int64_t queueBytes) const {
  // Two pieces fit the client's queue at once, so that the server posts the
  // next while the client reads one.
  const int64_t half = queueBytes / 2;
  const int64_t granted = std::min<int64_t>({asked, maxPieceText_, half}) / 4 * 4;
  return static_cast<int32_t>(std::max<int64_t>(granted, kIpcTextBytes));
}

int64_t Server::blockReplyBytes(const Client &c) const {
  constexpr int64_t kLeast = 4 << 10;
  // A marked request of a client with a segment: the segment carries the
  // block in one transfer.
  if (c.sharedReplyBytes > 0 && c.largeReply)
    return std::clamp<int64_t>(c.sharedReplyBytes - static_cast<int64_t>(ReplyOutbox::kPieceHeaderBytes), kLeast, 1 << 20);
  if (c.ownQueueBytes > 0) {
    const int64_t pieceText = int64_t{c.replyPieceWords()} * 4 + ReplyOutbox::kPieceHeaderBytes;
    const int64_t pieces = (c.ownQueueBytes + pieceText - 1) / pieceText;
    return std::clamp<int64_t>(c.ownQueueBytes - pieces * ReplyOutbox::kPieceHeaderBytes, kLeast, 1 << 20);
  }
  return std::clamp<int64_t>(sharedQueueBytes_ / 4, kLeast, 64 << 10);
}

bool Server::notify(int32_t clientId, const Exception &note) {
  Client *c = clients_.find(clientId);
  if (c == nullptr) return false;
  ReplyStream fields;
  note.send(&fields);
  if (channel_.sendReply(c->replyType(), 0, static_cast<int16_t>(note.code()), fields.words()) == 0) return true;
  reap(clientId);
  return false;
}

void Server::reap(int32_t clientId) {
  Client *c = clients_.find(clientId);
  if (c == nullptr) return;
  const int32_t type = c->replyType();
  // A participant's prepared set stays, held for its leader's outcome.
  if (c->trans.participates()) adoptPrepared(*c);
  const bool large = RecordRequests::largeWriteSet(c->trans.writes());
  c->trans.end();
  releaseClient(clientId);
  if (large) records_.trimHeap();
  clients_.remove(clientId);
  channel_.drain(type);
  // Its locks go last: the requests that waited for them are served.
  records_.releaseLocks(clientId);
}

void Server::housekeeping(time_t now) {
  for (int32_t id : clients_.vanished()) reap(id);
  records_.purgeOrphans();
  checkLockWaits(now);
  twoPhaseHousekeeping(now);
  if (schemaListStale_) rewriteSchemaList();
  storage_.keepReserve();
  for (Client *c : clients_.all()) {
    if (c->partial != nullptr && now - c->partialSince > kPieceTimeout) {
      c->partial.reset();
      c->trans.fail(MsgOutOfBounds(0));
    }
  }
}

std::vector<int32_t> Server::parkedClients() {
  std::vector<int32_t> ids;
  for (Client *c : clients_.all())
    if (c->parked && !c->waitsForLeader) ids.push_back(c->id);
  return ids;
}

void Server::checkLockWaits(time_t now) {
  for (int32_t id : parkedClients()) {
    Client *c = clients_.find(id);
    if (c == nullptr || !c->parked) continue;
    const Client *holder = clients_.find(c->waitsFor);
    const String who = holder != nullptr ? userText(holder->uid) : String();
    if (!c->parkedNotified && now - c->parkedSince >= pendLockNotifTime_) {
      c->parkedNotified = true;
      if (!notify(id, PendLockNotif(who, String(c->waitsForTable ? "table lock" : "record lock")))) continue;
    }
    if (now - c->parkedSince < lockWait_) continue;
    // The wait is over: the holder is named.
    Client::Waiting w = std::move(*c->parked);
    c->parked.reset();
    lockMgr_.clearWaits(id);
    Answer a = refusal(make<Locked>(who));
    if (validCode(w.serverOp) && isVoid(static_cast<SvMessage>(w.serverOp))) {
      c->trans.fail(*a.error);
    } else {
      ReplyStream none;
      if (!reply(c->replyType(), a, none, id)) continue;
    }
    drainBacklog(*c);
  }
}

void Server::resumeParked() {
  if (resuming_) {
    resumeAgain_ = true;
    return;
  }
  resuming_ = true;
  do {
    resumeAgain_ = false;
    for (int32_t id : parkedClients()) {
      Client *c = clients_.find(id);
      if (c == nullptr || !c->parked) continue;
      // Served again: it parks again while a lock it needs is held.
      Client::Waiting w = std::move(*c->parked);
      c->parked.reset();
      lockMgr_.clearWaits(id);
      const BatchEntry e = entryOf(w);
      resumingClient_ = id;
      --c->methods;  // counted once, when it came
      const bool alive = dispatch(*c, e);
      resumingClient_ = 0;
      if (!alive) continue;
      if (Client *again = clients_.find(id); again != nullptr && !again->parked) drainBacklog(*again);
    }
  } while (resumeAgain_);
  resuming_ = false;
}

void Server::drainBacklog(Client &c) {
  const int32_t id = c.id;
  for (;;) {
    Client *cur = clients_.find(id);
    if (cur == nullptr || cur->parked || cur->backlog.empty()) return;
    Client::Waiting w = std::move(cur->backlog.front());
    cur->backlog.pop_front();
    if (!dispatch(*cur, entryOf(w))) return;
  }
}

void Server::rollBackAll() {
  for (Client *c : clients_.all()) c->trans.end();
}

int32_t Server::run(IpcServer &ipc) {
  gTick = 0;
  if (records_.readAheadOn()) askShortSlice();
  LoopSignals signals;
  IpcBuffer b;
  bool proven = false;
  setPieceSource([&ipc](int32_t type, IpcBuffer &piece) { return ipc.receivePiece(type, piece) == 1; });
  const auto serveRequest = [&] {
    onRequestBuffer(b, proven, ipc.lastSender(), ipc.lastProof() == IpcServer::Proof::Unsealed);
  };
  while (!stopAdmitted_ && !gTerminate) {
    if (gTick) {
      gTick = 0;
      if (ipc.stopRequested()) break;
      housekeeping(time(nullptr));
    }
    channel_.retry();
    reapCasualties();
    pollPeers();
    const bool peersBusy = std::any_of(peers_.begin(), peers_.end(), [](const auto &p) { return p.second->busy(); });
    const bool polling = clients_.anyPartial() || channel_.waiting() || peersBusy;
    if (polling || records_.readAheadWanted()) {
      // Pieces of a long request and new requests may both come, and parked
      // replies go out as room appears: poll the two queues rather than
      // block on one. A block is read ahead only when neither holds a
      // request (pieces come only to a long request in arrival).
      int32_t r = polling ? ipc.receive(IpcServer::Queue::Continuation, false, b, proven) : 0;
      if (r == 1) {
        onContinuation(b);
        continue;
      }
      if (r == 0) r = ipc.receive(IpcServer::Queue::Request, false, b, proven);
      if (r < 0) return -1;
      if (r == 1) serveRequest();
      else if (!records_.readAhead() && polling) shortPause();
      continue;
    }
    int32_t r = ipc.receive(IpcServer::Queue::Request, true, b, proven);
    if (r < 0) return -1;
    if (r == 1) serveRequest();
  }
  return 0;
}
