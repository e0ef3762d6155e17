// The main of every unit-test binary. Library code that formats numbers and
// dates needs the process's international configuration, which exists only
// after start-up; the tests get it with its built-in defaults before any test
// runs. A test that must see the state before start-up re-runs the binary
// with ZEL_TEST_BEFORE_STARTUP set.
//
// Every test process (ctest runs one per test) gets an IPC name space of its
// own where it may have one (root): the message queues that its database
// servers and clients make go with the process, also those of a server or
// client that a test kills, so that no run leaves queues behind on the
// machine (the kernel holds 32,000 at most) and no test sees another's, also
// when they run side by side.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>

#include "misc/internat.h"

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  (void)unshare(CLONE_NEWIPC);  // without the right, the machine's name space, as before
  if (std::getenv("ZEL_TEST_BEFORE_STARTUP") == nullptr) _initInternalConfig();
  return RUN_ALL_TESTS();
}
