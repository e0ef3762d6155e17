/*
 * Feeds a PieceAssembler buffers built in memory and checks its answer after each piece and the
 * request it holds at the end. message builds a buffer's words, walkBatch turns them into entries,
 * firstOf picks the entry that starts the assembler, and walked supplies the pieces for add.
 * Entries point into the words they were walked from, so those words have to live through the call
 * that reads them. The cases are a request in three buffers, one beyond the bound, a malformed
 * piece, and a last piece with a further message behind it.
 */
#include "mrqsrv/pieceassembler.h"

#include <gtest/gtest.h>

#include "mrqsrv/mrqsrv_testutil.h"

using namespace mrqsrv_test;

namespace {

std::vector<int32_t> counting(int32_t from, int32_t n) {
  std::vector<int32_t> w;
  for (int32_t i = 0; i < n; ++i) w.push_back(from + i);
  return w;
}

// A continuation buffer as the server walks it (its entries point into
// words, which must outlive the use).
Batch walked(const std::vector<int32_t> &words) { return walkBatch(words.data(), static_cast<int32_t>(words.size())); }

BatchEntry firstOf(const std::vector<int32_t> &words) {
  Batch b = walkBatch(words.data(), static_cast<int32_t>(words.size()));
  EXPECT_EQ(b.entries.size(), 1u);
  return b.entries.front();
}

}  // namespace

// The three runs of numbers join up (0, 253 and 506 as starts, 253 + 253 + 94 = 600 words), so
// each word equals its index and a lost or swapped piece shows.
TEST(PieceAssembler, GathersARequestOf600WordsFromThreeBuffers) {
  const auto first = message(9, SV_SERVER_OBJECT, SvMessage::Create, counting(0, 253), MSG_CONT);
  PieceAssembler a(firstOf(first));
  EXPECT_EQ(a.add(walked(message(9, SV_SERVER_OBJECT, SvMessage::Create, counting(253, 253), MSG_CONT))),
            PieceAssembler::Progress::NeedMore);
  EXPECT_EQ(a.add(walked(message(9, SV_SERVER_OBJECT, SvMessage::Create, counting(506, 94)))),
            PieceAssembler::Progress::Complete);
  BatchEntry e = a.entry();
  EXPECT_EQ(e.serverOp, static_cast<int16_t>(SvMessage::Create));
  EXPECT_EQ(e.objectId, SV_SERVER_OBJECT);
  ASSERT_EQ(e.words, 600);
  for (int32_t i = 0; i < 600; ++i) ASSERT_EQ(e.data[i], i);
}

TEST(PieceAssembler, ARequestBeyondTheBoundIsConsumedToItsEndAndRefused) {
  // The buffer is a temporary that dies with this statement; the constructor copies its words, so
  // the assembler does not depend on it afterwards.
  PieceAssembler a(firstOf(message(9, 1, SvMessage::Create, counting(0, 253), MSG_CONT)));
  const auto words = message(9, 1, SvMessage::Create, counting(0, 253), MSG_CONT);
  const Batch piece = walked(words);
  // 262144 / 253 + 2 is 1038 pieces. With the first buffer's 253 words, the 1036th piece is the
  // one that passes the bound, so the last pieces check that a refused request still answers
  // NeedMore.
  const int32_t pieces = PieceAssembler::kMaxRequestWords / 253 + 2;
  for (int32_t i = 0; i < pieces; ++i) ASSERT_EQ(a.add(piece), PieceAssembler::Progress::NeedMore) << i;
  EXPECT_TRUE(a.refused());
  EXPECT_EQ(a.add(walked(message(9, 1, SvMessage::Create, {1}))), PieceAssembler::Progress::Refused);
  EXPECT_EQ(a.entry().words, 0);
}

TEST(PieceAssembler, AMalformedPieceRefusesTheRequest) {
  PieceAssembler a(firstOf(message(9, 1, SvMessage::Create, {1, 2}, MSG_CONT)));
  // The walk yields no entry for these words, so add refuses at once instead of waiting for a
  // piece without MSG_CONT.
  EXPECT_EQ(a.add(walked({10, 1, opLen(22, 50), 1})), PieceAssembler::Progress::Refused);
}

// The last piece may hold the next requests behind the request's end: only
// the first message is the request's, the rest is left to the caller.
TEST(PieceAssembler, ThePieceThatEndsARequestMayHoldMoreMessages) {
  PieceAssembler b(firstOf(message(9, 1, SvMessage::Create, {1, 2}, MSG_CONT)));
  const std::vector<int32_t> two = join({message(9, 1, SvMessage::Create, {3}), message(9, 1, SvMessage::Free, {4})});
  EXPECT_EQ(b.add(walked(two)), PieceAssembler::Progress::Complete);
  const BatchEntry e = b.entry();
  EXPECT_EQ(std::vector<int32_t>(e.data, e.data + e.words), (std::vector<int32_t>{1, 2, 3}));
}
