// RemoteConnection: the DbConnection to a database server reached over a
// stream socket (configuration type 'r'), through a server-framework process
// for the service. It learns the peer's buffer size at set-up, frames every
// buffer with its byte length, and converts headers and data words when the
// peer's byte order is inverted (string bytes travel unchanged). It owns its
// SocketConnection and its buffer; the login action is the caller's.
//
// Buffer: capacity + 3 words, the first header at word 0. On the socket each
// buffer is sent whole with word 0 = its total byte count (header included);
// a received one is read as its 12-byte header, then word 0 - 12 bytes, and
// word 0 is set to -1. Every byte count the peer sends is bounded by the
// buffer before a byte of the body is read.
#pragma once

#include <cstdint>

#include "dbconn/dbconnection.h"
#include "itypes/string.h"

class SocketConnection;

class RemoteConnection : public DbConnection {
 public:
  // The service used when none is given.
  static constexpr const char *kDefaultService = "sha-man";
  // The largest capacity a peer may announce: what the 14-bit word count of
  // a header can describe.
  static constexpr int32_t kMaxCapacity = 0x3FFF;
  // Failure codes of a receive (in the "ERRRECFRM" text).
  static constexpr int32_t kShortReceive = -8;  // fewer bytes than the frame needs
  static constexpr int32_t kBadLength = -9;     // a byte count outside 12..buffer, or not whole words

  // From a configuration (its host); a null service means the default one.
  RemoteConnection(const DbConfigFile &cfg, ConnMode mode, String service,
                   StringRefStringRefBaseAction *action);
  // Type 'r', server id -1.
  RemoteConnection(const String &host, String serverName, ConnMode mode, String service,
                   StringRefStringRefBaseAction *action);
  // Over a socket that the caller already made (owned from now on): the
  // rest of the set-up as in the other constructors. The host is null.
  RemoteConnection(SocketConnection *socket, const String &serverName, ConnMode mode,
                   StringRefStringRefBaseAction *action);
  ~RemoteConnection() override;

  RemoteConnection(const RemoteConnection &) = delete;
  RemoteConnection &operator=(const RemoteConnection &) = delete;

  int32_t *beginOfBuffer() override { return buffer; }
  int32_t *realBuffer() override { return buffer; }
  // True when the peer's byte order is the other one (its words are
  // converted as they are read and written).
  bool isInvert() const override { return needConvert_; }
  // Logs in: the connect request with the process values, the user name and,
  // with an action, the password it supplies (up to 3 attempts while the
  // server answers InvalidLogin). A refusal sets status -1.
  void connect(bool secondary) override;

  int32_t _flush() override;
  int32_t _fill() override;

  using DbConnection::operator<<;
  using DbConnection::operator>>;
  using DbConnection::pop;
  using DbConnection::push;
  // One data word, converted to or from the peer's order.
  Connection &operator<<(int32_t v) override;
  Connection &operator>>(int32_t &v) override;
  // The same as the operators.
  void push(const String &s) { *this << s; }
  void push(int32_t v) { *this << v; }
  void pop(String &s) { *this >> s; }
  void pop(int32_t &v) { *this >> v; }

  const String &hostName() const { return name_; }
  bool needConvert() const { return needConvert_; }
  // The socket's status, or -1 without a socket.
  int32_t socketStatus() const;

  // The service to reach and whether a local server may be started for it:
  // the given service or the default; SHDBG "1" appends "-deb" and starts
  // nothing; another non-empty SHDBG value is the service itself.
  static String serviceFor(const String &given, bool &startLocal);

 private:
  void initialize(const String &host, const String &service);
  void setUp();
  // The buffer for `words` data words, empty, the header at word 0.
  void allocate(int32_t words);
  void failSetUp();
  // Converts every header of the `words` words at the start of the buffer in
  // place; each header's word count is read in host order (before
  // converting it when toPeer, after converting it back otherwise).
  void convertHeaders(int32_t words, bool toPeer);
  // One frame into the buffer: 0, or a failure code.
  int32_t receiveFrame();
  // A transport failure: the fatal error with abortOnError; -1.
  int32_t transportFailure(const String &text);
  bool usable() const;
  // Fills the ShadowError prototype from the received body of `words`
  // words, records it and raises it.
  void raiseShadowError(int32_t words);

  SocketConnection *scon_ = nullptr;
  StringRefStringRefBaseAction *action_ = nullptr;
  bool needConvert_ = false;
  // Set when the byte stream lost its frame boundaries (a short or
  // malformed frame): the connection sends and receives nothing more.
  bool broken_ = false;
  int16_t (*convS_)(int16_t) = nullptr;
  int32_t (*convI_)(int32_t) = nullptr;
  void (*convH_)(s_MsgBuff *) = nullptr;
};
