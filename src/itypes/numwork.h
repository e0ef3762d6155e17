// Working helpers shared by the Num sources (not part of the Num interface):
// sign and exponent magnitude of a Num, and building a normalised Num from
// plain integer groups with a wide exponent.
#pragma once

#include <cstdint>

#include "itypes/num.h"

inline int numSign(const Num *n) { return n->exp < 0 ? -1 : 1; }
inline int numMag(const Num *n) { return n->exp < 0 ? -n->exp : n->exp; }
// len, bounded by the seven groups there are: the writers of stored and
// transmitted forms never read or write past them, whatever a caller put
// into the fields.
inline int numUsed(const Num *n) { return n->len < NUM_GROUPS ? n->len : NUM_GROUPS; }

// Sets a distinguished value (len 0, groups cleared).
void numSetSpecial(Num *n, int8_t exp);
inline void numSetZero(Num *n) { numSetSpecial(n, NUM_EXP_ZERO); }
inline void numSetNull(Num *n) { numSetSpecial(n, NUM_EXP_NULL); }
inline void numSetMax(Num *n) { numSetSpecial(n, NUM_EXP_MAX); }

// An exponent magnitude of 100 or more sets n to the maximum (null when
// sign is negative), one of 0 or less to zero; gives whether it did.
bool numOutOfRange(Num *n, int sign, int64_t mag);

// n = sign * g[0..count-1] with g[0] at the exponent magnitude mag, then
// normalised: at most seven groups are taken (the rest dropped), leading
// zero groups lower mag, trailing ones are dropped, no groups give zero, a
// magnitude of 100 or more the maximum (or null when negative) and one of 0
// or less zero. Unused groups of the result are zero.
void numSet(Num *n, int sign, int64_t mag, const int32_t *g, int count);
