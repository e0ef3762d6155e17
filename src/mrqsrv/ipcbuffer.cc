/*
 * Turns the bytes of a queue message into words, then splits those words into entries that point
 * into the caller's array, which must therefore outlive the Batch.
 */
#include "mrqsrv/ipcbuffer.h"

#include <algorithm>
#include <cstring>

void IpcBuffer::load(const IpcQueueMessage &m, size_t textBytes) {
  size_t n = std::min(textBytes, static_cast<size_t>(kIpcTextBytes));
  words[0] = static_cast<int32_t>(m.mtype);
  memcpy(&words[1], m.text, n);
  // The division drops a ragged tail: 15 bytes give 3 words, 4 with the type.
  nWords = 1 + static_cast<int32_t>(n / 4);
}

Batch walkBatch(const int32_t *words, int32_t nWords) {
  Batch b;
  int32_t pos = 0;
  while (pos < nWords) {
    if (nWords - pos < MSG_HEADER_WORDS) {
      b.malformed = true;
      break;
    }
    s_MsgBuff h;
    memcpy(&h, words + pos, sizeof h);
    BatchEntry e;
    e.objectId = h.objectId;
    e.serverOp = h.serverOp;
    e.flags = static_cast<uint16_t>(h.len & ~MSG_LEN_MASK);
    e.words = h.len & MSG_LEN_MASK;
    int32_t dataAt = pos + MSG_HEADER_WORDS;
    // The header fitted, so the subtraction cannot go negative.
    if (e.words > nWords - dataAt) {
      b.malformed = true;
      break;
    }
    e.data = words + dataAt;
    pos = dataAt + e.words;
    // Only a buffer's last message may go on in the next buffer.
    if (e.continues() && pos < nWords) {
      b.malformed = true;
      break;
    }
    b.entries.push_back(e);
  }
  return b;
}
