// Block sorting: orders the positions of a block by their backward context.
// Position p >= 1 stands for the context s[p], s[p-1], ..., s[1] followed by
// endless zero symbols; position 0 is the empty beginning and comes first.
// Positions whose whole context is zero (the block's leading zero symbols)
// are equal and follow position 0 in ascending order; all others differ.
#pragma once

#include <cstdint>

// Scratch space needed for a block of up to n symbols, in 32-bit words.
constexpr int64_t blockSortScratchWords(int64_t n) { return 2 * (n + 1); }

// s[1..n] are the block's symbols (s[0] is not read). Writes the n + 1
// positions in context order to order[0..n]. scratch holds
// blockSortScratchWords(n) words. Runs in O(n log^2 n) for any content.
void blockSort(const uint8_t *s, int32_t n, int32_t *order, int32_t *scratch);
