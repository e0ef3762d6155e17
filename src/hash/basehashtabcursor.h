// BaseHashTabCursor: visits every node of a BaseHashTab, buckets in
// ascending order and each chain in ascending key order. It keeps the node
// after the current one, so the current node may be removed from the table
// before the cursor moves on; no other change of the table is allowed while
// it is in use.
#pragma once

#include <cstdint>

#include "hash/hash.h"

class BaseHashTabCursor {
 public:
  // Starts at the first node (first()).
  explicit BaseHashTabCursor(BaseHashTab *table);

  // Back to the first node of the table.
  void first();
  // On to the next node; past the last one the cursor is finished. A next()
  // on a finished cursor starts over from the first bucket.
  void next();

  // NULL when finished.
  operator void *() const { return current_; }
  HashNode *current() const { return current_; }

 private:
  BaseHashTab *table_;
  int32_t index_;  // current bucket, -1 when finished
  HashNode *nextNode_;
  HashNode *current_;
};
