/*
 * Checks a three-valued flag that converts to -1 for null, 0 for false and 1 for true. Tables of
 * inputs paired with literal results drive construction, mask formatting and the stored bytes,
 * while single assertions cover truth tests, order and C text. The last test reads the process's
 * default mask, so it holds only as long as nothing has replaced the built-in text before it runs.
 */
#include "itypes/boolean.h"

#include <gtest/gtest.h>

#include <cstring>

#include "itypes/num.h"
#include "itypes/string.h"

TEST(Boolean, ConstructionFromNumbersAndTexts) {
  struct Case {
    Boolean b;
    int32_t want;
  };
  // The sign decides, for numbers and texts alike: -5 and "-3" give null, 7 and "7" give true. An
  // empty or missing text is null, not false.
  const Case cases[] = {
      {Boolean(), -1},         {Boolean(-5), -1},        {Boolean(0), 0},
      {Boolean(7), 1},         {Boolean(true), 1},       {Boolean(false), 0},
      {Boolean("-3"), -1},     {Boolean("7"), 1},        {Boolean("0"), 0},
      {Boolean(""), -1},       {Boolean(static_cast<const char *>(nullptr)), -1},
      {toBoolean(2), 1},       {toBoolean(Num(0)), 0},   {toBoolean(Num(3)), 1},
      {toBoolean(Num()), -1},
  };
  for (const Case &c : cases) EXPECT_EQ(toInt(c.b), c.want);
}

TEST(Boolean, TruthTestsAndOrder) {
  EXPECT_TRUE(static_cast<bool>(Boolean(1)));
  EXPECT_FALSE(static_cast<bool>(Boolean(0)));
  EXPECT_FALSE(static_cast<bool>(Boolean()));
  EXPECT_TRUE(!Boolean(0));
  EXPECT_TRUE(!Boolean());
  EXPECT_FALSE(!Boolean(1));
  EXPECT_TRUE(Boolean().isNull());
  // The order follows the integer values -1 < 0 < 1, so null sorts below false.
  EXPECT_LT(Boolean(), Boolean(false));
  EXPECT_LT(Boolean(false), Boolean(true));
  EXPECT_EQ(Boolean(5), Boolean(true));
  EXPECT_EQ(toCharPtr(Boolean()), nullptr);
  EXPECT_STREQ(toCharPtr(Boolean(false)), "0");
  EXPECT_STREQ(toCharPtr(Boolean(true)), "1");
}

TEST(Boolean, MaskLines) {
  struct Case {
    Boolean b;
    const char *mask, *want;
  };
  // Mask lines stand for true, false and null, in that order. The null part runs to the end of the
  // mask, so "un\nknown" keeps its newline, and a line the mask lacks formats as empty text.
  const Case cases[] = {
      {Boolean(true), "yes\nno\nunknown", "yes"},
      {Boolean(false), "yes\nno\nunknown", "no"},
      {Boolean(), "yes\nno\nunknown", "unknown"},
      {Boolean(), "yes\nno\nun\nknown", "un\nknown"},
      {Boolean(true), "only", "only"},
      {Boolean(false), "only", ""},
      {Boolean(), "yes\nno", ""},
      {Boolean(false), "\n\n", ""},
  };
  for (const Case &c : cases) EXPECT_STREQ(c.b.format(c.mask), c.want) << c.mask;
  EXPECT_STREQ(Boolean(false).format(String("Y\nN\n?")), "N");
  // An empty or missing mask is the library's default mask.
  EXPECT_STREQ(Boolean(true).format(""), Boolean(true).format(static_cast<const char *>(nullptr)));
  EXPECT_STREQ(Boolean(true).format(String()), Boolean(true).format(""));
}

TEST(Boolean, StoredFormIsFourBytesBigEndian) {
  struct Case {
    Boolean b;
    unsigned char bytes[4];
  };
  const Case cases[] = {
      {Boolean(), {0xff, 0xff, 0xff, 0xff}},
      {Boolean(false), {0x00, 0x00, 0x00, 0x00}},
      {Boolean(true), {0x00, 0x00, 0x00, 0x01}},
  };
  for (const Case &c : cases) {
    char buf[4];
    char *p = buf;
    c.b.store(p);
    EXPECT_EQ(p, buf + 4);
    EXPECT_EQ(memcmp(buf, c.bytes, 4), 0);
    const char *q = buf;
    // Starts as true, so that a load that changed nothing would show up in the null and false
    // cases.
    Boolean back(true);
    back.load(q);
    EXPECT_EQ(back, c.b);
    EXPECT_EQ(q, buf + 4);
  }
  // Any value other than -1 and 0 reads as true.
  const char other[4] = {0, 0, 0, 9};
  const char *q = other;
  Boolean b;
  b.load(q);
  EXPECT_EQ(toInt(b), 1);
  EXPECT_EQ(Boolean::storeLength(), 4);
}

TEST(Boolean, DefaultMaskBeforeStartUpIsTheBuiltInText) {
  EXPECT_STREQ(Boolean(true).format(static_cast<const char *>(nullptr)), "TRUE");
  EXPECT_STREQ(Boolean(false).format(static_cast<const char *>(nullptr)), "FALSE");
  EXPECT_STREQ(Boolean().format(static_cast<const char *>(nullptr)), "");
}
