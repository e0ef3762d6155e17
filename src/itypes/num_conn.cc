// The word-stream form of a Num on a Connection and its FILE form.
//
// Word stream: word 0 is exp << 24 | len << 16 | grp[0] (low half 0 when len
// is 0); then two groups a word, the earlier one in the high half; an odd
// last group in the high half of a last word with 0 below. Zero, null and
// the maximum (exponents 0, -100, 100) carry no groups.
//
// FILE, 16 bytes: grp[0..6] as big-endian 16-bit numbers (unused ones
// included), then the exponent byte and the group-count byte.
#include <cstring>

#include "itypes/connection.h"
#include "itypes/num.h"
#include "itypes/wirewords.h"
#include "itypes/numwork.h"

namespace {

bool specialExp(int e) { return e == NUM_EXP_ZERO || e == NUM_EXP_NULL || e == NUM_EXP_MAX; }

bool validGroup(int32_t g) { return g >= 0 && g <= 9999; }

// A form from outside is refused unless its exponent is in -100..100, its
// count at most 7 and every used group in 0..9999.
bool validForm(int e, int count) { return e >= NUM_EXP_NULL && e <= NUM_EXP_MAX && count <= NUM_GROUPS; }

}  // namespace

int32_t NumWireWords(const Num &n, int32_t *to) {
  const int32_t count = numUsed(&n);
  const uint32_t head = static_cast<uint32_t>(static_cast<uint8_t>(n.exp)) << 24 |
                        static_cast<uint32_t>(count) << 16 |
                        static_cast<uint16_t>(count > 0 ? n.grp[0] : 0);
  int32_t words = 0;
  to[words++] = static_cast<int32_t>(head);
  for (int32_t i = 1; i < count; i += 2) {
    const uint16_t lo = static_cast<uint16_t>(i + 1 < count ? n.grp[i + 1] : 0);
    to[words++] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(n.grp[i])) << 16 | lo);
  }
  return words;
}

Connection &Connection::operator<<(const Num &n) {
  int32_t w[kNumWireMaxWords];
  const int32_t words = NumWireWords(n, w);
  for (int32_t i = 0; i < words; ++i) *this << w[i];
  return *this;
}

Connection &Connection::operator>>(Num &n) {
  numSetNull(&n);
  if (failed()) return *this;
  int32_t head = 0;
  recFirstInt(head);
  if (failed()) return *this;
  const int e = static_cast<int8_t>(static_cast<uint32_t>(head) >> 24);
  if (specialExp(e)) {
    numSetSpecial(&n, static_cast<int8_t>(e));
    return *this;
  }
  const int count = static_cast<int>((static_cast<uint32_t>(head) >> 16) & 0xff);
  if (!validForm(e, count)) {
    setFailed();
    return *this;
  }
  int32_t g[NUM_GROUPS] = {};
  if (count > 0) g[0] = static_cast<int32_t>(static_cast<uint32_t>(head) & 0xffff);
  for (int i = 1; i < count; i += 2) {
    int32_t w = 0;
    *this >> w;
    g[i] = static_cast<int32_t>(static_cast<uint32_t>(w) >> 16);
    if (i + 1 < count) g[i + 1] = static_cast<int32_t>(static_cast<uint32_t>(w) & 0xffff);
  }
  if (failed()) return *this;
  for (int i = 0; i < count; ++i) {
    if (!validGroup(g[i])) {
      setFailed();
      return *this;
    }
  }
  numSet(&n, e < 0 ? -1 : 1, e < 0 ? -e : e, g, count);
  return *this;
}

int stNum(FILE *f, const Num &n) {
  unsigned char b[NUM_KEY_LENGTH];
  for (int i = 0; i < NUM_GROUPS; ++i) {
    const uint16_t g = static_cast<uint16_t>(i < numUsed(&n) ? n.grp[i] : 0);
    b[2 * i] = static_cast<unsigned char>(g >> 8);
    b[2 * i + 1] = static_cast<unsigned char>(g);
  }
  b[14] = static_cast<unsigned char>(n.exp);
  b[15] = static_cast<unsigned char>(numUsed(&n));
  return fwrite(b, 1, sizeof b, f) == sizeof b ? 0 : -1;
}

Num ldNum(FILE *f) {
  Num n;
  unsigned char b[NUM_KEY_LENGTH];
  if (fread(b, 1, sizeof b, f) != sizeof b) return n;
  const int e = static_cast<int8_t>(b[14]);
  const int count = b[15];
  if (specialExp(e)) {
    numSetSpecial(&n, static_cast<int8_t>(e));
    return n;
  }
  if (!validForm(e, count)) return n;
  int32_t g[NUM_GROUPS];
  for (int i = 0; i < NUM_GROUPS; ++i) {
    g[i] = b[2 * i] << 8 | b[2 * i + 1];
    if (i < count && !validGroup(g[i])) return n;
  }
  numSet(&n, e < 0 ? -1 : 1, e < 0 ? -e : e, g, count);
  return n;
}
