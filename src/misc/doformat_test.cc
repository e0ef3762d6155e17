/*
 * Checks doFormat from the caller's side: a variadic helper collects the produced characters in a
 * string, and the tests compare that string with the expected text. Most tests are tables or short
 * runs of format, argument and result, grouped by kind of directive. Others register a conversion,
 * look into the conversion table, or refuse characters part way. The conversion table and the
 * environment belong to the whole process, so a test that changes them affects those that run
 * after it.
 */
#include "misc/doformat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "itypes/boolean.h"
#include "itypes/num.h"
#include "itypes/string.h"

namespace {

// Accepts every character, so doFormat runs to the end of the format and its count can be compared
// with the string's length.
int append(int c, void *target) {
  static_cast<std::string *>(target)->push_back(static_cast<char>(c));
  return 0;
}

// Besides returning the text, each call checks that doFormat's count equals the number of
// characters handed to append, so a -1 or a miscount fails here whatever the text.
std::string fmt(const char *f, ...) {
  std::string out;
  va_list args;
  va_start(args, f);
  const int32_t n = doFormat(append, &out, f, args);
  va_end(args);
  EXPECT_EQ(n, static_cast<int32_t>(out.size())) << f;
  return out;
}

// The value is passed as an int even where the format says 'l'. In this table 'l' changes which
// value counts as null, not the width of the argument.
struct IntCase {
  const char *format;
  int value;
  const char *expected;
};

// Without 'l', -32768 is null: it prints as nothing in decimal and as 80000000, the int null, in
// hexadecimal. With 'l' it is an ordinary number, ffff8000, and INT32_MIN is the null. The '#'
// value places a decimal point in the digits, so 12345 with 2 gives 123.45 and 7 with 5 is filled
// up to 0.00007. Zero fill goes between the sign and the digits.
TEST(DoFormatTest, IntegerDirectives) {
  const IntCase cases[] = {
      {"%d", 42, "42"},
      {"%.3d", 7, "007"},
      {"%.3d", -7, "-007"},
      {"%x", 255, "ff"},
      {"%X", 255, "FF"},
      {"%b", 5, "101"},
      {"%o", 8, "10"},
      {"%u", -1, "4294967295"},
      // A short's null is exactly -32768: 32768 only shares its low 16 bits.
      {"%d", -32768, ""},
      {"%hd", -32768, ""},
      {"%d", 32768, "32768"},
      {"%d", 0x18000, "98304"},
      {"%ld", -32768, "-32768"},
      {"%ld", INT32_MIN, ""},
      {"%lx", -32768, "ffff8000"},
      {"%x", -32768, "80000000"},
      {"%#2d", 12345, "123.45"},
      {"%9#,0d", 1234567, "1,234,567"},
      {"%#,0d", 1234567, "1,234,567"},
      {"%#,2d", -1234567, "-12,345.67"},
      {"%#5d", 7, "0.00007"},
      {"%8#2d", 12345, "  123.45"},
      {"%-8#2d|", 12345, "  123.45|"},
      {"%06d", -42, "-00042"},
      {"%-6d|", -42, "-42   |"},
      {"%6d", -42, "   -42"},
  };
  for (const IntCase &c : cases) EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

TEST(DoFormatTest, SeveralDirectivesShareTheArgumentList) {
  EXPECT_EQ(fmt("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042");
  EXPECT_EQ(fmt("a%db%sc%.1fd", 1, "x", 2.26), "a1bxc2.3d");
}

// The 255 characters are the sign, 253 zeros and the final 1, although the format asks for 60000
// digits.
TEST(DoFormatTest, IntegerPrecisionIsBoundedByTheWorkArea) {
  const std::string s = fmt("%.60000d", -1);
  EXPECT_EQ(s.size(), 255u);
  EXPECT_EQ(s.substr(0, 2), "-0");
  EXPECT_EQ(s.back(), '1');
}

struct DoubleCase {
  const char *format;
  double value;
  const char *expected;
};

// Without a precision, 'e' and 'f' give 7 decimals. For 'g' the precision limits the characters,
// point and sign included: 3.14159265 with 6 gives 3.1416, and 99.6 with 3 becomes 100 because it
// needs four. Rounding may carry into a new digit (9.99 to 1.0e+01), and a result that rounds to
// zero loses its minus. The null -1e50 prints as nothing.
TEST(DoFormatTest, FloatingDirectives) {
  const DoubleCase cases[] = {
      {"%.2e", 1234.5, "1.23e+03"},
      {"%e", 1e100, "1.0000000e+100"},
      {"%.0e", 0.00012, "1e-04"},
      {"%.1e", 9.99, "1.0e+01"},
      {"%.2e", -9.999, "-1.00e+01"},
      {"%e", 0.0, "0.0000000e+00"},
      {"%f", 3.5, "3.5000000"},
      {"%.1f", 9.99, "10.0"},
      {"%.2f", -0.001, "0.00"},
      {"%.0f", -2.5, "-2"},
      {"%g", 0.5, "0.5"},
      {"%.6g", 3.14159265, "3.1416"},
      {"%.4g", 100.2, "100"},
      {"%.4g", -2.5, "-2.5"},
      {"%.3g", 0.0001234, "0"},
      {"%.3g", -0.0001, "0"},
      {"%.13g", 1e20, "1.0000000e+20"},
      {"%.3g", 9.96, "10"},
      {"%.3g", 9.99, "10"},
      {"%.3g", 99.6, "100"},
      {"%.4g", 1.997, "2"},
      {"%.7g", 0.0, "0"},
      {"%.7g", 1234567.0, "1234567"},
      {"%e", -1e50, ""},
      {"%g", 1e50, "(high value)"},
      {"%f", 1e50, "(high value)"},
      {"%.2#,f", 1234567.891, "1,234,567.89"},
      {"%10.2f", 3.14159, "      3.14"},
      {"%010.2f", -3.14159, "-000003.14"},
  };
  for (const DoubleCase &c : cases) EXPECT_EQ(fmt(c.format, c.value), c.expected) << c.format;
}

TEST(DoFormatTest, FloatingPrecisionIsBounded) {
  // Every digit of a huge value in the fixed form, and at most 100 decimals.
  const std::string huge = fmt("%.5000f", 1e300);
  // 1e300 has 301 digits before the point; the point and 100 decimals follow.
  EXPECT_EQ(huge.size(), 301u + 1u + 100u);
  // One digit, the point, 100 decimals and the four characters of e+00.
  EXPECT_EQ(fmt("%.5000e", 1.0).size(), 1u + 1u + 100u + 4u);
  EXPECT_LE(fmt("%.5000g", -1.0 / 3).size(), 100u);
}

// Precision cuts the text before the width pads it, so %5.2s of abcdef is three blanks and ab. For
// a single character the precision is a repeat count. A letter without a conversion is laid out as
// a character itself, and a '%' after a width makes the character behind it the one laid out.
TEST(DoFormatTest, TextAndCharacterDirectives) {
  const String high("x", String::HIGH_LENGTH);
  const String abc("abc");
  EXPECT_EQ(fmt("%s", static_cast<const char *>(nullptr)), "(null)");
  EXPECT_EQ(fmt("%s", reinterpret_cast<const char *>(1)), "(high value)");
  EXPECT_EQ(fmt("%S", &high), "(high value)");
  EXPECT_EQ(fmt("%S|%-5S|", &abc, &abc), "abc|abc  |");
  EXPECT_EQ(fmt("%>s", "abc"), "ABC");
  EXPECT_EQ(fmt("%<s", "AbC"), "abc");
  EXPECT_EQ(fmt("%5.2s|", "abcdef"), "   ab|");
  EXPECT_EQ(fmt("%.3c", 'x'), "xxx");
  EXPECT_EQ(fmt("%-4c|", 'x'), "x   |");
  EXPECT_EQ(fmt("%c%c", 'o', 'k'), "ok");
  EXPECT_EQ(fmt("100%%"), "100%");
  EXPECT_EQ(fmt("%3%x|"), "  x|");
  EXPECT_EQ(fmt("%3z|"), "  z|");
  EXPECT_EQ(fmt("%.2q"), "qq");
}

// Argument text is copied out as it is; a '%' inside it starts no directive.
TEST(DoFormatTest, ArgumentsAreNeverFormats) {
  EXPECT_EQ(fmt("%s", "%d%s%n%S"), "%d%s%n%S");
  const String text("%s%$HOME");
  EXPECT_EQ(fmt("[%S]", &text), "[%s%$HOME]");
}

// Each '*' takes its argument in the order it stands in the directive, before the value. A
// negative width means left alignment by its absolute value, and a negative precision counts as
// none given. After a '*' mask the closing quote may be left out.
TEST(DoFormatTest, StarTakesWidthPrecisionDecimalsAndMaskFromArguments) {
  EXPECT_EQ(fmt("%*d|", 5, 42), "   42|");
  EXPECT_EQ(fmt("%*d|", -5, 42), "42   |");
  EXPECT_EQ(fmt("%.*s|", 2, "abc"), "ab|");
  EXPECT_EQ(fmt("%.*s|", -1, "abc"), "abc|");
  EXPECT_EQ(fmt("%*.*#,*s", 8, 8, 2, "123456"), "1,234.56");
  EXPECT_EQ(fmt("%'*'s", "l__-__", "1234"), "12-34");
  EXPECT_EQ(fmt("%'*s|", "l__-__", "1234"), "12-34|");
}

TEST(DoFormatTest, DirectiveMaskIsADisplayTemplate) {
  EXPECT_EQ(fmt("%'R___'s", "ab"), " ab");
  EXPECT_EQ(fmt("%'l___-__'s", "12345"), "123-45");
  EXPECT_EQ(fmt("%'l__-__'>s", "abcd"), "AB-CD");
  // A template longer than the fixed work area still fits.
  const std::string longMask = "%'l" + std::string(1000, '_') + "'s";
  EXPECT_EQ(fmt(longMask.c_str(), "xyz"), "xyz");
}

// A directive that the end of the format cuts off produces nothing, while the text before it
// stays. A null format and the pointer value 1 count as empty, with a result of 0 rather than -1.
TEST(DoFormatTest, FormatCutShortEndsTheOutput) {
  EXPECT_EQ(fmt("abc%"), "abc");
  EXPECT_EQ(fmt("abc%-05.3#,"), "abc");
  EXPECT_EQ(fmt("abc%'unclosed"), "abc");
  EXPECT_EQ(fmt("abc%5%"), "abc");
  EXPECT_EQ(fmt(nullptr), "");
  EXPECT_EQ(fmt(reinterpret_cast<const char *>(1)), "");
}

// The expected words come from Boolean's own format, so this test does not fix their spelling.
// Values other than 0 and 1 print as nothing, but the width still pads them.
TEST(DoFormatTest, BooleanDirective) {
  const std::string yes = Boolean(1).format(static_cast<const char *>(nullptr));
  const std::string no = Boolean(0).format(static_cast<const char *>(nullptr));
  EXPECT_EQ(fmt("%B", 1), yes);
  EXPECT_EQ(fmt("%B", 0), no);
  EXPECT_EQ(fmt("%B|", -1), "|");
  EXPECT_EQ(fmt("%3B|", 7), "   |");
}

// With no precision the result must match NumToStr with 7 decimals. A null Num prints as nothing.
TEST(DoFormatTest, NumDirective) {
  const Num n(12.5);
  EXPECT_EQ(fmt("%N", &n), NumToStr(&n, 255, 7));
  EXPECT_EQ(fmt("%.2N", &n), NumToStr(&n, 255, 2));
  const Num big(1234567.5);
  EXPECT_EQ(fmt("%.2#,N", &big), "1,234,567.50");
  EXPECT_EQ(fmt("%12.2#,N|", &big), "1,234,567.50|");
  const Num null;
  EXPECT_EQ(fmt("[%N]", &null), "[]");
}

// Braces end the name where a letter follows directly, as in the x case; an unclosed brace takes
// the rest of the format as the name. An unset variable gives empty text.
TEST(DoFormatTest, EnvironmentDirective) {
  setenv("ZELFMTVAR", "value", 1);
  unsetenv("ZELFMTUNSET");
  EXPECT_EQ(fmt("%$ZELFMTVAR|"), "value|");
  EXPECT_EQ(fmt("%${ZELFMTVAR}x"), "valuex");
  EXPECT_EQ(fmt("%$*|", "ZELFMTVAR"), "value|");
  EXPECT_EQ(fmt("%8>$ZELFMTVAR|"), "   VALUE|");
  EXPECT_EQ(fmt("[%$ZELFMTUNSET]"), "[]");
  EXPECT_EQ(fmt("[%${ZELFMTVAR"), "[value");
  if (const char *home = getenv("HOME")) {
    EXPECT_EQ(fmt("%$HOME"), home);
  }
}

// Takes two ints and one more format character, and sets the precision so
// that the engine cuts its text: the argument list must stay in step.
const char *sumConversion(int32_t c, const char **f, int32_t size, int32_t *precision, va_list *args,
                          char *work, const char *mask, int32_t *hashValue) {
  const int a = va_arg(*args, int);
  const int b = va_arg(*args, int);
  const char extra = **f;
  // The position moves only when there is a character to take, so it cannot pass the format's
  // final NUL.
  if (extra != '\0') ++*f;
  snprintf(work, FORMAT_WORK_SIZE, "%c%c%d%c%s%d", static_cast<char>(c), static_cast<char>(size), a + b, extra,
           mask != nullptr ? mask : "-", *hashValue == FORMAT_UNSET ? -1 : *hashValue);
  *precision = 6;
  return work;
}

TEST(DoFormatTest, RegisteredConversionKeepsTheArgumentListInStep) {
  // The letter must be free at the start, and the test empties it again at the end, because other
  // tests share the table.
  ASSERT_EQ(functionPointer('Q'), nullptr);
  addConvertFunction('Q', sumConversion);
  EXPECT_EQ(functionPointer('Q'), sumConversion);
  // The full text is "Q 5!--1"; precision 6 drops the last character. The %f and %s behind it come
  // out right only if both ints were taken.
  EXPECT_EQ(fmt("%Q!|%f|%s", 2, 3, 1.5, "end"), "Q 5!--|1.5000000|end");
  EXPECT_EQ(fmt("%'m'lQ?|%s", 10, 20, "x"), "Ql30?m|x");
  addConvertFunction('Q', nullptr);
  EXPECT_EQ(functionPointer('Q'), nullptr);
  EXPECT_EQ(fmt("%Q"), "Q");
}

// 'c' and '%' have no entry although the engine handles them. Looking up a letter outside ' '..'~'
// gives nullptr, whereas registering one ends the process.
TEST(DoFormatTest, ConversionTableCoversPrintableCharacters) {
  EXPECT_EQ(functionPointer('d'), integerConversion);
  EXPECT_EQ(functionPointer('S'), stringConversion);
  EXPECT_EQ(functionPointer('$'), environmentVar);
  EXPECT_EQ(functionPointer('c'), nullptr);
  EXPECT_EQ(functionPointer('%'), nullptr);
  EXPECT_EQ(functionPointer(' ' - 1), nullptr);
  EXPECT_EQ(functionPointer(0x7F), nullptr);
  EXPECT_EQ(functionPointer(0xE9), nullptr);
  EXPECT_DEATH(addConvertFunction(0x7F, sumConversion),
               "c >= 0 && c < int\\(sizeof\\(fpArray\\) / sizeof\\(fpArray\\[0\\]\\)\\).*misc/doformat");
}

// Unlike a null 's' argument, which prints as "(null)", a null String pointer fails an assertion.
TEST(DoFormatTest, NullStringArgumentStops) {
  EXPECT_DEATH(fmt("%S", static_cast<const String *>(nullptr)), "s != \\(0\\)");
}

struct Refuser {
  int accepted = 0;
  int limit = 0;
};

// The refused character is not counted, so accepted stays at limit however often this is called.
int refuseAfterLimit(int /*c*/, void *arg) {
  Refuser *r = static_cast<Refuser *>(arg);
  if (r->accepted == r->limit) return -1;
  ++r->accepted;
  return 0;
}

// Returns doFormat's own result unchecked, since a -1 is expected here.
int32_t formatInto(Refuser *r, const char *f, ...) {
  va_list args;
  va_start(args, f);
  const int32_t n = doFormat(refuseAfterLimit, r, f, args);
  va_end(args);
  return n;
}

TEST(DoFormatTest, StopsAtTheFirstRefusal) {
  Refuser r{0, 3};
  // The refusal comes within the nine padding blanks, so padding must stop as well as text.
  EXPECT_EQ(formatInto(&r, "%10d and more", 5), -1);
  EXPECT_EQ(r.accepted, 3);
  Refuser all{0, 100};
  EXPECT_EQ(formatInto(&all, "%5d", 5), 5);
}

}  // namespace
