#include "conn/netconn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conn/compress.h"
#include "misc/handlers.h"
#include "misc/syslog.h"
#include "testenv/testenv.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Log entries go to standard error, where a death test can see them.
void stderrSink(int, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  fputc('\n', stderr);
}

// The fatal-error handler's text to standard error too (the compressor
// reports through it).
int stderrHandler(int, const char *, const char *text) {
  fprintf(stderr, "%s\n", text);
  return 0;
}

// COMBUFFSIZE and COMPRESS as a test wants them (null: unset).
void settings(const char *size, const char *compress) {
  if (size) setenv("COMBUFFSIZE", size, 1); else unsetenv("COMBUFFSIZE");
  if (compress) setenv("COMPRESS", compress, 1); else unsetenv("COMPRESS");
}

Bytes readExactly(int fd, size_t n) {
  Bytes b(n);
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t r = read(fd, b.data() + got, n - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  b.resize(got);
  return b;
}

void writeAll(int fd, const Bytes &b) {
  ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
}

void putLE32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void putBE32(Bytes &b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void putLE16(Bytes &b, uint16_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}

// A plain packet in this machine's (little-endian) order.
Bytes packetLE(int16_t op, const std::vector<int32_t> &words, int32_t w0 = -1, int32_t w1 = -1) {
  Bytes b;
  putLE32(b, static_cast<uint32_t>(w0));
  putLE32(b, static_cast<uint32_t>(w1));
  putLE16(b, static_cast<uint16_t>(op));
  putLE16(b, static_cast<uint16_t>(words.size() * 4));
  for (int32_t w : words) putLE32(b, static_cast<uint32_t>(w));
  return b;
}

// One end of a socket pair as a clone connection; the other end stays raw.
struct PairFixture {
  int raw = -1;
  std::unique_ptr<NetConnection> conn;
  explicit PairFixture(ConvType type = SAME_ORDER) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    conn = std::make_unique<NetConnection>(sv[0], type);
    raw = sv[1];
  }
  ~PairFixture() {
    conn.reset();
    close(raw);
  }
};

// Two clone connections talking over a socket pair.
struct LinkedClones {
  std::unique_ptr<NetConnection> a, b;
  LinkedClones() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    a = std::make_unique<NetConnection>(sv[0], SAME_ORDER);
    b = std::make_unique<NetConnection>(sv[1], SAME_ORDER);
  }
};

}  // namespace

TEST(NetConnection, PacketHeaderIsByteExact) {
  settings("4096", "0");
  PairFixture f;
  EXPECT_EQ(f.conn->packetSize(), 4096);
  EXPECT_FALSE(f.conn->compressing());
  (*f.conn)(7);
  *f.conn << 1 << 2 << 3;
  EXPECT_EQ(f.conn->flush(), 0);
  // Words 0 and 1 are -1, op 7, and the length counts the body in bytes.
  EXPECT_EQ(readExactly(f.raw, 24), packetLE(7, {1, 2, 3}));
  EXPECT_EQ(f.conn->sent(), 24);
}

TEST(NetConnection, DefaultPacketHoldsThe1021DataWords) {
  settings("4096", "0");
  PairFixture f;
  for (int32_t i = 0; i < 1022; ++i) *f.conn << i;
  f.conn->flush();
  Bytes first = readExactly(f.raw, 12 + 1021 * 4);
  ASSERT_EQ(first.size(), 12u + 1021 * 4);
  EXPECT_EQ(first[10] | (first[11] << 8), 1021 * 4);
  // The word that did not fit goes in the next packet, whose op is none.
  EXPECT_EQ(readExactly(f.raw, 16), packetLE(-1, {1021}));
}

TEST(NetConnection, LengthFlagsAreKeptAndSetOnlyTheBodyBits) {
  settings("4096", "0");
  PairFixture f;
  PacketHeader h = readPacketHeader(f.conn->PMBuffer());
  h.len = 0xc000;
  writePacketHeader(f.conn->PMBuffer(), h);
  *f.conn << 5;
  f.conn->flush();
  Bytes got = readExactly(f.raw, 16);
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got[10] | (got[11] << 8), 0xc004);
}

TEST(NetConnection, InvertedPeerGetsEveryFieldAndLongConverted) {
  settings("4096", "0");
  PairFixture f(INVERTED_ORDER);
  ASSERT_TRUE(f.conn->isNeedConvert());
  (*f.conn)(7);
  *f.conn << 1 << String("abc");
  f.conn->putC('x');
  f.conn->putC('y');
  f.conn->flush();  // closes the packed string
  Bytes want;
  putBE32(want, 0xffffffff);
  putBE32(want, 0xffffffff);
  want.insert(want.end(), {0x00, 0x07, 0x00, 0x10});
  putBE32(want, 1);
  putBE32(want, 3);  // a String's length is a long; its characters are bytes
  want.insert(want.end(), {'a', 'b', 'c', 0, 'x', 'y', 0, 0});
  EXPECT_EQ(readExactly(f.raw, want.size()), want);

  // And back: a big-endian packet reads as native values.
  Bytes in;
  putBE32(in, 0xffffffff);
  putBE32(in, 0xffffffff);
  in.insert(in.end(), {0x00, 0x09, 0x00, 0x10});
  putBE32(in, 5);
  putBE32(in, 0x01020304);
  putBE32(in, 1);
  in.insert(in.end(), {'z', 0, 0, 0});
  writeAll(f.raw, in);
  EXPECT_EQ(f.conn->getOp(), 9);
  EXPECT_EQ(f.conn->result(), 5);
  EXPECT_EQ(f.conn->result(), 0x01020304);
  String s;
  *f.conn >> s;
  EXPECT_EQ(std::string(toCharPtr(s)), "z");
  EXPECT_FALSE(f.conn->moreData());
}

TEST(NetConnection, ValuesRoundTripWithAndWithoutCompression) {
  for (const char *compress : {"0", "1"}) {
    SCOPED_TRACE(compress);
    settings("4096", compress);
    LinkedClones l;
    EXPECT_EQ(l.a->compressing(), compress[0] == '1');
    // Small and large packets, a String across a packet boundary.
    for (int32_t words : {3, 60, 3000}) {
      (*l.a)(42);
      for (int32_t i = 0; i < words; ++i) *l.a << i * 7;
      *l.a << String(std::string(300, 'q').c_str());
      for (char c : std::string("packed")) l.a->putC(c);
      l.a->putC('\0');
      l.a->flush();
      EXPECT_EQ(l.b->getOp(), 42);
      bool same = true;
      for (int32_t i = 0; i < words; ++i) same = same && l.b->result() == i * 7;
      EXPECT_TRUE(same) << words;
      String s;
      *l.b >> s;
      EXPECT_EQ(s.length(), 300);
      std::string packed;
      for (int c; (c = l.b->getC()) != 0;) packed += static_cast<char>(c);
      EXPECT_EQ(packed, "packed");
      EXPECT_FALSE(l.b->moreData());
      EXPECT_FALSE(l.b->failed());
    }
  }
}

TEST(NetConnection, OnlyPacketsOf128BytesAndMoreAreCoded) {
  settings("4096", "1");
  PairFixture f;
  ASSERT_TRUE(f.conn->compressing());
  // 100 bytes: 12 + 22 words, unchanged on the wire.
  std::vector<int32_t> small(22, 0x11111111);
  for (int32_t w : small) *f.conn << w;
  f.conn->flush();
  EXPECT_EQ(readExactly(f.raw, 100), packetLE(-1, small));

  // 200 bytes: 12 + 47 words, as the coded length and the coded packet.
  std::vector<int32_t> large(47, 0x22222222);
  for (int32_t w : large) *f.conn << w;
  f.conn->flush();
  Bytes plain = packetLE(-1, large);
  char *coded = nullptr;
  int32_t codedLen = 0;
  int32_t n = reduce(reinterpret_cast<const char *>(plain.data()), 200, &coded, &codedLen, 2);
  ASSERT_GT(n, 0);
  Bytes want;
  putLE32(want, static_cast<uint32_t>(n));
  want.insert(want.end(), coded, coded + n);
  free(coded);
  EXPECT_LT(want.size(), 200u);
  EXPECT_EQ(readExactly(f.raw, want.size()), want);
}

TEST(NetConnection, DataThatDoesNotShrinkGoesPlain) {
  settings("256", "1");
  LinkedClones l;
  // Words that the coder cannot shrink enough to fit 256 bytes with its length.
  std::vector<int32_t> noise;
  uint32_t x = 12345;
  for (int i = 0; i < 61; ++i) noise.push_back(static_cast<int32_t>(x = x * 1103515245u + 12345u));
  for (int32_t w : noise) *l.a << w;
  l.a->flush();
  l.b->getOp();
  bool same = true;
  for (int32_t w : noise) same = same && l.b->result() == w;
  EXPECT_TRUE(same);
}

TEST(NetConnection, PacketSizeLimits) {
  struct Case {
    const char *size;
    int32_t capacityWords;  // -1: refused
  } cases[] = {{"31", -1}, {"32", 5}, {"16395", 4095}, {"16396", -1}, {"-4", -1}, {"4k", -1}};
  setSysLogSink(stderrSink);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    settings(c.size, "0");
    if (c.capacityWords < 0) {
      EXPECT_EXIT(PairFixture f, testing::ExitedWithCode(1), "buffer size|COMBUFFSIZE > 0");
      continue;
    }
    PairFixture f;
    for (int32_t i = 0; i < c.capacityWords; ++i) *f.conn << i;
    EXPECT_EQ(f.conn->getCnt(), 0);
  }
  settings("31", "0");
  EXPECT_EXIT(PairFixture f, testing::ExitedWithCode(1),
              "Communication buffer size should be greater than 32");
  setSysLogSink(nullptr);
}

TEST(NetConnection, MalformedPacketsStopTheProcess) {
  struct Case {
    const char *name;
    const char *compress;
    Bytes bytes;
    const char *message;
  };
  Bytes tooLong = packetLE(1, {});
  tooLong[10] = 0xff;
  tooLong[11] = 0x0f;  // 4095 bytes: more than a 256-byte buffer holds
  Bytes garbage;
  putLE32(garbage, 40);
  for (int i = 0; i < 40; ++i) garbage.push_back(static_cast<unsigned char>(i * 37));
  Bytes cut;
  putLE32(cut, 40);
  cut.insert(cut.end(), 10, 0xab);
  Bytes truncated = packetLE(1, {1, 2});
  truncated.resize(truncated.size() - 3);
  Bytes hugeCoded;
  putLE32(hugeCoded, 0x7fffffff);
  // The details, not the message texts, which the message table may replace.
  Case cases[] = {
      {"short header", "0", Bytes{0xff, 0xff, 0xff}, "Expected: 12; received: 3"},
      {"body beyond the buffer", "0", tooLong, "Body of 4095 bytes exceeds"},
      {"truncated body", "0", truncated, "Expected: 8; received: 5"},
      {"coded garbage", "1", garbage, " -[1-8]: [A-Z]"},
      {"coded length beyond the packet size", "1", hugeCoded, "coded length 2147483647 outside"},
      {"coded packet cut short", "1", cut, "Expected: 40; received: 10"},
  };
  setSysLogSink(stderrSink);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    settings("256", c.compress);
    EXPECT_EXIT(
        {
          fatalErrorHandler(stderrHandler);
          PairFixture f;
          writeAll(f.raw, c.bytes);
          shutdown(f.raw, SHUT_WR);
          f.conn->getOp();
        },
        testing::ExitedWithCode(1), c.message);
  }
  setSysLogSink(nullptr);
}

TEST(NetConnection, WritingOverUnreadDataIsAnInternalError) {
  settings("4096", "0");
  setSysLogSink(stderrSink);
  EXPECT_EXIT(
      {
        PairFixture f;
        writeAll(f.raw, packetLE(1, {1, 2}));
        f.conn->getOp();
        f.conn->result();
        *f.conn << 3;
      },
      testing::ExitedWithCode(1), "Assertion failed \\(rcv_pdata == buffer->data\\)");
  setSysLogSink(nullptr);
}

TEST(NetConnection, ReadingSendsWhatIsPendingFirst) {
  settings("4096", "0");
  PairFixture f;
  (*f.conn)(3);
  *f.conn << 8;
  writeAll(f.raw, packetLE(4, {9}));
  EXPECT_EQ(f.conn->result(), 9);  // the request went out before the reply was read
  EXPECT_EQ(readExactly(f.raw, 16), packetLE(3, {8}));
  // A packet read to its end leaves the buffer to the next one.
  *f.conn << 10;
  f.conn->flush();
  EXPECT_EQ(readExactly(f.raw, 16), packetLE(-1, {10}));
}

// Words 0 and 1 of a received packet are the peer's: they never make the
// reader think it has a first packet of its own to send.
TEST(NetConnection, ReceivedHeaderWordsLeaveNothingPending) {
  settings("4096", "0");
  PairFixture f;
  writeAll(f.raw, packetLE(2, {1, 2}, 5, 77));
  EXPECT_EQ(f.conn->getOp(), 2);
  EXPECT_EQ(f.conn->result(), 1);
  EXPECT_EQ(f.conn->result(), 2);
  pollfd p{f.raw, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);  // nothing was sent back
}

TEST(NetConnection, PackageNumberTakesTheFreeOp) {
  settings("4096", "0");
  PairFixture f;
  NetConnection::setPackageNumber(f.conn.get(), 12);
  EXPECT_EQ(NetConnection::getPackageNumber(f.conn.get()), 12);
  EXPECT_EQ(NetConnection::getPackageNumber(f.conn.get()), -1);
  setSysLogSink(stderrSink);
  EXPECT_EXIT(
      {
        NetConnection::setPackageNumber(f.conn.get(), 1);
        NetConnection::setPackageNumber(f.conn.get(), 2);
      },
      testing::ExitedWithCode(1), "serverOp == \\(-1\\)");
  setSysLogSink(nullptr);
}

// The accepting side of a TCP connection reads the client's first packet,
// records its settings and answers uncompressed.
TEST(NetConnection, ServerLearnsTheClientsSettings) {
  int lsd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(lsd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(lsd, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(lsd, reinterpret_cast<sockaddr *>(&addr), &len);
  int raw = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(raw, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  writeAll(raw, packetLE(3, {10, 20}, 1, 256));
  settings(nullptr, nullptr);
  {
    NetConnection server(lsd, NULL_TYPE);
    EXPECT_STREQ(getenv("COMPRESS"), "1");
    EXPECT_STREQ(getenv("COMBUFFSIZE"), "256");
    EXPECT_EQ(server.packetSize(), 256);
    EXPECT_FALSE(server.compressing());
    EXPECT_EQ(readPacketHeader(server.PMBuffer()).op, 3);
    EXPECT_EQ(server.result(), 10);
    EXPECT_EQ(server.result(), 20);
    server.flushResult(99);
    Bytes test = readExactly(raw, 4);
    EXPECT_EQ(test, (Bytes{0x4e, 0x61, 0xbc, 0x00}));  // 12345678, this machine's order
    EXPECT_EQ(readExactly(raw, 16), packetLE(-1, {99}));
  }
  close(raw);
  close(lsd);
}

// A client settles its packet size and compression with the accepting side
// over a real TCP connection; a clone on the accepted socket then talks to
// it with those settings, compressed or not.
TEST(NetConnection, HandshakeOverTcpHandsTheSettingsToAClone) {
  if (!TestEnv::available()) GTEST_SKIP() << "needs a private mount namespace";
  struct Case {
    const char *size;
    const char *compress;
    int32_t wantSize;
    bool wantCompress;
  } cases[] = {{nullptr, nullptr, 4096, true}, {"512", "0", 512, false}, {"1024", "1", 1024, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.wantSize);
    TestEnv env;
    int port = env.addService("netconn-test");
    const int lsd = listenOnTcpPort(port);
    ASSERT_GE(lsd, 0);
    settings(c.size, c.compress);

    int32_t serverSize = 0, firstOp = 0, firstWord = 0;
    bool cloneCompress = false;
    std::thread accepting([&] {
      NetConnection server(lsd, NULL_TYPE);
      serverSize = server.packetSize();
      firstOp = readPacketHeader(server.PMBuffer()).op;
      firstWord = server.result();
      NetConnection clone(dup(server.sockDescr()), SAME_ORDER);
      cloneCompress = clone.compressing();
      int32_t op = clone.getOp();
      std::vector<int32_t> echo;
      while (clone.moreData()) echo.push_back(clone.result());
      clone(op + 1);
      for (int32_t w : echo) clone << w;
      clone.flush();
    });
    NetConnection client(String("netconn-test"), String(TestEnv::kRemoteHost), false);
    ASSERT_EQ(client.status(), OKEY);
    EXPECT_EQ(client.packetSize(), c.wantSize);
    EXPECT_STREQ(getenv("COMBUFFSIZE"), std::to_string(c.wantSize).c_str());
    EXPECT_EQ(client.compressing(), c.wantCompress);
    client(5);
    client << 77;
    client.flush();
    // 200 bytes: coded when compressing.
    client(8);
    for (int32_t i = 0; i < 47; ++i) client << i % 3;
    EXPECT_EQ(client.getOp(), 9);
    std::vector<int32_t> back;
    while (client.moreData()) back.push_back(client.result());
    accepting.join();
    EXPECT_EQ(serverSize, c.wantSize);
    EXPECT_EQ(firstOp, 5);
    EXPECT_EQ(firstWord, 77);
    EXPECT_EQ(cloneCompress, c.wantCompress);
    EXPECT_EQ(back.size(), 47u);
    close(lsd);
  }
  settings(nullptr, nullptr);
}
