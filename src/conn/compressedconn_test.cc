/*
 * Drives two CompressedConnection ends over a local socket pair, checking round trips, the byte
 * order of the coded length, the refusal of malformed input and the independence of copies. Good
 * packets go in at one end and come out at the other, while tests of the wire form bypass one end
 * and use its descriptor directly. The refusal tests first empty the process-wide fatal-error
 * handler, so that a failure comes back as a -1 that can be checked.
 */
#include "conn/compressedconn.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conn/compress.h"
#include "conn/netconn.h"
#include "conn/socketconn.h"
#include "misc/handlers.h"

namespace {

constexpr int32_t kPacketSize = 1024;

// Two coded ends over a socket pair, plus the raw descriptor of the
// receiving side's peer for writing malformed input.
struct CodedLink {
  // The sockets are declared before the coders that borrow them, so they are destroyed after them.
  std::unique_ptr<SocketConnection> sa, sb;
  std::unique_ptr<CompressedConnection> a, b;
  explicit CodedLink(bool convert = false) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    sa = std::make_unique<SocketConnection>(sv[0], SAME_ORDER);
    sb = std::make_unique<SocketConnection>(sv[1], SAME_ORDER);
    a = std::make_unique<CompressedConnection>(sa.get(), COMPRESS_CHUNK, convert, kPacketSize);
    b = std::make_unique<CompressedConnection>(sb.get(), COMPRESS_CHUNK, convert, kPacketSize);
  }
  int rawA() const { return sa->sockDescr(); }
};

// A plain packet of `total` bytes: header words -1, op 1, then a repeating body.
std::vector<char> packet(int32_t total) {
  std::vector<char> p(static_cast<size_t>(total));
  writePacketHeader(p.data(), PacketHeader{-1, -1, 1, static_cast<uint16_t>(total - 12)});
  for (int32_t i = 12; i < total; ++i) p[static_cast<size_t>(i)] = static_cast<char>("netconn"[i % 7]);
  return p;
}

// Empties the fatal-error slot for a test, so that a refusal comes back as -1
// even when another test of the binary has installed the handlers.
struct NoFatalHandler {
  OutputHandler saved = fatalErrorHandler(nullptr);
  ~NoFatalHandler() { fatalErrorHandler(saved); }
};

}  // namespace

TEST(CompressedConnection, PacketsRoundTripInAnyPieces) {
  // The sizes lie on both sides of the 128-byte threshold: 127 goes plain, 128 is offered to the
  // coder, and 1024 fills the buffers.
  for (int32_t total : {12, 100, 127, 128, 200, kPacketSize}) {
    SCOPED_TRACE(total);
    CodedLink l;
    std::vector<char> p = packet(total);
    ASSERT_EQ(l.a->send(total, p.data()), total);
    std::vector<char> got(static_cast<size_t>(total));
    ASSERT_EQ(l.b->receive(12, got.data()), 12);
    if (total > 12) {
      EXPECT_EQ(l.b->pendingBytes(), total - 12);
      ASSERT_EQ(l.b->receive(total - 12, got.data() + 12), total - 12);
    }
    EXPECT_EQ(l.b->pendingBytes(), 0);
    EXPECT_EQ(got, p);
  }
}

TEST(CompressedConnection, CodedLengthFollowsTheConversionFlag) {
  CodedLink l(true);
  std::vector<char> p = packet(300);
  ASSERT_EQ(l.a->send(300, p.data()), 300);
  unsigned char len[4];
  ASSERT_EQ(read(l.sb->sockDescr(), len, 4), 4);
  // With conversion on, a little-endian host sends the length most significant byte first. Left
  // unswapped, a length of 100 would be read here as 0x64000000 and fail the upper bound.
  int32_t n = (len[0] << 24) | (len[1] << 16) | (len[2] << 8) | len[3];
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 300);
}

// Without a fatal-error handler the failure is a -1 that the owning
// connection turns into its own stop.
TEST(CompressedConnection, MalformedInputIsRefusedWithinTheBuffers) {
  NoFatalHandler quiet;
  auto word = [](int32_t v) {
    std::string s(4, '\0');
    memcpy(s.data(), &v, 4);
    return s;
  };
  std::vector<char> good = packet(300);
  char *coded = nullptr;
  int32_t codedLen = 0;
  int32_t n = reduce(good.data(), 300, &coded, &codedLen, 2);
  ASSERT_GT(n, 0);
  std::string corrupt = word(n) + std::string(coded, static_cast<size_t>(n));
  // The length takes bytes 0 to 3, so index 10 falls on byte 6 of the coded data.
  corrupt[10] = static_cast<char>(corrupt[10] ^ 0x5a);
  std::string cut = word(n) + std::string(coded, static_cast<size_t>(n / 2));
  free(coded);
  // In little-endian order the last two bytes are a length of 0x0fff, 4095 body bytes where only
  // 1012 fit after the header. The explicit count keeps the string from ending at its zero byte.
  std::string plainTooLong = word(-1) + word(-1) + std::string("\x01\x00\xff\x0f", 4);
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"three bytes", std::string(3, '\x01')},
      {"coded length 0", word(0)},
      {"coded length beyond the buffer", word(kPacketSize - 3)},
      {"corrupt coded data", corrupt},
      {"coded data cut short", cut},
      {"plain body beyond the buffer", plainTooLong},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CodedLink l;
    ASSERT_EQ(write(l.rawA(), c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    // End of stream after the bytes makes a receiver that still wants more fail instead of
    // waiting.
    shutdown(l.rawA(), SHUT_WR);
    char header[12];
    EXPECT_EQ(l.b->receive(12, header), -1);
    EXPECT_EQ(l.b->pendingBytes(), 0);
  }
}

TEST(CompressedConnection, HeaderPromisingMoreThanThePacketHoldsIsRefused) {
  NoFatalHandler quiet;
  CodedLink l;
  std::vector<char> p = packet(200);
  ASSERT_EQ(l.a->send(200, p.data()), 200);
  std::vector<char> got(400);
  EXPECT_EQ(l.b->receive(400, got.data()), -1);
  EXPECT_EQ(l.b->pendingBytes(), 0);
}

TEST(CompressedConnection, CopiesOwnTheirBuffers) {
  CodedLink l;
  std::vector<char> p = packet(200);
  ASSERT_EQ(l.a->send(200, p.data()), 200);
  char head[12];
  ASSERT_EQ(l.b->receive(12, head), 12);
  CompressedConnection copy(*l.b);
  CompressedConnection assigned = copy;
  // The target already owns buffers here, and the packet is partly read. Only one packet was sent,
  // so each of the three objects has to serve the remaining 188 bytes from its own buffer.
  assigned = *l.b;
  std::vector<char> x(188), y(188), z(188);
  ASSERT_EQ(l.b->receive(188, x.data()), 188);
  ASSERT_EQ(copy.receive(188, y.data()), 188);
  ASSERT_EQ(assigned.receive(188, z.data()), 188);
  EXPECT_EQ(x, std::vector<char>(p.begin() + 12, p.end()));
  EXPECT_EQ(y, x);
  EXPECT_EQ(z, x);
}
