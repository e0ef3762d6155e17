// Test helpers of the expression engine's run time and forms: the process
// start-up that message texts need, and a printable form of a String.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testenv/startup.h"
#include "itypes/string.h"
#include "misc/processconfig.h"

inline std::string exprText(const String &s) { return s.isNull() ? "<null>" : toCharPtr(s); }

// Fixture base: the messages of errors need a started process.
class ExprProcessTest : public testing::Test {
 protected:
  void SetUp() override { startTestProcess("expr_test"); }
};
