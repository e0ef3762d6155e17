// startTestProcess: starts a unit-test process the way a program of the
// system starts (start-up with the test binary's name as argument 0), with
// the message files of this build rather than any installed ones. Start-up
// runs once per process: only the first call has an effect.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "itypes/string.h"
#include "misc/processconfig.h"

inline void startTestProcess(const char *name) {
  static bool started = [name] {
    setenv("DATADIR", ZEL_SHARE_DIR, 1);
    static char program[64];
    std::snprintf(program, sizeof program, "%s", name);
    static char *args[] = {program, nullptr};
    int argc = 1;
    char **argv = args;
    startUp(String(name), argc, argv);
    return true;
  }();
  (void)started;
}
