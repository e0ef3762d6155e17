// The key order of both ends: key-part images compare as the values of
// every storage type, nulls lowest and high values highest, and values that
// are one (a text and what follows its NUL, -0 and 0) have one image.
#include "ob3cpp/keyorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ob3cpp/storageform_testutil.h"
#include "ob3cpp/storagetype.h"

namespace {

using storage_form::be16;
using storage_form::be32;
using storage_form::dbl;

// Pads with NULs to the width of the key part; a text longer than that would be cut.
std::string text(const std::string &t, size_t width) {
  std::string s = t;
  s.resize(width, '\0');
  return s;
}

// Each row lists storage forms from lowest to highest value. The signed rows therefore begin with
// the sign bit set (short 8000 is -32768, the lowest), while the time row runs on from 7FFF to
// 8000 as unsigned.
TEST(KeyOrderTest, PartsCompareAsTheirValuesForEveryStorageType) {
  const struct {
    const char *what;
    int16_t itype;
    // The zero byte is built as std::string(1, '\0') because a string made from the literal "\0"
    // would be empty.
    std::vector<std::string> ascending;  // storage forms
  } cases[] = {
      {"text", itype::kChar, {text("", 4), text("A", 4), text("AB", 4), text("Ab", 4), text("a", 4), text("a\x7f", 4), text("\xff\xff", 4)}},
      {"byte", itype::kByte, {"\x80", "\x9d", "\xff", std::string(1, '\0'), "\x01", "\x7f"}},
      {"short", itype::kShort, {be16(0x8000), be16(0xd8f1), be16(0xff00), be16(0xffff), be16(0), be16(0xff), be16(0x100), be16(0x7fff)}},
      {"long", itype::kLong, {be32(INT32_MIN), be32(-70000), be32(-1), be32(0), be32(1), be32(70000), be32(INT32_MAX)}},
      {"double", itype::kDouble, {dbl(-1e50), dbl(-1.5), dbl(-1e-300), dbl(0), dbl(1e-300), dbl(1), dbl(1e50)}},
      {"date", itype::kDate, {be16(0x8000), be16(0x8001), be16(0xffff), be16(0), be16(1), be16(0x7ffe)}},
      {"time", itype::kTime, {be16(0), be16(1), be16(0x7fff), be16(0x8000), be16(0xa8c0)}},
      {"object", itype::kObject, {be32(0) + be32(0), be32(1) + be32(0), be32(1) + be32(5), be32(2) + be32(1), be32(INT32_MIN) + be32(1), be32(-1) + be32(-1)}},
      {"record number", itype::kRecno, {be32(0) + be32(1), be32(0) + be32(INT32_MAX), be32(0) + be32(INT32_MIN), be32(0) + be32(-1)}},
  };
  for (const auto &c : cases) {
    for (size_t i = 0; i < c.ascending.size(); ++i) {
      const std::string &a = c.ascending[i];
      // One width serves both sides of a comparison, so all forms in a row must have the same
      // length.
      const int32_t width = static_cast<int32_t>(a.size());
      EXPECT_EQ(KeyPartCmp(c.itype, a.data(), a.data(), width), 0) << c.what << " " << i;
      // Comparing neighbours is enough: memcmp order is transitive, so the whole row is then in
      // order.
      if (i == 0) continue;
      const std::string &b = c.ascending[i - 1];
      EXPECT_EQ(KeyPartCmp(c.itype, b.data(), a.data(), width), -1) << c.what << " " << i;
      // The reverse direction is checked as well, so that a result of -1 for every unequal pair
      // would not pass.
      EXPECT_EQ(KeyPartCmp(c.itype, a.data(), b.data(), width), 1) << c.what << " " << i;
    }
  }
}

TEST(KeyOrderTest, OneValueHasOneImage) {
  // The explicit length 5 keeps the bytes after the first NUL; without it both strings would be
  // just "ab".
  const std::string cut = std::string("ab\0xy", 5), plain = std::string("ab\0\0\0", 5);
  EXPECT_EQ(KeyPartCmp(itype::kChar, cut.data(), plain.data(), 5), 0) << "what follows the NUL";
  char img[5];
  // The image is also checked by itself, since two images that were wrong in the same way would
  // still compare equal.
  KeyPartImage(itype::kChar, cut.data(), 5, img);
  EXPECT_EQ(std::string(img, 5), plain);
  // The two zeros differ in the sign bit. Without the step that makes them one, -0 would become
  // 7FFF... and 0 would become 8000..., and the first comparison would give -1.
  const std::string negZero = dbl(-0.0), zero = dbl(0.0);
  EXPECT_EQ(KeyPartCmp(itype::kDouble, negZero.data(), zero.data(), 8), 0);
  EXPECT_EQ(KeyPartCmp(itype::kDouble, zero.data(), negZero.data(), 8), 0);
}

}  // namespace
