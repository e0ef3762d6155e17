// CompressedConnection: whole packets coded with the block-sorting compressor
// over a SocketConnection that it does not own. A packet shorter than 128
// bytes goes unchanged (its first word is -1); a longer one as a 4-byte coded
// length n and n coded bytes, or unchanged when coding does not make it fit
// the packet size. It owns its two packet-size buffers. Failures go to the
// fatal-error handler; where that returns, the call gives -1.
#pragma once

#include <cstdint>

#include "itypes/string.h"

class SocketConnection;

// The text of a connection message key followed by a formatted detail (the
// key's own name stands in while the message table lacks it).
String connMessage(const char *key, const char *detailFormat, ...)
    __attribute__((format(printf, 2, 3)));

// Packets of this many bytes and more are coded.
constexpr int32_t COMPRESS_THRESHOLD = 128;
// The piece size in which the bytes of a packet are written.
constexpr int32_t COMPRESS_CHUNK = 128;

class CompressedConnection {
 public:
  CompressedConnection(SocketConnection *scon, int32_t chunk, bool convert, int32_t bufLen);
  CompressedConnection(const CompressedConnection &other);
  CompressedConnection &operator=(const CompressedConnection &other);
  ~CompressedConnection();

  // Sends the packet data[0..len) (4 <= len <= bufLen, nothing received
  // pending). Returns len, or -1.
  int32_t send(int32_t len, const char *data);
  // Copies the next len bytes (len >= 4) of the current received packet,
  // receiving one first when none is pending. Returns len, or -1.
  int32_t receive(int32_t len, char *data);

  // Bytes of the current received packet not yet copied out.
  int32_t pendingBytes() const { return recDataLen - static_cast<int32_t>(dataPtr - buffer); }

 private:
  int32_t receivePacket();
  int32_t readFully(int32_t want, char *p);
  void copyFrom(const CompressedConnection &other);

  SocketConnection *scon = nullptr;
  bool convert = false;
  int32_t bufLen = 0;
  int32_t chunk = COMPRESS_CHUNK;
  int32_t recDataLen = 0;  // bytes of the current received packet, 0 when none
  char *buffer = nullptr;
  char *compressedBuffer = nullptr;
  char *dataPtr = nullptr;  // read position in buffer
};
