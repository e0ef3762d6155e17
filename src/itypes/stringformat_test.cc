/*
 * Pins down formatting into a new String and the two mask steps, compiling and applying. The
 * doFormat tests reach the shared toStr() path both directly and through a variadic wrapper. The
 * mask tests compare compiled masks byte for byte, then require format() to give the same text
 * from a mask's source and its compiled form.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "itypes/string.h"

namespace {

std::string bytes(const String &s) { return std::string(toCharPtr(s), static_cast<size_t>(s.length())); }

String viaToStr(const String &fmt, ...) {
  va_list args;
  va_start(args, fmt);
  String s = toStr(fmt, args);
  va_end(args);
  return s;
}

TEST(StringFormatTest, DoFormatMakesANewString) {
  EXPECT_EQ(doFormat("%d-%s", 5, "x"), "5-x");
  EXPECT_EQ(doFormat(String("%05.1f|%S"), -2.5, &NULL_STRING), "-02.5|");
  EXPECT_TRUE(doFormat("").isNull());
  EXPECT_TRUE(doFormat("%s", "").isNull());
  EXPECT_TRUE(doFormat(String()).isNull());
  EXPECT_TRUE(doFormat(String("x", String::HIGH_LENGTH)).isNull());
  // Pointer value 1 is never read as a format; toStr() skips formatting and returns its still null
  // String.
  EXPECT_TRUE(doFormat(reinterpret_cast<const char *>(1)).isNull());
  const String user("%s%d");
  EXPECT_EQ(doFormat("[%S]", &user), "[%s%d]");
}

TEST(StringFormatTest, ToStrTakesAnArgumentList) {
  EXPECT_EQ(viaToStr(String("%.3c%ld"), 'a', -32768), "aaa-32768");
  EXPECT_EQ(doFormat("%4000c", 'z').length(), 4000);
}

TEST(StringFormatTest, AddCharAppends) {
  String s("ab");
  EXPECT_EQ(addChar('c', &s), 0);
  EXPECT_EQ(s, "abc");
  String null;
  addChar('x', &null);
  EXPECT_EQ(null, "x");
}

TEST(StringFormatTest, CompileMaskInPlace) {
  String m("3N-4N");
  m.compileMask();
  // The seven attribute bytes match the seven typed positions; the literal dash has none.
  EXPECT_EQ(bytes(m), "\001l___-____\001" + std::string(7, '\x44'));
  // A compiled mask stays as it is.
  String again(m);
  again.compileMask();
  EXPECT_EQ(again, m);
  String bad("512N");
  EXPECT_TRUE(bad.compileMask().isNull());
  String null;
  EXPECT_TRUE(null.compileMask().isNull());
  String check("3NC");
  check.compileMask();
  // The check-digit position is itself byte 1, so two stand together before the attributes: 1 + 1
  // + 3 + 1 + 1 + 4 = 11 bytes.
  EXPECT_EQ(bytes(check), std::string("\001L___\001\001\x44\x44\x44\xC0", 11));
}

TEST(StringFormatTest, FormatThroughAMask) {
  // Surplus input is dropped, and a refused character ends the text: "12a4567" stops at "12",
  // before the dash.
  const struct {
    const char *text;
    const char *mask;
    const char *expected;
  } cases[] = {
      {"1234567", "3N-4N", "123-4567"},
      {"123456789", "3N-4N", "123-4567"},
      {"12a4567", "3N-4N", "12"},
      {"abc", "3>a", "ABC"},
      {"a b", "3x", "a b"},
      {"a b", "3X", "a"},
      {"1", "3n", "1"},
      // The check-digit position is not typed: the text ends before it.
      {"123", "3NC", "123"},
      {"pw12", "4#x", "####"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(String(c.text).format(String(c.mask)), c.expected) << c.text << " / " << c.mask;
    String compiled(c.mask);
    compiled.compileMask();
    EXPECT_EQ(String(c.text).format(compiled), c.expected) << c.text << " / compiled " << c.mask;
  }
}

TEST(StringFormatTest, FormatEdgeValues) {
  EXPECT_EQ(String("abc").format(String()), "abc");
  EXPECT_TRUE(String("abc").format(String("512N")).isNull());
  EXPECT_TRUE(String().format(String("3x")).isNull());
  const String high("x", String::HIGH_LENGTH);
  // A high value returns before the mask is looked at.
  EXPECT_EQ(high.format(String("3x")).length(), String::HIGH_LENGTH);
  const String longMask("510x");
  EXPECT_EQ(String(600, 'q').format(longMask).length(), 510);
}

// Without a second byte 1 the template has no end and the result is null; an empty attribute part
// is still accepted.
TEST(StringFormatTest, MalformedCompiledMaskGivesNull) {
  EXPECT_TRUE(String("abc").format(String("\001l___")).isNull());
  EXPECT_TRUE(String("abc").format(String("\001")).isNull());
  EXPECT_EQ(String("abc").format(String("\001l___\001")), "abc");
}

}  // namespace
