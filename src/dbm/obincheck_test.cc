// The in-check transfer between the server's form and the library's form.
#include "dbm/obincheck.h"

#include <gtest/gtest.h>

#include "dbm/dbm.h"
#include "expr/anyvalue.h"
#include "itypes/test_connection.h"

namespace {

// Two tables of an open schema (class ids 40 and 50) without a server.
class InCheckTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sp_.t.resize(4);
    for (int32_t s : {1, 2}) {
      auto *tp = new s_table();
      tp->schema = &sp_;
      tp->d.len = 40;
      tp->classId = s == 1 ? 40 : 50;
      tp->slot = s;
      sp_.t[static_cast<size_t>(s)].table = tp;
      addDbTable(tp->classId, 1 << 16 | s << 8);
    }
    opened_schemas[1] = opened_schemas[0] = &sp_;
  }
  void TearDown() override {
    for (int32_t s : {1, 2}) {
      delDbTable(sp_.t[static_cast<size_t>(s)].table->classId);
      delete sp_.t[static_cast<size_t>(s)].table;
    }
    opened_schemas[1] = opened_schemas[0] = nullptr;
  }
  s_schema sp_;
};

TEST_F(InCheckTransferTest, ServerFormAndLibraryFormConvertBothWays) {
  ObIntegrity check;
  check.setNegation(true);
  check.addKeyVal(AnyValue(ObjectId(50, 2)));
  check.addKeyVal(AnyValue(String("x")));
  check.addDspFld(AnyValue(ObjectId(40, 0)));
  check.setIndex(ObjectId(50, 1));
  ASSERT_TRUE(convertOb(check, &sp_));
  EXPECT_EQ(toObjectId(*check.keyValue(0)), ObjectId(0, 1 << 16 | 2 << 8 | 3));
  EXPECT_EQ(toObjectId(*check.dspField(0)), ObjectId(0, 1 << 16 | 1 << 8 | 1));
  EXPECT_EQ(check.index(), ObjectId(0, 1 << 16 | 2 << 8 | 1));

  TestConnection c(64);
  check.send(c);
  c.flushBuff();
  // kind, negation, counts, the values (ObjectId tag 8, String tag 1), the
  // index: every ObjectId back in the server form.
  EXPECT_EQ(c.words(), (std::vector<int32_t>{0, 1, 2, 1, 8, 50, 2, 1, 1, 'x', 8, 40, 0, 50, 1}));

  ObInList none;
  TestConnection e(8);
  none.send(e);
  e.flushBuff();
  EXPECT_EQ(e.words(), (std::vector<int32_t>{2}));
}

TEST_F(InCheckTransferTest, UnknownClassIdIsRefused) {
  ObInList check(false);
  check.addKeyVal(AnyValue(ObjectId(99, 1)));
  EXPECT_FALSE(convertOb(check, &sp_));
  ObIntegrity integrity(false, ObjectId(77, 0));
  EXPECT_FALSE(convertOb(integrity, &sp_));
  EXPECT_FALSE(convertOb(integrity, nullptr));
}

}  // namespace
