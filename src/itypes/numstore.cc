// The two stored forms of a Num: the 16-byte key image, whose bytes sort
// with memcmp in the order of the values, and the fixed-point field form of
// a record field of a given number of digits and decimals.
//
// Key image:
//   offset 0, 2 bytes        exp + 100, big-endian (0 null, 1..99 negative,
//                            100 zero, 101..199 positive, 200 maximum)
//   offset 2, 2 * len bytes  the groups, big-endian, inverted when negative
//   the rest                 0x00 for zero and positives, 0xFF for negatives
//                            and null
//
// Field form, 2 * groups bytes (the last decGroups groups hold decimals):
//   null 00 00, zero 80 00, maximum FF FF, each followed by zeros; a number
//   has its groups big-endian at their places, the top bit of byte 0 set,
//   and every byte inverted when it is negative.
#include <cstring>

#include "itypes/num.h"
#include "itypes/numwork.h"
#include "misc/byteenc.h"

namespace {

constexpr int32_t MAX_GROUP = 9999;

int32_t ceilDiv4(int32_t v) { return v <= 0 ? 0 : (v + 3) / 4; }

}  // namespace

void stnum(const Num *n, char *out) {
  unsigned char *p = reinterpret_cast<unsigned char *>(out);
  const bool negative = n->exp < 0;
  stshort(n->exp + 100, p);
  const int len = numUsed(n);
  int i = 0;
  for (; i < len; ++i) {
    const uint16_t g = static_cast<uint16_t>(n->grp[i]);
    stshort(negative ? static_cast<uint16_t>(~g) : g, p + 2 + 2 * i);
  }
  memset(p + 2 + 2 * i, negative ? 0xff : 0x00, static_cast<size_t>(2 * (NUM_GROUPS - i)));
}

void ldnum(Num *n, const char *in) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(in);
  // The biased exponent is 0..200, so byte 0 of it is never needed.
  const int e = p[1] - 100;
  if (e == NUM_EXP_NULL || e == NUM_EXP_ZERO || e == NUM_EXP_MAX) return numSetSpecial(n, static_cast<int8_t>(e));
  // An image no Num can have (exponent beyond the maximum, a group beyond
  // 9999) reads as null.
  if (e > NUM_EXP_MAX) return numSetNull(n);
  const bool negative = e < 0;
  int32_t g[NUM_GROUPS];
  int count = 0;
  for (int i = 0; i < NUM_GROUPS; ++i) {
    uint16_t v = static_cast<uint16_t>(ldshort(p + 2 + 2 * i));
    if (negative) v = static_cast<uint16_t>(~v);
    if (v > MAX_GROUP) return numSetNull(n);
    g[i] = v;
    if (v != 0) count = i + 1;
  }
  numSet(n, negative ? -1 : 1, negative ? -e : e, g, count);
}

void Num::store(char *&p) const {
  stnum(this, p);
  p += NUM_KEY_LENGTH;
}

void Num::load(const char *&p) {
  ldnum(this, p);
  p += NUM_KEY_LENGTH;
}

void Num::intLength(int32_t len, int32_t dec, int32_t &groups, int32_t &decGroups) {
  decGroups = ceilDiv4(dec);
  groups = ceilDiv4(len - dec) + decGroups;
}

int32_t Num::conLength(int32_t len, int32_t dec) {
  int32_t groups = 0, decGroups = 0;
  intLength(len, dec, groups, decGroups);
  const int32_t v = 2 * groups - 1;
  return (v >= 0 ? v / 4 : -((-v + 3) / 4)) * 4 + 16;
}

bool Num::sameRep(int32_t len1, int32_t dec1, int32_t len2, int32_t dec2) {
  int32_t g1 = 0, d1 = 0, g2 = 0, d2 = 0;
  intLength(len1, dec1, g1, d1);
  intLength(len2, dec2, g2, d2);
  return g1 == g2 && d1 == d2;
}

char *Num::_store(char *buf, int32_t groups, int32_t decGroups) const {
  unsigned char *p = reinterpret_cast<unsigned char *>(buf);
  memset(p, 0, static_cast<size_t>(2 * groups));
  char *end = buf + 2 * groups;
  if (groups <= 0) return nullptr;
  if (isNull()) return end;
  if (isZero()) {
    p[0] = 0x80;
    return end;
  }
  if (isMax()) {
    p[0] = p[1] = 0xff;
    return end;
  }
  const int64_t first = static_cast<int64_t>(groups) - (numMag(this) + decGroups - 50);
  if (first < 0 || first >= groups) return nullptr;  // too large, or wholly below the decimals
  for (int i = 0; i < numUsed(this) && first + i < groups; ++i)
    stshort(grp[i], p + 2 * (first + i));
  p[0] |= 0x80;
  if (exp < 0)
    for (int32_t i = 0; i < 2 * groups; ++i) p[i] = static_cast<unsigned char>(~p[i]);
  return end;
}

const char *Num::_load(const char *buf, int32_t groups, int32_t decGroups) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(buf);
  const char *end = buf + 2 * (groups > 0 ? groups : 0);
  if (groups <= 0) {
    numSetNull(this);
    return end;
  }
  if (p[0] == 0x00 && p[1] == 0x00) {
    numSetNull(this);
    return end;
  }
  if (p[0] == 0xff && p[1] == 0xff) {
    numSetMax(this);
    return end;
  }
  const bool negative = (p[0] & 0x80) == 0;
  const uint16_t flip = negative ? 0xffff : 0x0000;
  // Leading zero groups are skipped; seven significant groups are kept.
  int32_t g[NUM_GROUPS] = {};
  int count = 0;
  int64_t skipped = 0;
  for (int32_t i = 0; i < groups; ++i) {
    uint16_t v = static_cast<uint16_t>(static_cast<uint16_t>(ldshort(p + 2 * i)) ^ flip);
    if (i == 0) v &= 0x7fff;
    if (v > MAX_GROUP) {
      numSetNull(this);  // no Num has this form
      return end;
    }
    if (count == 0 && v == 0) {
      ++skipped;
      continue;
    }
    if (count < NUM_GROUPS) g[count++] = v;
  }
  if (count == 0) {
    numSetZero(this);
    return end;
  }
  numSet(this, negative ? -1 : 1, static_cast<int64_t>(groups) - decGroups - skipped + 50, g, count);
  return end;
}

bool Num::store(char *&p, int32_t len, int32_t dec) const {
  int32_t groups = 0, decGroups = 0;
  intLength(len, dec, groups, decGroups);
  const bool stored = _store(p, groups, decGroups) != nullptr;
  if (!stored) memset(p, 0, static_cast<size_t>(2 * groups));
  p += 2 * groups;
  return stored;
}

void Num::load(const char *&p, int32_t len, int32_t dec) {
  int32_t groups = 0, decGroups = 0;
  intLength(len, dec, groups, decGroups);
  p = _load(p, groups, decGroups);
}
