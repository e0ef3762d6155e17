// The table seam's own answers about indexes, against the library's
// scripted server: what a key part carries out of the library's record, and
// an index created on the server at most once, a refused creation being no
// index on the server.
#include "engine/tableaccess.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbm_testutil.h"

namespace {

using namespace dbm_test;

constexpr int32_t kTableObj = 0x301;

FakeWords stamp() { return {500, 1 << 16 | 7}; }

class TableAccessTest : public DbmPeerTest {
 protected:
  // A sent table "parts" of the schema sales: code CHAR(10), qty INT.
  int32_t partsTable() {
    const int32_t t = CreateTable(openSales("", 0), "parts", nullptr, 0, 0, 2);
    EXPECT_EQ(AddTabField(t, "code", nullptr, 0, 1, 2, 10, 0, 0, nullptr, nullptr), t | 1);
    reply(0, stamp());
    reply(kTableObj, {44});
    reply(0);
    EXPECT_EQ(AddTabField(t, "qty", nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr), t | 2);
    takeRequests();
    return t;
  }
};

TEST_F(TableAccessTest, KeyPartsCarryTheirFlagsAndTheirBytesInTheRecord) {
  const int32_t t = partsTable();
  const int32_t pk = CreateIndex(t, "parts_pk", 0);
  ASSERT_EQ(AddIndField(pk, t | 1, KEY_NOT_NULL, 2, 5), 0);  // characters 3 to 7 of code
  ASSERT_EQ(AddIndField(pk, t | 2, KEY_DESCENDING, 0, 0), 0);

  const std::optional<IndexInfo> ix = liveIndex(pk);
  ASSERT_TRUE(ix.has_value());
  EXPECT_TRUE(ix->inUse);
  ASSERT_EQ(ix->parts.size(), 2u);
  const KeyPartInfo &piece = ix->parts[0];
  EXPECT_EQ(piece.field & 0xff, 1);
  EXPECT_TRUE(piece.notNull);
  EXPECT_FALSE(piece.descending);
  EXPECT_EQ(piece.offset, fieldInfo(t | 1)->offset + 2);
  EXPECT_EQ(piece.length, 5);
  const KeyPartInfo &qty = ix->parts[1];
  EXPECT_EQ(qty.field & 0xff, 2);
  EXPECT_FALSE(qty.notNull);
  EXPECT_TRUE(qty.descending);
  EXPECT_EQ(qty.offset, fieldInfo(t | 2)->offset);
  EXPECT_GT(qty.length, 0);
  EXPECT_FALSE(liveIndex(t | 9).has_value());  // past the table's index slots
}

TEST_F(TableAccessTest, AnIndexIsCreatedOnTheServerOnceAndARefusalIsNoIndex) {
  const int32_t t = partsTable();
  const int32_t pk = CreateIndex(t, "parts_pk", 0);
  ASSERT_EQ(AddIndField(pk, t | 1, 0, 0, 0), 0);
  reply(0, stamp());
  reply(7);
  reply(0);
  EXPECT_TRUE(indexCreated(pk));
  const std::vector<Req> sent = takeRequests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].op, SvMessage::Create);
  EXPECT_EQ(liveIndex(pk)->number, 7);
  EXPECT_TRUE(indexCreated(pk));  // it has its number: nothing is sent
  EXPECT_TRUE(takeRequests().empty());

  // The server refuses the creation: the request ends without a number.
  const int32_t other = CreateIndex(t, "by_qty", 0);
  ASSERT_EQ(AddIndField(other, t | 2, 0, 0, 0), 0);
  reply(0, stamp());
  reply(-1, FakeWords{0, 0} + FakeWords{0}, 3);
  reply(0);
  EXPECT_FALSE(indexCreated(other));
  takeRequests();
  EXPECT_EQ(liveIndex(other)->number, -1);
}

}  // namespace
