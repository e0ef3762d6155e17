// ShadowConnection: the server end of a server process's one client
// connection, a Connection that frames the object-message protocol on a
// stream socket. One 4096-byte buffer (12-byte header, 1021 body words)
// serves for reading requests and building replies; it and the socket are
// owned. Every length a client sends is bounded before use; a malformed or
// broken request is reported as a negative status with its reason recorded
// (readError()), and stopOnError() turns it into the fatal stop.
//
// Piece on the socket, both directions (words in the server's order):
//   0  4  total bytes of this piece, header included (12..4096, multiple of 4)
//   4  4  request: object id; reply: return value (prepare's value, 0 for a
//         status reply, -1 for an exception reply)
//   8  2  request: request code; reply: 0, the status, or the exception code
//  10  2  bits 14-15 flags (0x4000 MSG_CONT: more pieces follow); bits 0-13
//         the request's length field (kept, never used to read); 0 in replies
//  12  .  body, at most 1021 words
#pragma once

#include <cstdint>

#include "itypes/connection.h"
#include "itypes/string.h"

class Exception;
class SocketConnection;
struct s_MsgBuff;

// How the server's socket is obtained.
enum ExecMode : int32_t {
  EXEC_NORMAL = 0,      // inherited on standard input, or the process's own Unix-domain socket
  EXEC_LOCAL_CLI = 1,   // a Unix-domain socket on the named service ("localCli")
  EXEC_REMOTE_CLI = 2,  // a TCP socket on the named service ("remoteCli")
};

class ShadowConnection : public Connection {
 public:
  static constexpr int32_t BUFFER_WORDS = 1021;
  static constexpr int32_t HEADER_BYTES = 12;
  static constexpr int32_t PIECE_BYTES = HEADER_BYTES + BUFFER_WORDS * 4;  // 4096
  // The flag bits as getFlags() gives them (the header's bits 14-15 >> 14):
  // MSG_CONT, more pieces of this message follow.
  static constexpr int16_t FLAG_CONT = 1;

  // Why the connection stopped serving. Each has a fixed text (textOf).
  enum ReadError : int32_t {
    NO_READ_ERROR = 0,
    CLIENT_GONE,      // the socket gave 0 bytes
    SHORT_READ,       // fewer bytes than asked, or a read error
    BAD_LENGTH,       // a piece length outside 12..4096 or not a multiple of 4
    PAST_LAST_PIECE,  // more words read than the client sent ("ERRRMSG")
    MALFORMED_VALUE,  // a value of the body that its reader refuses
    NOT_ASCII,        // a Java text unit with a high byte
    SEND_FAILED,      // a reply could not be sent whole
    NOT_CONNECTED,    // the socket was not made or no client was accepted
  };

  // Makes the socket (for mode 0 without a service), which accepts the
  // client; then sends the buffer size. A failure is a fatal error.
  ShadowConnection(ExecMode mode, const String &service);
  // Serves the client of an already made socket (owned from now on); sends
  // the buffer size like the other constructor.
  explicit ShadowConnection(SocketConnection *socket);
  ~ShadowConnection() override;

  int32_t _flush() override;
  int32_t _fill() override;

  // Reads a request's 12-byte header into a header of its own (the buffer is
  // untouched). 0, or -1 with the reason recorded.
  int32_t readHdr();
  // Reads the request body into the buffer and sets both cursors to its
  // start: the request length, or -1 with the reason recorded.
  int32_t readMsg();
  // The same into the caller's buffer, which must hold 4084 bytes.
  int32_t readMsg(int32_t *into);
  // Reads a whole piece (header, then body) into a 4096-byte buffer and
  // takes the flags, length field and request length from it; the request
  // length, or -1 with the reason recorded.
  int32_t readMsg(s_MsgBuff *into);
  // Reads request-length bytes into `into`; the bytes, or -1.
  int32_t readBuffer(char *into);
  // Sends the buffer from the header to the output cursor.
  int32_t writeMsg();
  // Sends `bytes` bytes (12..4096) of a piece with its word 0 set to bytes;
  // word 0 is put back afterwards.
  int32_t writeMsg(s_MsgBuff *from, int32_t bytes);

  // Starts a reply: return value, request-code field op, MSG_CONT, both
  // cursors at the start of the body. A word stream that failed while the
  // request was read is recorded as MALFORMED_VALUE and cleared, so that the
  // reply (typically the exception that refuses the request) goes out whole.
  void begin(int32_t value, int16_t op);
  void prepare(int32_t value) { begin(value, 0); }
  // Ends the reply: the last piece goes out without MSG_CONT.
  int32_t reply();
  // A reply with no body whose request-code field holds the status.
  int32_t replyStatus(int32_t status);
  // Return value -1, the exception's code and its fields.
  int32_t replyException(const Exception &e);

  // f: the flag bits shifted down (FLAG_CONT), as getFlags() gives them.
  void setFlags(int16_t f);
  // Both cursors to the start of the body plus `bytes` (0..4084), flags f.
  void setLen(int32_t bytes, int16_t f);
  int32_t snd(int32_t bytes, int16_t f);
  // The buffer (header first) and its body capacity in words.
  int32_t *getBuffer(int32_t &cap);

  int32_t getLength() const { return lengthField; }
  int16_t getFlags() const { return flags; }
  int16_t getServerOp() const { return serverOp; }
  int32_t getObjectId() const { return objectId; }
  // Body bytes of the request being read.
  int32_t getClientId() const { return requestLength; }

  void idStart() {}
  void idStop() {}
  void idCheck() const {}

  // The first reason the connection stopped serving; MALFORMED_VALUE when
  // only the word stream failed.
  ReadError readError() const;
  static const char *textOf(ReadError e);
  // With a reason recorded or the stream failed: the fatal error with its
  // text (returns -1 only when the fatal slot is empty); else 0.
  int32_t stopOnError();
  // Looks at the socket without waiting: when the client has closed it (or
  // the socket failed), the reason CLIENT_GONE and the stop of
  // stopOnError(). A client that only shut its sending side counts as gone:
  // no client of the protocol does that and then waits for a reply.
  void stopIfClientGone();
  // For request handlers: readMsg(), and on a failure the stop of
  // stopOnError(); true when the body is there to be read.
  bool readBody();
  // After a handler's extractions: true when every one succeeded, else the
  // stop of stopOnError().
  bool bodyOk();

 protected:
  // Records the first reason, fails the stream and returns -1.
  int32_t fail(ReadError e);

 private:
  // Reads exactly n bytes into p: 0, or -1 with the reason recorded.
  int32_t readExactly(char *p, int32_t n);
  // Takes the length, flags and length field of a piece header; 0, or -1
  // for a length outside the bounds.
  int32_t takeHeader(const char *piece);
  int32_t sendPiece(char *piece, int32_t bytes);
  void trace(const char *piece, bool dashes);
  void setHeaderFlags(int16_t f);

  SocketConnection *socket;
  int32_t requestLength = 0;
  int32_t objectId = 0;
  int16_t serverOp = 0;
  int16_t flags = 0;
  int32_t lengthField = 0;
  ReadError error_ = NO_READ_ERROR;
};
