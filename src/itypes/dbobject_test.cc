/*
 * Checks that references survive the trip through ObjToStr and StrToObj, that special and
 * incomplete texts read as documented, and that the comparisons return exactly 1 or 0.
 */
#include "itypes/dbobject.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DbObjectText, RoundTripsThroughObjToStrAndStrToObj) {
  struct Case {
    DbObject o;
    const char *text;
  } cases[] = {
      {{0x1A, 0x2B}, "0000001A.0000002B"},
      {{0, 0}, ""},
      {{-1, -1}, "(high value)"},
      {{-1, 0}, "FFFFFFFF.00000000"},
      {{0, 5}, "00000000.00000005"},
      {{0x7FFFFFFF, -2}, "7FFFFFFF.FFFFFFFE"},
  };
  for (const Case &k : cases) {
    char buf[DBOBJECT_TEXT_SIZE];
    EXPECT_EQ(ObjToStr(k.o, buf), buf);
    EXPECT_STREQ(buf, k.text);
    EXPECT_TRUE(StrToObj(k.text) == k.o) << k.text;
  }
}

TEST(DbObjectText, SpecialAndMalformedTexts) {
  EXPECT_TRUE(StrToObj(nullptr) == NULL_DBOBJECT);
  EXPECT_TRUE(StrToObj(reinterpret_cast<const char *>(1)) == MAX_DBOBJECT);
  EXPECT_TRUE(StrToObj("1a.2b") == (DbObject{0x1A, 0x2B}));
  // Without a dot the scan stops after the class id, and the record number stays 0.
  EXPECT_TRUE(StrToObj("00000003") == (DbObject{3, 0}));
  EXPECT_TRUE(StrToObj("zz") == NULL_DBOBJECT);
}

TEST(DbObjectCompare, EqualityTestsAndConstants) {
  const DbObject a{1, 2}, b{1, 3};
  EXPECT_EQ(DbObjectCmp(a, a), 1);
  EXPECT_EQ(DbObjectCmp(a, b), 0);
  EXPECT_TRUE(a != b);
  EXPECT_EQ(_isNullDbObject(NULL_DBOBJECT), 1);
  EXPECT_EQ(_isMinDbObject(DbObject{0, 0}), 1);
  EXPECT_EQ(_isMaxDbObject(DbObject{-1, -1}), 1);
  EXPECT_EQ(_isMaxDbObject(DbObject{-1, 0}), 0);
  EXPECT_EQ(_isNullDbObject(a), 0);
}

}  // namespace
