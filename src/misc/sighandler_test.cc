/*
 * Raises a real SIGUSR2 in the test process and counts the deliveries, then checks that SIGKILL is
 * refused.
 */
#include "misc/sighandler.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

volatile sig_atomic_t caught = 0;
void countSignal(int) { caught = caught + 1; }

TEST(Signal, InstallsAndReturnsThePreviousHandler) {
  SignalHandler before = Signal(SIGUSR2, countSignal);
  ASSERT_NE(before, SIG_ERR);
  caught = 0;
  // raise returns only after the handler has run, so the count is complete when it is checked.
  raise(SIGUSR2);
  raise(SIGUSR2);  // the handler stays installed after it ran
  EXPECT_EQ(caught, 2);
  EXPECT_EQ(Signal(SIGUSR2, before), countSignal);
}

TEST(Signal, UncatchableSignalIsRefused) {
  EXPECT_EQ(Signal(SIGKILL, countSignal), SIG_ERR);
}

}  // namespace
