#include "dbconn/ipcconnection.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/types.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>

#include "dbconn/dbconfigfile.h"
#include "dbconn/procvalues.h"
#include "except/exception.h"
#include "misc/assertion.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "misc/sighandler.h"
#include "msgtable/message.h"

namespace {

// A System V queue message: the type word, then the rest of the IPC buffer
// from its second word (object id, serverOp, len, data words) on. The type
// is a long of the platform, the buffer's word 0 a 32-bit client id + 1.
struct QueueMessage {
  long mtype;
  unsigned char text[IpcConnection::kQueueTextBytes];
};

// Bytes of a reply's header after the type word: object id, serverOp, len.
constexpr ssize_t kHeaderTextBytes = 8;
// The buffer's words: the type word and the largest reply piece (requests
// use its first kBufferBytes only).
constexpr size_t kBufferAllocWords = (4 + IpcConnection::kLargePieceBytes) / 4;
// Offset of a piece's type word in a received queue message: the text
// follows the long.
constexpr size_t kReceiveTextAt = sizeof(long);

// Bit 30 marks the process id that a connect request uses as its client id,
// so it can never equal a client id the server assigns.
constexpr int32_t kConnectingMark = 0x40000000;
// Client ids the server assigns.
constexpr int32_t kMinClientId = 1;
constexpr int32_t kMaxClientId = 0x3FFFFFFF;
// The widest user or group id the connect message carries.
constexpr uid_t kMaxWireId = 0xFFFF;
// Exception code of a refused connect.
constexpr int32_t kInvalidLoginCode = 33;

unsigned alarmPeriod = IpcConnection::kAlarmPeriod;
// The size of the shared reply segment a connect makes (0: none).
int32_t sharedSegmentBytes = IpcConnection::kSharedReplyBytes;
IpcConnection::WaitWatch waitWatch = nullptr;
unsigned watchPeriodMs = 0;

// The guard's tick in milliseconds: the alarm period, or the watch's when
// it is shorter.
unsigned tickMs() {
  const unsigned alarmMs = alarmPeriod * 1000;
  return waitWatch != nullptr && watchPeriodMs > 0 ? std::min(alarmMs, watchPeriodMs) : alarmMs;
}

// The guard of the blocking waits on the queues: a periodic timer of the
// process whose signal interrupts a wait (msgsnd and msgrcv fail with EINTR
// whatever SA_RESTART says), so that a dead server is noticed. It is armed
// by a wait that finds it unarmed and stays armed while the waits follow
// each other, so a wait costs no system call of its own; a tick that finds
// no wait in progress disarms it, so an idle process gets at most one tick.
// Being periodic, a tick that lands between the check and the wait's call
// is followed by another one a period later: no wait is ever left
// unguarded. The signal is a real-time one of its own, its handler installed
// once with SA_RESTART (a tick outside a wait restarts what it
// interrupted); SIGALRM and the process's alarm stay untouched.
namespace guard {

timer_t timer;
bool created = false;  // the timer exists in this process
volatile sig_atomic_t waiting = 0;
volatile sig_atomic_t armed = 0;

int signalNumber() { return SIGRTMIN + 4; }

// timer_settime is async-signal-safe.
void onTick(int) {
  if (waiting != 0) return;  // the wait's call fails with EINTR
  itimerspec off{};
  timer_settime(timer, 0, &off, nullptr);
  armed = 0;
}

// A forked child has no timers: its first wait makes its own.
void inChild() {
  created = false;
  armed = 0;
  waiting = 0;
}

bool create() {
  struct sigaction sa {};
  sa.sa_handler = onTick;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (sigaction(signalNumber(), &sa, nullptr) != 0) return false;
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = signalNumber();
  if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) return false;
  static const bool forkHandled = pthread_atfork(nullptr, nullptr, inChild) == 0;
  (void)forkHandled;
  created = true;
  return true;
}

// Called with waiting set: true when the timer runs.
bool arm() {
  if (armed != 0) return true;
  if (!created && !create()) return false;
  const unsigned ms = tickMs();
  const timespec period{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  itimerspec every{period, period};
  if (timer_settime(timer, 0, &every, nullptr) != 0) return false;
  armed = 1;
  return true;
}

// The next wait arms the timer again, with the period then in force.
void disarm() {
  if (created) {
    itimerspec off{};
    timer_settime(timer, 0, &off, nullptr);
  }
  armed = 0;
}

}  // namespace guard

// Operation 0 on semaphore 0 without waiting: succeeds when the semaphore is
// zero (the server is not running), fails with EAGAIN while it runs.
int testAlive(int semaphoreSet) {
  struct sembuf test = {0, 0, IPC_NOWAIT};
  return semop(semaphoreSet, &test, 1);
}

// The system-call failure text: the call, the "SYSCFAILED" text and the
// error number in decimal.
String systemCallText(const char *what, int err) {
  return String(what) + String(libMsg("SYSCFAILED")) + toString(err, 0, 10);
}

// An operation's text followed by the error number.
String withErrno(const String &what, int err) { return what + " " + toString(err, 0, 10); }

}  // namespace

IpcConnection::IpcConnection(const DbConfigFile &cfg, ConnMode mode) : DbConnection(cfg, mode) {
  initialize(cfg.getServerId());
}

IpcConnection::IpcConnection(int32_t serverId, String serverName, ConnMode mode)
    : DbConnection('i', String(), serverId, serverName, mode) {
  initialize(serverId);
}

IpcConnection::~IpcConnection() {
  removeOwnQueue();
  dropSharedSegment();
  delete[] buffer;
  buffer = nullptr;
  current_ = nullptr;
}

key_t IpcConnection::keyBase(int32_t serverId) {
  if (serverId <= 0 || serverId > 0xFFFFFF) return -1;
  return static_cast<key_t>(static_cast<uint32_t>(serverId) << 8);
}

// The buffer exists whatever the outcome, so that no later call meets a null
// buffer; status() tells whether the connection may be used.
void IpcConnection::initialize(int32_t serverId) {
  capacity = kCapacity;
  buffer = new int32_t[kBufferAllocWords]();
  receiveMessage_ = std::make_unique<unsigned char[]>(kReceiveTextAt + kLargePieceBytes);
  bytes = -1;
  sendState_ = 0;
  resetPositions(false);

  const key_t base = keyBase(serverId);
  if (base == -1) {
    errno = EINVAL;
    createError("semget", ENOENT);
    return;
  }
  semaphoreSet_ = semget(base, 2, 0);
  if (semaphoreSet_ < 0) {
    createError("semget", ENOENT);
    return;
  }
  requestQueue_ = msgget(base + kRequestQueueKey, 0);
  if (requestQueue_ >= 0) continuationQueue_ = msgget(base + kContinuationQueueKey, 0);
  if (continuationQueue_ >= 0) replyQueue_ = sharedReplyQueue_ = msgget(base + kReplyQueueKey, 0);
  if (replyQueue_ < 0) {
    createError("msgget", ENOENT);
    return;
  }
  if (testAlive(semaphoreSet_) == 0) {
    createError("semop", 0);  // semaphore 0 is zero: the server is not running
    return;
  }
  if (errno != EAGAIN) createError("semop", EAGAIN);
}

// Without abortOnInit the failure is silent: status() says it. With it the
// process stops: a missing object (the expected error) or a stopped server
// reads as "not running", any other error names the call.
void IpcConnection::createError(const char *what, int expected) {
  int err = errno;
  status_ = -1;
  valid_ = false;
  if ((connMode_ & abortOnInit) == 0) return;
  if (expected == 0 || err == expected)
    errorText(String(libMsg("SERNOTRUNN")));
  else
    errorText(systemCallText(what, err));
}

void IpcConnection::resetPositions(bool forFullBuffer) {
  current_ = buffer;
  out = in = body();
  outLeft = forFullBuffer ? capacity - 1 : capacity;
  // Nothing is readable until a reply is received: a read after a send must
  // never see the words of the request.
  inLeft = 0;
}

void IpcConnection::onAlarm(int) {}

void IpcConnection::setSharedReplyBytesForTest(int32_t bytes) { sharedSegmentBytes = bytes; }

void IpcConnection::setAlarmPeriodForTest(unsigned seconds) {
  alarmPeriod = seconds;
  guard::disarm();
}

void IpcConnection::watchWaits(WaitWatch watch, unsigned periodMs) {
  waitWatch = watch;
  watchPeriodMs = periodMs;
  guard::disarm();
}

bool IpcConnection::waitGuardArmedForTest() { return guard::armed != 0; }

// Each call runs under the guard timer (above). Only when the timer cannot
// be made or armed does the call fall back to an alarm of its own: SIGALRM
// is routed to onAlarm for the duration of that one call and ignored
// outside it, so a stray alarm never kills the process.
template <class Call>
ssize_t IpcConnection::guardedWait(const char *whatKey, bool quiet, Call call) {
  for (;;) {
    guard::waiting = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const bool timed = guard::arm();
    if (!timed) {
      Signal(SIGALRM, onAlarm);
      alarm(std::max(1u, tickMs() / 1000));
    }
    ssize_t r = call();
    int err = errno;
    if (!timed) {
      alarm(0);
      Signal(SIGALRM, SIG_IGN);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guard::waiting = 0;
    if (r >= 0) return r;
    // An interruption is where the process looks around: a SIGTERM stops
    // it here (even one that came just before the call: the next tick
    // interrupts), and the watch runs.
    if (err == EINTR) {
      actOnStopSignal();
      if (waitWatch != nullptr) waitWatch();
    }
    if (!checkIntr(whatKey, err, quiet)) return -1;
  }
}

bool IpcConnection::checkIntr(const char *whatKey, int error, bool quiet) {
  int alive = testAlive(semaphoreSet_);
  int testError = errno;
  if (alive == 0 || testError == EIDRM || testError == EINVAL) {
    valid_ = false;
    if (!quiet && (connMode_ & abortOnError) != 0) reportServerDead();
    return false;
  }
  if (testError == EAGAIN && error == EINTR) return true;
  if (!quiet && (connMode_ & abortOnError) != 0) errorText(withErrno(String(libMsg(whatKey)), error));
  return false;
}

void IpcConnection::reportServerDead() {
  const String format = String(libMsg("SERVERDEAD"));
  error(format, &serverName_);
}

void IpcConnection::begin(int32_t objid, SvMessage op) {
  // A request is written into the protocol's buffer whatever the replies'
  // pieces (a receive widens the capacity to the piece it reads).
  capacity = kCapacity;
  DbConnection::begin(objid, op);
  currentHeader()->clientId = ipcClientId();
  if (nMessages_ == 1) sendState_ = 0;
}

bool IpcConnection::awaitGoAhead() {
  QueueMessage m;
  return guardedWait("ERRRMSG", false, [&] { return msgrcv(replyQueue_, &m, 0, ipcClientId(), 0); }) >= 0;
}

int32_t IpcConnection::sendBuffer() {
  const bool continues = (firstHeader()->len & MSG_CONT) != 0;
  int queue = requestQueue_;
  if (sendState_ == 1) {
    if (!awaitGoAhead()) return -1;
    sendState_ = 2;
  }
  if (sendState_ == 2) queue = continuationQueue_;

  const ptrdiff_t used = (out - buffer) * 4;
  OB_ASSERT(used >= MSG_HEADER_WORDS * 4 && used <= kBufferBytes);
  QueueMessage m;
  m.mtype = sealedType(buffer[0], secret_);
  const size_t size = static_cast<size_t>(used) - 4;
  memcpy(m.text, buffer + 1, size);
  // A request buffer asks for the granted pieces and the shared segment
  // unless the pass-through relays it (its len word follows the object id
  // and code).
  if (sendState_ == 0) {
    marked_ = (receiveTextBytes_ > kQueueTextBytes || sharedGranted_ > 0) && !plain_;
    if (marked_) {
      uint16_t len;
      memcpy(&len, m.text + 6, sizeof len);
      len |= MSG_LARGE_REPLY;
      memcpy(m.text + 6, &len, sizeof len);
    }
  }
  // A queue with room takes the message at once: the guarded wait (and
  // its four system calls) only when it is full.
  replyBegun_ = false;
  midReply_ = false;
  if (msgsnd(queue, &m, size, IPC_NOWAIT) != 0 &&
      guardedWait("ERRSMSG", false, [&] { return static_cast<ssize_t>(msgsnd(queue, &m, size, 0)); }) < 0)
    return -1;
  if (sendState_ == 0 && continues) sendState_ = 1;
  if (!continues) sendState_ = 0;
  return 0;
}

// A dead server is not a send failure: nothing is sent, and the receive
// that follows reports the server dead (ServerIsDead). -1 is a send that
// failed while the server lives.
int32_t IpcConnection::_flush() {
  // The word stream calls with outLeft at -1 when the buffer is full and
  // then counts the word it is writing as already placed.
  const bool forFullBuffer = outLeft == -1;
  const int32_t r = valid_ ? sendBuffer() : 0;
  resetPositions(forFullBuffer);
  return valid_ ? r : 0;  // found dead during the send: as above
}

int32_t IpcConnection::_fill() {
  OB_ASSERT_TEXT(current_ == beginOfBuffer(), "buffer == beginOfBuffer()");
  // The word stream calls with inLeft at -1 when a reader needs a word and
  // then counts that word as already read.
  const bool forWord = inLeft == -1;
  in = body();
  inLeft = 0;
  // A buffer is received only when one is expected: the request's reader
  // marks the header, and a reply continues only while its buffers say so.
  // Reading past the last buffer of a reply fails the stream.
  if ((firstHeader()->len & MSG_CONT) == 0) return -1;
  if (!valid_) return -1;

  void *m = receiveMessage_.get();
  const size_t size = static_cast<size_t>(receiveTextBytes_);
  const bool quiet = currentOp_ == SvMessage::Stop;  // the server goes away on Stop
  // A later piece of a reply is taken as it lies in the queue; the guarded
  // wait only when it has not come yet (and for a reply's first piece).
  ssize_t got = replyBegun_ ? msgrcv(replyQueue_, m, size, ipcClientId(), IPC_NOWAIT) : -1;
  if (got < 0) got = guardedWait("ERRRMSG", quiet, [&] { return msgrcv(replyQueue_, m, size, ipcClientId(), 0); });
  if (got < 0) return -1;
  replyBegun_ = true;
  // A message too short for a header is no reply: nothing of it is used.
  if (got < kHeaderTextBytes) {
    memset(buffer + 1, 0, kHeaderTextBytes);
    return -1;
  }
  buffer[0] = ipcClientId();
  uint16_t len;
  memcpy(&len, receiveMessage_.get() + kReceiveTextAt + 6, sizeof len);
  const bool inSegment = (len & kSharedReplyFlag) != 0;
  if (inSegment) {
    got = takeSharedReply(got, midReply_);
    if (got < 0) {
      memset(buffer + 1, 0, kHeaderTextBytes);
      return -1;
    }
  } else {
    memcpy(buffer + 1, receiveMessage_.get() + kReceiveTextAt, static_cast<size_t>(got));
  }
  midReply_ = (firstHeader()->len & MSG_CONT) != 0;
  // Only the words that arrived are readable, and no more than the header
  // counts (a reply from the segment is whole: its bytes count it).
  const int32_t arrived = static_cast<int32_t>((got - kHeaderTextBytes) / 4);
  const int32_t words = inSegment ? arrived : std::min<int32_t>(arrived, firstHeader()->len & MSG_LEN_MASK);
  // The buffer is read as far as the piece or the reply reaches; the next
  // request's begin narrows it again.
  capacity = std::max((receiveTextBytes_ - static_cast<int32_t>(kHeaderTextBytes)) / 4, words);
  out = body();
  outLeft = capacity;
  inLeft = forWord ? words - 1 : words;
  return static_cast<int32_t>(got) + 4;
}

void IpcConnection::connect(bool secondary) {
  if (status_ == -1) return;
  const uid_t euid = geteuid();
  const gid_t egid = getegid();
  int32_t clientId = -1;
  // An id that does not fit the 16-bit field is not sent cut down: uid
  // 65536 would read as root.
  if (euid <= kMaxWireId && egid <= kMaxWireId) {
    makeOwnQueue();
    makeSharedSegment();
    std::minstd_rand pause(static_cast<unsigned>(getpid()) ^
                           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int32_t retry = 0;; ++retry) {
      clientId = connectOnce(secondary, static_cast<int32_t>(euid), static_cast<int32_t>(egid));
      bool refused = clientId == -1 && Exception::last().code() == kInvalidLoginCode;
      if (!refused || retry == kConnectRetries) break;
      const int32_t doublings = std::min(retry, kRetryPauseDoublings);
      std::uniform_int_distribution<int> ms(kRetryPauseMinMs << doublings, kRetryPauseMaxMs << doublings);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms(pause)));
    }
  }
  if (valid_ && clientId >= kMinClientId && clientId <= kMaxClientId) {
    bytes = clientId;
    if (replyQueue_ != ownQueue_) removeOwnQueue();  // the server did not take it
    if (sharedGranted_ == 0) {
      dropSharedSegment();  // nor the segment
    } else {
      // The buffer holds the largest reply the segment brings. Only its
      // first part is cleared: no word is read that did not arrive.
      const size_t words = std::max<size_t>(kBufferAllocWords, 1 + static_cast<size_t>(sharedGranted_) / 4);
      delete[] buffer;
      buffer = new int32_t[words];
      memset(buffer, 0, kBufferAllocWords * 4);
      capacity = kCapacity;
      resetPositions(false);
    }
    return;
  }
  removeOwnQueue();
  dropSharedSegment();
  // Refused, or an answer that cannot be a client id: the connection is not
  // to be used.
  bytes = -1;
  status_ = -1;
  valid_ = false;
  if ((connMode_ & abortOnInit) == 0) return;
  const Exception &e = Exception::last();
  errorText(e.code() != 0 ? e.message() : String(libMsg("CANTCONNECT")));
}

int32_t IpcConnection::connectOnce(bool secondary, int32_t euid, int32_t egid) {
  int32_t code;
  String node, program, args, tty;
  getProcessValues(code, node, program, args, tty);
  bytes = static_cast<int32_t>(getpid()) | kConnectingMark;
  receiveTextBytes_ = kQueueTextBytes;
  secret_ = 0;
  sharedGranted_ = 0;
  begin(SV_SERVER_OBJECT, SvMessage::Connect);
  *this << code << euid << egid << program << args << node << tty << static_cast<int32_t>(secondary ? 1 : 0);
  if (ownQueue_ >= 0) {
    *this << kOwnReplyQueueTag << static_cast<int32_t>(ownQueue_) << kLargeRepliesTag << kLargePieceBytes
          << kRequestSecretTag << int32_t{1};
    if (sharedId_ >= 0) *this << kSharedRepliesTag << static_cast<int32_t>(sharedId_);
  }
  const int32_t value = execute();
  // 0: the server took the queue; the id comes on it.
  if (value != 0 || ownQueue_ < 0 || Exception::last().code() != 0) return value;
  const int32_t id = receiveOwnId();
  if (id > 0) replyQueue_ = ownQueue_;
  return id;
}

// The server posts the id before its answer on the shared queue: it is
// there already, or the connect failed.
int32_t IpcConnection::receiveOwnId() {
  QueueMessage m;
  ssize_t got;
  while ((got = msgrcv(ownQueue_, &m, sizeof m.text, 0, MSG_NOERROR | IPC_NOWAIT)) < 0 && errno == EINTR) {
  }
  if (got < kHeaderTextBytes) return -1;
  s_MsgBuff h;
  memcpy(reinterpret_cast<char *>(&h) + 4, m.text, kHeaderTextBytes);
  // The id's own type carries it: id + 1.
  if (h.serverOp != 0 || h.objectId < kMinClientId || h.objectId > kMaxClientId || m.mtype != h.objectId + 1L)
    return -1;
  // The piece granted, when the server says; one it could not have granted
  // leaves the protocol's pieces (and the requests unmarked).
  const int32_t words = std::min<int32_t>(h.len & MSG_LEN_MASK, static_cast<int32_t>((got - kHeaderTextBytes) / 4));
  int32_t data[5] = {0, 0, 0, 0, 0};
  memcpy(data, m.text + kHeaderTextBytes, static_cast<size_t>(std::min(words, 5)) * 4);
  const int32_t granted = data[0];
  if (granted > kQueueTextBytes && granted <= kLargePieceBytes && granted % 4 == 0) receiveTextBytes_ = granted;
  // Behind it, tagged pairs: the secret and the segment's bytes, when the
  // server gives them; anything else leaves none (the protocol's types, the
  // replies in pieces). A grant beyond the segment made is none.
  for (int32_t i = 1; i + 1 < std::min(words, 5); i += 2) {
    if (data[i] == kRequestSecretTag && data[i + 1] > 0 && secret_ == 0) secret_ = static_cast<uint32_t>(data[i + 1]);
    if (data[i] == kSharedRepliesTag && sharedGranted_ == 0 && shared_ != nullptr &&
        data[i + 1] >= kHeaderTextBytes + 4 * kCapacity && data[i + 1] <= sharedMade_ && data[i + 1] % 4 == 0)
      sharedGranted_ = data[i + 1];
  }
  return h.objectId;
}

void IpcConnection::makeOwnQueue() {
  if (ownQueue_ >= 0) return;
  // Without a queue of its own (the system's limit of queues reached) the
  // connection keeps the shared one.
  ownQueue_ = msgget(IPC_PRIVATE, IPC_CREAT | IPC_EXCL | 0600);
  if (ownQueue_ >= 0) ownQueueMaker_ = getpid();
}

void IpcConnection::removeOwnQueue() {
  if (ownQueue_ >= 0 && ownQueueMaker_ == getpid()) msgctl(ownQueue_, IPC_RMID, nullptr);
  if (replyQueue_ == ownQueue_) replyQueue_ = sharedReplyQueue_;
  ownQueue_ = -1;
  ownQueueMaker_ = 0;
}

void IpcConnection::makeSharedSegment() {
  if (shared_ != nullptr || ownQueue_ < 0 || sharedSegmentBytes <= 0) return;
  // Without a segment (the system's limits) the connection asks for none.
  const int id = shmget(IPC_PRIVATE, static_cast<size_t>(sharedSegmentBytes), IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0) return;
  void *at = shmat(id, nullptr, SHM_RDONLY);
  // Marked for removal at once: it lives while the connection or the
  // server has it attached, and goes with the last of them, however they
  // end. The server can still attach it by its id.
  shmctl(id, IPC_RMID, nullptr);
  if (at == reinterpret_cast<void *>(-1)) return;
  sharedId_ = id;
  shared_ = static_cast<const unsigned char *>(at);
  sharedMade_ = sharedSegmentBytes;
}

void IpcConnection::dropSharedSegment() {
  // A forked child detaches its own copy of the attachment only.
  if (shared_ != nullptr) shmdt(shared_);
  shared_ = nullptr;
  sharedId_ = -1;
  sharedMade_ = 0;
  sharedGranted_ = 0;
}

ssize_t IpcConnection::takeSharedReply(ssize_t got, bool laterPiece) {
  const unsigned char *text = receiveMessage_.get() + kReceiveTextAt;
  if (shared_ == nullptr || sharedGranted_ == 0 || !marked_ || laterPiece || got != kSharedAnnouncementBytes) return -1;
  int32_t tag, length;
  memcpy(&tag, text + kHeaderTextBytes, sizeof tag);
  memcpy(&length, text + kHeaderTextBytes + 4, sizeof length);
  if (tag != kSharedRepliesTag || length < kHeaderTextBytes || length > sharedGranted_ || length % 4 != 0) return -1;
  // Value and code as announced, nothing continues; the body from the
  // segment, within what was granted.
  memcpy(buffer + 1, text, kHeaderTextBytes);
  firstHeader()->len = 0;
  memcpy(reinterpret_cast<unsigned char *>(buffer + 1) + kHeaderTextBytes, shared_ + kHeaderTextBytes,
         static_cast<size_t>(length) - kHeaderTextBytes);
  return length;
}

bool IpcConnection::stopSv() {
  struct sembuf raise = {1, 1, 0};
  if (semop(semaphoreSet_, &raise, 1) == 0) return true;
  if ((connMode_ & abortOnError) != 0) errorText(systemCallText("semop", errno));
  return false;
}

// A tick of the wait guard interrupts the semaphore wait: it goes on.
bool IpcConnection::waitForServerHalt() {
  struct sembuf zero = {0, 0, 0};
  int r;
  while ((r = semop(semaphoreSet_, &zero, 1)) != 0 && errno == EINTR) actOnStopSignal();
  if (r == 0) return true;
  return errno == EIDRM || errno == EINVAL;
}

// Only a user server that keeps a configuration naming an object repository
// keeps the schema list of the server's remote configuration up to date.
bool IpcConnection::keepsRemoteList() const {
  return configFile_ != nullptr && configFile_->objectRepository().length() > 0 && procUserServer();
}

bool IpcConnection::addSchema(const String &schema) {
  if (keepsRemoteList()) {
    DbConfigFile remote;
    if (remote.findServer(serverName_, true, 'r')) remote.addSchema(schema);
  }
  return true;
}

bool IpcConnection::delSchema(const String &schema) {
  if (keepsRemoteList()) {
    DbConfigFile remote;
    if (remote.findServer(serverName_, true, 'r')) remote.delSchema(schema);
  }
  return true;
}

void IpcConnection::setPtrBuff(int32_t n) {
  OB_ASSERT(n >= 0 && n <= capacity * 4 && n % 4 == 0);
  out = body() + n / 4;
  outLeft = capacity - n / 4;
}

void IpcConnection::setDefCurrMsgLength() {
  setCurrMsgLength(static_cast<int32_t>(out - (current_ + MSG_HEADER_WORDS)));
}

void IpcConnection::setCurrMsgLength(int32_t n) {
  OB_ASSERT(n >= 0 && n <= capacity);
  s_MsgBuff *h = currentHeader();
  h->len = static_cast<uint16_t>((h->len & ~MSG_LEN_MASK) | (n & MSG_LEN_MASK));
}

void IpcConnection::setBuffFlags(int16_t f) {
  s_MsgBuff *h = currentHeader();
  h->len = static_cast<uint16_t>((h->len & MSG_LEN_MASK) | ((f & 3) << 14));
}

int16_t IpcConnection::getBuffFlags() const {
  return static_cast<int16_t>(reinterpret_cast<const s_MsgBuff *>(current_)->len >> 14);
}
