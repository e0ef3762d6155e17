// Fuzz target of the remote connection's receive side: everything a server
// sends on the socket, from the announced capacity on. Byte 0 chooses the
// peer's byte order (bit 0: inverted) and whether to log in first (bit 1);
// the rest is what the server writes. Requests are made until the stream
// fails; whatever the bytes, nothing may be read or written outside the
// buffer, and a malformed frame is a failure, never a longer read or a stop
// (the fatal-error handler is emptied so that raised errors return).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "conn/socketconn.h"
#include "dbconn/remoteconnection.h"
#include "itypes/string.h"
#include "misc/handlers.h"
#include "testenv/startup.h"

namespace {

// The socketpair must take the whole input before the client reads.
constexpr size_t kMaxInput = 32768;
constexpr int kMaxRequests = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = [] {
    startFuzzProcess("remoteconnection_fuzz");
    fatalErrorHandler(nullptr);
    displayErrorHandler(nullptr);
    displayHandler(nullptr);
    return true;
  }();
  (void)ready;
  if (size < 1 || size > kMaxInput) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  const size_t wireSize = size - 1;
  if (wireSize > 0 && write(fds[1], data + 1, wireSize) != static_cast<ssize_t>(wireSize)) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  shutdown(fds[1], SHUT_WR);
  {
    auto *socket = new SocketConnection(fds[0], (data[0] & 1) != 0 ? INVERTED_ORDER : SAME_ORDER);
    RemoteConnection conn(socket, String("srv"), 0, nullptr);
    if ((data[0] & 2) != 0) conn.connect(false);
    for (int r = 0; r < kMaxRequests && conn.status() == 0; ++r) {
      conn.begin(5, SvMessage::GetRecord);
      int32_t v = 0;
      String s;
      conn >> v >> s >> v;
      if (conn.failed()) break;
    }
  }
  close(fds[1]);
  return 0;
}
