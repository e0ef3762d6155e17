/*
 * Checks the two stored forms of a Num byte by byte: the 16-byte key of stnum and ldnum, and the
 * fixed-point field sized by a length and a number of decimals. Most cases build a Num from text,
 * write it, compare the bytes as hex, then read it back and compare groups and exponent through
 * fields. Others put guard bytes around the output or hand the readers malformed bytes, which must
 * give null.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "itypes/num.h"
#include "itypes/numtestutil.h"

namespace {

// The cast keeps a byte of 80 hex or more at two digits; a negative char would print
// sign-extended.
std::string hex(const char *p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(p[i]));
    s += b;
  }
  return s;
}

TEST(NumKey, ImagesSortWithMemcmpInValueOrder) {
  const std::vector<Num> sorted = {
      Num(),          N("-1e190"),  N("-10000"), N("-9999.5"), N("-9999"),  N("-1.5"),
      N("-1"),        N("-0.5"),    N("-0.0001"), N("-1e-190"), N("0"),      N("1e-190"),
      N("0.0001"),    N("0.5"),     N("1"),       N("1.0001"),  N("1.5"),    N("9999"),
      N("10000"),     N("1234567890123456789012345678"), N("1e190"), maxNum()};
  std::vector<std::string> images;
  for (const Num &n : sorted) {
    char key[16];
    stnum(&n, key);
    images.emplace_back(key, 16);
  }
  for (size_t i = 0; i + 1 < images.size(); ++i)
    EXPECT_LT(memcmp(images[i].data(), images[i + 1].data(), 16), 0) << i;
  // Back to the same values.
  for (size_t i = 0; i < sorted.size(); ++i) {
    Num back(5);
    ldnum(&back, images[i].data());
    EXPECT_EQ(fields(back), fields(sorted[i])) << i;
  }
}

// Byte 1 holds the exponent plus 100, and seven big-endian groups follow, inverted for a negative
// number. For 123456.789 the exponent 52 gives 98 hex and the groups 12, 3456 and 7890 give 000C,
// 0D80 and 1ED2. For -2.5 the exponent -51 gives 31 hex and the group 2 becomes FFFD.
TEST(NumKey, ImageBytes) {
  struct Case {
    Num n;
    const char *want;
  } cases[] = {
      {Num(), "0000FFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
      {N("0"), "00640000000000000000000000000000"},
      {maxNum(), "00C80000000000000000000000000000"},
      {N("123456.789"), "0098000C0D801ED20000000000000000"},
      {N("-2.5"), "0031FFFDEC77FFFFFFFFFFFFFFFFFFFF"},
  };
  for (const Case &c : cases) {
    char key[16];
    stnum(&c.n, key);
    EXPECT_EQ(hex(key, 16), c.want) << fields(c.n);
  }
  char buf[32];
  char *p = buf;
  N("7").store(p);
  EXPECT_EQ(p, buf + 16);
  EXPECT_EQ(Num::storeLength(), 16);
  const char *q = buf;
  Num back;
  back.load(q);
  EXPECT_EQ(q, buf + 16);
  EXPECT_EQ(fields(back), "[7]51");
}

// A Num whose count a caller set beyond seven still writes exactly its form.
TEST(NumKey, WritersStayInsideTheirBytes) {
  Num n = N("1234567890123456789012345678");
  n.len = 200;
  char key[18];
  // The image starts at key + 1, so the filled byte on either side reveals a write outside its 16.
  memset(key, 0x5a, sizeof key);
  stnum(&n, key + 1);
  EXPECT_EQ(key[0], 0x5a);
  EXPECT_EQ(key[17], 0x5a);
  char field[18];
  memset(field, 0x5a, sizeof field);
  EXPECT_NE(n._store(field + 1, 8, 1), nullptr);
  EXPECT_EQ(field[0], 0x5a);
  EXPECT_EQ(field[17], 0x5a);
}

TEST(NumKey, MalformedImagesReadAsNull) {
  unsigned char img[16] = {};
  img[1] = 201;  // exponent beyond the maximum
  Num n(5);
  ldnum(&n, reinterpret_cast<const char *>(img));
  EXPECT_TRUE(n.isNull());
  memset(img, 0, sizeof img);
  img[1] = 151;
  img[2] = 0x27;
  img[3] = 0x10;  // group 10000
  // Set again because the load above left n null, and a load that did nothing would pass.
  n = Num(5);
  ldnum(&n, reinterpret_cast<const char *>(img));
  EXPECT_TRUE(n.isNull());
  // An ordinary exponent without groups is zero; byte 0 is not read.
  memset(img, 0, sizeof img);
  img[0] = 0x55;
  img[1] = 151;
  ldnum(&n, reinterpret_cast<const char *>(img));
  EXPECT_TRUE(n.isZero());
}

TEST(NumField, GroupCountsAndLengths) {
  struct Case {
    int32_t len, dec, groups, decGroups, conLength;
  } cases[] = {
      {8, 2, 3, 1, 20}, {4, 0, 1, 0, 16}, {5, 0, 2, 0, 16}, {10, 4, 3, 1, 20},
      {28, 8, 7, 2, 28}, {1, 1, 1, 1, 16}, {12, 5, 4, 2, 20},
  };
  for (const Case &c : cases) {
    int32_t g = -1, d = -1;
    // Whole digits and decimals are rounded up to groups of four separately: 12 digits with 5
    // decimals give 2 groups for the 7 whole digits and 2 for the decimals.
    Num::intLength(c.len, c.dec, g, d);
    EXPECT_EQ(g, c.groups) << c.len << "," << c.dec;
    EXPECT_EQ(d, c.decGroups) << c.len << "," << c.dec;
    EXPECT_EQ(Num::conLength(c.len, c.dec), c.conLength) << c.len << "," << c.dec;
  }
  EXPECT_TRUE(Num::sameRep(8, 2, 7, 1));
  // Both take three groups, but 5 decimals fill two of them, so the point falls elsewhere.
  EXPECT_FALSE(Num::sameRep(8, 2, 8, 5));
  EXPECT_FALSE(Num::sameRep(8, 0, 9, 0));
}

// Zero and positive numbers have the top bit of the first group set, and a negative number is its
// positive form with all bits inverted: 7 is 8000 0007 0000, -7 is 7FFF FFF8 FFFF.
TEST(NumField, StoresAndLoadsFixedPoint) {
  // A field of 8 digits with 2 decimals: three groups, the last decimal.
  struct Case {
    Num n;
    const char *bytes;
    const char *back;
  } cases[] = {
      {Num(), "000000000000", "[]-100"},
      {N("0"), "800000000000", "[]0"},
      {maxNum(), "FFFF00000000", "[]100"},
      {N("7"), "800000070000", "[7]51"},
      {N("-7"), "7FFFFFF8FFFF", "[7]-51"},
      {N("123456.78"), "800C0D801E78", "[12,3456,7800]52"},
      {N("-123456.78"), "7FF3F27FE187", "[12,3456,7800]-52"},
      {N("0.05"), "8000000001F4", "[500]50"},
      {N("1.23456"), "800000010929", "[1,2345]51"},  // decimals beyond the field drop
      {N("10000"), "800100000000", "[1]52"},
  };
  for (const Case &c : cases) {
    char buf[8] = {};
    char *p = buf;
    EXPECT_TRUE(c.n.store(p, 8, 2)) << c.bytes;
    EXPECT_EQ(p, buf + 6);
    EXPECT_EQ(hex(buf, 6), c.bytes);
    const char *q = buf;
    Num back(q, 8, 2);
    EXPECT_EQ(q, buf + 6);
    EXPECT_EQ(fields(back), c.back) << c.bytes;
  }
}

TEST(NumField, RefusesNumbersTheFieldCannotHold) {
  // The first two have nine whole digits where two groups hold eight; the only group of 0.00001
  // lies below the single decimal group, so no digit of it would be kept.
  const char *values[] = {"123456789", "-100000000", "0.00001", "1e190"};
  for (const char *v : values) {
    const Num n = N(v);
    char buf[6];
    memset(buf, 0x5a, sizeof buf);
    EXPECT_EQ(n._store(buf, 3, 1), nullptr) << v;
    char *p = buf;
    EXPECT_FALSE(n.store(p, 8, 2)) << v;
    EXPECT_EQ(p, buf + 6);
    EXPECT_EQ(hex(buf, 6), "000000000000") << v;  // reads back as null
  }
}

TEST(NumField, MalformedFieldsReadAsNull) {
  const unsigned char forms[][6] = {
      {0x80, 0x00, 0x27, 0x10, 0x00, 0x00},  // group 10000
      {0xa7, 0x10, 0x00, 0x00, 0x00, 0x00},  // first group 10000
      {0x7f, 0xff, 0x00, 0x00, 0xff, 0xff},  // negative, inverted group 65535
  };
  for (const auto &f : forms) {
    Num n(5);
    const char *end = n._load(reinterpret_cast<const char *>(f), 3, 1);
    EXPECT_EQ(end, reinterpret_cast<const char *>(f) + 6);
    EXPECT_TRUE(n.isNull()) << hex(reinterpret_cast<const char *>(f), 6);
  }
  // A long field keeps seven significant groups.
  unsigned char wide[20] = {0x80, 0x00, 0x00, 0x01};
  for (int i = 2; i < 10; ++i) wide[2 * i + 1] = static_cast<unsigned char>(i);
  Num n;
  // Ten whole groups start at magnitude 60; dropping the leading zero group gives 59, and groups 8
  // and 9 fall off after the seventh.
  n._load(reinterpret_cast<const char *>(wide), 10, 0);
  EXPECT_EQ(fields(n), "[1,2,3,4,5,6,7]59");
}

}  // namespace
