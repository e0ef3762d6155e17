// IpcBuffer: one System V queue message of the database protocol as the
// server sees it, and the walk over the messages batched in it. A buffer is
// 1024 bytes of 32-bit words: the first header's clientId word is the queue
// message type (client id + 1), the rest (1020 bytes) is the queue text.
// Every header and data word found by the walk lies inside the bytes that
// were received; nothing is read beyond them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbconn/svmessage.h"
#include "itypes/connection.h"

// Words and bytes of one buffer; a message body holds at most kIpcCapacity
// data words per buffer.
constexpr int32_t kIpcBufferBytes = 1024;
constexpr int32_t kIpcBufferWords = kIpcBufferBytes / 4;
constexpr int32_t kIpcTextBytes = kIpcBufferBytes - 4;
constexpr int32_t kIpcCapacity = kIpcBufferWords - 3;

// The largest reply piece: its text is value, code and length (8 bytes) and
// at most the 14-bit count of data words. Only a client whose connect asked
// for large pieces gets more than kIpcTextBytes (Client::pieceWords), and
// never more than the system's bound on a queue message (msgmax).
constexpr int32_t kMaxPieceTextBytes = 8 + MSG_LEN_MASK * 4;

// The bit that marks a connect's message type: (pid | kConnectTypeBit) + 1.
constexpr int32_t kConnectTypeBit = 0x40000000;

// The queue message as msgsnd and msgrcv see it (mtype is a long here).
struct IpcQueueMessage {
  long mtype;
  unsigned char text[kIpcTextBytes];
};

static_assert(offsetof(IpcQueueMessage, text) == sizeof(long) && sizeof(IpcQueueMessage::text) == kIpcTextBytes,
              "the queue message is the type word and 1020 bytes");

// A received buffer as words: word 0 is the message type, words 1.. the text.
struct IpcBuffer {
  int32_t words[kIpcBufferWords] = {};
  int32_t nWords = 0;  // whole words received, the type word included

  // From a queue message of which msgrcv delivered textBytes bytes.
  void load(const IpcQueueMessage &m, size_t textBytes);
  int32_t type() const { return words[0]; }
};

// One message of a buffer: its header fields and its data words in place.
struct BatchEntry {
  int32_t objectId = 0;
  int16_t serverOp = 0;
  uint16_t flags = 0;  // bits 14-15 of len (MSG_CONT, ...)
  const int32_t *data = nullptr;
  int32_t words = 0;
  bool continues() const { return (flags & MSG_CONT) != 0; }
};

// The messages of words[0 .. nWords): headers one after the other, each
// followed by its own data words. Walking stops at the first header that
// does not fit, whose data would run past nWords, or that is marked as
// continuing without being the last of the buffer; `malformed` tells that
// the walk stopped early (the entries before that point are sound).
struct Batch {
  std::vector<BatchEntry> entries;
  bool malformed = false;
};
Batch walkBatch(const int32_t *words, int32_t nWords);
