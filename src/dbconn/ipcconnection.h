// IpcConnection: the DbConnection to a database server on this machine, over
// System V IPC. The server owns a set of two semaphores (0: raised while it
// runs; 1: raised by a client to ask it to stop) and three message queues:
// requests, continuation buffers of a long request, and replies (with the
// empty go-ahead that lets the continuation buffers follow). Every blocking
// wait is guarded by a periodic timer of the process (at most one period
// between ticks), on whose tick the server is checked for life before the
// wait goes on. The connection owns its 1024-byte buffer; the queues and the
// semaphore set belong to the server.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "dbconn/dbconnection.h"
#include "dbconn/svmessage.h"
#include "itypes/string.h"

class IpcConnection : public DbConnection {
 public:
  // The IPC buffer: one header and up to 253 data words.
  static constexpr int32_t kBufferBytes = 1024;
  static constexpr int32_t kCapacity = kBufferBytes / 4 - MSG_HEADER_WORDS;
  // Bytes of a queue message after its type word (the rest of the buffer
  // from the object id on).
  static constexpr int32_t kQueueTextBytes = kBufferBytes - 4;
  // Seconds between the ticks of the timer that guards every wait on a
  // queue.
  static constexpr unsigned kAlarmPeriod = 10;
  // Queue key offsets from the server's key base (server id << 8).
  static constexpr int32_t kRequestQueueKey = 's';
  static constexpr int32_t kContinuationQueueKey = 'c';
  static constexpr int32_t kReplyQueueKey = 'r';
  // Retries of a connect that the server refuses (value -1 with
  // InvalidLogin: it could not prove the sender, because another message
  // came behind the connect before the server looked at its queue), after
  // the first attempt, and the bounds of the randomised pause before the
  // first retry; each further pause doubles them, up to
  // kRetryPauseDoublings times. Each attempt is a fresh chance: into a
  // server busy with a hundred clients a third or more of the attempts can
  // be hidden, so many attempts with pauses of a few hundred milliseconds
  // (about 5 s in all at most, as eight attempts with pauses growing to
  // 1.6 s were) lose far less often than few with long pauses.
  static constexpr int32_t kConnectRetries = 15;
  static constexpr int32_t kRetryPauseMinMs = 10;
  static constexpr int32_t kRetryPauseMaxMs = 50;
  static constexpr int32_t kRetryPauseDoublings = 3;
  // The connect asks for replies on a queue of the client's own: after the
  // secondary flag it carries this word and the queue's id. The queue is
  // the client's (made by it with mode 0600, its uid the owner and
  // creator), so no other user reads the replies or learns the client id
  // from them. A server that takes the queue sends the client id on the
  // client's queue and then answers the connect with 0 on the shared one;
  // one
  // that does not answers with the id as before, and the client removes
  // its queue. A connect without the words keeps the shared queue.
  static constexpr int32_t kOwnReplyQueueTag = 0x4F525131;
  // Behind the own queue's pair the connect may carry this word and the
  // largest reply piece the client reads (its queue text bytes: value,
  // code, length and the data words). A server that takes the own queue
  // answers with the piece it grants (at least kQueueTextBytes, at most
  // what was asked and what the system lets a queue message be) as the one
  // data word of the id message on that queue; a server that knows nothing
  // of it ignores the pair and sends the id alone (the protocol's pieces).
  // Large pieces come only for the requests that the client marks
  // (MSG_LARGE_REPLY), never for a PlainReplies stretch.
  static constexpr int32_t kLargeRepliesTag = 0x4C524731;
  // What this connection asks for: the most a piece's 14-bit count allows.
  static constexpr int32_t kLargePieceBytes = 8 + MSG_LEN_MASK * 4;
  // Behind those the connect may carry this word and 1: the client asks
  // for a request secret. A server that takes the own queue and gives one
  // puts three data words in the id message on that queue: the piece
  // granted (kQueueTextBytes for none), this word, and the secret (1 ..
  // kMaxRequestSecret). From then on the connection sends every message
  // (request buffers and continuation pieces) under sealedType(client id +
  // 1, secret), and the server takes the client's messages only so sealed:
  // the secret, known only to the client (its queue is its own), proves
  // each request without a look at the queue. A server that knows nothing
  // of it ignores the pair and sends no secret: the types stay the
  // protocol's, proven by the server's looks as before.
  static constexpr int32_t kRequestSecretTag = 0x53454331;
  static constexpr uint32_t kMaxRequestSecret = 0x7FFFFFFF;
  // Behind those the connect may carry this word and the id of a System V
  // shared-memory segment the connection made (IPC_PRIVATE, mode 0600, its
  // uid the owner and creator, attached by it alone, and marked for removal
  // at once: it goes when its last attachment does, so a kill -9 of either
  // end leaves nothing behind). A server that takes it (only with the own
  // queue) attaches it and puts this word and the reply bytes it will write
  // there at most behind the id message's other words; from then on a reply
  // to a marked request (MSG_LARGE_REPLY) that is longer than one piece and
  // fits comes whole in the segment, announced by one message on the own
  // queue (below). A server that knows nothing of it passes over the pair:
  // the connection detaches the segment, which is then gone.
  static constexpr int32_t kSharedRepliesTag = 0x53484D31;
  // The segment the connection makes: the largest reply body the server
  // writes (1 MiB), its header and a page for an exception's fields, so
  // that every cursor block (bounded at 1 MiB) comes in one transfer.
  static constexpr int32_t kSharedReplyBytes = (1 << 20) + 4096;
  // The announcement of a reply in the segment: a message of the client's
  // type on its own queue, 16 bytes of text:
  //   offset  width  field
  //   0       4      value: the reply's return value
  //   4       2      code: the reply's exception code
  //   6       2      len: kSharedReplyFlag | 2 (no reply piece has bit 15)
  //   8       4      kSharedRepliesTag
  //   12      4      bytes: the reply's text in the segment, 8 + 4 x its
  //                  body words
  // The segment from offset 0 holds that text as the reply's pieces would:
  // value (4), code (2), 0 (2), then the body words. The library reads the
  // value and code of the announcement and the body of the segment, and
  // refuses (a failed receive) an announcement it did not ask for (no
  // segment, an unmarked request, a reply's later piece) or whose bytes do
  // not fit what was granted.
  static constexpr uint16_t kSharedReplyFlag = 0x8000;
  static constexpr int32_t kSharedAnnouncementBytes = 16;
  // A queue message's type (a long of 64 bits):
  //   bits 0-31   the protocol's type: client id + 1, or a connect's
  //               (pid | 0x40000000) + 1;
  //   bits 32-62  the request secret, 0 for none;
  //   bit 63      0 (the kernel takes positive types only).
  // Both ends build and select types with it (msgrcv by the exact type).
  static constexpr long sealedType(int32_t type, uint32_t secret) {
    return static_cast<long>((static_cast<uint64_t>(secret & kMaxRequestSecret) << 32) | static_cast<uint32_t>(type));
  }

  // The key base of a server id: the low 24 bits of the id shifted left by
  // 8 in unsigned 32 bits, taken as a key_t (so ids above 0x7FFFFF give
  // negative keys, as the kernel stores them). -1 for id 0 (the key would be
  // IPC_PRIVATE) and ids beyond 24 bits (they would alias another server's
  // keys); -1 is never a base, whose low byte is 0. The server makes its
  // objects under the same keys.
  static key_t keyBase(int32_t serverId);

  // Both open the server's existing IPC objects (status() is -1 when they
  // do not exist, the server is not running, or the id is unusable).
  IpcConnection(const DbConfigFile &cfg, ConnMode mode);
  IpcConnection(int32_t serverId, String serverName, ConnMode mode);
  ~IpcConnection() override;

  bool stopSv() override;
  int32_t *beginOfBuffer() override { return buffer; }
  int32_t *realBuffer() override { return buffer; }
  void begin(int32_t objid, SvMessage op) override;
  void connect(bool secondary) override;
  bool waitForServerHalt() override;
  bool addSchema(const String &schema) override;
  bool delSchema(const String &schema) override;

  // Sends the buffer up to the write position: 0, or -1 when it could not
  // be sent to a live server (no go-ahead, a failed send). On a connection
  // whose server is dead nothing is sent and the result is 0: the receive
  // that follows fails and the request answers ServerIsDead.
  int32_t _flush() override;
  // Receives the next reply buffer: the bytes received plus 4 (the type
  // word), or -1. Only the words the server sent (and the header counts)
  // are readable; inLeft is that count, one less when the word stream calls
  // with inLeft at -1 for the word it is reading. A header that does not
  // announce a buffer (MSG_CONT clear) receives nothing: -1.
  int32_t _fill() override;

  // Buffer operations for a raw pass-through of buffers.
  // The message type of this connection: client id + 1.
  int32_t ipcClientId() const { return bytes + 1; }
  int32_t getClientId() const { return bytes; }
  // The current header (the start of the buffer after every send and
  // receive).
  s_MsgBuff *getBuffer() { return currentHeader(); }
  // Write position = header + 12 + n bytes.
  void setPtrBuff(int32_t n);
  // The header's word count = the words written (flags kept).
  void setDefCurrMsgLength();
  // The header's word count = n (flags kept).
  void setCurrMsgLength(int32_t n);
  // Bits 14-15 of the header's len = f (the count kept).
  void setBuffFlags(int16_t f);
  int16_t getBuffFlags() const;
  void resetNMsgs() { nMessages_ = 0; }
  // Bytes of the last buffer received, the type word included.
  int32_t getActBuffSize() const { return lastFillSize_; }

  // While one lives, the connection's requests do not ask for large pieces:
  // the pass-through relays replies to a socket peer that reads the
  // protocol's pieces, on a connection it may share with the process's own
  // use of the database.
  class PlainReplies {
   public:
    explicit PlainReplies(IpcConnection &c) : c_(c), was_(c.plain_) { c_.plain_ = true; }
    ~PlainReplies() { c_.plain_ = was_; }
    PlainReplies(const PlainReplies &) = delete;
    PlainReplies &operator=(const PlainReplies &) = delete;

   private:
    IpcConnection &c_;
    bool was_;
  };
  // The text bytes of the reply pieces the server granted (kQueueTextBytes
  // when it granted none).
  int32_t replyPieceBytes() const { return receiveTextBytes_; }
  // The bytes of reply the server writes into the shared segment at most (0:
  // no segment granted).
  int32_t sharedReplyBytes() const { return sharedGranted_; }
  // Test hook: the size of the segment that later connects make (0: they
  // ask for none); kSharedReplyBytes by default.
  static void setSharedReplyBytesForTest(int32_t bytes);

  // The SIGALRM handler of a wait guarded by an alarm of its own (when the
  // guard timer cannot be made): its delivery interrupts the wait, nothing
  // else.
  static void onAlarm(int sig);
  // A check that every interrupted wait runs, at least every periodMs while
  // a wait lasts (a null watch: none). The server framework watches its
  // client's socket with it, since a queue cannot be polled beside a
  // socket; the check may end the process and must not use a connection.
  // Whatever the watch's period, the server is still judged at each
  // interruption as before.
  using WaitWatch = void (*)();
  static void watchWaits(WaitWatch watch, unsigned periodMs);
  // Test hook: the alarm period in seconds (kAlarmPeriod by default).
  static void setAlarmPeriodForTest(unsigned seconds);
  // Test hook: the guard timer of the waits is armed.
  static bool waitGuardArmedForTest();

 private:
  void initialize(int32_t serverId);
  // A construction failure: status -1, and with abortOnInit a fatal error.
  // expected: the error number that means "not running" (0: any).
  void createError(const char *what, int expected);
  // Runs one msgsnd or msgrcv under the guard timer, again for as long as
  // checkIntr allows; the call's result, or -1. whatKey: the message key of
  // the operation, looked up only when a failure is reported.
  template <class Call>
  ssize_t guardedWait(const char *whatKey, bool quiet, Call call);
  // Judges a failed wait by the server's alive semaphore: true when the call
  // is to be repeated. quiet: nothing is reported, even with abortOnError.
  bool checkIntr(const char *whatKey, int error, bool quiet);
  void reportServerDead();
  // Receives the go-ahead for the continuation buffers of a request.
  bool awaitGoAhead();
  int32_t sendBuffer();
  // Header, read and write positions at the start of the buffer.
  void resetPositions(bool forFullBuffer);
  // The first header of the buffer, whose first word is the message type.
  s_MsgBuff *firstHeader() const { return reinterpret_cast<s_MsgBuff *>(buffer); }
  // One connect request: the value the server returned (the client id,
  // also when it came on the connection's own queue).
  int32_t connectOnce(bool secondary, int32_t euid, int32_t egid);
  // The answer on the connection's own queue that names its client id, or
  // -1.
  int32_t receiveOwnId();
  // The connection's own reply queue: made before the connect, removed at
  // the end (only by the process that made it: a forked child leaves it).
  void makeOwnQueue();
  void removeOwnQueue();
  // The shared reply segment: made (attached, and marked for removal at
  // once) before a connect that asks for it, detached when the server did
  // not take it or the connection ends.
  void makeSharedSegment();
  void dropSharedSegment();
  // The reply announced by the message of `got` bytes in receiveMessage_,
  // copied from the segment into the buffer: the text bytes as a piece's,
  // or -1 when the announcement is refused (laterPiece: it came where a
  // reply's later piece was due).
  ssize_t takeSharedReply(ssize_t got, bool laterPiece);
  bool keepsRemoteList() const;

  // 0: the next buffer starts a request (request queue); 1: a first buffer
  // marked MSG_CONT was sent, the go-ahead is due before the next; 2: the
  // next buffer goes to the continuation queue.
  int32_t sendState_ = 0;
  // A piece of the reply to the last request has arrived: the server posts
  // a reply's pieces together, so the next one is usually queued already.
  bool replyBegun_ = false;
  // The piece received last said that its reply continues (MSG_CONT): the
  // next is a later piece of it, never a reply in the shared segment.
  bool midReply_ = false;
  int requestQueue_ = -1;
  int continuationQueue_ = -1;
  // The queue replies come on: the server's shared one, or after a connect
  // that the server took it for, the connection's own.
  int replyQueue_ = -1;
  int sharedReplyQueue_ = -1;
  int ownQueue_ = -1;
  pid_t ownQueueMaker_ = 0;
  int semaphoreSet_ = -1;
  // The reply pieces: their text bytes as granted, and the message they are
  // received into (the largest piece; the buffer holds one too).
  int32_t receiveTextBytes_ = kQueueTextBytes;
  std::unique_ptr<unsigned char[]> receiveMessage_;
  bool plain_ = false;
  // The request buffer sent last asked for large replies (MSG_LARGE_REPLY).
  bool marked_ = false;
  // The request secret the server gave (0: none); never shown.
  uint32_t secret_ = 0;
  // The shared reply segment: its id, where it is attached (read only), its
  // size, and the bytes the server granted (0: none, the replies come in
  // pieces).
  int sharedId_ = -1;
  const unsigned char *shared_ = nullptr;
  int32_t sharedMade_ = 0;
  int32_t sharedGranted_ = 0;
};

static_assert(sizeof(long) == 8, "a queue message's type holds the request secret in its high half");
