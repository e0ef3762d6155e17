/*
 * Tests the two stages a received buffer passes through: load, which counts whole words, and
 * walkBatch, which cuts them into messages. Word streams are built with helpers or by hand, the
 * latter to form headers that the walk must refuse.
 */
#include "mrqsrv/ipcbuffer.h"

#include <gtest/gtest.h>

#include "mrqsrv/mrqsrv_testutil.h"

using namespace mrqsrv_test;

TEST(IpcBuffer, LoadKeepsTheTypeAndTheWholeWordsReceived) {
  IpcQueueMessage m;
  m.mtype = 0x1235;
  const int32_t text[] = {0x70000000, opLen(28, 1), 0};
  memcpy(m.text, text, sizeof text);
  IpcBuffer b;
  b.load(m, sizeof text + 3);  // a ragged tail is not a word
  // Of the 15 bytes passed, 12 make three whole words; the type word brings the count to 4.
  EXPECT_EQ(b.nWords, 4);
  EXPECT_EQ(b.type(), 0x1235);
  EXPECT_EQ(b.words[1], 0x70000000);
  EXPECT_EQ(b.words[2], opLen(28, 1));
}

TEST(IpcBuffer, HeaderWordPutsTheCodeInTheLowHalfAndTheLengthInTheHighHalf) {
  // The header's third word on a little-endian machine: serverOp bytes 8-9,
  // len bytes 10-11.
  EXPECT_EQ(static_cast<uint32_t>(opLen(28, 1)), 0x0001001Cu);
  // MSG_CONT is bit 14 of the length, so it lands in bit 30 of the word and leaves the count of 3
  // intact.
  EXPECT_EQ(static_cast<uint32_t>(opLen(8, 3 | MSG_CONT)), 0x40030008u);
}

TEST(IpcBuffer, WalkFindsEveryBatchedMessage) {
  auto w = join({message(5, SV_SERVER_OBJECT, SvMessage::Free, {7}),
                   message(5, 12, SvMessage::PutRecord, {1, 2, 3}),
                   message(5, SV_SERVER_OBJECT, SvMessage::GetInfo, {8})});
  // The entries' data pointers refer to w, which has to stay alive and unchanged while b is read.
  Batch b = walkBatch(w.data(), static_cast<int32_t>(w.size()));
  EXPECT_FALSE(b.malformed);
  ASSERT_EQ(b.entries.size(), 3u);
  EXPECT_EQ(b.entries[0].serverOp, 3);
  EXPECT_EQ(b.entries[0].words, 1);
  EXPECT_EQ(b.entries[0].data[0], 7);
  EXPECT_EQ(b.entries[1].objectId, 12);
  EXPECT_EQ(b.entries[1].words, 3);
  EXPECT_EQ(b.entries[1].data[2], 3);
  EXPECT_EQ(b.entries[2].serverOp, 6);
  EXPECT_EQ(b.entries[2].data[0], 8);
}

TEST(IpcBuffer, WalkStopsAtWhatDoesNotFitTheBytesReceived) {
  const auto good = message(5, SV_SERVER_OBJECT, SvMessage::Free, {7});
  struct Case {
    const char *what;
    std::vector<int32_t> words;
    // Entries before the fault are kept and the faulty one is not. The first body claims 9 words
    // where 2 follow; the second header has 2 of its 3 words. A continued message followed by
    // another is itself dropped, hence 0.
    size_t sound;  // entries before the fault
  } cases[] = {
      {"a body that runs past the end", join({good, {5, 1, opLen(13, 9), 1, 2}}), 1},
      {"a header cut short", join({good, {5, 1}}), 1},
      {"the largest count with nothing behind it", {5, 1, opLen(13, MSG_LEN_MASK)}, 0},
      {"a continued message that is not the last", join({message(5, 1, SvMessage::GetInfo, {1}, MSG_CONT), good}), 0},
  };
  for (const Case &c : cases) {
    Batch b = walkBatch(c.words.data(), static_cast<int32_t>(c.words.size()));
    EXPECT_TRUE(b.malformed) << c.what;
    EXPECT_EQ(b.entries.size(), c.sound) << c.what;
  }
}

TEST(IpcBuffer, WalkAcceptsEmptyMessagesAndAContinuedLastOne) {
  // A message without data advances the walk by its header alone, and the next header is still
  // found.
  auto w = join({message(5, 1, SvMessage::Free, {}), message(5, 1, SvMessage::GetInfo, {1, 2}, MSG_CONT)});
  Batch b = walkBatch(w.data(), static_cast<int32_t>(w.size()));
  EXPECT_FALSE(b.malformed);
  ASSERT_EQ(b.entries.size(), 2u);
  EXPECT_EQ(b.entries[0].words, 0);
  EXPECT_TRUE(b.entries[1].continues());
}
