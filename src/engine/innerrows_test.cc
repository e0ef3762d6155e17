/*
 * Checks the two properties that a hashed choice of join rows rests on: keys that agree with
 * Value::compare, and buckets that give their rows back in the order they were filed. The small
 * builders make values of the different types, which the first test pairs with one another. The
 * second test takes the whole-number conversion alone, inside its range, at its ends and just
 * outside. The last fills a RowBuckets directly, with no record images involved.
 */
#include "engine/innerrows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/rowbuckets.h"
#include "itypes/num.h"

namespace {

Value intValue(int32_t n) {
  Value v;
  v.setInt(n);
  return v;
}
Value numValue(const char *text, int32_t decimals) {
  Value v;
  v.setNum(Num(text), 28, decimals);
  return v;
}
Value floatValue(const char *text) {
  Value v;
  v.setFloat(Num(text), 15, -1);
  return v;
}
Value textValue(const char *text) {
  Value v;
  v = text;
  return v;
}
// A date, time or bool of its 16-bit form.
Value small(int16_t type, int16_t n) {
  Value v;
  if (type == VT_DATE) v.setDate(n);
  else if (type == VT_TIME) v.setTime(static_cast<uint16_t>(n));
  else v.setBool(n);
  return v;
}
// Sets a type and no content, which is the null of that type for the key test.
Value nullOf(int16_t type) {
  Value v;
  v.setType(type);
  return v;
}

// Two values get the same key exactly when Value::compare finds them
// equal; a null gets none. The numbers cross types and scales, the ints'
// bounds (the int 2147483647 is the Num's maximum to compare), whole
// numbers past the int range and fractions.
TEST(InnerRowsKey, EqualExactlyWhenTheValuesCompareEqual) {
  std::vector<Value> values = {
      intValue(0), intValue(1), intValue(-1), intValue(10000), intValue(2147483646), intValue(2147483647),
      intValue(-2147483647), numValue("0", 0), numValue("0.00", 2), numValue("1", 0), numValue("1.00", 2),
      numValue("-1", 0), numValue("1.5", 1), numValue("10000", 0), numValue("100000000", 0),
      numValue("2147483646", 0), numValue("2147483647", 0), numValue("2147483648", 0), numValue("-2147483647", 0),
      numValue("-2147483648", 0), numValue("1000000000000", 0), numValue("0.0001", 4), numValue("12345.6789", 4),
      floatValue("1"), floatValue("0.5"), floatValue("-2147483647"), textValue("a"), textValue("a "),
      textValue("1"), textValue("ab"), small(VT_DATE, 100), small(VT_TIME, 100), small(VT_BOOL, 1),
      small(VT_BOOL, 0),
  };
  {
    // The Num's maximum, which the int 2147483647 stands for.
    Value max;
    Num n;
    n.exp = NUM_EXP_MAX;
    max.setNum(n, 28, 0);
    values.push_back(max);
  }
  // Every ordered pair is tried, a value with itself included, so a comparison that depended on
  // the side would show as well.
  for (const Value &a : values) {
    std::string ka;
    ASSERT_TRUE(InnerRows::appendKey(ka, a));
    for (const Value &b : values) {
      std::string kb;
      ASSERT_TRUE(InnerRows::appendKey(kb, b));
      char ta[64], tb[64];
      Value ca = a, cb = b;
      // One check covers both directions: the numbers 1 and 1.00 must share a key, while the text
      // "1" must differ from them and "a" from "a ".
      EXPECT_EQ(ka == kb, a.compare(b) == 0) << ca.toStr(ta, sizeof ta) << " (" << a.type() << ") against "
                                             << cb.toStr(tb, sizeof tb) << " (" << b.type() << ")";
    }
  }
  for (int16_t type : {VT_INT, VT_NUM, VT_FLOAT, VT_CHAR, VT_DATE, VT_TIME, VT_BOOL}) {
    std::string k;
    EXPECT_FALSE(InnerRows::appendKey(k, nullOf(type))) << type;
  }
}

TEST(InnerRowsKey, WholeIntReadsEveryIntOfTheNumsOwnForm) {
  // The counter is 64 bits wide because the step of 78976188 takes it from 2117230505, the last
  // value tried, to 2196206693, which an int32_t cannot hold.
  for (int64_t n = -2147483647; n <= 2147483646; n += 9973 * 7919 + 1) {
    int32_t got = 0;
    ASSERT_TRUE(InnerRows::wholeInt(Num(static_cast<int32_t>(n)), got)) << n;
    EXPECT_EQ(got, n);
  }
  for (int32_t n : {0, 1, -1, 9999, 10000, 10001, 99990000, 100000000, 2147483646, -2147483647}) {
    // Starts at 7 so that the case 0 passes only if wholeInt really writes its result.
    int32_t got = 7;
    ASSERT_TRUE(InnerRows::wholeInt(Num(std::to_string(n).c_str()), got)) << n;
    EXPECT_EQ(got, n);
  }
  // Fractions and the nearest whole numbers outside the range; 2147483647 is refused although an
  // int32_t could hold it.
  for (const char *text : {"0.5", "-0.0001", "2147483647", "2147483648", "-2147483648", "1000000000000", "1.00001"}) {
    int32_t got = 0;
    EXPECT_FALSE(InnerRows::wholeInt(Num(text), got)) << text;
  }
  int32_t got = 0;
  EXPECT_FALSE(InnerRows::wholeInt(Num(), got));
}

TEST(RowBuckets, FilesRowsByKeyInTheOrderAdded) {
  RowBuckets b;
  EXPECT_EQ(b.find("a"), nullptr);
  // Keys that differ in length only, the empty key, bytes above 0x7f;
  // enough keys to grow the table several times.
  const std::vector<std::string> odd = {"", std::string(1, '\0'), std::string(2, '\0'), "a", "a ", "\xff"};
  for (uint32_t row = 0; row < 3000; ++row) {
    // Rows 0 to 11 go through the six odd keys twice, so the empty key gets rows 0 and 6; later
    // rows share a key with those 1000 apart.
    const std::string key = row < 2 * odd.size() ? odd[row % odd.size()] : "k" + std::to_string(row % 1000);
    b.add(key, row);
  }
  // The first twelve "k" keys lose their first row to the odd keys but still get later ones, so
  // all 1000 exist.
  EXPECT_EQ(b.keys(), odd.size() + 1000);
  for (size_t i = 0; i < odd.size(); ++i) {
    const std::vector<uint32_t> *rows = b.find(odd[i]);
    ASSERT_NE(rows, nullptr) << i;
    EXPECT_EQ(*rows, (std::vector<uint32_t>{static_cast<uint32_t>(i), static_cast<uint32_t>(i + odd.size())}));
  }
  for (uint32_t k = 0; k < 1000; ++k) {
    const std::vector<uint32_t> *rows = b.find("k" + std::to_string(k));
    ASSERT_NE(rows, nullptr) << k;
    std::vector<uint32_t> want;
    // For k = 5 row 5 went to an odd key, which leaves 1005 and 2005; for k = 12 all of 12, 1012
    // and 2012 remain.
    for (uint32_t row = k; row < 3000; row += 1000)
      if (row >= 2 * odd.size()) want.push_back(row);
    EXPECT_EQ(*rows, want) << k;
  }
  EXPECT_EQ(b.find("k1000"), nullptr);
  // One and two zero bytes were filed, three were not: the length must count in the match.
  EXPECT_EQ(b.find(std::string(3, '\0')), nullptr);
  b.clear();
  EXPECT_EQ(b.find("a"), nullptr);
  EXPECT_EQ(b.keys(), 0u);
}

}  // namespace
