// PieceAssembler: one client's request that is longer than a buffer,
// gathered from its first buffer (marked MSG_CONT, from the request queue)
// and the pieces that follow on the continuation queue, each with its own
// header and word count, until one arrives without MSG_CONT. The piece that
// ends the request may hold further messages behind its end (the client
// goes on filling the buffer with its next requests): they are the
// caller's to serve, in order. The whole
// request is bounded: past kMaxRequestWords the words are no longer kept,
// the remaining pieces are still consumed, and the request ends as refused.
#pragma once

#include <cstdint>
#include <vector>

#include "mrqsrv/ipcbuffer.h"

class PieceAssembler {
 public:
  // Longest request kept: 1 MiB of data words.
  static constexpr int32_t kMaxRequestWords = (1 << 20) / 4;

  enum class Progress { NeedMore, Complete, Refused };

  // Starts with the first buffer's (continuing) message.
  explicit PieceAssembler(const BatchEntry &first);

  // Adds one continuation buffer, walked (only its first message belongs to
  // this request). Complete: the request is whole (entry() describes it);
  // Refused: the last piece of a request that was too long has arrived, or
  // the piece holds no sound first message. NeedMore otherwise.
  Progress add(const Batch &piece);

  // The whole request; its data lives in this object.
  BatchEntry entry() const;
  int32_t objectId() const { return objectId_; }
  int16_t serverOp() const { return serverOp_; }
  // Set once the request is beyond the bound or a piece was malformed.
  bool refused() const { return refused_; }

 private:
  int32_t objectId_;
  int16_t serverOp_;
  std::vector<int32_t> words_;
  bool refused_ = false;
};
