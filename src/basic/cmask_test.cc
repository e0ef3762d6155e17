/*
 * Runs the same masks through the C names and the compiler itself, and expects equal results,
 * attribute bytes and templates.
 */
#include "basic/cmask.h"

#include <gtest/gtest.h>

#include <cstring>

#include "misc/editmask.h"

namespace {

// The C names give what the mask compiler gives.
TEST(CMask, SameAsTheMaskCompiler) {
  for (const char *m : {"99/99/99", "AAA-999", "#9#", "\\"}) {
    char mask[32];
    // CompileMask takes a non-const mask, so the literal is copied to a writable array.
    strcpy(mask, m);
    char tst[MASK_BUFFER_SIZE], out[MASK_BUFFER_SIZE], tst2[MASK_BUFFER_SIZE], out2[MASK_BUFFER_SIZE];
    EXPECT_EQ(CompileMask(mask, tst, out), compileMask(m, tst2, out2)) << m;
    EXPECT_STREQ(tst, tst2) << m;
    EXPECT_STREQ(out, out2) << m;
    EXPECT_EQ(SizeOfMask(mask), sizeOfMask(m)) << m;
  }
}

}  // namespace
