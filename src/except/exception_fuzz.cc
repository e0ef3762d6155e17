// Feeds arbitrary words, as the body of an exception reply, to the prototype
// of every code: a reader must refuse or accept the body without reading
// past it, and what it accepts must send and copy cleanly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "except/exception.h"
#include "itypes/test_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = [] {
    Exception::init(true);
    return true;
  }();
  (void)ready;
  std::vector<int32_t> words(size / 4);
  if (!words.empty()) memcpy(words.data(), data, words.size() * 4);
  for (unsigned short code = 0; code <= EXCEPTION_MAX_CODE; ++code) {
    Exception *proto = Exception::getException(code);
    TestConnection in(5);
    in.load(words);
    if (proto->fill(&in) != 0) continue;
    TestConnection out(5);
    proto->send(&out);
    out.flushBuff();
    std::unique_ptr<Exception> copy(proto->clone());
    if (copy->code() != code) __builtin_trap();
  }
  return 0;
}
