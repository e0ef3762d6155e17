// Failed assertions are fatal errors: once start-up has installed the
// handlers they go through error (and so through the fatal-error handler and
// the abnormal stop). Before that no handler exists, and no library code may
// run on after a failed assertion: the message goes to standard error and
// the process aborts.
#include "misc/assertion.h"

#include <cstdio>
#include <cstdlib>

#include "misc/handlers.h"

namespace {

void fail(const char *format, const char *expr, const char *file, int line) {
  if (handlersInstalled()) {
    // With the fatal-error slot emptied on purpose, the program goes on.
    Error(format, expr, file, line);
    return;
  }
  std::fprintf(stderr, format, expr, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void _assert(const char *expr, const char *file, int line) {
  fail("Assertion failed (%s).\n%s:%d.\n", expr, file, line);
}

void _precond(const char *expr, const char *file, int line) {
  fail("Precondition failed (%s).\n%s:%d.\n", expr, file, line);
}

void _postcond(const char *expr, const char *file, int line) {
  fail("Postcondition failed (%s).\n%s:%d.\n", expr, file, line);
}

void _abnormal(const char *file, int line) {
  if (handlersInstalled()) {
    Error("Program reached an invalid address at %s:%d.\n", file, line);
    return;
  }
  std::fprintf(stderr, "Program reached an invalid address at %s:%d.\n", file, line);
  std::fflush(stderr);
  std::abort();
}
