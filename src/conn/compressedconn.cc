/*
 * Wraps a socket connection so that packets travel either plain or block-sort coded, told apart by
 * the first word on the wire: -1 opens a plain packet, a positive length precedes coded bytes.
 * Sending frames one packet in the buffer and passes it down in pieces. Receiving fetches and
 * decodes a whole packet into the same buffer, then hands it out in the portions the caller asks
 * for. Because both directions share that buffer, a received packet has to be consumed completely
 * before the next send.
 */
#include "conn/compressedconn.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conn/byteorder.h"
#include "conn/compress.h"
#include "conn/netconn.h"
#include "conn/socketconn.h"
#include "misc/assertion.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "msgtable/message.h"

namespace {

constexpr unsigned char CODING_MODE = 2;

// The memcpy lets p have any alignment. The plain marker -1 has all bits set, so it reads the same
// with or without swapping.
int32_t readWord(const char *p, bool convert) {
  int32_t w;
  memcpy(&w, p, 4);
  return convert ? swapBytes(w) : w;
}

}  // namespace

String connMessage(const char *key, const char *detailFormat, ...) {
  // The message tables exist only after start-up; before it, the key names
  // the failure well enough.
  String text = processStarted() ? String(libMsg(key, key)) : String(key);
  char detail[256];
  va_list ap;
  va_start(ap, detailFormat);
  // A longer detail is cut to 255 characters plus the terminator.
  vsnprintf(detail, sizeof detail, detailFormat, ap);
  va_end(ap);
  return text + String(detail);
}

CompressedConnection::CompressedConnection(SocketConnection *s, int32_t pieceSize, bool conv,
                                           int32_t size)
    : scon(s), convert(conv), bufLen(size), chunk(pieceSize) {
  buffer = static_cast<char *>(malloc(static_cast<size_t>(bufLen)));
  compressedBuffer = static_cast<char *>(malloc(static_cast<size_t>(bufLen)));
  OB_ASSERT_TEXT(buffer && compressedBuffer, "buffer && compressedBuffer");
  dataPtr = buffer;
}

// A copy gets buffers of its own (sharing them would free them twice) and
// the pending received bytes with them.
void CompressedConnection::copyFrom(const CompressedConnection &other) {
  // Both copies use the same socket connection; the destructor frees only the two buffers.
  scon = other.scon;
  convert = other.convert;
  bufLen = other.bufLen;
  chunk = other.chunk;
  recDataLen = other.recDataLen;
  buffer = static_cast<char *>(malloc(static_cast<size_t>(bufLen)));
  compressedBuffer = static_cast<char *>(malloc(static_cast<size_t>(bufLen)));
  OB_ASSERT_TEXT(buffer && compressedBuffer, "buffer && compressedBuffer");
  memcpy(buffer, other.buffer, static_cast<size_t>(bufLen));
  // The read position is carried over as an offset, since the other object's pointer refers to its
  // own buffer.
  dataPtr = buffer + (other.dataPtr - other.buffer);
}

CompressedConnection::CompressedConnection(const CompressedConnection &other) { copyFrom(other); }

CompressedConnection &CompressedConnection::operator=(const CompressedConnection &other) {
  // Without this test, self-assignment would free the buffer that copyFrom then reads.
  if (this != &other) {
    free(buffer);
    free(compressedBuffer);
    copyFrom(other);
  }
  return *this;
}

CompressedConnection::~CompressedConnection() {
  free(buffer);
  free(compressedBuffer);
}

// Returns len, the caller's size, whatever number of bytes went over the wire, or -1 when a piece
// could not be sent.
int32_t CompressedConnection::send(int32_t len, const char *data) {
  OB_ASSERT(len >= 4 && len <= bufLen);
  OB_ASSERT(recDataLen == 0);
  int32_t total = len;
  bool coded = false;
  if (len >= COMPRESS_THRESHOLD) {
    char *out = compressedBuffer;
    int32_t outLen = bufLen;
    int32_t n = reduce(data, len, &out, &outLen, CODING_MODE);
    OB_ASSERT(n > 0);
    // Data that does not shrink enough goes unchanged: the receiver takes
    // every packet whose first word is -1 as a plain one.
    if (n <= bufLen - 4) {
      // The length word goes out in the peer's byte order and does not count its own 4 bytes: 500
      // coded bytes give the word 500 and a total of 504.
      int32_t word = convert ? swapBytes(n) : n;
      memcpy(buffer, &word, 4);
      memcpy(buffer + 4, out, static_cast<size_t>(n));
      total = n + 4;
      coded = true;
    }
    if (out != compressedBuffer) free(out);
  }
  if (!coded) {
    // The receiver tells a plain packet from a coded one by this word.
    OB_ASSERT_TEXT(readWord(data, false) == -1, "plain packet's first word == -1");
    memcpy(buffer, data, static_cast<size_t>(len));
  }
  // The last piece may be shorter: 10000 bytes with a chunk of 4096 go as 4096, 4096 and 1808.
  for (int32_t off = 0; off < total; off += chunk) {
    int32_t k = total - off < chunk ? total - off : chunk;
    if (scon->send(k, buffer + off) != k) {
      errorText(connMessage("ERRSMSG", " %d", errno));
      return -1;
    }
  }
  int32_t none = -1;
  memcpy(buffer, &none, 4);
  return len;
}

// Any count other than want is a failure, so callers never continue with a partial read.
int32_t CompressedConnection::readFully(int32_t want, char *p) {
  int32_t got = scon->receive(want, p);
  if (got == want) return 0;
  errorText(connMessage("ERRRMSG", " %d. Expected: %d; received: %d", errno, want, got));
  return -1;
}

// Leaves recDataLen at 0 on every failure, so a broken packet is never handed out.
int32_t CompressedConnection::receivePacket() {
  recDataLen = 0;
  dataPtr = buffer;
  if (readFully(4, buffer) < 0) return -1;
  int32_t first = readWord(buffer, convert);
  if (first == -1) {
    if (readFully(PACKET_HEADER_BYTES - 4, buffer + 4) < 0) return -1;
    PacketHeader h = readPacketHeader(buffer);
    // Only the local header is swapped, to get a usable length; the bytes in buffer stay as they
    // arrived.
    if (convert) h = swapPacketHeader(h);
    int32_t total = PACKET_HEADER_BYTES + (h.len & PACKET_LEN_MASK);
    // Checked before the payload is read, because the length comes from the peer and the payload
    // lands in buffer.
    if (total > bufLen) {
      errorText(connMessage("ERRRMSG", ". Packet of %d bytes exceeds %d", total, bufLen));
      return -1;
    }
    if (total > PACKET_HEADER_BYTES &&
        readFully(total - PACKET_HEADER_BYTES, buffer + PACKET_HEADER_BYTES) < 0)
      return -1;
    recDataLen = total;
    return 0;
  }
  // A coded packet never holds more than the packet size, length included.
  if (first <= 0 || first > bufLen - 4) {
    errorText(connMessage("UNCOMPERR", " %d: coded length %d outside 1..%d", expandTooLong, first,
                          bufLen - 4));
    return -1;
  }
  if (readFully(first, compressedBuffer) < 0) return -1;
  char *out = buffer;
  int32_t outLen = bufLen;
  int32_t r = expand(compressedBuffer, first, &out, &outLen, CODING_MODE, bufLen);
  if (out != buffer) {
    // The limit keeps the decoded bytes within bufLen; a grown copy is only
    // the coder's own.
    if (r >= 0) memcpy(buffer, out, static_cast<size_t>(outLen));
    free(out);
  }
  // An empty result is refused too, as recDataLen 0 means that no packet is pending.
  if (r < 0 || outLen <= 0) {
    errorText(connMessage("UNCOMPERR", " %d: %s", r, expand_err(r)));
    return -1;
  }
  recDataLen = outLen;
  return 0;
}

// Takes bytes from one packet only: with 100 pending, requests for 32 and then 68 use it up, and
// the next call reads a new packet. Asking for more than is pending drops the rest of the packet
// and fails.
int32_t CompressedConnection::receive(int32_t len, char *data) {
  OB_ASSERT(len >= 1);
  if (recDataLen == 0 && receivePacket() < 0) return -1;
  int32_t avail = pendingBytes();
  if (len > avail) {
    // The packet's own header promised more than it holds.
    errorText(connMessage("ERRRMSG", " 0. Expected: %d; received: %d", len, avail));
    recDataLen = 0;
    dataPtr = buffer;
    return -1;
  }
  memcpy(data, dataPtr, static_cast<size_t>(len));
  dataPtr += len;
  if (pendingBytes() == 0) {
    recDataLen = 0;
    dataPtr = buffer;
  }
  return len;
}
