// End-to-end: the query engine's field reads and writes (Expression over a
// resolved field cell, ValSetFld) on a table of the real mrqsrv, through the
// database access library in a child process that takes on the fixture user.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecords.h"
#include "e2e/engine_check.h"
#include "e2e/mrqsrv_env.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/list.h"
#include "testenv/startup.h"

namespace {

// Clearing the slot makes an expected error prove itself afresh, so a later check cannot pass on
// an old message. An empty slot gives empty text, which matches no key.
bool failedWith(const char *key) {
  const std::string text = currentErrorSlot().error.isNull() ? "" : toCharPtr(currentErrorSlot().error);
  currentErrorSlot().clear();
  return text.rfind(std::string("(") + key + "): ", 0) == 0;
}

Value numValue(const char *text) {
  Value v;
  v.setNum(Num(text), -1, -1);
  return v;
}

// Nothing is added to the table here: ValSetFld puts the values into its current record, and the
// field cells at the end read that same record.
int fieldsRoundTrip() {
  const int32_t s = CreateSchema("lab", "Lab");
  CHECK(s >= 0);
  const int32_t t = CreateTable(s, "probe", "Probe", 0, 0, 3);
  CHECK(t >= 0);
  // A field's handle is the table's handle with the 1-based field number in its low bits. These
  // checks are what allow the handles to be composed by hand below.
  CHECK(AddTabField(t, "id", nullptr, 0, 10, 0, 9, 0, FLD_NOT_NULL, nullptr, nullptr) == (t | 1));
  CHECK(AddTabField(t, "name", nullptr, 0, 1, 0, 5, 0, 0, nullptr, nullptr) == (t | 2));
  CHECK(AddTabField(t, "price", nullptr, 0, 0, 0, 5, 2, 0, nullptr, nullptr) == (t | 3));
  const int32_t id = t | 1, name = t | 2, price = t | 3;

  // An int field takes the int range only.
  Value big = numValue("3000000000");
  CHECK(ValSetFld(id, 0, &big, 0) == -1);
  CHECK(failedWith("ER_OVERFLOW"));
  // The lowest 32-bit integer would fit an int32_t and is still refused, so the field's range
  // stops short of it.
  Value below = numValue("-2147483648");
  CHECK(ValSetFld(id, 0, &below, 0) == -1);
  CHECK(failedWith("ER_OVERFLOW"));
  Value twelve = numValue("12");
  CHECK(ValSetFld(id, 0, &twelve, 0) == 0);
  CHECK(LFld(id) == 12);
  Value empty;
  empty = "";
  // The refused set must leave the field alone: the read back further down still expects 12.
  CHECK(ValSetFld(id, 0, &empty, 0) == -1);  // NOT NULL
  CHECK(failedWith("ER_SET_NULL"));

  Value longText;
  longText = "abcdef";
  CHECK(ValSetFld(name, 0, &longText, 0) == -1);
  CHECK(failedWith("ER_OVERFLOW"));
  Value text;
  text = "abc";
  CHECK(ValSetFld(name, 0, &text, 0) == 0);
  // Width 5 with 2 decimals leaves three digits before the point, so 1234.5 has one too many,
  // although it has only five digits in all.
  Value tooManyDigits = numValue("1234.5");
  CHECK(ValSetFld(price, 0, &tooManyDigits, 0) == -1);
  CHECK(failedWith("ER_OVERFLOW"));
  // A third decimal is refused, not rounded away.
  Value tooManyDecimals = numValue("1.234");
  CHECK(ValSetFld(price, 0, &tooManyDecimals, 0) == -1);
  CHECK(failedWith("ER_OVERFLOW"));
  Value ok = numValue("123.45");
  CHECK(ValSetFld(price, 0, &ok, 0) == 0);
  Value wrong;
  // A value of the wrong type gives a different error from one that does not fit, and 123.45 must
  // survive it.
  wrong.setDate(100);
  CHECK(ValSetFld(price, 0, &wrong, 0) == -1);
  CHECK(failedWith("ER_INC_OP"));

  // The field cells read the current record back.
  char buffer[64];
  Node *idCell = list(cell::Handle{id});
  Value idValue = Expression(idCell).eval(0);
  CHECK(idValue.type() == VT_INT && idValue.integer() == 12);
  Node *nameCell = list(cell::Handle{name});
  Value nameValue = Expression(nameCell).eval(0);
  CHECK(std::string(nameValue.text()) == "abc");
  Node *priceCell = list(cell::Handle{price});
  Value priceValue = Expression(priceCell).eval(0);
  CHECK(std::string(priceValue.toStr(buffer, sizeof buffer)) == "123.45");
  const Value typed = Expression(priceCell).pre_eval(false, 0);
  CHECK(typed.type() == VT_NUM && typed.width() == 5 && typed.decimals() == 2 && typed.flag() == 1);
  list_free(idCell);
  list_free(nameCell);
  list_free(priceCell);
  CloseSchema(s);
  return 0;
}

TEST(EngineFields, ValuesAreSetIntoFieldsWithinTheirTypesAndReadBack) {
  if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
  startTestProcess("engine_fields_e2e");
  TestEnv env;
  ASSERT_TRUE(env.ok());
  // Set before the client is started, so that the child inherits it.
  setenv("SERVERS", "fieldsv", 1);
  MrqsrvProcess server(env, "fieldsv", env.ipcBase() + 1);
  ASSERT_TRUE(server.start());
  EXPECT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, fieldsRoundTrip), 0);
  unsetenv("SERVERS");
}

}  // namespace
