/*
 * Checks ObjectId as a value and in each form it takes outside memory. Ordering is tested with ids
 * whose signed difference would overflow, the buffer and FILE forms against one expected byte
 * sequence, and the Connection form by the words it produces. Each stored form is also read back
 * and compared with the id that was written.
 */
#include "itypes/objectid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "itypes/string.h"
#include "itypes/test_connection.h"

namespace {

TEST(ObjectIdCmp, ComparesWithoutOverflow) {
  struct Case {
    ObjectId a, b;
    int sign;
  } cases[] = {
      {{1, 5}, {1, 9}, -1},
      {{2, 0}, {1, 9}, 1},
      {{3, 3}, {3, 3}, 0},
      // A subtraction would overflow here and give the wrong sign.
      {{0x80000001u, 0}, {1, 0}, 1},
      {{1, 0xFFFFFFFFu}, {1, 1}, 1},
      {{0, 0x7FFFFFFFu}, {0, 0x80000001u}, -1},
  };
  for (const Case &k : cases) {
    int r = cmp(k.a, k.b);
    // Only the sign of cmp is compared, and the two checks below tie equality to a result of 0.
    EXPECT_EQ((r > 0) - (r < 0), k.sign) << k.a.classId() << "." << k.a.instId();
    EXPECT_EQ(k.a == k.b, k.sign == 0);
    EXPECT_EQ(k.a != k.b, k.sign != 0);
  }
}

TEST(ObjectIdValue, NullTestsAndTextConstruction) {
  ObjectId none;
  EXPECT_TRUE(none.isNull());
  EXPECT_TRUE(!none);
  EXPECT_EQ(static_cast<void *>(none), nullptr);
  ObjectId some(0, 1);
  EXPECT_FALSE(some.isNull());
  EXPECT_EQ(static_cast<void *>(some), &some);

  // Base 0 lets the prefix choose the base, so 0x1F is read as 31; leading blanks are skipped.
  EXPECT_EQ(ObjectId(String("0x1F")), ObjectId(0, 31));
  EXPECT_EQ(toObjectId(String("  42")), ObjectId(0, 42));
  ObjectId id;
  id.setClassId(7);
  id.setInstId(8);
  EXPECT_EQ(id, ObjectId(7, 8));
}

TEST(ObjectIdValue, TextFormIsTheDbObjectText) {
  EXPECT_STREQ(toCharPtr(ObjectId(0x1A, 0x2B)), "0000001A.0000002B");
  EXPECT_STREQ(toCharPtr(ObjectId(0x70000000u, 0xFFFFFFFEu)), "70000000.FFFFFFFE");
  EXPECT_STREQ(toCharPtr(ObjectId()), "");
  EXPECT_STREQ(toCharPtr(ObjectId(0xFFFFFFFFu, 0xFFFFFFFFu)), "(high value)");
}

TEST(ObjectIdStoredForm, BufferAndFileFormsAreTheSameEightBytes) {
  const ObjectId id(0x01020304u, 0xF0E0D0C0u);
  const unsigned char expected[8] = {0x01, 0x02, 0x03, 0x04, 0xF0, 0xE0, 0xD0, 0xC0};
  char b[8];
  char *p = b;
  EXPECT_EQ(id.storeLength(), 8);
  id.store(p);
  EXPECT_EQ(p, b + 8);
  EXPECT_EQ(memcmp(b, expected, 8), 0);
  ObjectId back;
  const char *q = b;
  back.load(q);
  EXPECT_EQ(q, b + 8);
  EXPECT_EQ(back, id);

  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(id.store(f), 0);
  rewind(f);
  unsigned char fileBytes[9];
  // Asking for nine bytes and getting eight proves that nothing follows the two words.
  ASSERT_EQ(fread(fileBytes, 1, 9, f), 8u);
  EXPECT_EQ(memcmp(fileBytes, expected, 8), 0);
  // The short read above set the end-of-file indicator; rewind clears it, as load would otherwise
  // return -1 despite reading both words.
  rewind(f);
  ObjectId fromFile;
  EXPECT_EQ(fromFile.load(f), 0);
  EXPECT_EQ(fromFile, id);
  EXPECT_EQ(fromFile.load(f), -1);  // nothing left
  fclose(f);
}

TEST(ObjectIdWordForm, TwoWordsClassThenInstance) {
  TestConnection c(3);
  // The plain 9 in front shows that the id adds exactly two words and is read from the right
  // place.
  c << int32_t{9} << ObjectId(0x70000000u, 0x80000005u);
  c.flushBuff();
  EXPECT_EQ(c.words(), (std::vector<int32_t>{9, 0x70000000, static_cast<int32_t>(0x80000005u)}));
  int32_t first;
  ObjectId back;
  c >> first >> back;
  EXPECT_EQ(back, ObjectId(0x70000000u, 0x80000005u));
  EXPECT_FALSE(c.failed());
}

}  // namespace
