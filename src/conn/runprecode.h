// Run pre-coding of the block-sorting compressor: reads one block of bytes
// from a stream and shortens runs of equal bytes before the block is sorted.
// After two equal bytes c c, the number n of further copies follows in
// bijective base 2 (c for digit 1, c ^ 1 for digit 2; nothing for n = 0),
// then the terminator c ^ 2 when the byte that ends the run is c ^ 1 or
// c ^ 2 or the input has ended, then that byte.
#pragma once

#include <cstdint>

class X_Stream;

// Appends the block's symbols to s[1..N] and returns N. A fresh byte is put
// back once the block holds capacity - 50 symbols; a run begun in the block
// is finished in it (at most 31 digits), so N <= capacity - 17 and s needs
// capacity - 16 bytes. ended tells whether the input is used up.
int32_t precodeBlock(X_Stream &in, uint8_t *s, int32_t capacity, bool &ended);
