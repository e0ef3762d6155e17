// The table seam's own answers about indexes, against the library's
// scripted server: what a key part carries out of the library's record, and
// an index created on the server at most once, a refused creation being no
// index on the server.
#include "engine/tableaccess.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbm_testutil.h"
#include "dbm/dbrecord.h"
#include "itypes/num.h"

namespace {

using namespace dbm_test;

constexpr int32_t kTableObj = 0x301;

FakeWords stamp() { return {500, 1 << 16 | 7}; }

class TableAccessTest : public DbmPeerTest {
 protected:
  // A table of the schema sales whose first field is code CHAR(10), with
  // the server's answers to its sending, which its second field starts.
  int32_t tableWithCode(const char *name, int32_t fields) {
    const int32_t t = CreateTable(openSales("", 0), name, nullptr, 0, 0, fields);
    EXPECT_EQ(AddTabField(t, "code", nullptr, 0, 1, 2, 10, 0, 0, nullptr, nullptr), t | 1);
    reply(0, stamp());
    reply(kTableObj, {44});
    reply(0);
    return t;
  }
  // A sent table "parts" of the schema sales: code CHAR(10), qty INT.
  int32_t partsTable() {
    const int32_t t = tableWithCode("parts", 2);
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

TEST_F(TableAccessTest, AKeptIndexIsGivenAgainUntilItsDefinitionChanges) {
  const int32_t t = partsTable();
  const int32_t pk = CreateIndex(t, "parts_pk", 0);
  ASSERT_EQ(AddIndField(pk, t | 1, 0, 0, 0), 0);

  const IndexInfo *kept = keptLiveIndex(pk);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(keptLiveIndex(pk), kept);  // no copy while nothing changed
  ASSERT_EQ(kept->parts.size(), 1u);
  EXPECT_FALSE(kept->parts[0].descending);

  // Each change of the definition is read afresh: one more part, the
  // server's number, and a slot whose index is dropped.
  ASSERT_EQ(AddIndField(pk, t | 2, KEY_DESCENDING, 0, 0), 0);
  kept = keptLiveIndex(pk);
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->parts.size(), 2u);
  EXPECT_TRUE(kept->parts[1].descending);
  EXPECT_EQ(kept->parts[1].field & 0xff, 2);
  reply(0, stamp());
  reply(9);
  reply(0);
  ASSERT_TRUE(indexCreated(pk));
  takeRequests();
  ASSERT_NE(keptLiveIndex(pk), nullptr);
  EXPECT_EQ(keptLiveIndex(pk)->number, 9);
  EXPECT_EQ(keptLiveIndex(t | 9), nullptr);  // past the table's index slots

  // Every answer is liveIndex's, member by member.
  const std::optional<IndexInfo> live = liveIndex(pk);
  ASSERT_TRUE(live.has_value());
  kept = keptLiveIndex(pk);
  EXPECT_TRUE(kept->name == live->name);
  EXPECT_EQ(kept->unique, live->unique);
  EXPECT_EQ(kept->unnamed, live->unnamed);
  ASSERT_EQ(kept->parts.size(), live->parts.size());
  for (size_t i = 0; i < live->parts.size(); ++i) {
    EXPECT_EQ(kept->parts[i].offset, live->parts[i].offset);
    EXPECT_EQ(kept->parts[i].length, live->parts[i].length);
    EXPECT_EQ(kept->parts[i].notNull, live->parts[i].notNull);
  }
}

TEST_F(TableAccessTest, AFieldsValueIsWhatTheLibrarysReadersGive) {
  // One field of every storage that fieldValue reads from the record's
  // bytes itself, and of forms it leaves to the readers: a small NUM kept
  // as a scaled integer, a boolean and an element of an int array.
  const int32_t t = tableWithCode("mixed", 8);
  ASSERT_EQ(AddTabField(t, "qty", nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr), t | 2);
  ASSERT_EQ(AddTabField(t, "big", nullptr, 0, 0, 0, 20, 3, 0, nullptr, nullptr), t | 3);
  ASSERT_EQ(AddTabField(t, "small", nullptr, 0, 0, 0, 5, 2, 0, nullptr, nullptr), t | 4);
  ASSERT_EQ(AddTabField(t, "day", nullptr, 0, 2, 0, 10, 0, 0, nullptr, nullptr), t | 5);
  ASSERT_EQ(AddTabField(t, "at", nullptr, 0, 3, 0, 8, 0, 0, nullptr, nullptr), t | 6);
  ASSERT_EQ(AddTabField(t, "ok", nullptr, 0, 5, 0, 1, 0, 0, nullptr, nullptr), t | 7);
  ASSERT_EQ(AddTabField(t, "list", nullptr, 3, 10, 0, 9, 0, 0, nullptr, nullptr), t | 8);
  takeRequests();

  SetFld(t | 1, "abc", 0);
  SetLFld(t | 2, -123456, 0);
  // 12345678.901 and -12.34, built without the text form (whose decimal
  // separator is the character table's).
  Num big(12345678);
  NumShift(&big, 3);
  big += Num(901);
  NumShift(&big, -3);
  Num small(-1234);
  NumShift(&small, -2);
  SetNFld(t | 3, &big, 0);
  _SetNFld(t | 4, &small, 0);  // any storage form of a number
  SetDFld(t | 5, 9000, 0);
  SetTFld(t | 6, 4321, 0);
  SetIFld(t | 7, 1, 0);
  SetLFld(t | 8, 77, 2);

  EXPECT_STREQ(fieldValue(t | 1, 0).text(), "abc");
  EXPECT_EQ(fieldValue(t | 1, 0).width(), 10);
  EXPECT_EQ(fieldValue(t | 2, 0).integer(), -123456);
  EXPECT_EQ(fieldValue(t | 2, 0).width(), 10);
  const Value b = fieldValue(t | 3, 0);
  EXPECT_EQ(b.type(), VT_NUM);
  EXPECT_TRUE(b.num() == big);
  EXPECT_EQ(b.width(), 20);
  EXPECT_EQ(b.decimals(), 3);
  const Value s = fieldValue(t | 4, 0);
  EXPECT_TRUE(s.num() == small);
  EXPECT_EQ(s.decimals(), 2);
  EXPECT_EQ(fieldValue(t | 5, 0).date(), 9000);
  EXPECT_EQ(fieldValue(t | 6, 0).time(), 4321);
  EXPECT_EQ(fieldValue(t | 7, 0).boolean(), 1);
  EXPECT_EQ(fieldValue(t | 8, 2).integer(), 77);
  EXPECT_EQ(fieldValue(t | 8, 1).integer(), LFld(t | 8, 1));
  // Nulls: what each reader gives for an initial record.
  InitRecord(t);
  EXPECT_TRUE(fieldValue(t | 2, 0).isNull());
  EXPECT_TRUE(fieldValue(t | 3, 0).isNull());
  EXPECT_TRUE(fieldValue(t | 5, 0).isNull());
  EXPECT_TRUE(fieldValue(t | 6, 0).isNull());
  for (int32_t f = 1; f <= 8; ++f) EXPECT_EQ(fieldValue(t | f, 0).flag(), 1) << f;
}

}  // namespace
