// The order of index keys, one for both ends of the database protocol: the
// image of a key part in its storage form, whose bytes compare by memcmp in
// the order of the part's values. The database server stores these images
// as its index entries, so their bytes must never change; the access
// library compares the parts of two keys through the same images, so that
// its order is the server's.
#pragma once

#include <cstdint>

// Writes to out (width bytes) the image of a key part of storage type itype
// whose storage form lies at `at` (width bytes, the part's length in the
// key): a text up to its NUL within width, NUL-padded; signed integers,
// bytes and dates high byte first with the sign bit flipped; a double as
// the order-preserving form of its bits, high byte first, -0 as 0; times,
// NUM images, object references, record numbers and binary ids as their
// bytes (already ordered: unsigned words, high byte first).
void KeyPartImage(int32_t itype, const char *at, int32_t width, char *out);

// -1, 0 or 1 as the images of the parts a and b compare (width at most
// 255, as any key part's).
int32_t KeyPartCmp(int32_t itype, const char *a, const char *b, int32_t width);
