/*
 * Hands the pointers on untouched, so the compiler's buffer rules apply unchanged.
 */
#include "basic/cmask.h"

#include "misc/editmask.h"

extern "C" {

int32_t CompileMask(char *mask, char *tst, char *out) { return compileMask(mask, tst, out); }
int32_t SizeOfMask(char *mask) { return sizeOfMask(mask); }

}  // extern "C"
