// Canonical Huffman code construction of the block-sorting compressor: code
// lengths from symbol frequencies, limited to 23 bits, and the canonical code
// values. Both ends depend on these exact rules: the lengths travel in the
// coded form and the decoder rebuilds the same codes from them.
#pragma once

#include <cstdint>

// Longest code length the coded form can describe.
constexpr int32_t maxCodeLength = 23;
// Size of per-length tables (lengths are counted below this bound).
constexpr int32_t lengthSlots = 50;

// Orders index[0..n) by ascending keys[index[i]] (Shell sort; an entry moves
// only past strictly greater ones, which the code construction relies on).
void shell(const int32_t *keys, int32_t *index, int32_t n);

// Builds the code of n symbols: lengths[s] gets the code length of symbol s
// (0 for a zero frequency) and freq[s] is replaced by the symbol's code.
// At least two frequencies must be non-zero, and their sum stays below
// 0x7000000. Returns the total number of code bits.
int32_t huffgen(int32_t *freq, int32_t *lengths, int32_t n);

// The canonical starts: start[maxLen] = 0 and start[L] = (start[L+1] +
// count[L+1]) / 2. Codes of length L are start[L], start[L] + 1, ..., given
// to the symbols of that length in descending symbol order. Returns false
// unless the lengths form a complete prefix code (every running value even
// and start[0] == 1); count and start hold maxLen + 1 entries.
bool canonicalStarts(const int32_t *count, int32_t maxLen, int32_t *start);
