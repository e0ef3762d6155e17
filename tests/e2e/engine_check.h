// CHECK for the end-to-end tests that run the query engine in a child of
// the test: a failed condition is reported on standard error with the
// engine's current error text, and the child's body returns 1.
#pragma once

#include <cstdio>

#include "engine/errmsg.h"

#define CHECK(c)                                                                                \
  do {                                                                                          \
    if (!(c)) {                                                                                 \
      std::fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, #c,                       \
                   currentErrorSlot().error.isNull() ? "" : toCharPtr(currentErrorSlot().error)); \
      return 1;                                                                                 \
    }                                                                                           \
  } while (0)
