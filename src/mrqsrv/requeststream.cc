/*
 * Copies a request's words behind zeroed header room, so that reads and rewinds use that copy.
 */
#include "mrqsrv/requeststream.h"

#include <algorithm>

RequestStream::RequestStream(const int32_t *data, int32_t words)
    : storage_(static_cast<size_t>(MSG_HEADER_WORDS + std::max(words, 0)), 0) {
  if (words > 0) std::copy(data, data + words, storage_.begin() + MSG_HEADER_WORDS);
  buffer = storage_.data();
  capacity = std::max(words, 0);
  in = body();
  inLeft = capacity;
  out = body();
  outLeft = 0;
}

void RequestStream::rewind(int32_t to) {
  // With 5 words, 9 becomes 5 (nothing left to read) and -2 becomes 0.
  to = std::clamp(to, 0, capacity);
  in = body() + to;
  inLeft = capacity - to;
  repeatCount = -1;
  pastEnd_ = false;
  clearFailed();
}
