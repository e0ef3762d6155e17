// ReplyStream: the body of one reply, written with the Connection insertion
// operators and kept whole in memory, so that the transport can cut it into
// buffers and mark every one but the last as continuing. The body is bounded
// (kMaxReplyWords): a write beyond it fails the stream.
#pragma once

#include <cstdint>
#include <vector>

#include "itypes/connection.h"
#include "mrqsrv/ipcbuffer.h"

class ReplyStream : public Connection {
 public:
  static constexpr int32_t kMaxReplyWords = (1 << 20) / 4;

  ReplyStream();

  // Moves the words of the buffer into the body (the base calls it when the
  // buffer is full); -1 past the bound.
  int32_t _flush() override;
  int32_t _fill() override { return -1; }

  // The words written so far.
  int64_t written() const { return static_cast<int64_t>(words_.size()) + (out - body()); }
  // Every word written, in order.
  const std::vector<int32_t> &words();
  // The same, taken out of the stream (which is then empty): a block read
  // ahead keeps its words without a copy.
  std::vector<int32_t> take();
  // Appends words written before (a block read ahead), as if each had been
  // written in turn: moved in whole when nothing was written yet.
  void append(std::vector<int32_t> words);

  // Room for n words (at most kIpcCapacity) written straight, one bounds
  // check for a whole record: where the first goes, or null when the stream
  // has failed (the bound passed). wrote(k) then takes the k <= n written.
  int32_t *room(int32_t n);
  void wrote(int32_t k) {
    out += k;
    outLeft -= k;
  }

 private:
  int32_t storage_[MSG_HEADER_WORDS + kIpcCapacity] = {};
  std::vector<int32_t> words_;
};
