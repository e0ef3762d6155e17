// Start-up of test and fuzz processes. Code that reads message tables or
// relies on the system's handlers needs a started process; these start one
// the way a program of the system starts (argument 0 is the given name).
// Start-up runs once per process: only the first call has an effect.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "itypes/string.h"
#include "misc/processconfig.h"

// Runs start-up once, as the program `name`.
inline void startProcessAs(const char *name) {
  static bool started = [name] {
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

#ifdef ZEL_SHARE_DIR
// A unit-test process, with the message files of this build rather than any
// installed ones.
inline void startTestProcess(const char *name) {
  setenv("DATADIR", ZEL_SHARE_DIR, 1);
  startProcessAs(name);
}
#endif

// A fuzz target's process. Start-up installs the system's own signal
// handling, which would replace the fuzzer's handlers: a crash would then
// lose its report and its input, and timeouts (SIGALRM) would go unseen.
// The fuzzer's handlers of those signals are put back afterwards.
inline void startFuzzProcess(const char *name) {
  constexpr int kFuzzerSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGALRM,
                                    SIGINT,  SIGTERM, SIGXFSZ, SIGUSR1, SIGUSR2};
  struct sigaction saved[std::size(kFuzzerSignals)];
  for (size_t i = 0; i < std::size(kFuzzerSignals); ++i) sigaction(kFuzzerSignals[i], nullptr, &saved[i]);
  startProcessAs(name);
  for (size_t i = 0; i < std::size(kFuzzerSignals); ++i) sigaction(kFuzzerSignals[i], &saved[i], nullptr);
}
