// Fuzz target of the server's client connection: everything a client sends
// before and after login. Byte 0 chooses the plain or the Java connection,
// bytes 1-8 the readers to run on each request (long, String, C text, Num,
// Date, Time, raw block, or 1100 longs, which crosses into a continued
// piece); the rest is what the client writes on the socket.
// Requests are read until the connection refuses one; whatever the bytes,
// nothing may be read or written outside the buffers, and the refusal is a
// status, never a stop.
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "itypes/date.h"
#include "itypes/num.h"
#include "itypes/string.h"
#include "itypes/time.h"
#include "lib/shadowconn_fuzzutil.h"

namespace {

constexpr size_t PROGRAM_BYTES = 9;
// The socketpair must take the whole input before the reader starts.
constexpr size_t MAX_INPUT = 32768;
constexpr int MAX_REQUESTS = 16;

void runReader(Connection &c, uint8_t op) {
  switch (op % 8) {
    case 0: {
      int32_t v;
      c >> v;
      break;
    }
    case 1: {
      String s;
      c >> s;
      break;
    }
    case 2: {
      char *t = nullptr;
      c >> t;
      if (t != reinterpret_cast<char *>(1)) delete[] t;
      break;
    }
    case 3: {
      Num n;
      c >> n;
      break;
    }
    case 4: {
      Date d;
      c >> d;
      break;
    }
    case 5: {
      Time t;
      c >> t;
      break;
    }
    case 6: {
      char block[256];
      int32_t n = 0;
      c >> n;
      c.pop(block, n, static_cast<int32_t>(sizeof block));
      break;
    }
    default: {
      int32_t v;
      for (int i = 0; i < 1100 && !c.failed(); ++i) c >> v;
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < PROGRAM_BYTES || size > MAX_INPUT) return 0;
  int peer = -1;
  ShadowConnection *conn =
      fedShadowConnection(data + PROGRAM_BYTES, size - PROGRAM_BYTES, (data[0] & 1) != 0, peer);
  if (conn == nullptr) return 0;
  for (int r = 0; r < MAX_REQUESTS; ++r) {
    if (conn->readHdr() < 0 || conn->readMsg() < 0) break;
    for (size_t i = 1; i < PROGRAM_BYTES && !conn->failed(); ++i) runReader(*conn, data[i]);
    if (conn->readError() != ShadowConnection::NO_READ_ERROR &&
        conn->readError() != ShadowConnection::MALFORMED_VALUE)
      break;
  }
  delete conn;
  close(peer);
  return 0;
}
