// TestConnection: an in-memory transport for word-stream tests. Its buffer
// holds `capacity` body words (3 by default, so that most values straddle a
// flush and a fill). _flush() appends the body words written so far to a
// recorded list of words; _fill() serves the recorded words back, from the
// start, in pieces of at most `capacity` words. A fill with nothing left to
// serve fails (as a peer that closed), and so does every flush after
// failFlushes(true).
//
// Typical use:
//   TestConnection c(3);
//   c << value;                  // write
//   c.flushBuff();               // end the message: the last piece is recorded
//   EXPECT_EQ(c.words(), (std::vector<int32_t>{...}));   // byte-exact check
//   c >> copy;                   // read back through fills of 3 words
// For malformed input, load(words) replaces the recorded words and restarts
// the reader; the writer side is untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "itypes/connection.h"

class TestConnection : public Connection {
 public:
  explicit TestConnection(int32_t capacityWords = 3)
      : storage(static_cast<size_t>(MSG_HEADER_WORDS + capacityWords), 0) {
    buffer = storage.data();
    capacity = capacityWords;
    out = body();
    outLeft = capacity;
    in = body();
    inLeft = 0;
  }

  // Every body word flushed so far, in order.
  const std::vector<int32_t> &words() const { return recorded; }
  // Replaces the recorded words and makes the reader start at the first one.
  void load(std::vector<int32_t> w) {
    recorded = std::move(w);
    served = 0;
    in = body();
    inLeft = 0;
  }
  int flushes() const { return flushCount; }
  int fills() const { return fillCount; }
  // Words of the recorded list that no fill has served yet.
  size_t unserved() const { return recorded.size() - served; }
  void failFlushes(bool fail) { flushFails = fail; }

  int32_t _flush() override {
    ++flushCount;
    if (flushFails) return -1;
    // outLeft < 0: the base flushes a full buffer with one word pending.
    const bool pending = outLeft < 0;
    recorded.insert(recorded.end(), body(), out);
    out = body();
    outLeft = pending ? capacity - 1 : capacity;
    return 0;
  }

  int32_t _fill() override {
    ++fillCount;
    size_t n = recorded.size() - served;
    if (n == 0) return -1;
    if (n > static_cast<size_t>(capacity)) n = static_cast<size_t>(capacity);
    memcpy(body(), recorded.data() + served, n * sizeof(int32_t));
    served += n;
    in = body();
    inLeft = static_cast<int32_t>(n) - 1;
    return 0;
  }

 private:
  std::vector<int32_t> storage;
  std::vector<int32_t> recorded;
  size_t served = 0;
  int flushCount = 0;
  int fillCount = 0;
  bool flushFails = false;
};
