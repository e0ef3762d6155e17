#include "mrqsrv/pieceassembler.h"

PieceAssembler::PieceAssembler(const BatchEntry &first)
    : objectId_(first.objectId), serverOp_(first.serverOp), words_(first.data, first.data + first.words) {}

PieceAssembler::Progress PieceAssembler::add(const Batch &b) {
  // A piece begins with this request's next words; a piece without a sound
  // first message ends the request as refused. A continuing message is
  // always the last of its piece (walkBatch), so messages behind the first
  // come only once the request is whole.
  if (b.entries.empty()) {
    refused_ = true;
    words_.clear();
    return Progress::Refused;
  }
  const BatchEntry &e = b.entries.front();
  if (!refused_) {
    if (static_cast<int64_t>(words_.size()) + e.words > kMaxRequestWords) {
      refused_ = true;
      words_.clear();
      words_.shrink_to_fit();
    } else {
      words_.insert(words_.end(), e.data, e.data + e.words);
    }
  }
  if (e.continues()) return Progress::NeedMore;
  return refused_ ? Progress::Refused : Progress::Complete;
}

BatchEntry PieceAssembler::entry() const {
  BatchEntry e;
  e.objectId = objectId_;
  e.serverOp = serverOp_;
  e.data = words_.data();
  e.words = static_cast<int32_t>(words_.size());
  return e;
}
