// Makes the environment's own failures GoogleTest failures of the test at
// work. Compiled into every binary that links zel_testenv (an interface
// source, so that its initializer is never dropped by the archive).
#include <gtest/gtest.h>

#include "testenv/testenv.h"

namespace {

const bool installed = [] {
  TestEnvFailure::setHandler([](const std::string &text) { ADD_FAILURE() << text; });
  return true;
}();

}  // namespace
