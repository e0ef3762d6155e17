/*
 * Packs words and characters into one packet buffer, sends it as a header and body, and unpacks
 * received packets from the same buffer. Since both directions share it, a read first flushes what
 * is pending, and a write demands that received words are used up; reset() hands the buffer over
 * between the two. createBuffer settles size and compression before any of this, from the
 * environment or from a client's first packet. Transfers then pass through transmit and obtain,
 * which choose between compressor and socket. Failures end in error(), after whose first call the
 * send and receive paths just return -1.
 */
#include "conn/netconn.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conn/byteorder.h"
#include "conn/compressedconn.h"
#include "misc/assertion.h"
#include "misc/environ.h"
#include "misc/processconfig.h"
#include "misc/syslog.h"
#include "misc/utils.h"

// An internal check of this module: fatal through NetConnection::error with
// the condition, the source file and the line.
#define NET_CHECK(cond, text)                                                           \
  ((cond) ? 0                                                                           \
          : NetConnection::error("Assertion failed (%s).\n%s:%d.\n", text, OB_SOURCE_NAME, \
                                 __LINE__))

// Shared by all connections of the process, so a receive on one of them also ends the run of sends
// that another is counting as one message.
bool NetConnection::sending = false;

namespace {

// The first error of the process has been reported; everything after it
// does nothing.
bool errorSeen = false;

// A whole decimal number within 32 bits.
bool parseNumber(const char *text, int32_t &v) {
  if (text == nullptr || *text == '\0') return false;
  char *end = nullptr;
  // strtol reports overflow only through errno, which must therefore be cleared first. The check
  // of end refuses trailing text such as "4096k", and v is untouched on failure.
  errno = 0;
  long n = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return false;
  v = static_cast<int32_t>(n);
  return true;
}

// Compression is on unless COMPRESS is a number equal to 0.
bool compressSetting() {
  int32_t v;
  return !(parseNumber(readEnvVar("COMPRESS"), v) && v == 0);
}

// setenv rather than putEnvVar: a setting is put again by every connection,
// and the C library keeps (and reuses) the copies of a replaced value.
void putSetting(const char *name, int32_t value) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  setenv(name, text, 1);
}

}  // namespace

PacketHeader readPacketHeader(const void *p) {
  // Copied rather than cast, because p may be a plain char array without the alignment of the
  // struct.
  PacketHeader h;
  memcpy(&h, p, sizeof h);
  return h;
}

void writePacketHeader(void *p, const PacketHeader &h) { memcpy(p, &h, sizeof h); }

PacketHeader swapPacketHeader(const PacketHeader &h) {
  return PacketHeader{swapBytes(h.word0), swapBytes(h.word1), swapBytes(h.op), swapBytes(h.len)};
}

int32_t NetConnection::error(const char *format, ...) {
  if (errorSeen) return -1;
  // Set before logging and stopping, so that a failure raised by either of them returns at once
  // instead of recursing.
  errorSeen = true;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  {
    SysLog log(processStarted() ? appName() : String("netconn"), false);
    log.logError(String(text));
  }
  stop(ABNORMAL_STOP | 1);
  return -1;
}

NetConnection::NetConnection(const String &service, const String &host, bool startLocal)
    : scon(new SocketConnection(service, host, startLocal)) {
  // Must be known before createBuffer, which passes it on to the compressor.
  needConvert = scon->status() == OKEY && scon->convType == INVERTED_ORDER;
  createBuffer(client);
}

NetConnection::NetConnection(const String &service, bool unixLocal)
    : scon(new SocketConnection(service, unixLocal)) {
  createBuffer(server);
}

NetConnection::NetConnection(int sd, ConvType type) : scon(new SocketConnection(sd, type)) {
  needConvert = scon->status() == OKEY && scon->convType == INVERTED_ORDER;
  // An accepting server still has to receive the client's first packet; a clone finds it already
  // consumed and takes the settings from the environment.
  createBuffer(type == NULL_TYPE ? server : clone);
}

NetConnection::~NetConnection() {
  // The compressor works over the socket without owning it, so it goes first.
  delete compressor;
  delete[] buffer;
  delete scon;
}

int32_t NetConnection::socketOk() {
  if (scon->status() == OKEY && scon->sockDescr() != -1) return 0;
  return error("%s", toCharPtr(connMessage("CANT_OPCON", " Status: %d, errno: %d", scon->status(), errno)));
}

void NetConnection::allocate(int32_t size) {
  packetBytes = size;
  // Rounds down to whole words: a size of 4099 gives 1024 words, just as 4096 does.
  int32_t words = size / 4;
  buffer = new int32_t[static_cast<size_t>(words)]();
  capacity = words - MSG_HEADER_WORDS;
}

void NetConnection::initHeader() {
  writePacketHeader(buffer, PacketHeader{-1, -1, -1, 0});
  currentOp = -1;
  holdPtr = nullptr;
  out = body();
  outLeft = capacity;
  in = nullptr;
  inLeft = 0;
  bytesReceived = bytesSent = messagesSent = 0;
  sending = false;
}

// Works in a fixed order: find the size for this kind of connection, check its bounds, allocate,
// prepare or take in the first packet, and create the compressor last. A failure that returns
// early leaves the later steps undone.
void NetConnection::createBuffer(ConnType type) {
  int32_t size = 0;
  PacketHeader first{-1, -1, -1, 0};
  switch (type) {
    case client:
      if (!parseNumber(readEnvVar("COMBUFFSIZE"), size) || size < 1) {
        size = DEFAULT_PACKET_SIZE;
        putSetting("COMBUFFSIZE", size);
      }
      compress = compressSetting();
      break;
    case clone:
      // No default here, unlike the client: the clone's size has to be the one its client
      // proposed.
      if (!parseNumber(readEnvVar("COMBUFFSIZE"), size) || size < 1) {
        NET_CHECK(false, "COMBUFFSIZE > 0");
        return;
      }
      compress = compressSetting();
      break;
    case server: {
      sending = false;
      if (socketOk() < 0) return;
      char raw[PACKET_HEADER_BYTES];
      int32_t got = scon->receive(PACKET_HEADER_BYTES, raw);
      if (got < PACKET_HEADER_BYTES) {
        error("%s", toCharPtr(connMessage("ERRRMSG", " %d. Expected: %d; received: %d", errno,
                                          PACKET_HEADER_BYTES, got)));
        return;
      }
      first = readPacketHeader(raw);
      if (needConvert) first = swapPacketHeader(first);
      size = first.word1;
      compress = false;
      break;
    }
  }
  // The 14-bit length field must be able to count every body the buffer
  // holds, and the size a peer proposes is bounded before it is allocated.
  if (size < MIN_PACKET_SIZE) {
    error("Communication buffer size should be greater than %d", MIN_PACKET_SIZE);
    return;
  }
  // At the limit of 16395 the buffer has 4098 words; less the 3 header words that leaves 16380
  // body bytes, within the 16383 that 14 bits can count.
  if (size > MAX_PACKET_SIZE) {
    error("Communication buffer size should not be greater than %d", MAX_PACKET_SIZE);
    return;
  }
  allocate(size);
  initHeader();
  switch (type) {
    case client:
      writePacketHeader(buffer, PacketHeader{compress ? 1 : -1, size, -1, 0});
      // Makes pending() true although nothing is written yet, so even a client that starts by
      // reading sends its settings first.
      firstUnsent = true;
      break;
    case clone:
      break;
    case server: {
      // Recorded for the clone that takes this socket over.
      putSetting("COMPRESS", first.word0 != -1 ? 1 : 0);
      putSetting("COMBUFFSIZE", size);
      // The settings are taken out because this header is reused for replies; op and len stay as
      // received.
      first.word0 = first.word1 = -1;
      writePacketHeader(buffer, first);
      int32_t bodyBytes = first.len & PACKET_LEN_MASK;
      if (bodyBytes > capacity * 4) {
        error("%s", toCharPtr(connMessage("ERRRMSG", ". Body of %d bytes exceeds the buffer's %d",
                                          bodyBytes, capacity * 4)));
        return;
      }
      int32_t got = bodyBytes > 0 ? scon->receive(bodyBytes, reinterpret_cast<char *>(body())) : 0;
      if (got < bodyBytes) {
        error("%s", toCharPtr(connMessage("ERRRMSG", " %d. Expected: %d; received: %d", errno,
                                          bodyBytes, got)));
        return;
      }
      in = body();
      inLeft = bodyBytes / 4;
      bytesReceived = bodyBytes + PACKET_HEADER_BYTES;
      break;
    }
  }
  if (compress) compressor = new CompressedConnection(scon, COMPRESS_CHUNK, needConvert, size);
}

int16_t NetConnection::headerOp() const { return readPacketHeader(buffer).op; }

void NetConnection::setHeaderOp(int16_t op) {
  PacketHeader h = readPacketHeader(buffer);
  h.op = op;
  writePacketHeader(buffer, h);
}

// Keeps words 0 and 1, and with them a client's unsent settings, as well as the length flags. The
// op is rewritten from currentOp, so a command already set survives, while the op of a received
// packet is lost.
void NetConnection::reset() {
  PacketHeader h = readPacketHeader(buffer);
  h.op = currentOp;
  h.len &= PACKET_FLAG_MASK;
  writePacketHeader(buffer, h);
  holdPtr = nullptr;
  out = body();
  outLeft = capacity;
  in = nullptr;
  inLeft = 0;
}

bool NetConnection::pending() const {
  return out != body() || currentOp != -1 || firstUnsent;
}

int32_t NetConnection::transmit(int32_t total) {
  const char *p = reinterpret_cast<const char *>(buffer);
  // A client's first packet carries the settings that decide compression,
  // so it always goes plain: the accepting side reads it without a coder.
  bool plain = compressor == nullptr || firstUnsent;
  int32_t r = plain ? scon->send(total, p) : compressor->send(total, p);
  firstUnsent = false;
  if (r != total)
    return error("%s", toCharPtr(connMessage("ERRSMSG", " %d", errno)));
  bytesSent = add(bytesSent, total);
  // Consecutive sends count as one message: three flushes without a receive between them add 1 to
  // messagesSent.
  if (!sending) {
    messagesSent = add(messagesSent, 1);
    sending = true;
  }
  return 0;
}

int32_t NetConnection::_flush() {
  // The base calls with outLeft at -1 when the buffer is full, and then
  // expects the word it is writing already counted.
  bool forFullBuffer = outLeft == -1;
  if (errorSeen || socketOk() < 0) return -1;
  int32_t bodyBytes = static_cast<int32_t>(out - body()) * 4;
  PacketHeader h = readPacketHeader(buffer);
  h.len = static_cast<uint16_t>((h.len & PACKET_FLAG_MASK) | bodyBytes);
  // The header is swapped only for the transfer; h stays in host order and is written back
  // afterwards. Body words were already converted when they were pushed.
  writePacketHeader(buffer, needConvert ? swapPacketHeader(h) : h);
  int32_t r = transmit(PACKET_HEADER_BYTES + bodyBytes);
  // Words 0 and 1 are -1 in every packet after the first: a coded stream
  // takes a first word of -1 as the mark of a plain packet.
  h.word0 = h.word1 = -1;
  writePacketHeader(buffer, h);
  // Cleared before reset(), which would otherwise copy the command just sent into the next
  // packet's header.
  currentOp = -1;
  reset();
  // One word is already spoken for: with a capacity of 1000 words, outLeft becomes 999.
  if (forFullBuffer) outLeft = capacity - 1;
  return r;
}

int32_t NetConnection::Send() {
  if (errorSeen || socketOk() < 0) return -1;
  int32_t r = transmit(PACKET_HEADER_BYTES + static_cast<int32_t>(out - body()) * 4);
  reset();
  return r;
}

int32_t NetConnection::obtain(int32_t want, char *p) {
  return compressor != nullptr ? compressor->receive(want, p) : scon->receive(want, p);
}

// Overwrites the buffer, so callers flush pending output beforehand. The header is stored in host
// order, but the body is left as it came and operator>> converts each long. The length is checked
// against the capacity before any body byte is read.
int32_t NetConnection::receivePacket() {
  if (errorSeen || socketOk() < 0) return -1;
  sending = false;
  clearFailed();
  holdPtr = nullptr;
  char *p = reinterpret_cast<char *>(buffer);
  int32_t got = obtain(PACKET_HEADER_BYTES, p);
  if (got < PACKET_HEADER_BYTES)
    return error("%s", toCharPtr(connMessage("ERRRMSG", " %d. Expected: %d; received: %d", errno,
                                             PACKET_HEADER_BYTES, got)));
  PacketHeader h = readPacketHeader(p);
  if (needConvert) h = swapPacketHeader(h);
  writePacketHeader(p, h);
  int32_t bodyBytes = h.len & PACKET_LEN_MASK;
  if (bodyBytes > capacity * 4)
    return error("%s", toCharPtr(connMessage("ERRRMSG", ". Body of %d bytes exceeds the buffer's %d",
                                             bodyBytes, capacity * 4)));
  got = bodyBytes > 0 ? obtain(bodyBytes, p + PACKET_HEADER_BYTES) : 0;
  if (got < bodyBytes)
    return error("%s", toCharPtr(connMessage("ERRRMSG", " %d. Expected: %d; received: %d", errno,
                                             bodyBytes, got)));
  out = body();
  outLeft = capacity;
  in = body();
  inLeft = bodyBytes / 4;
  bytesReceived = add(bytesReceived, bodyBytes + PACKET_HEADER_BYTES);
  return 0;
}

int32_t NetConnection::_fill() {
  if (receivePacket() < 0) return -1;
  --inLeft;  // the base counts the word it is about to read
  return 0;
}

int32_t NetConnection::flush() {
  if (holdPtr != nullptr && holdWriting) putC('\0');
  return _flush();
}

// The op goes into both places because reset() restores the header's from currentOp. It is
// narrowed to 16 bits, and -1 means no command.
NetConnection &NetConnection::operator()(int32_t op) {
  currentOp = static_cast<int16_t>(op);
  setHeaderOp(currentOp);
  return *this;
}

int32_t NetConnection::getOp() {
  if (pending()) flush();
  if (receivePacket() < 0) return -1;
  return headerOp();
}

void NetConnection::beforeWrite() {
  // Unread words would be overwritten, as input and output share the buffer.
  NET_CHECK(inLeft == 0, "rcv_pdata == buffer->data");
  // A received packet read to its end leaves the buffer to the writer.
  if (in != nullptr) reset();
}

void NetConnection::beforeRead() {
  if (pending()) flush();
}

void NetConnection::afterRead() {
  if (inLeft == 0 && in != nullptr) reset();
}

Connection &NetConnection::operator<<(int32_t v) {
  beforeWrite();
  pushWord(needConvert ? swapBytes(v) : v);
  return *this;
}

Connection &NetConnection::operator<<(const String &s) {
  beforeWrite();
  return Connection::operator<<(s);
}

Connection &NetConnection::operator<<(const char *t) {
  beforeWrite();
  return Connection::operator<<(t);
}

Connection &NetConnection::operator>>(int32_t &v) {
  beforeRead();
  popWord(v);
  if (needConvert) v = swapBytes(v);
  afterRead();
  return *this;
}

Connection &NetConnection::operator>>(String &s) {
  beforeRead();
  Connection::operator>>(s);
  afterRead();
  return *this;
}

Connection &NetConnection::operator>>(char *&t) {
  t = nullptr;
  NET_CHECK(false, "C string extraction is not supported");
  return *this;
}

int32_t NetConnection::result() {
  int32_t v;
  *this >> v;
  return v;
}

int32_t NetConnection::flushResult(int32_t v) {
  *this << v;
  return flush();
}

// Gathers characters in holdWord and pushes it when full or at a NUL, without swapping, so the
// bytes keep their order. "hello" and its NUL become "hell" and "o" with three zero bytes; a
// string of exactly four characters needs a second word for its NUL.
void NetConnection::putC(char c) {
  if (holdPtr == nullptr) {
    beforeWrite();
    holdWord = 0;
    holdPtr = reinterpret_cast<char *>(&holdWord);
    holdWriting = true;
  }
  *holdPtr++ = c;
  if (c == '\0' || holdPtr == reinterpret_cast<char *>(&holdWord) + 4) {
    holdPtr = nullptr;
    pushWord(holdWord);
  }
}

int NetConnection::getC() {
  if (holdPtr == nullptr) {
    beforeRead();
    popWord(holdWord);
    holdPtr = reinterpret_cast<char *>(&holdWord);
    holdWriting = false;
  }
  char c = *holdPtr++;
  // A NUL drops the rest of its word, so the next string starts on a fresh one. afterRead has to
  // wait until here: its reset() clears holdPtr and would lose the characters still held from the
  // last word.
  if (c == '\0' || holdPtr == reinterpret_cast<char *>(&holdWord) + 4) {
    holdPtr = nullptr;
    afterRead();
  }
  return static_cast<unsigned char>(c);
}

// getpeername succeeds only on a connected socket, so a listening socket or a plain file gives
// false.
bool NetConnection::isRemoteChannel(int32_t sd) {
  sockaddr_storage addr;
  socklen_t len = sizeof addr;
  return getpeername(sd, reinterpret_cast<sockaddr *>(&addr), &len) == 0;
}

// The number uses the op field and must not replace one already there. It does not reach
// currentOp, so a reset() before the packet is sent wipes it.
void NetConnection::setPackageNumber(NetConnection *c, int32_t n) {
  NET_CHECK(c->headerOp() == -1, "conn->buffer->h.serverOp == (-1)");
  c->setHeaderOp(static_cast<int16_t>(n));
}

int32_t NetConnection::getPackageNumber(NetConnection *c) {
  // Read this before extracting the last body word, since the reset() that follows clears the op.
  int32_t op = c->headerOp();
  c->setHeaderOp(-1);
  return op;
}
