/*
 * Checks mask compilation, layout and character tests, first separately and then together through
 * applyMask. One helper compiles a mask and returns status, template and attributes as strings;
 * another lays text out through a template, which may be hand-written to reach alignments that
 * compiling does not produce. In the expected templates the first character is the alignment code.
 */
#include "misc/editmask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Compiled {
  int32_t status;
  std::string display;
  std::string attrs;
};

// The buffers can be read as C strings even after a failure, since compileMask then leaves both
// empty.
Compiled compile(const std::string &mask) {
  char display[MASK_BUFFER_SIZE];
  char attrs[MASK_BUFFER_SIZE];
  const int32_t status = compileMask(mask.c_str(), attrs, display);
  return {status, display, attrs};
}

std::string apply(const char *display, const char *text) {
  // The '?' fill makes an output byte that was not written visible in the result.
  std::string out(strlen(display) + 1, '?');
  processMask(out.data(), display, text);
  return out.c_str();
}

TEST(EditMaskTest, CompilesIntoTemplateAndAttributes) {
  const Compiled phone = compile("3N-4N");
  EXPECT_EQ(phone.status, 0);
  EXPECT_EQ(phone.display, "l___-____");
  // 0x44 is MASK_DIGIT with MASK_REQUIRED, once for each of the 3 + 4 digits; the '-' has none.
  EXPECT_EQ(phone.attrs, std::string(7, '\x44'));
  EXPECT_EQ(apply(phone.display.c_str(), "1234567"), "123-4567");
  EXPECT_EQ(sizeOfMask("3N-4N"), 8);
}

// Modifier bits add to the class: >a is 0x10 + 0x02 = 0x12 and <A is 0x20 + 0x42 = 0x62. '#'
// changes the template character, not the attribute.
TEST(EditMaskTest, EachClassHasItsAttribute) {
  const struct {
    const char *mask;
    const char *display;
    int attr;
  } cases[] = {
      {"x", "l_", 0x01},  {"_", "l_", 0x01},  {"X", "l_", 0x41},   {"a", "l_", 0x02},
      {"A", "l_", 0x42},  {"n", "l_", 0x04},  {"N", "l_", 0x44},   {"h", "l_", 0x08},
      {"H", "l_", 0x48},  {">a", "l_", 0x12}, {"<A", "l_", 0x62},  {"#n", "l#", 0x04},
      {"#>x", "l#", 0x11}, {"c", "L\001", 0x80}, {"C", "L\001", 0xC0},
  };
  for (const auto &c : cases) {
    const Compiled m = compile(c.mask);
    EXPECT_EQ(m.status, 0) << c.mask;
    EXPECT_EQ(m.display, c.display) << c.mask;
    // The next check reads attrs[0], so a wrong size must end the test here.
    ASSERT_EQ(m.attrs.size(), 1u) << c.mask;
    EXPECT_EQ(static_cast<unsigned char>(m.attrs[0]), c.attr) << c.mask;
  }
}

TEST(EditMaskTest, LiteralsHaveNoAttributeAndSpecialOnesAreQuoted) {
  const Compiled m = compile("(2N)\\_2#N\\3\\\\");
  EXPECT_EQ(m.status, 0);
  EXPECT_EQ(m.display, "l(__)\\_##3\\\\");
  EXPECT_EQ(m.attrs, std::string(4, '\x44'));
  // The hidden positions use up 3 and 4, and with 'l' the two closing literals are dropped; the
  // 'L' template below shows them.
  EXPECT_EQ(apply(m.display.c_str(), "1234"), "(12)_##");
  EXPECT_EQ(apply("L(__)\\_##3\\\\", "1234"), "(12)_##3\\");
  // Nine positions: '(', two digits, ')', '_', two hidden digits, '3' and the backslash. Quoting
  // adds none.
  EXPECT_EQ(sizeOfMask("(2N)\\_2#N\\3\\\\"), 9);
}

TEST(EditMaskTest, InvalidMasksAreRefused) {
  // In turn: a count above 511, a counted check digit, two check digits that are not last, three
  // items without a class or literal, among them the lone backslash, and a trailing modifier.
  for (const char *mask : {"512N", "3c", "cN", "Cx", "3", "3>", "\\", "N#"}) {
    const Compiled m = compile(mask);
    EXPECT_EQ(m.status, -1) << mask;
    EXPECT_EQ(m.display, "") << mask;
    EXPECT_EQ(m.attrs, "") << mask;
    EXPECT_EQ(sizeOfMask(mask), -1) << mask;
  }
}

TEST(EditMaskTest, PositionLimits) {
  const Compiled full = compile("510N");
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(full.display.size(), 511u);
  EXPECT_EQ(full.attrs.size(), 510u);
  EXPECT_EQ(compile("255N255N").status, 0);
  // 511 positions are counted but do not compile.
  EXPECT_EQ(compile("511N").status, -1);
  EXPECT_EQ(sizeOfMask("511N"), 511);
  EXPECT_EQ(compile("255N256N").status, -1);
  EXPECT_EQ(sizeOfMask("255N256N"), 511);
  EXPECT_EQ(sizeOfMask("256N256N"), -1);
  // Refused at the second item, where the sum reaches 1022.
  EXPECT_EQ(sizeOfMask("511N511N511N"), -1);
  // Quoted literals take two template characters each.
  EXPECT_EQ(compile("255\\_").status, 0);
  EXPECT_EQ(compile("256\\_").status, -1);
  EXPECT_EQ(sizeOfMask(""), 0);
  EXPECT_EQ(compile("").display, "l");
}

// The same text through 'l' and 'L', or 'r' and 'R', shows what happens when it runs out. Byte 1
// in the text appears as a blank, and '#' hides a character only in left-aligned templates.
TEST(EditMaskTest, AppliesEachAlignment) {
  const struct {
    const char *display;
    const char *text;
    const char *expected;
  } cases[] = {
      {"l___-__", "12345", "123-45"},
      {"l___-__", "123", "123"},
      {"l___-__", "", ""},
      {"L___-__", "123", "123-  "},
      {"L___-__", "1", "1  -  "},
      {"l_#_", "abc", "a#c"},
      {"l__", "\001b", " b"},
      {"l___", "abcdef", "abc"},
      {"R___", "ab", " ab"},
      {"R__-__", "1", "  - 1"},
      {"r__-__", "123", " 1-23"},
      {"r__-__", "1", "    1"},
      {"R#__", "abc", "#bc"},
      {"R\\__", "ab", "_b"},
      {"R___", "abcdef", "def"},
      {"___", "ab", "ab"},
      // Left alignment stops with the text, before a closing literal.
      {"(__)", "ab", "(ab"},
      {"", "ab", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(apply(c.display, c.text), c.expected) << c.display << " / " << c.text;
}

// 0x85 is treated like a blank: accepted when optional, refused when required. 0xE9 counts as a
// letter and has the upper case 0xC9. The check digit of 123 is 2, so 3 is refused, but with the
// digit bit set as well (0x84) a 7 passes as a digit.
TEST(EditMaskTest, TestsTypedCharacters) {
  const struct {
    int c, attr;
    const char *typed;
    int expected;
  } cases[] = {
      {'5', 0x04, "", '5'},    {'a', 0x04, "", 0},      {'a', 0x12, "", 'A'},   {'B', 0x22, "", 'b'},
      {' ', 0x04, "", ' '},    {' ', 0x44, "", 0},      {' ', 0x41, "", 0},     {'f', 0x08, "", 'f'},
      {'g', 0x08, "", 0},      {'%', 0x01, "", '%'},    {0x85, 0x04, "", 0x85}, {0x85, 0x44, "", 0},
      {0xE9, 0x02, "", 0xE9},  {0xE9, 0x12, "", 0xC9},  {'2', 0x80, "123", '2'}, {'3', 0x80, "123", 0},
      {'0', 0x80, "0", '0'},   {'7', 0x84, "123", '7'},
  };
  for (const auto &c : cases) EXPECT_EQ(TstChrMask(c.c, c.attr, c.typed), c.expected) << c.c << " " << c.attr;
}

TEST(EditMaskTest, NumericMasks) {
  EXPECT_TRUE(MaskIsNum("\x44\x04"));
  EXPECT_FALSE(MaskIsNum("\x44\x02"));
  // 0x14 is a digit with the upper-case bit; only the required bit is ignored.
  EXPECT_FALSE(MaskIsNum("\x14"));
  EXPECT_TRUE(MaskIsNum(""));
  EXPECT_FALSE(MaskIsNum(nullptr));
}

TEST(EditMaskTest, ApplyEndsAtTheFirstRefusedCharacter) {
  const Compiled m = compile("2N-2a");
  char out[16];
  EXPECT_EQ(applyMask(out, m.display.c_str(), m.attrs.c_str(), "12ab"), 5);
  EXPECT_STREQ(out, "12-ab");
  // The x at the second required digit ends the text, so the '-' and the letters after it go too.
  EXPECT_EQ(applyMask(out, m.display.c_str(), m.attrs.c_str(), "1xab"), 1);
  EXPECT_STREQ(out, "1");
  const Compiled upper = compile("3>x");
  // '+' has no upper case and passes unchanged, because 'x' accepts any character.
  EXPECT_EQ(applyMask(out, upper.display.c_str(), upper.attrs.c_str(), "a+b"), 3);
  EXPECT_STREQ(out, "A+B");
  // More input positions than attributes: no byte past the list is read.
  EXPECT_EQ(applyMask(out, "l____", "\x04", "1a2b"), 4);
  EXPECT_STREQ(out, "1a2b");
}

}  // namespace
