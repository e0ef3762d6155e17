/*
 * Checks the option types on their own, without a parser: options are bound to local variables
 * and, where a value matters, setValue is called directly. The fixture starts the process first,
 * because messages and warnings go through its tables and handlers. Errors are observed in three
 * ways: in a child process when they are fatal, by the -1 return when the fatal slot is emptied,
 * and through WarningRecorder for numbers that are refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "misc/handlers.h"
#include "msgtable/message.h"
#include "oparser/booloption.h"
#include "oparser/numoption.h"
#include "oparser/oparser_testutil.h"
#include "oparser/stroption.h"

using namespace oparser_test;

namespace {

class OptionTest : public ::testing::Test {
 protected:
  void SetUp() override { startProcess(); }
};

// A null String becomes an empty text, since a std::string must not be built from a null pointer;
// comparisons therefore cannot tell null from empty.
std::string text(const String &s) { return s.isNull() ? std::string() : std::string(toCharPtr(s)); }

}  // namespace

TEST_F(OptionTest, LetterIsTheNamesFirstCharacterUnlessGiven) {
  bool flag;
  BoolOption plain(flag, "verbose", "", false);
  BoolOption lettered(flag, "verbose", 'x', "", false);
  // The escape stops at t, which is no hexadecimal digit, so the name is three bytes long and
  // starts with 0xe9. Where char is signed that byte is -23, and the letter must still be 233.
  BoolOption accented(flag, "\xe9t\xe9", "", false);
  BoolOption noName(flag, String(), "", false);
  EXPECT_EQ(plain.letter(), 'v');
  EXPECT_EQ(lettered.letter(), 'x');
  EXPECT_EQ(accented.letter(), 0xe9);  // an unsigned code, however char is signed
  EXPECT_EQ(noName.letter(), 0);
  EXPECT_EQ(text(plain.sequence()), "verbose");
}

TEST_F(OptionTest, DescriptionInBracketsIsAProgramMessage) {
  bool flag;
  BoolOption plain(flag, "a", "plain text", false);
  BoolOption withDefault(flag, "b", "[OPT_NO_SUCH_KEY\tthe default text]", false);
  BoolOption keyOnly(flag, "c", "[OPT_NO_SUCH_KEY]", false);
  BoolOption tooShort(flag, "d", "[]", false);
  EXPECT_EQ(text(plain.description()), "plain text");
  EXPECT_EQ(text(withDefault.description()), "the default text");
  // Compared with appMsg itself, so the test does not fix what a missing key without a default
  // yields.
  EXPECT_EQ(text(keyOnly.description()), text(appMsg("OPT_NO_SUCH_KEY")));
  EXPECT_EQ(text(tooShort.description()), "[]");
}

TEST_F(OptionTest, TypesDeclareTheirArguments) {
  bool b;
  int32_t n;
  String s;
  BoolOption boolOption(b, "b", "", false);
  NumOption numOption(n, "n", "", 0, 0, 1);
  StrOption strOption(s, "s", "", "", "");
  EXPECT_FALSE(boolOption.hasArguments());
  EXPECT_TRUE(numOption.hasArguments());
  EXPECT_TRUE(strOption.hasArguments());
  EXPECT_EQ(text(boolOption.argRep()), "");
  EXPECT_EQ(text(numOption.argRep()), "num");
  EXPECT_EQ(text(strOption.argRep()), "str");
}

TEST_F(OptionTest, BoolOptionStoresDefaultAndNegation) {
  bool flag = false;
  BoolOption option(flag, "verbose", "", true);
  EXPECT_TRUE(flag);
  option.setValue(true, nullptr);
  EXPECT_FALSE(flag);
  option.setValue(false, nullptr);
  EXPECT_TRUE(flag);
}

TEST_F(OptionTest, StrOptionDefaultStoresItsPosition) {
  String target;
  // 99 is neither a list position nor -1, so a constructor that left the index alone would be
  // noticed.
  int32_t index = 99;
  StrOption inList(target, index, "mode", 'm', "", "remoteCli", "localCli\tremoteCli");
  EXPECT_EQ(text(target), "remoteCli");
  EXPECT_EQ(index, 1);
  // A default outside the list is accepted as it stands, unlike a value given later through
  // setValue; only the index of -1 tells.
  StrOption notInList(target, index, "mode", "", "other", "localCli\tremoteCli");
  EXPECT_EQ(text(target), "other");
  EXPECT_EQ(index, -1);
}

TEST_F(OptionTest, StrOptionValueRules) {
  struct Case {
    const char *allowed;
    const char *argument;
    const char *target;
    int32_t index;
  } cases[] = {
      {"localCli\tremoteCli", "remoteCli", "remoteCli", 1},  // exact
      {"localCli\tremoteCli", "remote", "remoteCli", 1},     // abbreviation gives the full word
      {"localCli\tremoteCli", "l", "localCli", 0},
      {"remoteCli\tremoteSrv", "remote", "remoteCli", 0},    // ambiguous: the first in list order
      {"abc\tab", "ab", "ab", 1},                            // an equal entry beats an earlier prefix
      {"", "any text", "any text", -1},                      // no list: anything, index -1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.allowed) + " <- " + c.argument);
    String target;
    int32_t index = 99;
    StrOption option(target, index, "mode", "", "", c.allowed);
    EXPECT_EQ(option.setValue(false, c.argument), 0);
    EXPECT_EQ(text(target), c.target);
    EXPECT_EQ(index, c.index);
  }
}

TEST_F(OptionTest, StrOptionInvalidValueIsFatal) {
  struct Case {
    const char *allowed;
    const char *argument;
  } cases[] = {
      {"localCli\tremoteCli", "remoteX"},
      {"localCli\tremoteCli", ""},       // an empty (null) argument never matches
      {"a\t\tbeyond", "beyond"},         // the list ends at its first empty entry
      {"localCli", "%s%n%s"},            // command-line text is never a format
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.argument);
    String target;
    StrOption option(target, "mode", "", "localCli", c.allowed);
    // The statement runs in a child process, so the handler it installs does not reach the parent.
    // The child must exit with a nonzero status, and its error output must contain the whole
    // framed text.
    EXPECT_EXIT(
        {
          fatalErrorHandler(framedFatal);
          option.setValue(false, c.argument);
        },
        abnormalExit, exactly(std::string(c.argument) + " argument not valid for mode option."));
  }
}

TEST_F(OptionTest, StrOptionInvalidValueWithoutFatalHandlerKeepsValue) {
  String target;
  int32_t index = 0;
  StrOption option(target, index, "mode", "", "localCli", "localCli\tremoteCli");
  // With the slot empty the error returns instead of ending the process. The old handler goes back
  // before the remaining checks, so that later tests find it in place.
  OutputHandler old = fatalErrorHandler(nullptr);
  EXPECT_EQ(option.setValue(false, "bogus"), -1);
  fatalErrorHandler(old);
  EXPECT_EQ(text(target), "localCli");
  EXPECT_EQ(index, 0);
}

TEST_F(OptionTest, NumOptionRange) {
  struct Case {
    const char *argument;
    int32_t min, max;
    int32_t expected;
    bool warned;
  } cases[] = {
      {"7", 0, 10, 7, false},
      {"0", 0, 10, 0, false},
      {"10", 0, 10, 10, false},
      {" +3", 0, 10, 3, false},
      {"-2", -5, 10, -2, false},
      {"11", 0, 10, 5, true},
      {"-1", 0, 10, 5, true},
      // Beyond 32 bits: neither wrapped (2^32 + 7 is not 7) nor saturated
      // into a bound that happens to be the largest long.
      {"4294967303", 0, 10, 5, true},
      {"99999999999999999999999", INT32_MIN, INT32_MAX, 5, true},
      {"-2147483649", INT32_MIN, INT32_MAX, 5, true},
      {"2147483647", INT32_MIN, INT32_MAX, INT32_MAX, false},
      {"-2147483648", INT32_MIN, INT32_MAX, INT32_MIN, false},
      // Not a number: warned and kept, not read as 0 or as its leading digits.
      {"abc", 0, 10, 5, true},
      {"3x", 0, 10, 5, true},
      {"", 0, 10, 5, true},
      {"-", 0, 10, 5, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.argument);
    // Made anew for each case: its destructor clears the recorded texts, so the count below
    // belongs to this case alone.
    WarningRecorder warnings;
    int32_t target = 0;
    // The constructor replaces the 0 by the default 5, which is why the cases with a refused
    // argument expect 5.
    NumOption option(target, "level", "", 5, c.min, c.max);
    EXPECT_EQ(option.setValue(false, c.argument), 0);
    EXPECT_EQ(target, c.expected);
    EXPECT_EQ(warnings.texts().size(), c.warned ? 1u : 0u);
  }
}

TEST_F(OptionTest, NumOptionOutOfRangeWarningText) {
  WarningRecorder warnings;
  int32_t target = 0;
  NumOption option(target, "level", 'l', "", 5, -3, 10);
  option.setValue(true, "11");  // negation is ignored
  ASSERT_EQ(warnings.texts().size(), 1u);
  // The text gives the variable's current value as the default; nothing has been stored since
  // construction, so that is 5.
  EXPECT_EQ(warnings.texts()[0],
            "Option 'level' not between allowed range (-3 - 10),\nassuming default (5)");
}
