#include "misc/utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

constexpr int32_t kNull = INT32_MIN;
constexpr int32_t kHigh = INT32_MAX;

struct ArithCase {
  int32_t a, b, want;
};

TEST(Utils, AddSaturatesAndKeepsNullAndHigh) {
  const ArithCase cases[] = {
      {2, 3, 5},
      {-7, 7, 0},
      {kHigh, -2147483647, 0},         // the exact negative gives 0 even for the high value
      {2147483000, 1000, kHigh},
      {2147483645, 1, 2147483646},
      {2147483646, 1, kHigh},          // reaching the largest long is the high value
      {kHigh, kHigh, kHigh},
      {-2147483000, -1000, kNull},
      {-2147483646, -1, kNull},        // below -2147483646 is the null value
      {-2147483645, -1, -2147483646},
      {kNull, kNull, kNull},
      {kNull, 5, kNull},
      {5, kNull, kNull},
      {kHigh, -5, kHigh},
      {-5, kHigh, kHigh},
      {kHigh, kNull, kHigh},           // a null or high a wins over b
      {kNull, kHigh, kNull},
      {kNull, -5, kNull},
      {0, 0, 0},
  };
  for (const ArithCase &k : cases) EXPECT_EQ(add(k.a, k.b), k.want) << k.a << " + " << k.b;
}

TEST(Utils, MultSaturates) {
  const ArithCase cases[] = {
      {6, 7, 42},
      {-6, 7, -42},
      {100000, 100000, kHigh},
      {-100000, 100000, kNull},
      {-100000, -100000, kHigh},
      {kHigh, 1, kHigh},
      {kNull, 1, kNull},
      {kNull, -1, kHigh},
      {65536, 32768, kHigh},           // 2^31 is one above the largest long
      {-65536, 32768, kNull},          // -2^31 is the smallest long itself
      {46341, 46340, 2147441940},
      {kHigh, 0, 0},
  };
  for (const ArithCase &k : cases) EXPECT_EQ(mult(k.a, k.b), k.want) << k.a << " * " << k.b;
}

TEST(Utils, DivTruncatesAndSaturates) {
  const ArithCase cases[] = {
      {7, 0, kHigh},
      {-7, 0, kNull},
      {0, 0, kHigh},
      {7, 2, 3},
      {-7, 2, -3},
      {7, -2, -3},
      {-7, -2, 3},
      {kNull, -1, kHigh},
      {kNull, 1, kNull},
      {kHigh, -1, -kHigh},
      {1, kHigh, 0},
  };
  for (const ArithCase &k : cases) EXPECT_EQ(saturating::div(k.a, k.b), k.want) << k.a << " / " << k.b;
}

TEST(Utils, DivCoexistsWithTheCLibrary) {
  // With <cstdlib> included, the C library's div stays what it was and the
  // system's one is reached by its own name.
  static_assert(std::is_same_v<decltype(::div(7, 2)), std::div_t>);
  static_assert(std::is_same_v<decltype(saturating::div(7, 2)), int32_t>);
  EXPECT_EQ(::div(7, 2).quot, 3);
  using saturating::div;
  EXPECT_EQ(div(7, 0), kHigh);
}

int compareInts(const char *key, const char *element) {
  int32_t a, b;
  memcpy(&a, key, sizeof a);
  memcpy(&b, element, sizeof b);
  return a < b ? -1 : a > b ? 1 : 0;
}

int32_t locateIn(const int32_t *array, uint32_t n, int32_t key) {
  return locate(reinterpret_cast<const char *>(&key), reinterpret_cast<const char *>(array), n, sizeof(int32_t),
                compareInts);
}

TEST(Utils, LocateFindsEveryElementAndEveryGap) {
  const int32_t array[] = {10, 20, 30, 40, 50, 60, 70};
  // Every prefix length, so that both full and partial power-of-two ladders run.
  for (uint32_t n = 0; n <= 7; ++n) {
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(locateIn(array, n, array[i]), static_cast<int32_t>(i)) << n;
    // Key k * 10 + 5 belongs after element k: insertion index k + 1.
    EXPECT_EQ(locateIn(array, n, 5), -1) << n;
    for (uint32_t i = 0; i < n; ++i)
      EXPECT_EQ(locateIn(array, n, array[i] + 5), -static_cast<int32_t>(i + 1) - 1) << n << " after " << i;
  }
}

TEST(Utils, LocateSmallCases) {
  const int32_t four[] = {10, 20, 30, 40};
  EXPECT_EQ(locateIn(four, 4, 25), -3);  // between the second and the third
  const int32_t one[] = {10};
  EXPECT_EQ(locateIn(one, 1, 10), 0);
  EXPECT_EQ(locateIn(one, 1, 9), -1);
  EXPECT_EQ(locateIn(one, 1, 11), -2);
  // An empty array never reports a match (the plain ladder would give 0).
  EXPECT_EQ(locateIn(one, 0, 10), -1);
}

struct TextCase {
  int32_t v, width, base;
  const char *want;
};

TEST(Utils, ToCharPtrConvertsAndPads) {
  const TextCase cases[] = {
      {255, -4, 16, "00ff"},
      {-5, 3, -10, " -5"},
      {-5, -4, -10, "00-5"},  // zero padding goes in front of the sign
      {0, 0, -10, "0"},
      {123, 0, -10, "123"},
      {123, 2, 10, "123"},     // a width smaller than the text does not cut it
      {-1, 0, 10, "4294967295"},
      {-1, 0, 16, "ffffffff"},
      {-1, 0, -16, "-1"},
      {5, 0, 2, "101"},
      {kHigh, 0, -10, "2147483647"},
      {kNull, 0, -16, "-80000000"},
      {kNull, 0, 16, "80000000"},
      {kNull, 0, -10, ""},     // the null long has no digits in base 10
      {kNull, 0, 10, ""},
      {kNull, 3, -10, "   "},
      {kNull, -2, 10, "00"},
  };
  for (const TextCase &k : cases)
    EXPECT_STREQ(toCharPtr(k.v, k.width, k.base), k.want) << k.v << "," << k.width << "," << k.base;
}

TEST(Utils, ToCharPtrWidestPaddingFits) {
  EXPECT_EQ(std::string(toCharPtr(-7, 255, -10)), std::string(253, ' ') + "-7");
  EXPECT_EQ(std::string(toCharPtr(7, -255, 2)), std::string(252, '0') + "111");
  EXPECT_DEATH(toCharPtr(1, 256, 10), "");
  EXPECT_DEATH(toCharPtr(1, 0, 17), "");
  EXPECT_DEATH(toCharPtr(1, 0, 1), "");
}

struct IntCase {
  const char *text;
  int32_t want;
};

TEST(Utils, ToIntReadsDecimalAndNarrowsBySaturation) {
  const IntCase cases[] = {
      {"42", 42},          {"  -17xyz", -17},         {"+8", 8},
      {"", 0},             {"abc", 0},                {"0x10", 0},
      {"2147483647", kHigh}, {"2147483648", kHigh},   {"99999999999999999999", kHigh},
      {"-2147483648", kNull}, {"-2147483649", kNull}, {nullptr, 0},
  };
  for (const IntCase &k : cases) EXPECT_EQ(toInt(k.text), k.want) << (k.text ? k.text : "(null)");
}

TEST(Utils, IsBigEndianMatchesTheMachine) {
  EXPECT_EQ(isBigEndian(), __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
}

}  // namespace
