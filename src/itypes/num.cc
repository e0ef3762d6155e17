// Num: normalisation, comparison, the four operations, truncation and digit
// queries, and the class operators that call them.
#include "itypes/num.h"

#include <cstring>

#include "itypes/numwork.h"

namespace {

constexpr int32_t BASE = 10000;
constexpr int32_t POW10[5] = {1, 10, 100, 1000, 10000};

int floorDiv4(int64_t v) { return static_cast<int>(v >= 0 ? v / 4 : -((-v + 3) / 4)); }

// The groups of n as plain integers, unused positions zero.
void groupsOf(const Num *n, int32_t g[NUM_GROUPS]) {
  for (int i = 0; i < NUM_GROUPS; ++i) g[i] = i < n->len ? n->grp[i] : 0;
}

bool isSpecial(const Num *n) { return n->len == 0; }

// The L and F variants pass their converted operand, a temporary that lives
// to the end of the call.
const Num *operand(const Num &n) { return &n; }

// Rounds g[0..6] up by one unit of g[6], carrying; a carry out of the first
// group gives a new leading group 1 and raises *mag by one.
void roundUp7(int32_t g[NUM_GROUPS], int *mag) {
  for (int i = NUM_GROUPS - 1; i >= 0; --i) {
    if (++g[i] < BASE) return;
    g[i] = 0;
  }
  g[0] = 1;  // every group was 9999: the rest are now zero
  ++*mag;
}

}  // namespace

void numSet(Num *n, int sign, int64_t mag, const int32_t *g, int count) {
  if (count > NUM_GROUPS) count = NUM_GROUPS;
  int first = 0;
  while (first < count && g[first] == 0) ++first;
  int last = count;
  while (last > first && g[last - 1] == 0) --last;
  if (first == last) {
    numSetZero(n);
    return;
  }
  mag -= first;
  if (numOutOfRange(n, sign, mag)) return;
  memset(n->grp, 0, sizeof n->grp);
  for (int i = first; i < last; ++i) n->grp[i - first] = static_cast<int16_t>(g[i]);
  n->len = static_cast<uint8_t>(last - first);
  n->exp = static_cast<int8_t>(sign < 0 ? -mag : mag);
}

bool numOutOfRange(Num *n, int sign, int64_t mag) {
  if (mag >= NUM_EXP_MAX) sign < 0 ? numSetNull(n) : numSetMax(n);
  else if (mag <= 0) numSetZero(n);
  else return false;
  return true;
}

void numSetSpecial(Num *n, int8_t exp) {
  memset(n->grp, 0, sizeof n->grp);
  n->exp = exp;
  n->len = 0;
}

void NumNorm(Num *a) {
  if (a->len == 0 &&
      (a->exp == NUM_EXP_NULL || a->exp == NUM_EXP_MAX || a->exp == NUM_EXP_ZERO)) {
    numSetSpecial(a, a->exp);
    return;
  }
  int32_t g[NUM_GROUPS];
  groupsOf(a, g);
  numSet(a, numSign(a), numMag(a), g, a->len > NUM_GROUPS ? NUM_GROUPS : a->len);
}

int NumCmp(const Num *a, const Num *b) {
  if (a->exp != b->exp) return a->exp < b->exp ? -1 : 1;
  int d = 0;
  const int n = a->len < b->len ? a->len : b->len;
  for (int i = 0; i < n && d == 0; ++i)
    if (a->grp[i] != b->grp[i]) d = a->grp[i] < b->grp[i] ? -1 : 1;
  if (d == 0 && a->len != b->len) d = a->len < b->len ? -1 : 1;
  return a->exp > 0 ? d : -d;
}

int NumCmpL(const Num *a, int32_t b) { return NumCmp(a, operand(toNum(b))); }
int NumCmpF(const Num *a, double b) { return NumCmp(a, operand(toNum(b))); }

void NumShiftExp(const Num *src, Num *dst, int k) {
  int32_t g[NUM_GROUPS];
  groupsOf(src, g);
  const int sign = numSign(src);
  const int mag = numMag(src);
  int len = src->len + k;
  if (k > NUM_GROUPS - 1 || k < -(NUM_GROUPS - 1)) len = 0;
  if (len > NUM_GROUPS) len = NUM_GROUPS;
  if (len < 0) len = 0;
  memset(dst->grp, 0, sizeof dst->grp);
  for (int i = 0; i < len; ++i) dst->grp[i] = static_cast<int16_t>(i - k >= 0 ? g[i - k] : 0);
  dst->len = static_cast<uint8_t>(len);
  const int m = mag + k;
  dst->exp = static_cast<int8_t>(sign < 0 ? -m : m);
}

void NumAdd(Num *a, const Num *b) {
  if (b->isZero()) return;
  if (a->isZero()) {
    *a = *b;
    return;
  }
  if (isSpecial(a)) {
    if (isSpecial(b) && b->exp == -a->exp) numSetZero(a);
    return;
  }
  if (isSpecial(b)) {
    *a = *b;
    return;
  }
  // Align the operand of the smaller magnitude exponent to the larger one;
  // its groups beyond the seventh are dropped.
  Num x = *a, y = *b;
  int diff = numMag(&x) - numMag(&y);
  if (diff > 0) NumShiftExp(&y, &y, diff);
  if (diff < 0) NumShiftExp(&x, &x, -diff);
  int mag = numMag(&x) > numMag(&y) ? numMag(&x) : numMag(&y);
  int32_t gx[NUM_GROUPS], gy[NUM_GROUPS], r[NUM_GROUPS + 1];
  groupsOf(&x, gx);
  groupsOf(&y, gy);
  int sign = numSign(a);
  if (numSign(a) == numSign(b)) {
    int32_t carry = 0;
    for (int i = NUM_GROUPS - 1; i >= 0; --i) {
      int32_t v = gx[i] + gy[i] + carry;
      carry = v >= BASE;
      r[i + 1] = v - (carry ? BASE : 0);
    }
    r[0] = carry;
    // A carry out of the first group leads with 1 one group higher; the
    // seventh group then falls off.
    if (carry) numSet(a, sign, mag + 1, r, NUM_GROUPS);
    else numSet(a, sign, mag, r + 1, NUM_GROUPS);
    return;
  }
  int32_t borrow = 0;
  for (int i = NUM_GROUPS - 1; i >= 0; --i) {
    int32_t v = gx[i] - gy[i] - borrow;
    borrow = v < 0;
    r[i] = v + (borrow ? BASE : 0);
  }
  if (borrow) {
    // |b| > |a|: the result takes b's sign and the 10000's complement.
    sign = -sign;
    borrow = 0;
    for (int i = NUM_GROUPS - 1; i >= 0; --i) {
      int32_t v = -r[i] - borrow;
      borrow = v < 0;
      r[i] = v + (borrow ? BASE : 0);
    }
  }
  numSet(a, sign, mag, r, NUM_GROUPS);
}

void NumSub(Num *a, const Num *b) {
  // Negate a copy: b may be a itself.
  Num nb = -*b;
  NumAdd(a, &nb);
}

void NumMul(Num *a, const Num *b) {
  if (a->isZero()) return;
  if (b->isZero()) {
    numSetZero(a);
    return;
  }
  const int sign = numSign(a) * numSign(b);
  int mag = numMag(a) + numMag(b) - 50;
  // The distinguished values take part only through their exponents; their
  // overflow is decided at once. Ordinary operands are checked after the
  // leading zero group is skipped, so that x * 1 stays x at the top of the
  // range.
  if ((isSpecial(a) || isSpecial(b)) && numOutOfRange(a, sign, mag)) return;
  int32_t ga[NUM_GROUPS], gb[NUM_GROUPS];
  groupsOf(a, ga);
  groupsOf(b, gb);
  // q[i + j + 1] collects ga[i] * gb[j]; q[0] takes the final carry.
  int64_t q[2 * NUM_GROUPS] = {};
  for (int i = 0; i < a->len; ++i)
    for (int j = 0; j < b->len; ++j) q[i + j + 1] += static_cast<int64_t>(ga[i]) * gb[j];
  for (int k = 2 * NUM_GROUPS - 1; k > 0; --k) {
    q[k - 1] += q[k] / BASE;
    q[k] %= BASE;
  }
  int start = 0;
  if (q[0] == 0) {
    start = 1;
    --mag;
  }
  int32_t r[NUM_GROUPS];
  for (int i = 0; i < NUM_GROUPS; ++i) r[i] = static_cast<int32_t>(q[start + i]);
  if (start + NUM_GROUPS < 2 * NUM_GROUPS && q[start + NUM_GROUPS] >= BASE / 2) roundUp7(r, &mag);
  numSet(a, sign, mag, r, NUM_GROUPS);
}

void NumDiv(Num *a, const Num *b) {
  if (a->isZero()) return;
  if (b->isZero()) {
    numSign(a) < 0 ? numSetNull(a) : numSetMax(a);
    return;
  }
  if (isSpecial(a)) {
    if (isSpecial(b)) {
      LToNum(b->exp == a->exp ? 1 : -1, a);
    } else if (numSign(b) < 0) {
      *a = -*a;
    }
    return;
  }
  if (isSpecial(b)) {
    numSetZero(a);
    return;
  }
  // Long division of the dividend's groups (then zeros) by the divisor as
  // one integer (below 10000^7 < 2^94, so remainder * 10000 fits 128 bits).
  // The quotient group produced at dividend position i has the magnitude
  // exponent |exp_a| - |exp_b| + len_b + 50 - i.
  unsigned __int128 divisor = 0;
  for (int j = 0; j < b->len; ++j) divisor = divisor * BASE + static_cast<uint32_t>(b->grp[j]);
  const int sign = numSign(a) * numSign(b);
  int mag = 0;
  int32_t r[NUM_GROUPS + 1];
  int got = 0;
  unsigned __int128 rem = 0;
  for (int i = 0; got < NUM_GROUPS + 1; ++i) {
    rem = rem * BASE + static_cast<uint32_t>(i < a->len ? a->grp[i] : 0);
    const int32_t digit = static_cast<int32_t>(rem / divisor);
    rem -= static_cast<unsigned __int128>(digit) * divisor;
    if (got == 0 && digit == 0) continue;
    if (got == 0) mag = numMag(a) - numMag(b) + b->len + 50 - i;
    r[got++] = digit;
  }
  if (r[NUM_GROUPS] >= BASE / 2) roundUp7(r, &mag);
  numSet(a, sign, mag, r, NUM_GROUPS);
}

void NumAddL(Num *a, int32_t b) { NumAdd(a, operand(toNum(b))); }
void NumAddF(Num *a, double b) { NumAdd(a, operand(toNum(b))); }
void NumSubL(Num *a, int32_t b) { NumSub(a, operand(toNum(b))); }
void NumSubF(Num *a, double b) { NumSub(a, operand(toNum(b))); }
void NumMulL(Num *a, int32_t b) { NumMul(a, operand(toNum(b))); }
void NumMulF(Num *a, double b) { NumMul(a, operand(toNum(b))); }
void NumDivL(Num *a, int32_t b) { NumDiv(a, operand(toNum(b))); }
void NumDivF(Num *a, double b) { NumDiv(a, operand(toNum(b))); }

namespace {

// Beyond these decimal positions every Num digit query has the same answer
// (a Num spans at most 10^-200 .. 10^196), so positions are clamped to keep
// the arithmetic on them in range.
constexpr int64_t POS_LIMIT = 1000;

int64_t clampPos(int64_t p) { return p > POS_LIMIT ? POS_LIMIT : p < -POS_LIMIT ? -POS_LIMIT : p; }

}  // namespace

int32_t NumNthDig(const Num *a, int32_t pos) {
  if (a->len == 0) return 0;
  const int64_t power = clampPos(static_cast<int64_t>(pos) - 1);
  const int gpow = floorDiv4(power);
  const int d = static_cast<int>(power - 4 * static_cast<int64_t>(gpow));
  const int i = numMag(a) - NUM_EXP_BIAS - gpow;
  if (i < 0 || i >= a->len) return 0;
  return a->grp[i] / POW10[d] % 10;
}

void NumTrunc(Num *a, int p, bool up) {
  if (a->len == 0) return;
  // t: the power of ten of the last kept digit; it lies in group i, with d
  // digits of that group below it.
  const int64_t t = clampPos(-static_cast<int64_t>(p));
  const int gpow = floorDiv4(t);
  const int d = static_cast<int>(t - 4 * static_cast<int64_t>(gpow));
  const int i = numMag(a) - NUM_EXP_BIAS - gpow;
  if (i >= a->len) return;
  const int sign = numSign(a);
  Num unit;
  int32_t ug = POW10[d];
  numSet(&unit, sign, gpow + NUM_EXP_BIAS, &ug, 1);
  if (i < 0) {
    if (up) *a = unit;
    else numSetZero(a);
    return;
  }
  int32_t g[NUM_GROUPS];
  groupsOf(a, g);
  bool dropped = g[i] % POW10[d] != 0;
  for (int j = i + 1; j < NUM_GROUPS; ++j) {
    dropped = dropped || g[j] != 0;
    g[j] = 0;
  }
  g[i] -= g[i] % POW10[d];
  numSet(a, sign, numMag(a), g, NUM_GROUPS);
  if (up && dropped) NumAdd(a, &unit);
}

void NumRound(Num *a, int p) {
  const int64_t next = -static_cast<int64_t>(p);
  NumTrunc(a, p, NumNthDig(a, static_cast<int32_t>(clampPos(next))) > 4);
}

int32_t NumTotDigits(const Num *a, int32_t *nint, int32_t *ndec) {
  *nint = 0;
  *ndec = 0;
  if (a->len == 0) return 0;
  const int e = numMag(a) - 50;  // integer groups
  if (e < a->len) {
    int32_t last = a->grp[a->len - 1];
    int tz = 0;
    while (last % 10 == 0) {
      last /= 10;
      ++tz;
    }
    *ndec = 4 * (a->len - e) - tz;
  }
  if (e > 0) {
    int lz = 0;
    while (lz < 3 && a->grp[0] < POW10[3 - lz]) ++lz;
    *nint = 4 * e - lz;
  } else {
    *nint = e == 0 ? 0 : 1;
  }
  return *nint + *ndec;
}

// Class members and operators.

Num::Num(int32_t v) { LToNum(v, this); }

Num::Num(double v) {
  if (v == 0.0) numSetZero(this);
  else FToNum(v, this);
}

Num::Num(const char *s) { StrToNum(s, this); }

Num::Num(const char *&p, int32_t len, int32_t dec) { load(p, len, dec); }

Num &Num::operator+=(const Num &b) {
  NumAdd(this, &b);
  return *this;
}
Num &Num::operator-=(const Num &b) {
  NumSub(this, &b);
  return *this;
}
Num &Num::operator*=(const Num &b) {
  NumMul(this, &b);
  return *this;
}
Num &Num::operator/=(const Num &b) {
  NumDiv(this, &b);
  return *this;
}
Num &Num::operator++() {
  NumAddL(this, 1);
  return *this;
}
Num &Num::operator--() {
  NumSubL(this, 1);
  return *this;
}

Num Num::operator-() const {
  Num r = *this;
  r.exp = static_cast<int8_t>(-exp);  // zero stays zero, null <-> maximum
  return r;
}

namespace {
int negated(int k) { return k == INT32_MIN ? INT32_MAX : -k; }
}  // namespace

Num &Num::operator<<=(int k) {
  NumShift(this, k);
  return *this;
}
Num &Num::operator>>=(int k) {
  NumShift(this, negated(k));
  return *this;
}
Num Num::shift(int k) const {
  Num r = *this;
  NumShift(&r, k);
  return r;
}

int Num::cmp(const Num &b) const { return NumCmp(this, &b); }
int32_t Num::nthDig(int32_t pos) const { return NumNthDig(this, pos); }
int32_t Num::totDigits(int32_t &nint, int32_t &ndec) const { return NumTotDigits(this, &nint, &ndec); }

Num operator+(Num a, const Num &b) { return a += b; }
Num operator-(Num a, const Num &b) { return a -= b; }
Num operator*(Num a, const Num &b) { return a *= b; }
Num operator/(Num a, const Num &b) { return a /= b; }
Num operator<<(const Num &a, int k) { return a.shift(k); }
Num operator>>(const Num &a, int k) { return a.shift(negated(k)); }
int cmp(const Num &a, const Num &b) { return NumCmp(&a, &b); }
bool operator==(const Num &a, const Num &b) { return NumCmp(&a, &b) == 0; }
bool operator!=(const Num &a, const Num &b) { return NumCmp(&a, &b) != 0; }
bool operator<(const Num &a, const Num &b) { return NumCmp(&a, &b) < 0; }
bool operator<=(const Num &a, const Num &b) { return NumCmp(&a, &b) <= 0; }
bool operator>(const Num &a, const Num &b) { return NumCmp(&a, &b) > 0; }
bool operator>=(const Num &a, const Num &b) { return NumCmp(&a, &b) >= 0; }
