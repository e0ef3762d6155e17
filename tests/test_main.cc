// The main of every unit-test binary. Library code that formats numbers and
// dates needs the process's international configuration, which exists only
// after start-up; the tests get it with its built-in defaults before any test
// runs. A test that must see the state before start-up re-runs the binary
// with ZEL_TEST_BEFORE_STARTUP set.
#include <gtest/gtest.h>

#include <cstdlib>

#include "misc/internat.h"

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (std::getenv("ZEL_TEST_BEFORE_STARTUP") == nullptr) _initInternalConfig();
  return RUN_ALL_TESTS();
}
