// The edit-mask functions of the C layer: thin names over the compiler of
// misc/editmask.h, for callers written against plain C types.
#pragma once

#include <cstdint>

extern "C" {

// Compiles mask into tst (one attribute byte per input position) and out
// (alignment code and template); both hold MASK_BUFFER_SIZE bytes. 0, or -1
// for an invalid mask.
int32_t CompileMask(char *mask, char *tst, char *out);
// The number of input positions of mask; -1 for an invalid mask.
int32_t SizeOfMask(char *mask);

}  // extern "C"
