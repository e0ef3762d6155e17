#include "basic/cproc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "basic/c_start.h"
#include "misc/processconfig.h"

namespace {

// The wrappers read the configuration that start-up builds, once per
// process: the case runs in a child and reports through its exit code.
void startAndReadConfiguration() {
  char prog[] = "/usr/bin/capiproc";
  char *argv[] = {prog, nullptr};
  int argc = 1;
  Start(&argc, argv);
  bool ok = ProcNArgs() == 1 && ProcPid() == getpid() && ProcSig() == 0;
  // Ids above 16 bits are "no id", never their low bits (65536 is not root).
  setProcUserId(65536);
  setProcUserGid(70000);
  ok = ok && ProcUserId() == -1 && ProcUserGid() == -1;
  setProcUserId(1000);
  ok = ok && ProcUserId() == 1000;
  const DATE day = ProcInitDate();
  ok = ok && (day == Today() || day == Today() - 1);
  const TIME t = ProcInitTime();
  ok = ok && t >= 1 && t <= 43200;
  SetAddPerm(false);
  SetDelPerm(false);
  SetUpdatePerm(true);
  ok = ok && !GetAddPerm() && !GetDelPerm() && GetUpdatePerm();
  SetAddPerm(true);
  ok = ok && GetAddPerm();
  if (!ok) fprintf(stderr, "args %d day %d time %u\n", ProcNArgs(), day, t);
  exit(ok ? 0 : 1);
}

TEST(CProcDeathTest, WrappersReadTheConfiguration) {
  EXPECT_EXIT(startAndReadConfiguration(), testing::ExitedWithCode(0), "");
}

TEST(CProc, SetIntCharWithoutTerminalFails) {
  if (isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
  EXPECT_EQ(SetIntChar(3), -1);
}

}  // namespace
