// Num: the decimal number of the system. Up to 28 significant digits held as
// seven base-10000 groups with a signed group exponent, plus three
// distinguished values: zero, null (also the minimum, below every number) and
// the maximum (above every number). A Num is a plain 16-byte value with no
// ownership; the C functions change their first operand in place.
#pragma once

#include <cstdint>
#include <cstdio>

class String;

// Number of base-10000 groups a Num can hold.
constexpr int NUM_GROUPS = 7;

// Exponents of the distinguished values (all three have len 0).
constexpr int8_t NUM_EXP_NULL = -100;
constexpr int8_t NUM_EXP_ZERO = 0;
constexpr int8_t NUM_EXP_MAX = 100;

// The bias of the group exponent: for a positive number, |exp| - NUM_EXP_BIAS
// is the power of 10000 of grp[0].
constexpr int NUM_EXP_BIAS = 51;

// Size of the key image written by stnum().
constexpr int32_t NUM_KEY_LENGTH = 16;

class Num {
 public:
  // Value = sign(exp) * sum(grp[i] * 10000^(|exp| - 51 - i)) for i < len.
  // A normalised number has grp[0] != 0, grp[len-1] != 0, 1 <= len <= 7 and
  // |exp| in 1..99; zero, null and the maximum have len 0 and exp 0, -100, 100.
  int16_t grp[NUM_GROUPS];
  int8_t exp;
  uint8_t len;

  Num() : grp{}, exp(NUM_EXP_NULL), len(0) {}
  Num(const Num &) = default;
  Num &operator=(const Num &) = default;
  Num(int32_t v);
  Num(double v);
  explicit Num(const char *s);
  explicit Num(const String &s);
  // Reads the fixed-point field form of a field of len digits with dec
  // decimals and advances p past it.
  Num(const char *&p, int32_t len, int32_t dec);

  Num &operator+=(const Num &b);
  Num &operator-=(const Num &b);
  Num &operator*=(const Num &b);
  Num &operator/=(const Num &b);
  Num &operator++();
  Num &operator--();
  Num operator-() const;
  Num &operator<<=(int k);
  Num &operator>>=(int k);
  // A copy multiplied by 10^k.
  Num shift(int k) const;

  int cmp(const Num &b) const;
  // True for the values without groups: zero, null and the maximum.
  bool operator!() const { return len == 0; }
  bool isNull() const { return exp == NUM_EXP_NULL && len == 0; }
  bool isMin() const { return isNull(); }
  bool isMax() const { return exp == NUM_EXP_MAX && len == 0; }
  bool isZero() const { return exp == NUM_EXP_ZERO && len == 0; }
  int32_t nthDig(int32_t pos) const;
  int32_t totDigits(int32_t &nint, int32_t &ndec) const;

  // The 16-byte key image (see stnum); both advance p by 16.
  void store(char *&p) const;
  void load(const char *&p);
  static int32_t storeLength() { return NUM_KEY_LENGTH; }

  // The fixed-point field form of a field of len digits with dec decimals.
  // store() gives false when the field cannot hold the number; the field then
  // holds zeros (which read back as null). Both advance p past the field.
  bool store(char *&p, int32_t len, int32_t dec) const;
  void load(const char *&p, int32_t len, int32_t dec);
  // The same on a plain pointer with the field's group counts; _store gives
  // the position after the form, or nullptr when the field cannot hold the
  // number, and _load the position after the form.
  char *_store(char *buf, int32_t groups, int32_t decGroups) const;
  const char *_load(const char *buf, int32_t groups, int32_t decGroups);

  // decGroups = ceil(dec / 4); groups = ceil((len - dec) / 4) + decGroups.
  static void intLength(int32_t len, int32_t dec, int32_t &groups, int32_t &decGroups);
  static int32_t conLength(int32_t len, int32_t dec);
  static bool sameRep(int32_t len1, int32_t dec1, int32_t len2, int32_t dec2);
};

static_assert(sizeof(Num) == 16, "Num is a 16-byte value");

Num operator+(Num a, const Num &b);
Num operator-(Num a, const Num &b);
Num operator*(Num a, const Num &b);
Num operator/(Num a, const Num &b);
Num operator<<(const Num &a, int k);
Num operator>>(const Num &a, int k);
int cmp(const Num &a, const Num &b);
bool operator==(const Num &a, const Num &b);
bool operator!=(const Num &a, const Num &b);
bool operator<(const Num &a, const Num &b);
bool operator<=(const Num &a, const Num &b);
bool operator>(const Num &a, const Num &b);
bool operator>=(const Num &a, const Num &b);

// Conversions. Null and maximum of the other types: byte -128 and 127, short
// -32768 and 32767, long INT32_MIN and INT32_MAX, double -1e50 and 1e50.
// A char is a byte here, as an int8_t: -128 and 127 are null and the maximum.
Num toNum(char v);
Num toNum(int8_t v);
Num toNum(int16_t v);
Num toNum(int32_t v);
Num toNum(double v);
Num toNum(const char *s);
Num toNum(const String &s);
int32_t toInt(const Num &n);
int16_t toShort(const Num &n);
int8_t toByte(const Num &n);
double toDouble(const Num &n);
// The text of NumToStr, in its static buffer (valid until the next call).
const char *toCharPtr(const Num &n, int32_t width, int32_t precision);
String toString(const Num &n, int32_t width, int32_t precision);

// C functions. Each changes its first operand; the L and F variants first
// convert their long or double operand with LToNum or FToNum.
void ByteToNum(int8_t v, Num *n);
void IToNum(int16_t v, Num *n);
void LToNum(int32_t v, Num *n);
void FToNum(double v, Num *n);
int32_t NumToL(const Num *n);
double NumToF(const Num *n);
void StrToNum(const char *s, Num *n);
// Text of n in a static buffer overwritten by the next call. precision
// INT32_MAX writes the digits the number has, with no padding.
const char *NumToStr(const Num *n, int32_t width, int32_t precision);
// The exponent form of n into out (at most width - 1 characters and a NUL);
// a negative number's '-' is written by the caller before out.
void NumExpFmt(const Num *n, char *out, int32_t width);

void NumAdd(Num *a, const Num *b);
void NumAddL(Num *a, int32_t b);
void NumAddF(Num *a, double b);
void NumSub(Num *a, const Num *b);
void NumSubL(Num *a, int32_t b);
void NumSubF(Num *a, double b);
void NumMul(Num *a, const Num *b);
void NumMulL(Num *a, int32_t b);
void NumMulF(Num *a, double b);
void NumDiv(Num *a, const Num *b);
void NumDivL(Num *a, int32_t b);
void NumDivF(Num *a, double b);
int NumCmp(const Num *a, const Num *b);
int NumCmpL(const Num *a, int32_t b);
int NumCmpF(const Num *a, double b);

// a *= 10^k.
void NumShift(Num *a, int k);
// dst = src with its groups moved k places toward the less significant end
// and the exponent's magnitude raised by k (the same value, fewer groups kept
// when k > 0; k < 0 drops leading groups); |k| > 6 leaves no groups.
void NumShiftExp(const Num *src, Num *dst, int k);
// Keeps p decimal digits (p < 0 clears |p| integer digits), dropping the rest
// toward zero; with up set and a nonzero digit dropped, adds one unit of the
// last kept digit away from zero.
void NumTrunc(Num *a, int p, bool up);
// Rounds to p decimal digits, half away from zero.
void NumRound(Num *a, int p);
// The decimal digit at pos: 1 units, 2 tens, ...; 0 tenths, -1 hundredths, ...
int32_t NumNthDig(const Num *a, int32_t pos);
int32_t NumTotDigits(const Num *a, int32_t *nint, int32_t *ndec);
void NumNorm(Num *a);

// The 16-byte key image, whose bytes sort with memcmp in the order of values:
//   offset 0, 2 bytes: exp + 100, big-endian (0 null, 100 zero, 200 maximum)
//   offset 2, 2*len:   the groups big-endian, inverted for a negative number
//   the rest:          0x00 for zero and positives, 0xFF for negatives and null
void stnum(const Num *n, char *p);
void ldnum(Num *n, const char *p);

// FILE form, 16 bytes: the seven groups as big-endian shorts (unused ones
// included), the exponent byte, the group-count byte. ldNum gives null on a
// short read or a malformed form.
int stNum(FILE *f, const Num &n);
Num ldNum(FILE *f);
