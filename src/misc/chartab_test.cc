#include "misc/chartab.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct CodeRange {
  int from, to;
};

struct ClassSpec {
  unsigned char bit;
  std::vector<CodeRange> codes;
};

// The codes of each class as ISO 8859-1 defines them for this system.
const ClassSpec kClasses[] = {
    {CT_UPPER, {{65, 90}, {192, 223}}},
    {CT_LOWER, {{97, 122}, {224, 255}}},
    {CT_DIGIT, {{48, 57}}},
    {CT_SPACE, {{9, 13}, {32, 32}}},
    {CT_PUNCT, {{33, 47}, {58, 64}, {91, 96}, {123, 126}, {160, 191}}},
    {CT_CONTROL, {{0, 8}, {14, 31}, {127, 159}}},
    {CT_BLANK, {{32, 32}}},
    {CT_XDIGIT, {{48, 57}, {65, 70}, {97, 102}}},
};

bool inRanges(int c, const std::vector<CodeRange> &ranges) {
  for (const CodeRange &r : ranges)
    if (c >= r.from && c <= r.to) return true;
  return false;
}

TEST(CharTab, ClassTableMatchesEveryCode) {
  EXPECT_EQ(_obx_ctype[0], 0) << "the end-of-input entry";
  for (int c = 0; c < 256; ++c) {
    unsigned char want = 0;
    for (const ClassSpec &cls : kClasses)
      if (inRanges(c, cls.codes)) want |= cls.bit;
    EXPECT_EQ(charClass(c), want) << "code " << c;
    EXPECT_EQ(_obx_ctype[c + 1], want) << "code " << c;
  }
}

TEST(CharTab, NegativeCharReadsAsItsCode) {
  // A plain char holding an accented letter is negative here.
  char e = static_cast<char>(233);
  EXPECT_EQ(charClass(e), charClass(233));
  EXPECT_TRUE(isLowerChar(e));
  EXPECT_TRUE(isControlChar(static_cast<char>(128)));
}

TEST(CharTab, NamedTestsUseTheirBits) {
  EXPECT_TRUE(isAlphaChar('q') && isAlphaChar(200) && !isAlphaChar('5'));
  EXPECT_TRUE(isAlnumChar('5') && isAlnumChar('Z') && !isAlnumChar('_'));
  EXPECT_TRUE(isSpaceChar('\t') && isSpaceChar(' ') && !isSpaceChar(160));
  EXPECT_TRUE(isBlankChar(' ') && !isBlankChar('\t'));
  EXPECT_TRUE(isHexChar('F') && isHexChar('f') && !isHexChar('g'));
  EXPECT_TRUE(isPunctChar('~') && isPunctChar(191) && !isPunctChar(127));
  EXPECT_TRUE(isDigitChar('0') && !isDigitChar('a'));
  EXPECT_TRUE(isUpperChar('A') && !isUpperChar('a'));
}

struct CaseCase {
  int c, upper, lower;
};

TEST(CharTab, CaseConversionFollowsTheClassTable) {
  const CaseCase cases[] = {
      {'a', 'A', 'a'}, {'Z', 'Z', 'z'}, {'5', '5', '5'}, {'@', '@', '@'},
      {233, 201, 233}, {201, 201, 233}, {255, 223, 255}, {192, 192, 224},
      {160, 160, 160}, {0, 0, 0},
  };
  for (const CaseCase &k : cases) {
    EXPECT_EQ(toUpperCase(k.c), k.upper) << k.c;
    EXPECT_EQ(toLowerCase(k.c), k.lower) << k.c;
  }
  // A negative char changes case within the same representation.
  EXPECT_EQ(static_cast<unsigned char>(toUpperCase(static_cast<char>(233))), 201);
}

// The built-in transliteration, as runs of codes and the letter they give.
struct Translit {
  int from, to;
  char base;
};
const Translit kDefaultTranslit[] = {
    {192, 198, 'A'}, {199, 199, 'C'}, {200, 203, 'E'}, {204, 207, 'I'}, {208, 208, ' '}, {209, 209, 'N'},
    {210, 216, 'O'}, {217, 220, 'U'}, {221, 221, 'Y'}, {222, 223, ' '}, {224, 230, 'a'}, {231, 231, 'c'},
    {232, 235, 'e'}, {236, 239, 'i'}, {240, 240, ' '}, {241, 241, 'n'}, {242, 248, 'o'}, {249, 252, 'u'},
    {253, 253, 'y'}, {254, 255, ' '},
};

std::string defaultTable() {
  std::string t;
  for (const Translit &r : kDefaultTranslit)
    for (int c = r.from; c <= r.to; ++c) t += r.base;
  return t;
}

std::string sourceCodeTab() {
  std::ifstream in(ZEL_SOURCE_DIR "/data/english/codetab.bin", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs body in a fresh process (the tables are built once per process) with
// ORBALIS and LANGUAGE set as given; the child exits 0 when body holds.
// The "threadsafe" style re-executes the test binary, so the child starts
// without tables; the previous style is put back for the other tests.
#define EXPECT_IN_FRESH_PROCESS(orbalis, language, body)                     \
  do {                                                                       \
    const std::string previousStyle_ = GTEST_FLAG_GET(death_test_style);     \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                          \
    EXPECT_EXIT(                                                             \
        {                                                                    \
          setenv("ORBALIS", (orbalis), 1);                                   \
          setenv("LANGUAGE", (language), 1);                                 \
          std::exit((body) ? 0 : 1);                                         \
        },                                                                   \
        ::testing::ExitedWithCode(0), "");                                   \
    GTEST_FLAG_SET(death_test_style, previousStyle_);                        \
  } while (0)

bool tableIs(const std::string &want) {
  if (want.size() != 64) return false;
  for (int c = 192; c < 256; ++c)
    if (orba_toascii(c) != static_cast<unsigned char>(want[c - 192])) return false;
  return true;
}

TEST(CharTab, DefaultTransliteration) {
  EXPECT_IN_FRESH_PROCESS("/nonexistent-orbalis", "english", tableIs(defaultTable()));
  EXPECT_IN_FRESH_PROCESS("/nonexistent-orbalis", "english",
                          orba_toascii(233) == 'e' && orba_toascii(65) == 65 && orba_toascii(191) == 191 &&
                              orba_toascii(static_cast<char>(233)) == 'e');
}

TEST(CharTab, CommittedCodeTabIsTheDefault) {
  EXPECT_EQ(sourceCodeTab(), defaultTable());
}

TEST(CharTab, DefaultInverseIsIdentity) {
  // The default maps only to ASCII, so no code from 128 on is a
  // transliteration result and fromascii leaves every code alone.
  EXPECT_IN_FRESH_PROCESS("/nonexistent-orbalis", "english", [] {
    for (int c = 0; c < 256; ++c)
      if (fromascii(c) != c) return false;
    return true;
  }());
}

TEST(CharTab, TextsConvertInPlace) {
  EXPECT_IN_FRESH_PROCESS("/nonexistent-orbalis", "english", [] {
    char text[] = "Cr\xe8me br\xfbl\xe9\x65 \xc0 \xdeX";
    StrToAscii(text);
    char same[] = "plain";
    StrFromAscii(same);
    StrToAscii(nullptr);
    return strcmp(text, "Creme brulee A  X") == 0 && strcmp(same, "plain") == 0;
  }());
}

// A private ORBALIS tree holding data/<language>/codetab.bin with the given bytes.
std::string makeOrbalis(const char *name, const std::string &bytes) {
  std::string root = std::string(testing::TempDir()) + "chartab-" + name;
  mkdir(root.c_str(), 0700);
  mkdir((root + "/data").c_str(), 0700);
  mkdir((root + "/data/custom").c_str(), 0700);
  std::ofstream(root + "/data/custom/codetab.bin", std::ios::binary) << bytes;
  return root;
}

TEST(CharTab, CodeTabFileReplacesTheDefault) {
  // 192 -> 0xC9 (an accented letter), everything else 'x'; 100 extra bytes
  // past the table are never read.
  std::string custom(64, 'x');
  custom[0] = static_cast<char>(0xc9);
  std::string root = makeOrbalis("full", custom + std::string(100, 'z'));
  EXPECT_IN_FRESH_PROCESS(root.c_str(), "custom", tableIs(custom));
  // The inverse gives the first code from 192 on that maps to a code.
  EXPECT_IN_FRESH_PROCESS(root.c_str(), "custom", fromascii(0xc9) == 192 && fromascii(0xe9) == 0xe9 &&
                                                      fromascii('x') == 'x');
}

TEST(CharTab, ShortOrMisplacedCodeTabKeepsTheDefault) {
  std::string root = makeOrbalis("short", std::string(63, 'x'));
  EXPECT_IN_FRESH_PROCESS(root.c_str(), "custom", tableIs(defaultTable()));
  // A language that is not a single name never leaves the data directory.
  std::string full = makeOrbalis("escape", std::string(64, 'x'));
  std::string viaParent = full + "/data/custom/x";
  EXPECT_IN_FRESH_PROCESS(viaParent.c_str(), "..", tableIs(defaultTable()));
  EXPECT_IN_FRESH_PROCESS(full.c_str(), "../data/custom", tableIs(defaultTable()));
}

struct CmpCase {
  const char *a, *b;
  int32_t n;
  int sign;
};

TEST(CharTab, MemCmpIIgnoresCase) {
  const CmpCase cases[] = {
      {"Hello", "hELLO", 5, 0},  {"abc", "abd", 3, -1},         {"abd", "ABC", 3, 1},
      {"abX", "abY", 2, 0},      {"\xe9t\xe9", "\xc9T\xc9", 3, 0}, {"", "", 0, 0},
      {"a\xe9", "a\x7f", 2, 1},  // accented letters compare as codes above ASCII
  };
  for (const CmpCase &k : cases) {
    int r = memCmpI(k.a, k.b, k.n);
    EXPECT_EQ((r > 0) - (r < 0), k.sign) << k.a << " / " << k.b;
  }
  EXPECT_EQ(memCmpI("b", "A", 1), 'B' - 'A');
}

TEST(CharTab, StrStrFindsFirstOccurrence) {
  const char *s = "abcabc";
  EXPECT_EQ(strStr(s, "bc"), s + 1);
  EXPECT_EQ(strStr(s, "abc"), s);
  EXPECT_EQ(strStr(s, "cab"), s + 2);
  EXPECT_EQ(strStr(s, "abcd"), nullptr);
  EXPECT_EQ(strStr("", "a"), nullptr);
  EXPECT_DEATH(strStr(s, ""), "");
}

TEST(CharTab, StrStrBackwFindsLastOccurrenceBeforeEnd) {
  const char *s = "abcabcab";
  EXPECT_EQ(strStrBackw(s, "ab", s + 8), s + 6);
  EXPECT_EQ(strStrBackw(s, "ab", s + 6), s + 3);
  EXPECT_EQ(strStrBackw(s, "ab", s + 1), s);
  EXPECT_EQ(strStrBackw(s + 1, "ab", s + 3), nullptr);
  EXPECT_EQ(strStrBackw(s, "ab", s), nullptr);
  // A match may start just before end and run past it.
  EXPECT_EQ(strStrBackw(s, "ca", s + 3), s + 2);
  EXPECT_EQ(strStrBackw(s, "zz", s + 8), nullptr);
}

}  // namespace
