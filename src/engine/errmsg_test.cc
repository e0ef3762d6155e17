/*
 * Tests the message functions through the error slot they write to: the key and the formatted
 * text, the warning flag, the answer for a missing key, the length limit, slot scopes and the life
 * of a returned text. The tests share one default slot.
 */
#include "engine/errmsg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class ErrMsgTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("DATADIR", ZEL_SHARE_DIR, 1); }
  static std::string text() { return toCharPtr(currentErrorSlot().error); }
};

TEST_F(ErrMsgTest, KeyAndFormattedTextInTheSlot) {
  EXPECT_EQ(ErrMsg("E_BAD_USER", "nosuchuser"), -1);
  EXPECT_EQ(text(), "(E_BAD_USER): Unknown user nosuchuser.");
  EXPECT_FALSE(currentErrorSlot().isWarning);
  EXPECT_EQ(WarnMsg("W_UNCLOSE_COMM"), -1);
  EXPECT_EQ(text(), "(W_UNCLOSE_COMM): A comment is not closed.");
  EXPECT_TRUE(currentErrorSlot().isWarning);
  EXPECT_EQ(RunMsg("ER_PARAM_UNSET", 2), -1);
  EXPECT_EQ(text(), "(ER_PARAM_UNSET): Parameter 2 has no value.");
  EXPECT_FALSE(currentErrorSlot().isWarning);
}

TEST_F(ErrMsgTest, AMissingKeySaysSo) {
  ErrMsg("E_NO_SUCH_KEY");
  EXPECT_NE(text().find("(E_NO_SUCH_KEY): "), std::string::npos);
  EXPECT_NE(text().find("Message not found."), std::string::npos);
}

TEST_F(ErrMsgTest, LongTextsAreCutTo255) {
  // The text before the name takes 27 characters, so the 28 compared below end with the first
  // letter of the name, and the cut falls inside the name.
  const std::string name(400, 'u');
  ErrMsg("E_BAD_USER", name.c_str());
  EXPECT_EQ(text().size(), 255u);
  EXPECT_EQ(text().substr(0, 28), "(E_BAD_USER): Unknown user u");
}

TEST_F(ErrMsgTest, ScopesRedirectTheSlot) {
  ErrorSlot mine;
  // Cleared first, so that a null slot after the scope proves that the message went to the other
  // one.
  currentErrorSlot().clear();
  {
    ErrorSlotScope scope(mine);
    ErrMsg("E_PARAM_IN_CHECK");
  }
  EXPECT_EQ(std::string(toCharPtr(mine.error)), "(E_PARAM_IN_CHECK): A CHECK clause may not hold a parameter marker.");
  EXPECT_TRUE(currentErrorSlot().error.isNull());
}

TEST_F(ErrMsgTest, MsgMsgTextsLastTenCalls) {
  const char *first = MsgMsg("NO_SUCH_HEADING");
  const std::string copy = first;
  // The nine further calls are the most that the first result must survive.
  for (int i = 0; i < 9; ++i) MsgMsg("NO_SUCH_HEADING");
  EXPECT_EQ(std::string(first), copy);
  EXPECT_NE(copy.find("Message not found."), std::string::npos);
}

}  // namespace
