// Fuzz target of the connect request, the one request a client may send
// before it has logged in. Byte 0 chooses the plain (even) or the Java (odd)
// connection; the rest is the request's body, sent as one piece to the
// server object. The body is read and its password converted back as the
// login does; whatever the bytes, nothing may be read or written outside the
// buffers, and a malformed body is a refusal, never a stop.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "itypes/string.h"
#include "lib/login.h"
#include "lib/shadowconn_fuzzutil.h"
#include "misc/cipher.h"

namespace {

constexpr size_t MAX_BODY = 4084;
constexpr int32_t SERVER_OBJECT = 0x70000000;
constexpr int16_t CONNECT = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size - 1 > MAX_BODY) return 0;
  const size_t bodyBytes = (size - 1 + 3) / 4 * 4;
  std::vector<char> piece(12 + bodyBytes, 0);
  const int32_t total = static_cast<int32_t>(piece.size());
  const uint16_t words = static_cast<uint16_t>(bodyBytes / 4);
  memcpy(piece.data(), &total, 4);
  memcpy(piece.data() + 4, &SERVER_OBJECT, 4);
  memcpy(piece.data() + 8, &CONNECT, 2);
  memcpy(piece.data() + 10, &words, 2);
  memcpy(piece.data() + 12, data + 1, size - 1);

  int peer = -1;
  ShadowConnection *conn = fedShadowConnection(piece.data(), piece.size(), (data[0] & 1) != 0, peer);
  if (conn == nullptr) return 0;
  ConnectRequest r;
  if (conn->readHdr() == 0 && conn->readMsg() >= 0 && readConnectRequest(*conn, r) == 0 &&
      r.password.length() != String::HIGH_LENGTH) {
    String password = termConversion(r.password, loginKey());
    (void)password;
  }
  delete conn;
  close(peer);
  return 0;
}
