#include "basic/checkdigit.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Each test starts from unread parameters and its own CHECKDIGIT.
class CCheckDigit : public testing::Test {
 protected:
  void SetUp() override { resetCheckDigit(); }
  void TearDown() override {
    unsetenv("CHECKDIGIT");
    resetCheckDigit();
  }
  void useSetting(const char *value) {
    setenv("CHECKDIGIT", value, 1);
    resetCheckDigit();
  }
};

TEST_F(CCheckDigit, DefaultWeights) {
  unsetenv("CHECKDIGIT");
  EXPECT_EQ(CheckDigit(0), 0);
  EXPECT_EQ(CheckDigit(123), 2);
  EXPECT_EQ(CheckDigit(-1), -1);
}

TEST_F(CCheckDigit, SettingGivesWeightsModulusAndMode) {
  struct Case {
    const char *setting;
    int32_t n, want;
  } cases[] = {
      {"", 123, 2},          // empty: defaults
      {"111", 123, 4},       // 3+2+1 = 6, (10-6)%10
      {"111:7", 123, 1},     // (7-6)%7
      {"99:10:1", 99, 8},    // 81+81 = 162
      {"99:10:2", 99, 2},    // 9+9 = 18
      {"99:10:0", 99, 8},    // 1+1 = 2
      {"1:13", 1, -1},       // 12 is not a digit
      {"123:0", 123, -1},    // modulus 0 has no check digit
      {"x1", 123, 2},        // malformed: defaults
      {"1:2:3:4", 123, 2},   // trailing field: defaults
  };
  for (const Case &c : cases) {
    useSetting(c.setting);
    EXPECT_EQ(CheckDigit(c.n), c.want) << c.setting;
  }
}

TEST_F(CCheckDigit, SetCheckFactorWinsOverSetting) {
  setenv("CHECKDIGIT", "999", 1);
  SetCheckFactor(111);
  EXPECT_EQ(CheckDigit(123), 4);
}

}  // namespace
