/*
 * Checks the reports' exact text on standard error, and that the allocating entry points give
 * memory that free accepts, with nothing printed.
 */
#include "misc/trmalloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(TrMalloc, ReportsSayTracingIsNotBuiltIn) {
  for (void (*report)() : {tr_mem_check, tr_mem_used_list}) {
    testing::internal::CaptureStderr();
    report();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "must compile trmalloc with TRACE_MEMORY\n");
  }
}

TEST(TrMalloc, AllocatingEntriesArePlainMalloc) {
  testing::internal::CaptureStderr();
  int *n = new (__FILE__, __LINE__) int(42);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(*n, 42);
  tr_type_name(n, "int");
  tr_dont_free(n);
  _tr_called_from(__FILE__, __LINE__);
  tr_set_mem_id(7);
  _tr_push("scope");
  // An int has no destructor to run, so free alone releases what the malloc-backed new returned.
  std::free(n);
  void *p = _tr_malloc(64);
  ASSERT_NE(p, nullptr);
  std::free(p);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
