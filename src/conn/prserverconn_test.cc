#include "conn/prserverconn.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// A command connection and a plain packet reader on the two ends of a
// socket pair, without compression.
struct CommandLink {
  std::unique_ptr<PrServerConnection> pr;
  std::unique_ptr<NetConnection> peer;
  CommandLink() {
    setenv("COMBUFFSIZE", "4096", 1);
    setenv("COMPRESS", "0", 1);
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pr = std::make_unique<PrServerConnection>(sv[0], SAME_ORDER);
    peer = std::make_unique<NetConnection>(sv[1], SAME_ORDER);
  }
  // The next packet: its op, then its body words.
  std::vector<int32_t> nextPacket() {
    std::vector<int32_t> got{peer->getOp()};
    while (peer->moreData()) got.push_back(peer->result());
    return got;
  }
};

}  // namespace

TEST(PrServerConnection, ItemsOfOneCommandShareAPacket) {
  CommandLink l;
  ASSERT_TRUE(static_cast<bool>(*l.pr));
  l.pr->buffCmd(5);
  *l.pr << 100;
  l.pr->buffCmd(5);
  *l.pr << 101;
  (*l.pr)(6);  // a new command cuts the sequence and sends command 5 first
  EXPECT_EQ(l.pr->lastCmd(), 5);
  EXPECT_EQ(l.pr->currCmd(), 6);
  *l.pr << 200;
  EXPECT_EQ(l.pr->flush(), 6);
  EXPECT_EQ(l.pr->currCmd(), -1);
  EXPECT_EQ(l.nextPacket(), (std::vector<int32_t>{5, 1, 100, 1, 101, 3}));
  EXPECT_EQ(l.nextPacket(), (std::vector<int32_t>{6, 200}));
}

TEST(PrServerConnection, FlushClosesAnOpenSequence) {
  CommandLink l;
  l.pr->buffCmd(9);
  *l.pr << 1;
  EXPECT_EQ(l.pr->flush(), 9);
  // The same command selected again, with nothing buffered: no cut.
  (*l.pr)(7);
  (*l.pr)(7);
  *l.pr << 70;
  l.pr->flush();
  EXPECT_EQ(l.nextPacket(), (std::vector<int32_t>{9, 1, 1, 2}));
  EXPECT_EQ(l.nextPacket(), (std::vector<int32_t>{7, 70}));
}

TEST(PrServerConnection, ReadingTheReplySendsTheCommand) {
  CommandLink l;
  (*l.pr)(4);
  *l.pr << 40;
  *l.peer << 41;  // the peer's reply waits in its own buffer
  l.peer->flush();
  EXPECT_EQ(l.pr->result(), 41);
  EXPECT_EQ(l.pr->lastCmd(), 4);
  EXPECT_EQ(l.nextPacket(), (std::vector<int32_t>{4, 40}));
}
