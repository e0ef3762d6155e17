// Fixture of the framework's connection tests: the process started once
// (so messages and fatal errors take their real paths), and a connection
// whose client end is the other half of a socketpair. The client side reads
// and writes raw pieces, so every test sees the exact bytes.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "testenv/startup.h"
#include "conn/socketconn.h"
#include "lib/javashadowconn.h"
#include "lib/shadowconn.h"
#include "misc/processconfig.h"

namespace shadowtest {

inline void startProcessOnce() { startTestProcess("shadow_test"); }

// A piece as it travels: words 0 and 1, then the request-code and flag
// halves, all in host order, then the body words.
inline std::vector<char> piece(int32_t word0, int32_t word1, int16_t op, uint16_t len,
                               const std::vector<int32_t> &body) {
  std::vector<char> p(12 + body.size() * 4);
  memcpy(p.data(), &word0, 4);
  memcpy(p.data() + 4, &word1, 4);
  memcpy(p.data() + 8, &op, 2);
  memcpy(p.data() + 10, &len, 2);
  if (!body.empty()) memcpy(p.data() + 12, body.data(), body.size() * 4);
  return p;
}

// A request piece whose word 0 is its real length.
inline std::vector<char> request(int32_t object, int16_t op, uint16_t flags, const std::vector<int32_t> &body) {
  return piece(static_cast<int32_t>(12 + body.size() * 4), object, op, flags, body);
}

template <class Conn>
class ConnFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    startProcessOnce();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client = fds[1];
    conn = std::make_unique<Conn>(new SocketConnection(fds[0], SAME_ORDER));
    int32_t size = 0;
    ASSERT_EQ(read(client, &size, 4), 4);
    ASSERT_EQ(size, 1021);
  }
  void TearDown() override {
    conn.reset();
    if (client >= 0) close(client);
  }

  void clientSends(const std::vector<char> &bytes) {
    ASSERT_EQ(write(client, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The client is done: the server's next read sees the end of the stream.
  void clientCloses() {
    shutdown(client, SHUT_WR);
  }
  // One reply piece as the client receives it (its word 0 gives its size).
  std::vector<char> clientReceivesPiece() {
    std::vector<char> p(12);
    if (!readAll(p.data(), 12)) return {};
    int32_t total = 0;
    memcpy(&total, p.data(), 4);
    if (total < 12 || total > 4096) return p;
    p.resize(static_cast<size_t>(total));
    if (!readAll(p.data() + 12, total - 12)) return {};
    return p;
  }

  int client = -1;
  std::unique_ptr<Conn> conn;

 private:
  bool readAll(char *p, int32_t n) {
    while (n > 0) {
      ssize_t r = read(client, p, static_cast<size_t>(n));
      if (r <= 0) return false;
      p += r;
      n -= static_cast<int32_t>(r);
    }
    return true;
  }
};

}  // namespace shadowtest
