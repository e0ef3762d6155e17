// DbConnection: the client side of the object-message protocol to one
// database server, abstract over its transport (IpcConnection for a local
// server, RemoteConnection over a socket). It packs requests into the
// transport's buffer of 32-bit words, batches void requests (up to ten a
// buffer), reads replies with their exceptions and lock notifications, and
// keeps transactions consistent across servers. Every connection of the
// process sits in one process-wide list, shared by reference count
// (attach/dispose); a connection owns its configuration copy.
// ClientObject is the client-side proxy of one server object.
#pragma once

#include <cstdint>

#include "dbconn/svmessage.h"
#include "itypes/connection.h"
#include "itypes/string.h"
#include "itypes/timestamp.h"

class DbConfigFile;
class DbConnection;

// Obtains a user name and password for a remote login (the second
// operation; -1 refuses). No implementation is part of the library: callers
// that need a password supply their own.
class StringRefStringRefBaseAction {
 public:
  virtual ~StringRefStringRefBaseAction() = default;
  virtual int32_t operator()(String &a) = 0;
  virtual int32_t operator()(String &user, String &password) = 0;
};

// The proxy of one server object: its name, its server object id (0 after
// construction, -1 when invalid) and the connection its requests go over.
class ClientObject {
 public:
  ClientObject(const String &name, DbConnection *conn);
  virtual ~ClientObject();

  // Starts a request to this object (or to objid on the same connection);
  // the arguments are streamed into the returned connection.
  DbConnection &operator()(SvMessage method);
  DbConnection &operator()(int32_t objid, SvMessage method);
  // conn->execute(), or -1 without a connection.
  int32_t flush();

  int32_t objId() const { return objId_; }
  const String &name() const { return name_; }
  int32_t nRef() const { return nRef_; }
  DbConnection *getConnection() const { return conn_; }
  bool ok() const { return objId_ != -1; }
  // A null object is ignored (attach) or counts 0 (detach).
  static void attach(ClientObject *o);
  static int32_t detach(ClientObject *o);

 protected:
  String name_;
  int32_t objId_ = 0;
  int32_t nRef_ = 0;
  DbConnection *conn_ = nullptr;
};

class DbConnection : public ClientObject, public Connection {
 public:
  // Bit 0: a connection that cannot be made is fatal. Bit 1: a transport
  // failure afterwards (send, receive, server dead) is fatal. Without a bit
  // failures are silent, reported by return values and status().
  using ConnMode = int32_t;
  static constexpr ConnMode abortOnInit = 1;
  static constexpr ConnMode abortOnError = 2;

  // The value of pendingReply while a request is begun and not answered.
  static constexpr int32_t kPending = -1234;
  // The value of pendingReply while a request has gone out by sendRequest()
  // and its reply has not been read yet.
  static constexpr int32_t kSent = -1235;
  // Messages a buffer holds at most (all but the last void).
  static constexpr int32_t kMaxBatch = 10;

  using NotifHandler = void (*)(const String &text);

  DbConnection(const DbConfigFile &cfg, ConnMode mode);
  DbConnection(char type, const String &host, int32_t serverId, const String &serverName,
               ConnMode mode);
  ~DbConnection() override;

  // Transport slots.
  virtual bool stopSv();
  virtual bool connExists(char type, const String &host, int32_t serverId,
                          const String &serverName) const;
  virtual int32_t *beginOfBuffer() = 0;
  virtual int32_t *realBuffer() = 0;
  virtual void begin(int32_t objid, SvMessage op);
  virtual bool isInvert() const { return false; }
  virtual void connect(bool secondary);
  virtual bool waitForServerHalt();
  virtual bool addSchema(const String &schema);
  virtual bool delSchema(const String &schema);

  // Completes the request begun last and gives the reply's return value; a
  // void request stays batched and gives -1.
  int32_t execute();
  // Sends the request begun last and returns without waiting for its reply,
  // for a caller that has work of its own while the server answers; the
  // next execute() (or extraction) reads the reply. True when it went out
  // and its reply is awaited; false when there is none to await (a void
  // request, still batched, a Disconnect, or a send that failed), and then
  // execute() gives what it would have given. The request must be
  // complete: its words go out as they stand. A request begun while a reply
  // is awaited first reads that reply and drops it, so that the stream never
  // pairs a reply with the wrong request.
  bool sendRequest();
  // True while a request sent by sendRequest() waits for its reply to be read.
  bool replyAwaited() const { return pendingReply_ == kSent; }
  // Lets the next begin() leave the replies on their way unread: the
  // request it begins goes out behind them, and its reply is read after
  // theirs, in the order sent. For a caller that keeps more than one
  // request in flight and reads every reply itself; the connection's
  // buffer must hold nothing of a reply that the caller still needs.
  void sendBehindNext() { sendBehind_ = true; }
  // Requests sent whose replies have not been read yet.
  int32_t repliesInFlight() const { return inFlight_; }
  // Reads and drops the replies still on their way, each to its last
  // buffer, as the next begin() would.
  void dropRepliesInFlight();
  // False while the reply being read announces a further buffer: the words
  // the buffer holds are not all of it.
  bool replyComplete() const { return !replyContinues_; }

  // The Connection part: insertions forward to the base; every extraction
  // first completes a pending request.
  //
  // What a transport's _flush and _fill must do (DbConnection calls them
  // directly as well as through the base, and keeps the write counts
  // itself):
  // - _flush sends the buffer from realBuffer() up to `out`, then leaves
  //   current_ at beginOfBuffer() and `out` behind it; 0, or -1 when the
  //   buffer could not be sent. A dead connection sends nothing.
  // - _fill receives the next reply buffer at beginOfBuffer(), leaves `in`
  //   behind its header and `inLeft` at exactly the data words received
  //   (never more), and gives its fill size (>= 0), or -1 on failure.
  //   DbConnection sets inLeft to 0 before every call and counts the word
  //   the base is about to read itself.
  int32_t _flush() override { return 0; }
  int32_t _fill() override { return 0; }
  int32_t flushBuff() override;
  // A read past the words received fetches the next buffer only when the
  // reply announced one (MSG_CONT); otherwise the stream fails.
  int32_t fillBuff() override;
  explicit operator int32_t() override;
  using Connection::operator<<;
  using Connection::operator>>;
  Connection &operator<<(int32_t v) override;
  Connection &operator<<(const String &s) override;
  Connection &operator<<(const char *t) override;
  Connection &operator<<(const Num &n) override;
  Connection &operator<<(const Date &d) override;
  Connection &operator<<(const Time &t) override;
  void push(const void *p, int32_t n) override;
  Connection &operator>>(int32_t &v) override;
  Connection &operator>>(String &s) override;
  Connection &operator>>(char *&t) override;
  Connection &operator>>(Num &n) override;
  Connection &operator>>(Date &d) override;
  Connection &operator>>(Time &t) override;
  void pop(void *p, int32_t n) override;

  // The words of the reply that the buffer holds and the stream has not
  // read yet, for a reader that decodes many values at once (none while a
  // request waits for its reply, after a failure, or when the transport's
  // positions lie outside the buffer). The stream fetches no piece for them;
  // skipWords(n) moves it past n of them, as n extractions would.
  int32_t unreadWords(const int32_t *&at) const {
    at = in;
    if (pendingReply_ == kPending || pendingReply_ == kSent || failed() || buffer == nullptr || inLeft <= 0 ||
        in < body() || in + inLeft > body() + capacity)
      return 0;
    return inLeft;
  }
  void skipWords(int32_t n) {
    in += n;
    inLeft -= n;
  }

  // Joins this connection to the current transaction (BegTransact 0).
  // False when the server refused it other than with InTrans (the exception
  // stays recorded).
  bool begTrans();
  void didLock() { lockTaken_ = true; }
  void end() {}

  DbConnection *next() const { return next_; }
  const String &serverName() const { return serverName_; }
  const TimeStamp &transTimeStamp() const { return transTimeStamp_; }
  bool isValid() const { return valid_; }
  int32_t status() const { return status_; }
  char getType() const { return type_; }
  int32_t nMessages() const { return nMessages_; }
  bool readyToEnd() const { return readyToEnd_; }
  void readyToEnd(bool v) { readyToEnd_ = v; }
  bool inTransaction() const { return inTransaction_; }
  void inTransaction(bool v) { inTransaction_ = v; }
  int32_t serverId() const { return serverId_; }
  int32_t lastFillSize() const { return lastFillSize_; }
  const DbConfigFile *configFile() const { return configFile_; }

  // Finding connections (the list first, made when needed).
  static DbConnection *find(const DbConfigFile &cfg, bool connect, bool secondary, ConnMode mode,
                            String service, StringRefStringRefBaseAction *action);
  static DbConnection *findSchema(const String &schema, bool connect, ConnMode mode);
  static DbConnection *findServer(const String &server, bool connect, ConnMode mode);
  static DbConnection *findIpc(int32_t serverId, String serverName, bool connect, bool secondary,
                               ConnMode mode);
  static DbConnection *createSecConn(const String &server);
  static bool stopServer(const String &server);
  static String accessiblesServers();
  static String accessiblesSchemas(const String &server);
  // Releases one reference; the last one aborts an open transaction, sends
  // Disconnect and deletes the connection.
  static void dispose(DbConnection *c);

  // Transactions over every connection of the process.
  static bool optimisticTransaction();
  static void beginTransaction() { userBeganTrans_ = true; }
  static bool didTransaction() { return !userBeganTrans_; }
  static bool transOk();
  static bool endTransaction(bool commit);
  static bool endTrans(bool commit);
  static int32_t abortTransaction();
  static bool inTransac();
  static bool multiServerLock(DbConnection *c);
  static bool userBegTrans() { return userBeganTrans_; }
  static void userBegTrans(bool v) { userBeganTrans_ = v; }
  static DbConnection *head() { return head_; }
  static void invalidate();
  static NotifHandler setNotifHandler(NotifHandler h);

 protected:
  // The message being written: its header in the buffer.
  s_MsgBuff *currentHeader() const { return reinterpret_cast<s_MsgBuff *>(current_); }
  // Resets the buffer after a failed receive or a Disconnect: header
  // serverOp and objectId 0, positions behind the header, counts at capacity,
  // lastFillSize 8.
  void resetBuffer();

  DbConnection *next_ = nullptr;
  char type_ = 0;
  int32_t serverId_ = -1;
  TimeStamp transTimeStamp_;
  bool inTransaction_ = false;
  bool readyToEnd_ = false;
  String serverName_;
  int32_t nMessages_ = 0;
  int32_t pendingReply_ = 0;
  // Requests sent whose replies are unread; more than one only after
  // sendBehindNext().
  int32_t inFlight_ = 0;
  bool sendBehind_ = false;
  int32_t lastFillSize_ = 0;
  bool valid_ = true;
  bool lockTaken_ = false;
  int32_t status_ = 0;
  ConnMode connMode_ = 0;
  // The reply being read announced a further buffer (MSG_CONT).
  bool replyContinues_ = false;
  DbConfigFile *configFile_ = nullptr;
  int32_t *current_ = nullptr;  // header of the message being written
  SvMessage currentOp_ = SvMessage::Connect;

 private:
  void link();
  void unlink();
  // Closes the message at current_: flags cleared, its data-word count set.
  void closeMessage();
  // Reads replies until one that is not a pending notification.
  void readReply();
  // The reply's exception code c becomes the last exception.
  void takeException(int32_t serverOp);
  // Sends BegTransact with word; false when refused (InTrans is no refusal).
  bool sendBegTransact(int32_t word);
  // ReadyToEnd to this connection; the reply's value.
  int32_t sendReadyToEnd(const DbConnection &leader, int32_t participants);
  int32_t sendEndTransact(bool commit);
  // Completes a pending request, then reads v from the reply.
  template <class T>
  Connection &readAfterReply(T &v);
  static DbConnection *findListedServer(const String &server, bool connect, ConnMode mode);

  static DbConnection *head_;
  static bool userBeganTrans_;
  static NotifHandler notifHandler_;
};
