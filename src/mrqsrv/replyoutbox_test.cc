#include "mrqsrv/replyoutbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dbconn/svmessage.h"

namespace {

// A reply queue in memory with the kernel's rule of room: the bytes held
// and the count of messages each stay within the limit.
class MemoryQueue : public ReplyQueue {
 public:
  explicit MemoryQueue(size_t limit) : limit_(limit) {}

  bool copies = true;  // false: a kernel that cannot copy a queued message

  Post post(int32_t type, const char *text, size_t bytes) override {
    if (held_ + bytes > limit_ || messages.size() + 1 > limit_) return Post::Full;
    messages.push_back(QueuedMessage{type, std::vector<char>(text, text + bytes)});
    held_ += bytes;
    return Post::Sent;
  }
  Peek peekAll(std::vector<QueuedMessage> &out) override {
    if (!copies) return Peek::Unsupported;
    out.insert(out.end(), messages.begin(), messages.end());
    return Peek::Done;
  }
  void drain(int32_t type) override {
    for (auto it = messages.begin(); it != messages.end();) {
      if (it->type == type) {
        held_ -= it->text.size();
        it = messages.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The client of type takes its oldest message; false when there is none.
  bool take(int32_t type) {
    for (auto it = messages.begin(); it != messages.end(); ++it) {
      if (it->type != type) continue;
      held_ -= it->text.size();
      messages.erase(it);
      return true;
    }
    return false;
  }
  int count(int32_t type) const {
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), [type](const auto &m) { return m.type == type; }));
  }
  // The value word of each message of type, in order.
  std::vector<int32_t> values(int32_t type) const {
    std::vector<int32_t> v;
    for (const QueuedMessage &m : messages) {
      if (m.type != type || m.text.size() < 4) continue;
      int32_t w;
      memcpy(&w, m.text.data(), 4);
      v.push_back(w);
    }
    return v;
  }

  // A shared segment of type sharedType with sharedBytes of room (none
  // while 0): what was written there last.
  bool writeShared(int32_t type, int32_t value, int16_t code, const std::vector<int32_t> &body) override {
    if (type != sharedType || 8 + body.size() * 4 > sharedBytes) return false;
    shared.assign(8, 0);
    memcpy(shared.data(), &value, 4);
    memcpy(shared.data() + 4, &code, 2);
    shared.insert(shared.end(), reinterpret_cast<const char *>(body.data()),
                  reinterpret_cast<const char *>(body.data() + body.size()));
    return true;
  }

  std::vector<QueuedMessage> messages;
  int32_t sharedType = 0;
  size_t sharedBytes = 0;
  std::vector<char> shared;

 private:
  size_t limit_;
  size_t held_ = 0;
};

constexpr int32_t kA = 101, kB = 202, kC = 303;
constexpr int32_t kWaitSeconds = 30;
// One piece of a reply with a body of n words: 8 header bytes and the words.
size_t pieceBytes(size_t words) { return ReplyOutbox::kPieceHeaderBytes + words * 4; }

class ReplyOutboxTest : public ::testing::Test {
 protected:
  ReplyOutboxTest() : queue(4 * pieceBytes(kIpcCapacity) + 64), outbox(queue, kWaitSeconds, [this] { return clock; }) {}

  // A reply of `pieces` full pieces with the value v.
  void reply(int32_t type, int32_t v, size_t pieces = 1) {
    ASSERT_EQ(outbox.sendReply(type, v, 0, std::vector<int32_t>(pieces * kIpcCapacity, v)), 0);
  }
  void small(int32_t type, int32_t v) { ASSERT_EQ(outbox.sendReply(type, v, 0, {}), 0); }
  // Time passes; the loop retries.
  void after(int64_t ms) {
    clock += ms;
    outbox.retry();
  }

  int64_t clock = 1000000;
  MemoryQueue queue;
  ReplyOutbox outbox;
};

}  // namespace

TEST_F(ReplyOutboxTest, AReplyThatFindsNoRoomWaitsAndGoesOutInOrderAsRoomAppears) {
  reply(kA, 1, 6);  // four pieces fit, two wait
  EXPECT_EQ(queue.count(kA), 4);
  EXPECT_TRUE(outbox.waiting());
  EXPECT_EQ(outbox.parkedFor(kA), 2u);
  small(kB, 7);  // another's short reply still fits beside them
  EXPECT_EQ(queue.values(kB), std::vector<int32_t>{7});
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(queue.take(kA)) << "piece " << i;
    after(20);
  }
  EXPECT_FALSE(outbox.waiting());
  EXPECT_EQ(queue.count(kA), 0);
  EXPECT_TRUE(outbox.takeCasualties().empty()) << "a slow reader is no hog";
}

TEST_F(ReplyOutboxTest, ATypeHoldingTwoAnswersIsCondemnedWhenTheQueueIsFull) {
  // A never reads: its answers fill the queue, notifications are none.
  ASSERT_EQ(outbox.sendReply(kA, 0, 29, {1, 2}), 0);
  reply(kA, 1);
  reply(kA, 2);
  small(kC, 5);  // an honest client's unread answer, ahead of the rest
  reply(kA, 3);
  reply(kA, 4);
  reply(kB, 9);  // finds the queue full: the sweep judges
  EXPECT_EQ(outbox.takeCasualties(), std::vector<int32_t>{kA});
  EXPECT_EQ(queue.count(kA), 0);
  EXPECT_EQ(queue.values(kC), std::vector<int32_t>{5}) << "others are put back";
  EXPECT_EQ(queue.values(kB), std::vector<int32_t>{9});
  EXPECT_FALSE(outbox.waiting());
  // Until the server reaps it, replies to A go nowhere; then they flow again.
  small(kA, 6);
  EXPECT_EQ(queue.count(kA), 0);
  outbox.drain(kA);
  small(kA, 7);
  EXPECT_EQ(queue.values(kA), std::vector<int32_t>{7});
}

TEST_F(ReplyOutboxTest, AGoAheadAndTheAnswerBehindItAreOne) {
  reply(kA, 1, 3);
  ASSERT_EQ(outbox.sendGoAhead(kB), 0);
  small(kB, -1);
  reply(kC, 3, 2);  // one piece waits
  clock += ReplyOutbox::kSweepIntervalMs;
  small(kC, 4);  // a second answer of C, parked behind the first: C is the hog
  EXPECT_EQ(outbox.takeCasualties(), std::vector<int32_t>{kC});
  EXPECT_EQ(queue.count(kB), 2);
  EXPECT_EQ(queue.count(kA), 3);
}

TEST_F(ReplyOutboxTest, TheHolderThatStopsTakingIsCondemnedAfterTheWaitNeverTheWaiter) {
  reply(kA, 1, 4);  // A fills the queue and then stops reading
  reply(kB, 2);     // B's reply waits for room
  EXPECT_EQ(outbox.parkedFor(kB), 1u);
  for (int64_t waited = 0; waited < kWaitSeconds * 1000 - 1000; waited += 500) after(500);
  EXPECT_TRUE(outbox.takeCasualties().empty()) << "within the wait";
  after(1500);
  EXPECT_EQ(outbox.takeCasualties(), std::vector<int32_t>{kA});
  EXPECT_EQ(queue.count(kA), 0);
  EXPECT_EQ(queue.values(kB), std::vector<int32_t>{2}) << "the waiting reply goes out";
}

TEST_F(ReplyOutboxTest, AReaderOfItsOwnLongReplyIsHeldToTheTimeOfItsLastPiece) {
  reply(kA, 1, 12);  // three times the queue
  // A takes a piece now and then, each well within the wait.
  for (int i = 0; i < 6; ++i) {
    for (int s = 0; s < 40; ++s) after(500);  // 20 s
    ASSERT_TRUE(outbox.takeCasualties().empty()) << "piece " << i;
    ASSERT_TRUE(queue.take(kA));
    after(1);
  }
  // Then it stops with pieces still waiting: after the wait from its last
  // piece it goes.
  const int64_t lastPiece = clock;
  std::vector<int32_t> gone;
  while (gone.empty() && clock - lastPiece < 2 * kWaitSeconds * 1000) {
    after(500);
    gone = outbox.takeCasualties();
  }
  EXPECT_EQ(gone, std::vector<int32_t>{kA});
  EXPECT_GE(clock - lastPiece, kWaitSeconds * 1000);
  EXPECT_LE(clock - lastPiece, kWaitSeconds * 1000 + 1000);
  EXPECT_FALSE(outbox.waiting());
}

TEST_F(ReplyOutboxTest, WithoutCopiesOfTheQueueOnlyWhatIsParkedCondemns) {
  queue.copies = false;
  reply(kA, 1);
  reply(kA, 2);
  reply(kA, 3);
  reply(kA, 4);  // the queue is full of A's answers
  reply(kB, 9);  // parked: nothing can be judged by what the queue holds
  EXPECT_TRUE(outbox.takeCasualties().empty());
  EXPECT_EQ(queue.count(kA), 4) << "nothing is taken out of the queue";
  EXPECT_EQ(outbox.parkedFor(kB), 1u);
  reply(kA, 5);  // A parks an answer: still one
  EXPECT_TRUE(outbox.takeCasualties().empty());
  reply(kA, 6);  // a second answer parked for A condemns it
  EXPECT_EQ(outbox.takeCasualties(), std::vector<int32_t>{kA});
  after(20);
  EXPECT_EQ(queue.values(kB), std::vector<int32_t>{9}) << "B's reply goes out once A is drained";
}

// Every connect's reply goes to a type of its own, read once: what the
// outbox knows of such types stays bounded however many come and go, while
// a type whose answer is still queued is remembered (its wait goes on) and
// one with pieces parked keeps them. With and without copies of the queue.
TEST_F(ReplyOutboxTest, TypesThatCameAndWentAreForgotten) {
  for (const bool copies : {true, false}) {
    SCOPED_TRACE(copies ? "with copies" : "without copies");
    queue.copies = copies;
    small(kA, 1);  // A does not take its answer
    size_t most = 0;
    for (int32_t i = 0; i < 5 * static_cast<int32_t>(ReplyOutbox::kIdleTypes); ++i) {
      const int32_t type = 0x40000000 + 1000 + i;
      small(type, i);
      ASSERT_TRUE(queue.take(type));
      most = std::max(most, outbox.typesKnown());
    }
    EXPECT_LE(most, ReplyOutbox::kIdleTypes + 1);
    EXPECT_EQ(queue.count(kA), 1);
    queue.take(kA);
  }
  // A's untaken reply keeps its clock across the forgetting: once replies
  // wait, it is condemned at the wait counted from its post, not from a look.
  queue.copies = true;
  reply(kA, 1, 3);
  const int64_t posted = clock;
  for (int32_t i = 0; i < 2 * static_cast<int32_t>(ReplyOutbox::kIdleTypes); ++i) {
    const int32_t type = 0x40000000 + 1000 + i;
    small(type, i);
    ASSERT_TRUE(queue.take(type));
    clock += 10;
  }
  reply(kB, 2, 2);  // one piece waits for room
  ASSERT_TRUE(outbox.waiting());
  while (clock - posted < kWaitSeconds * 1000 - 500) {
    after(100);
    ASSERT_TRUE(outbox.takeCasualties().empty()) << "within the wait";
  }
  after(1000);
  EXPECT_EQ(outbox.takeCasualties(), std::vector<int32_t>{kA});
}

// A long reply that may use the client's segment goes there whole (value,
// code, 0, the body), announced by one 16-byte message on its queue: value,
// code, kSharedReplyFlag | 2, the tag and the reply's bytes, byte for byte.
// The announcement is an answer: a second one unread condemns its type as
// two answers of pieces would. A reply that is not long (one piece or
// less), not allowed the segment, or does not fit it goes in pieces.
TEST_F(ReplyOutboxTest, ALongReplyMayGoIntoTheClientsSegmentAnnouncedByOneMessage) {
  queue.sharedType = kA;
  queue.sharedBytes = 8 + 4 * 600;
  std::vector<int32_t> body(600);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<int32_t>(i);
  ASSERT_EQ(outbox.sendReply(kA, -1, 17, body, kIpcCapacity, true), 0);
  ASSERT_EQ(queue.count(kA), 1);
  const unsigned char announced[] = {0xff, 0xff, 0xff, 0xff, 17, 0, 2, 0x80, 0x31, 0x4d, 0x48, 0x53, 0x68, 0x09, 0, 0};
  const std::vector<char> &text = queue.messages.back().text;
  EXPECT_EQ(std::vector<unsigned char>(text.begin(), text.end()),
            std::vector<unsigned char>(announced, announced + sizeof announced));
  ASSERT_EQ(queue.shared.size(), 8 + 4 * 600u);
  EXPECT_EQ(std::vector<unsigned char>(queue.shared.begin(), queue.shared.begin() + 8),
            (std::vector<unsigned char>{0xff, 0xff, 0xff, 0xff, 17, 0, 0, 0}));
  EXPECT_EQ(memcmp(queue.shared.data() + 8, body.data(), body.size() * 4), 0);
  ASSERT_TRUE(queue.take(kA));

  struct Case {
    const char *what;
    int32_t type;
    size_t words;
    int32_t pieceWords;
    bool shared;
    int pieces;  // on the queue
  } cases[] = {
      {"not allowed the segment", kA, 600, kIpcCapacity, false, 3},
      {"one piece", kA, kIpcCapacity, kIpcCapacity, true, 1},
      {"one large piece", kA, 600, 2046, true, 1},
      {"longer than the segment", kA, 601, kIpcCapacity, true, 3},
      {"a type without a segment", kB, 600, kIpcCapacity, true, 3},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    queue.shared.clear();
    ASSERT_EQ(outbox.sendReply(k.type, 5, 0, std::vector<int32_t>(k.words, 5), k.pieceWords, k.shared), 0);
    EXPECT_EQ(queue.count(k.type), k.pieces);
    EXPECT_TRUE(queue.shared.empty());
    while (queue.take(k.type)) {
    }
  }

  // Two announcements unread: a hog, found when the queue fills.
  ASSERT_EQ(outbox.sendReply(kA, 1, 0, body, kIpcCapacity, true), 0);
  ASSERT_EQ(outbox.sendReply(kA, 2, 0, body, kIpcCapacity, true), 0);
  reply(kB, 9, 4);
  reply(kC, 9);
  EXPECT_EQ(outbox.takeCasualties(), std::vector<int32_t>{kA});
}
