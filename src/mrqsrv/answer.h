// Answer: the outcome of one request that a handler of the server gives
// back to the dispatch: its return value, or an exception (the value is
// then -1), or a wait for a lock (no reply yet). The reply body goes after
// the exception's fields.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "except/exception.h"

struct Answer {
  int32_t value = 0;
  std::unique_ptr<Exception> error;
  // The request waits for a lock of the clients `holders` (of a record or,
  // with table, of a table): no reply yet.
  bool parked = false;
  int32_t holder = 0;
  std::vector<int32_t> holders;
  bool table = false;
};

// The answer -1 with why.
inline Answer refusal(std::unique_ptr<Exception> why) {
  Answer a;
  a.value = -1;
  a.error = std::move(why);
  return a;
}
