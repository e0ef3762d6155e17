/*
 * Words gather in a fixed buffer and move to a growing vector; the body is the vector followed by
 * what the buffer still holds, so words(), take() and append() flush first.
 */
#include "mrqsrv/replystream.h"

ReplyStream::ReplyStream() {
  buffer = storage_;
  capacity = kIpcCapacity;
  out = body();
  outLeft = capacity;
  in = body();
  inLeft = 0;
}

int32_t ReplyStream::_flush() {
  // outLeft < 0: the base flushes a full buffer with one word still to come.
  const bool pending = outLeft < 0;
  // Tested before anything moves: 262144 words in all pass, one more returns -1 with buffer and
  // vector unchanged.
  if (static_cast<int64_t>(words_.size()) + (out - body()) > kMaxReplyWords) return -1;
  words_.insert(words_.end(), body(), out);
  out = body();
  // The pending word's slot is already counted as used.
  outLeft = pending ? capacity - 1 : capacity;
  return 0;
}

const std::vector<int32_t> &ReplyStream::words() {
  if (!failed() && out != body() && _flush() < 0) setFailed();
  return words_;
}

int32_t *ReplyStream::room(int32_t n) {
  if (failed() || n > capacity) return nullptr;
  if (outLeft < n && flushBuff() < 0) return nullptr;
  return out;
}

std::vector<int32_t> ReplyStream::take() {
  words();
  std::vector<int32_t> taken;
  taken.swap(words_);
  return taken;
}

void ReplyStream::append(std::vector<int32_t> words) {
  if (failed()) return;
  // Buffered words were written earlier, so they must enter the vector before the appended ones.
  if (out != body() && _flush() < 0) {
    setFailed();
    return;
  }
  if (static_cast<int64_t>(words_.size() + words.size()) > kMaxReplyWords) {
    setFailed();
    return;
  }
  if (words_.empty()) words_ = std::move(words);
  else words_.insert(words_.end(), words.begin(), words.end());
}
