// Message: argument marks, joining and the output handlers it feeds.
#include "msgtable/message.h"

#include <gtest/gtest.h>

#include <string>

#include "misc/handlers.h"

namespace {

// Both calls take a text and an integer, so toString's conversion is covered too. A "#" followed
// by neither a digit nor another "#" is dropped: "#x stays" gives "x stays", and "end #" keeps its
// blank.
TEST(MessageTest, MarksAreReplacedByArguments) {
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"#0 and #1", "first and 2"},
      {"#1#0", "2first"},
      {"100## sure", "100# sure"},
      {"gone: #5.", "gone: ."},
      {"#x stays", "x stays"},
      {"end #", "end "},
      {"no marks", "no marks"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Message(c.text)(AnyValue("first"), AnyValue(int32_t{2})), c.expected);
  }
}

TEST(MessageTest, FiveAndTenArgumentForms) {
  // "#5" is the first mark past five arguments; it gives nothing, which leaves the trailing blank
  // in "edcba ".
  Message five("#4#3#2#1#0 #5");
  EXPECT_EQ(five(AnyValue("a"), AnyValue("b"), AnyValue("c"), AnyValue("d"), AnyValue("e")), "edcba ");
  Message ten("#0#1#2#3#4#5#6#7#8#9");
  EXPECT_EQ(ten(AnyValue("0"), AnyValue("1"), AnyValue("2"), AnyValue("3"), AnyValue("4"), AnyValue("5"),
                AnyValue("6"), AnyValue("7"), AnyValue("8"), AnyValue("9")),
            "0123456789");
}

TEST(MessageTest, NullAndHighValueGiveNull) {
  EXPECT_TRUE(Message()(AnyValue("a"), AnyValue("b")).isNull());
  // The pointer value 1 is a marker for the high value, not an address to read. The length is
  // asserted first, so that the call below really gets a high-value message.
  Message high(reinterpret_cast<const char *>(1));
  ASSERT_EQ(high.length(), String::HIGH_LENGTH);
  EXPECT_TRUE(high(AnyValue("a"), AnyValue("b")).isNull());
}

TEST(MessageTest, JoiningTwoMessages) {
  EXPECT_EQ(Message("one ") + Message("two"), "one two");
  // A null message joins like an empty text.
  EXPECT_EQ(Message() + Message("two"), "two");
}

std::string shownTitle;
std::string shownText;
int shownFlags = 0;

// Stands in for both output handlers and records the latest call. The 7 lets the tests see that
// the handler's result comes back through display and displayError.
int capture(int flags, const char *title, const char *text) {
  shownFlags = flags;
  shownTitle = title;
  shownText = text;
  return 7;
}

TEST(MessageTest, DisplayGoesThroughTheHandlers) {
  // Setting a handler returns the previous one, kept here so that the end of the test can restore
  // it for the tests that follow.
  OutputHandler oldDisplay = displayHandler(capture);
  OutputHandler oldError = displayErrorHandler(capture);
  EXPECT_EQ(Message("hello").display(), 7);
  EXPECT_EQ(shownTitle, "");
  EXPECT_EQ(shownText, "hello");
  EXPECT_TRUE(shownFlags & OUT_DISPLAY);
  EXPECT_EQ(Message("body").display(Message("title")), 7);
  EXPECT_EQ(shownTitle, "title");
  EXPECT_EQ(shownText, "body");
  EXPECT_EQ(Message("bad").displayError(), 7);
  EXPECT_EQ(shownText, "bad");
  EXPECT_TRUE(shownFlags & OUT_ERROR);
  displayHandler(oldDisplay);
  displayErrorHandler(oldError);
}

}  // namespace
