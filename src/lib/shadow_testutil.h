// Fixtures of the server process's tests: the guard of tests that need the
// private test environment (fixture users, /etc files), and a scratch
// directory removed with its contents after each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testenv/startup.h"
#include "testenv/testenv.h"

// Starts the process (messages, handlers) and enters a TestEnv named env, or
// skips the test where the environment cannot be made.
#define SHADOW_REQUIRE_TEST_ENV()                                                            \
  if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace"; \
  startTestProcess("shadow_test");                                                           \
  TestEnv env;                                                                               \
  ASSERT_TRUE(env.ok())

namespace shadowtest {

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zel-shadow-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root = dir;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string root;
};

}  // namespace shadowtest
