// RequestStream: the word stream of one received request, read with the
// Connection extraction operators. It holds a copy of the request's data
// words and nothing more: reading past them fails the stream (failed()),
// so a handler tests failed() after reading its arguments and never sees a
// word that the client did not send.
#pragma once

#include <cstdint>
#include <vector>

#include "itypes/connection.h"

class RequestStream : public Connection {
 public:
  RequestStream(const int32_t *data, int32_t words);

  // There is nothing to send and nothing more to receive.
  int32_t _flush() override { return -1; }
  int32_t _fill() override {
    pastEnd_ = true;
    return -1;
  }

  // The data words, and how many of them have been read.
  const int32_t *data() const { return body(); }
  int32_t position() const { return static_cast<int32_t>(in - body()); }
  // Whether a read went past the last word (the request was cut short), as
  // against a failure for a malformed value.
  bool pastEnd() const { return pastEnd_; }
  // Reads again from an earlier position (of position()), the failed state
  // cleared.
  void rewind(int32_t to);

 private:
  std::vector<int32_t> storage_;
  bool pastEnd_ = false;
};
