// The DEFAULT literals of CREATE TABLE (ValCheck, defaultSource) and the
// field descriptions of the SHOW listings (the SQL type table, the texts of
// rights), over a table of cases each.
#include "engine/stddl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "dbm/dbrecords.h"
#include "engine/errmsg.h"
#include "engine/stshow.h"

namespace {

// Runs tables of literals and field descriptions through the engine's functions and compares the
// results with expected texts and numbers. The fixture serves the two literal tests: it sets the
// data directory once for the suite and empties the current error slot before each test, because
// ValCheck reports a refusal through that shared slot. The ShowFields tests need neither and call
// the mapping functions directly. Table rows carry their own label into the failure message, so
// one bad row can be told from its neighbours.
class DefaultLiteral : public ::testing::Test {
 protected:
  // The last argument 1 replaces a DATADIR already in the environment, so the caller's setting has
  // no influence.
  static void SetUpTestSuite() { setenv("DATADIR", ZEL_SHARE_DIR, 1); }
  void SetUp() override { currentErrorSlot().clear(); }
  // Returns a copy, which stays valid when the slot is cleared for the next case.
  static std::string error() { return toCharPtr(currentErrorSlot().error); }
};

TEST_F(DefaultLiteral, EachTypeTakesItsKindsAndRefusesTheRest) {
  struct Case {
    int32_t kind;
    const char *text;
    int16_t type;
    int32_t length, decimals;
    const char *kept;   // null: refused
    const char *error;  // the key of a refusal
  };
  // For type 0 the kept text is the number scaled by its decimals, without a point: with 2
  // decimals, 12 becomes 1200 and -1.5 becomes -150. Length 5 counts those decimals, leaving three
  // integer digits, so 1234 is refused.
  const Case cases[] = {
      {408, "12", 0, 5, 2, "1200", nullptr},
      {412, "-1.5", 0, 5, 2, "-150", nullptr},
      {412, "1.234", 0, 5, 2, nullptr, "(E_TOO_MANY_DEC)"},
      {408, "1234", 0, 5, 2, nullptr, "(E_TOO_MANY_INT)"},
      {411, "1e3", 0, 5, 2, nullptr, "(E_INCPVAL)"},
      {409, "abc", 1, 3, 0, "abc", nullptr},
      {409, "abcd", 1, 3, 0, nullptr, "(E_VAL_TOO_LONG)"},
      {399, "USER", 1, 8, 0, "USER", nullptr},
      {399, "USER", 1, 7, 0, nullptr, "(E_VAL_TOO_LONG)"},
      {309, "TODAY", 2, 0, 0, "TODAY", nullptr},
      {409, "31/12/1999", 2, 0, 0, "31/12/1999", nullptr},
      {409, "nodate", 2, 0, 0, nullptr, "(E_INVDATE)"},
      {310, "HOUR", 3, 0, 0, "HOUR", nullptr},
      {409, "12:30", 3, 0, 0, "12:30", nullptr},
      {411, "1.5e3", 4, 0, 0, "1.5e3", nullptr},
      {375, "TRUE", 5, 0, 0, "1", nullptr},
      {374, "FALSE", 5, 0, 0, "0", nullptr},
      {408, "1", 5, 0, 0, nullptr, "(E_INCPVAL)"},
      {408, "-42", 10, 9, 0, "-42", nullptr},
      {412, "4.2", 10, 9, 0, nullptr, "(E_INCPVAL)"},
      {309, "TODAY", 1, 10, 0, nullptr, "(E_INCPVAL)"},
      {344, nullptr, 10, 9, 0, "", nullptr},
  };
  for (const Case &c : cases) {
    // SetUp runs once per test, not per row; without this, the error of an earlier refusal could
    // satisfy a later row.
    currentErrorSlot().clear();
    // A preset text shows whether a success really writes its result: DEFAULT NULL must replace it
    // with an empty text.
    std::string kept = "unchanged";
    const bool ok = ValCheck(c.kind, c.text, c.type, c.length, c.decimals, kept);
    const std::string what = std::string(c.text != nullptr ? c.text : "null") + " type " + std::to_string(c.type);
    EXPECT_EQ(ok, c.kept != nullptr) << what;
    if (ok) {
      EXPECT_EQ(kept, c.kept) << what;
    } else {
      // rfind from position 0 matches only at the start, so the key must lead the message while
      // the wording after it is free.
      EXPECT_EQ(error().rfind(c.error, 0), 0u) << what << ": " << error();
    }
  }
}

TEST_F(DefaultLiteral, TheExpressionSourceQuotesTextsAndSpellsTheKeywords) {
  EXPECT_EQ(defaultSource(409, "31/12/1999"), "'31/12/1999'");
  // The single quote inside the text forces double quotes around it; with both kinds inside, as in
  // the next case, no quoting is left and the result is empty.
  EXPECT_EQ(defaultSource(409, "it's"), "\"it's\"");
  EXPECT_EQ(defaultSource(409, "it's \"x\""), "");
  EXPECT_EQ(defaultSource(309, "TODAY"), "today");
  EXPECT_EQ(defaultSource(310, "HOUR"), "hour");
  EXPECT_EQ(defaultSource(399, "USER"), "user");
  EXPECT_EQ(defaultSource(375, "TRUE"), "true");
  EXPECT_EQ(defaultSource(412, "-1.5"), "-1.5");
  // Exponent literals as the plain digits the expression language reads.
  const std::pair<const char *, const char *> exponents[] = {
      {"1E3", "1000"},   {"-2.5e-1", "-0.25"}, {"1.5e3", "1500"},   {"1e+2", "100"},    {"12.5E1", "125"},
      {"1e0", "1"},      {"0.5e-3", "0.0005"}, {"250e-2", "2.5"},   {"-1E-1", "-0.1"},  {"1e81", ""},
      {"1e-81", ""},     {"1e", ""},           {"e3", ""},          {"1.2.3e1", ""},
  };
  // The exponent moves the point: 250e-2 gives 2.5, with the spare zero dropped. Malformed
  // literals and the exponents 81 and -81 give an empty text.
  for (const auto &[literal, plain] : exponents) EXPECT_EQ(defaultSource(411, literal), plain) << literal;
}

TEST(ShowFields, TheSqlTypeTableAndTheComputedValues) {
  struct Case {
    int16_t type, attrib, length;
    uint8_t ndec;
    int32_t code;
    const char *name;
    int32_t precision, length2, scale, radix;
  };
  // Expected where a column has no such figure, and distinct from a real 0: NUM without decimals
  // has scale 0, VARCHAR has N.
  constexpr int32_t N = INT32_MIN;
  // The first four values are the field, the rest the expected results. For NUM the length is the
  // precision plus 2, so 8 gives 10.
  const Case cases[] = {
      {1, 1, 40, 0, 12, "VARCHAR", 40, 40, N, N},
      {0, 3, 8, 2, 2, "NUM", 8, 10, 2, 10},
      {10, 7, 9, 0, 4, "INT", 10, 4, 0, 2},
      {2, 12, 0, 0, 9, "DATE", 10, 6, N, N},
      {4, 10, 0, 0, 6, "FLOAT", 15, 8, N, 2},
      {5, 14, 0, 0, -7, "BOOL", 1, 1, 0, N},
      // Declared without an SQL type: the row of the type class.
      {0, -1, 5, 0, 2, "NUM", 5, 7, 0, 10},
      {1, -1, 3, 0, 1, "CHAR", 3, 3, N, N},
      {3, -1, 0, 0, 10, "TIME", 8, 6, N, N},
      {8, -1, 8, 0, 1, "CHAR", 8, 8, N, N},
      {9, -1, 9, 0, -4, "BINARY", 2147483647, 2147483647, N, N},
      // A computing row for a date field: both are the field's length.
      {2, 0, 6, 0, 1, "CHAR", 6, 6, N, N},
  };
  for (const Case &c : cases) {
    s_field f;
    f.type = c.type;
    f.attrib = c.attrib;
    f.length = c.length;
    f.ndec = c.ndec;
    const std::string what = std::to_string(c.type) + "/" + std::to_string(c.attrib);
    EXPECT_EQ(mapDataType(&f), c.code) << what;
    EXPECT_STREQ(mapDataName(&f), c.name) << what;
    EXPECT_EQ(calcPrecision(&f), c.precision) << what;
    EXPECT_EQ(calcLength(&f), c.length2) << what;
    EXPECT_EQ(calcScale(&f), c.scale) << what;
    EXPECT_EQ(calcRadix(&f), c.radix) << what;
  }
}

TEST(ShowFields, RightsTextsOfHeldAndGrantableRights) {
  // Rights 1, 2 and 8, the grant right of 1 only.
  const uint16_t p = 1 | 2 | 8 | 1 << 6;
  // Each grant bit lies six places above its right, so 1 << 6 makes only the i grantable. Copying
  // into strings keeps this result apart from that of the next call.
  const std::string held = permLetters(p, false);
  const std::string grantable = permLetters(p, true);
  EXPECT_EQ(held, "id-s");
  EXPECT_EQ(grantable, "i---");
  EXPECT_STREQ(permLetters(15, false), "idus");
  EXPECT_STREQ(permLetters(0, false), "----");
  // Holding all four rights without their grant bits leaves nothing grantable.
  EXPECT_STREQ(permLetters(15, true), "----");
  EXPECT_STREQ(permLetters(15 | 15 << 6, true), "idus");
}

}  // namespace
