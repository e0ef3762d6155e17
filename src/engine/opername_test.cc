/*
 * Checks the names of operator codes and value types against sample tables, including codes that
 * have no name.
 */
#include "engine/opername.h"
#include "engine/value.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OperNameTest, NamesByCode) {
  // 0x20009 is BETWEEN's low half with arity 2 instead of 3, so it shows that the arity takes part
  // in the match.
  const std::pair<int32_t, const char *> cases[] = {
      {OP_NULL, "NULL"},        {OP_EQ, "="},           {OP_NOT_BETWEEN, "NOT_BETWEEN"},
      {OP_IS_NOT_NULL, "IS NOT NULL"}, {OP_UMINUS, "UNARY -"}, {OP_CAT, "CAT"},
      {OP_COUNT, "COUNT"},      {OP_INT, "INT"},        {OP_MAJOR, "MAJOR"},
      {OP_SCLSUBQ, "SCLSUBQ"},  {OP_NOT_ALLANY, "NOT_ALLANY"}, {OP_IF, "IF"},
      {OP_LENGTH, "LENGTH"},    {0x20009, "Invalid Operator"}, {-1, "Invalid Operator"},
  };
  for (const auto &[code, name] : cases) EXPECT_STREQ(OperName(code), name) << std::hex << code;
  // OP_IN is 0xff0007, whose high half is 255, the mark for a list of any length.
  EXPECT_EQ(operArity(OP_IN), 255);
  EXPECT_EQ(operArity(OP_SUBSTRING), 3);
}

TEST(OperNameTest, TypeNames) {
  const std::pair<int32_t, const char *> cases[] = {
      {0, "num"}, {1, "char"}, {2, "date"}, {3, "time"}, {4, "float"}, {5, "bool"},
      {8, "object"}, {9, "binary/text"}, {10, "int"},
  };
  for (const auto &[type, name] : cases) EXPECT_STREQ(TypeName(type), name);
  // A type error leaves the type -1, which messages pass on: no stop.
  EXPECT_STRNE(TypeName(-1), "");
  // Code 6 is absent from the table above; the exact wording for it is left open.
  EXPECT_STRNE(TypeName(6), "");
}

}  // namespace
