/*
 * Carries requests and replies between a client and the Shadow over one socket, as pieces of a
 * fixed header and a body of 32-bit words. readHdr() takes the first header and readMsg() its
 * body; the word stream then reads values and calls _fill() for each continuation piece. A reply
 * starts with begin(), is filled through the word stream, which calls _flush() when the buffer is
 * full, and ends with reply(). Requests and replies share one buffer, so request values must be
 * taken out before a reply is begun. The first error is kept in error_ and stops all further
 * reading.
 */
#include "lib/shadowconn.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "conn/socketconn.h"
#include "dbconn/svmessage.h"
#include "except/exception.h"
#include "lib/shadow.h"
#include "misc/assertion.h"
#include "misc/handlers.h"
#include "msgtable/message.h"
#include "streams/fdfile.h"
#include "streams/stream.h"

namespace {

// The header is copied out with memcpy because a piece may lie in a plain char array, which need
// not be aligned for s_MsgBuff.
s_MsgBuff headerOf(const void *piece) {
  s_MsgBuff h;
  memcpy(&h, piece, sizeof h);
  return h;
}

void storeHeader(void *piece, const s_MsgBuff &h) { memcpy(piece, &h, sizeof h); }

// The top two bits of len are the flags: 0x4000 gives 1.
int16_t flagsOf(const s_MsgBuff &h) { return static_cast<int16_t>(h.len >> 14); }

static_assert(ShadowConnection::FLAG_CONT << 14 == MSG_CONT, "FLAG_CONT is MSG_CONT shifted down");

}  // namespace

ShadowConnection::ShadowConnection(ExecMode mode, const String &service)
    : ShadowConnection(new SocketConnection(mode != EXEC_NORMAL ? service : String(), mode < EXEC_REMOTE_CLI)) {}

// Takes ownership of the socket, which the destructor deletes. A socket that is not connected
// still leaves a complete object, but one whose reads and writes return -1.
ShadowConnection::ShadowConnection(SocketConnection *sock) : socket(sock) {
  capacity = BUFFER_WORDS;
  buffer = new int32_t[MSG_HEADER_WORDS + BUFFER_WORDS]();
  out = in = body();
  outLeft = capacity;
  inLeft = 0;
  if (socket->status() != OKEY) {
    char text[96];
    snprintf(text, sizeof text, "Couldn't connect.  Status: %d, errno: %d", socket->status(), errno);
    errorText(String(text));
    fail(NOT_CONNECTED);
    return;
  }
  // One read takes a request's header and body together. The socket is
  // this process's for its whole life and never handed on, so the bytes
  // kept for the next read are never lost.
  socket->setReadAhead(PIECE_BYTES);
  // The first thing on the wire is this bare word, without a header: the body capacity in words,
  // sent before any request is read.
  int32_t size = BUFFER_WORDS;
  if (socket->send(4, reinterpret_cast<const char *>(&size)) != 4) {
    errorText(Shadow::appMsg("ERRBUFSIZE"));
    fail(SEND_FAILED);
  }
}

ShadowConnection::~ShadowConnection() {
  delete socket;
  delete[] buffer;
}

// Keeps the first cause, since later failures usually follow from it. Returns -1 so that callers
// can pass it straight on.
int32_t ShadowConnection::fail(ReadError e) {
  if (error_ == NO_READ_ERROR) error_ = e;
  setFailed();
  return -1;
}

// The word stream can mark itself failed without setting error_; that case is reported as a
// malformed value.
ShadowConnection::ReadError ShadowConnection::readError() const {
  if (error_ == NO_READ_ERROR && failed()) return MALFORMED_VALUE;
  return error_;
}

const char *ShadowConnection::textOf(ReadError e) {
  switch (e) {
    case NO_READ_ERROR:
      return "";
    case CLIENT_GONE:
      return "Unexpected client disconnection.";
    case SHORT_READ:
      return "Error reading msg from client.";
    case BAD_LENGTH:
      return "Invalid message length from client.";
    // This is a message key, not a text; stopOnError() looks it up with libMsg().
    case PAST_LAST_PIECE:
      return "ERRRMSG";
    case MALFORMED_VALUE:
      return "Malformed message from client.";
    case NOT_ASCII:
      return "Java client should send just ASCII characters";
    case SEND_FAILED:
      return "Error sending message to the client";
    case NOT_CONNECTED:
      return "Couldn't connect. ";
  }
  return "";
}

bool ShadowConnection::readBody() {
  if (readMsg() >= 0) return true;
  stopOnError();
  return false;
}

// For use after the values of a body have been read: a failure while reading them shows only in
// the stream's failed state.
bool ShadowConnection::bodyOk() {
  if (!failed()) return true;
  stopOnError();
  return false;
}

int32_t ShadowConnection::stopOnError() {
  ReadError e = readError();
  if (e == NO_READ_ERROR) return 0;
  // The one library message among the texts; the others are the program's.
  String text = e == PAST_LAST_PIECE ? String(libMsg(textOf(e))) : String(textOf(e));
  errorText(text);
  return -1;
}

// Looks without waiting, as the poll timeout is 0. Unread request data does not count as an event
// here, because POLLIN is not asked for.
void ShadowConnection::stopIfClientGone() {
  pollfd p{socket->sockDescr(), POLLRDHUP, 0};
  if (poll(&p, 1, 0) != 1 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0) return;
  fail(CLIENT_GONE);
  stopOnError();
}

int32_t ShadowConnection::readExactly(char *p, int32_t n) {
  // An empty body must not reach receive(), whose result of 0 is taken below as a client that has
  // gone.
  if (n == 0) return 0;
  int32_t got = socket->receive(n, p);
  if (got == 0) return fail(CLIENT_GONE);
  if (got != n) return fail(SHORT_READ);
  return 0;
}

// A piece is read only into a buffer of PIECE_BYTES, so every length is
// checked against it before a byte of the body is read.
int32_t ShadowConnection::takeHeader(const char *piece) {
  // On the wire clientId holds the byte count of the whole piece, header included. With a 12-byte
  // header, 20 leaves a body of 8 bytes, or two words, and 12 is a valid piece with an empty body.
  s_MsgBuff h = headerOf(piece);
  if (h.clientId < HEADER_BYTES || h.clientId > PIECE_BYTES || h.clientId % 4 != 0) return fail(BAD_LENGTH);
  requestLength = h.clientId - HEADER_BYTES;
  flags = flagsOf(h);
  lengthField = h.len & MSG_LEN_MASK;
  return 0;
}

// A connection that stopped serving reads nothing more: its stream position
// is lost.
int32_t ShadowConnection::readHdr() {
  if (error_ != NO_READ_ERROR) return -1;
  // Only a failure of the word stream can be left at this point; it belongs to the previous
  // request and must not spoil this one.
  clearFailed();
  char raw[HEADER_BYTES];
  if (readExactly(raw, HEADER_BYTES) < 0) return -1;
  if (takeHeader(raw) < 0) return -1;
  s_MsgBuff h = headerOf(raw);
  objectId = h.objectId;
  serverOp = h.serverOp;
  return 0;
}

// Needs the requestLength of a header just taken, and room for that many bytes at the target.
// Skipping the body would make the next header read start in the middle of it.
int32_t ShadowConnection::readBuffer(char *into) {
  if (error_ != NO_READ_ERROR) return -1;
  if (readExactly(into, requestLength) < 0) return -1;
  return requestLength;
}

int32_t ShadowConnection::readMsg() {
  if (readBuffer(reinterpret_cast<char *>(body())) < 0) return -1;
  in = out = body();
  inLeft = outLeft = requestLength / 4;
  return requestLength;
}

// The body goes to the caller's memory and the word stream's positions stay as they were, so its
// readers do not see these words.
int32_t ShadowConnection::readMsg(int32_t *into) { return readBuffer(reinterpret_cast<char *>(into)); }

// Reads a whole piece, header and body, so the target needs room for PIECE_BYTES. objectId and
// serverOp keep the values readHdr() took from the first piece.
int32_t ShadowConnection::readMsg(s_MsgBuff *into) {
  if (error_ != NO_READ_ERROR) return -1;
  char *piece = reinterpret_cast<char *>(into);
  if (readExactly(piece, HEADER_BYTES) < 0) return -1;
  if (takeHeader(piece) < 0) return -1;
  if (readBuffer(piece + HEADER_BYTES) < 0) return -1;
  if (Shadow::verbose_) trace(piece, true);
  return requestLength;
}

void ShadowConnection::trace(const char *piece, bool dashes) {
  s_MsgBuff h = headerOf(piece);
  OutputStream &os = *stdMsg();
  os << "buffer->h.clientId: " << h.clientId << endl;
  os << "buffer->h.flags: " << static_cast<int32_t>(flagsOf(h)) << endl;
  os << "buffer->h.objectId: " << h.objectId << endl;
  os << "buffer->h.serverOp: " << static_cast<int32_t>(h.serverOp) << endl;
  if (dashes) os << "--------" << endl;
}

// Called by the word stream when a reader needs a word beyond the piece it
// holds. Only the piece's real length is ever readable: a piece that says it
// is the last one ends the request.
int32_t ShadowConnection::_fill() {
  if (Shadow::verbose_) {
    *stdMsg() << "flags: " << static_cast<int32_t>(flags) << endl;
    *stdMsg() << "MSG_CONT: " << int32_t{1} << endl;
  }
  // Empty continuation pieces are passed over, because the waiting reader needs at least one word.
  do {
    if ((flags & FLAG_CONT) == 0) return fail(PAST_LAST_PIECE);
    if (readMsg(reinterpret_cast<s_MsgBuff *>(buffer)) < 0) {
      if (Shadow::verbose_) *stdMsg() << "Error en el Shadow:" << textOf(error_) << endl;
      return -1;
    }
  } while (requestLength == 0);
  in = out = body();
  // The word the reader is waiting for is counted as taken already: a body of 8 bytes leaves
  // inLeft at 1.
  inLeft = requestLength / 4 - 1;
  outLeft = capacity - 1;
  return requestLength;
}

int32_t ShadowConnection::sendPiece(char *piece, int32_t bytes) {
  OB_ASSERT(bytes >= HEADER_BYTES && bytes <= PIECE_BYTES);
  s_MsgBuff h = headerOf(piece);
  // The length is put in clientId only for the send; the previous value is restored afterwards,
  // even when the send fails.
  int32_t saved = h.clientId;
  h.clientId = bytes;
  storeHeader(piece, h);
  if (Shadow::verbose_) trace(piece, false);
  int32_t sent = socket->send(bytes, piece);
  h.clientId = saved;
  storeHeader(piece, h);
  if (sent != bytes) {
    fail(SEND_FAILED);
    stopOnError();
    return -1;
  }
  return 0;
}

// A refused request may still be answered; only a socket that cannot send
// sends nothing more.
int32_t ShadowConnection::writeMsg(s_MsgBuff *from, int32_t bytes) {
  if (error_ == SEND_FAILED || error_ == NOT_CONNECTED) return -1;
  return sendPiece(reinterpret_cast<char *>(from), bytes);
}

int32_t ShadowConnection::writeMsg() {
  // The length follows from the write position: three words written after a 12-byte header make 24
  // bytes.
  int32_t bytes = HEADER_BYTES + static_cast<int32_t>(out - body()) * 4;
  return writeMsg(reinterpret_cast<s_MsgBuff *>(buffer), bytes);
}

// Sends the piece built so far. When the word stream calls it for a full
// buffer (outLeft < 0), the word being written is already counted.
int32_t ShadowConnection::_flush() {
  bool pending = outLeft < 0;
  if (writeMsg() < 0) return -1;
  in = out = body();
  // With a capacity of 1021 words, a pending word leaves 1020 and an explicit flush 1021. The
  // header stays in the buffer, so the next piece repeats its value, operation and flags.
  outLeft = pending ? capacity - 1 : capacity;
  inLeft = outLeft;
  return 0;
}

void ShadowConnection::setHeaderFlags(int16_t f) {
  s_MsgBuff h = headerOf(buffer);
  h.len = static_cast<uint16_t>((f & 3) << 14);
  storeHeader(buffer, h);
}

// Drops whatever the buffer held. Clearing the failed state lets a refused request be answered,
// while error_ stays set so that readHdr() still takes no further request.
void ShadowConnection::begin(int32_t value, int16_t op) {
  if (failed()) {
    if (error_ == NO_READ_ERROR) error_ = MALFORMED_VALUE;
    clearFailed();
  }
  s_MsgBuff h{};
  h.objectId = value;
  h.serverOp = op;
  // Each piece is marked as continued until reply() clears the flag, so pieces flushed by a full
  // buffer tell the client that more follows.
  h.len = MSG_CONT;
  storeHeader(buffer, h);
  in = out = body();
  inLeft = outLeft = capacity;
}

int32_t ShadowConnection::reply() {
  setHeaderFlags(0);
  return _flush();
}

int32_t ShadowConnection::replyStatus(int32_t status) {
  begin(0, static_cast<int16_t>(status));
  return reply();
}

int32_t ShadowConnection::replyException(const Exception &e) {
  begin(-1, static_cast<int16_t>(e.code()));
  e.send(this);
  return reply();
}

void ShadowConnection::setFlags(int16_t f) { setHeaderFlags(f); }

// Copies nothing: the bytes must already be in the body. The length is rounded up to whole words,
// so 5 bytes count as 2 words.
void ShadowConnection::setLen(int32_t bytes, int16_t f) {
  OB_ASSERT(bytes >= 0 && bytes <= BUFFER_WORDS * 4);
  int32_t words = (bytes + 3) / 4;
  in = out = body() + words;
  inLeft = outLeft = capacity - words;
  setHeaderFlags(f);
}

int32_t ShadowConnection::snd(int32_t bytes, int16_t f) {
  setLen(bytes, f);
  return _flush();
}

// The pointer is to the header at the start of the buffer, while cap counts only the words of the
// body behind it.
int32_t *ShadowConnection::getBuffer(int32_t &cap) {
  cap = capacity;
  return buffer;
}
