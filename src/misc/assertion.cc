#include "misc/assertion.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *format, const char *expr, const char *file, int line) {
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
  std::fprintf(stderr, "Program reached an invalid address at %s:%d.\n", file, line);
  std::fflush(stderr);
  std::abort();
}
