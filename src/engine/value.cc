#include "engine/value.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "basic/cdatetime.h"
#include "basic/conv.h"
#include "misc/numtext.h"
#include "misc/obprintf.h"

namespace {

// Decimals that toStr accepts from a number's own digits.
constexpr int32_t MAX_TEXT_DECIMALS = 32766;

char *copyText(const char *s) {
  if (s == nullptr || *s == '\0') return nullptr;
  const size_t n = strlen(s);
  char *t = new char[n + 1];
  memcpy(t, s, n + 1);
  return t;
}

// The 16-bit date form of a day count, saturating as the date type does.
int32_t dateForm(int64_t days) {
  if (days > C_HIGH_DATE) return C_HIGH_DATE;
  if (days < C_NULL_DATE + 1) return C_NULL_DATE;
  return static_cast<int32_t>(days);
}

// The 16-bit time form of a count of 2-second units + 1, saturating.
int32_t timeForm(int64_t units) {
  if (units > C_HIGH_TIME) return C_HIGH_TIME;
  if (units < 1) return C_NULL_TIME;
  return static_cast<int32_t>(units);
}

bool fitsInt(int64_t v) { return v >= -INT32_MAX && v <= INT32_MAX; }

// Turns a decimal comma into a point and skips leading blanks.
const char *plainNumberText(char *s) {
  if (char *comma = strchr(s, ',')) *comma = '.';
  while (*s == ' ') ++s;
  return s;
}

}  // namespace

const char *TypeName(int32_t type) {
  switch (type) {
    case VT_NUM: return "num";
    case VT_CHAR: return "char";
    case VT_DATE: return "date";
    case VT_TIME: return "time";
    case VT_FLOAT: return "float";
    case VT_BOOL: return "bool";
    case VT_OBJECT: return "object";
    case VT_BINARY: return "binary/text";
    case VT_INT: return "int";
    default: return "(invalid type)";
  }
}

Value::Value() : t_(VT_UNSET), w_(0), d_(0), flag_(0) {}

void Value::copyWithText(const Value &v) {
  char *text = v.t_ == VT_CHAR ? copyText(v.u_.text) : nullptr;
  freeText();
  t_ = v.t_;
  w_ = v.w_;
  d_ = v.d_;
  if (t_ == VT_CHAR) {
    u_.text = text;
  } else {
    memcpy(static_cast<void *>(&u_), &v.u_, sizeof u_);
  }
}

Value &Value::operator=(const char *text) {
  char *t = copyText(text);
  freeText();
  t_ = VT_CHAR;
  u_.text = t;
  w_ = t != nullptr ? static_cast<int32_t>(strlen(t)) : 0;
  d_ = 0;
  flag_ = 0;
  return *this;
}

Value::~Value() { freeText(); }

void Value::freeText() {
  if (t_ == VT_CHAR) {
    delete[] u_.text;
    u_.text = nullptr;
  }
}

void Value::setNum(const Num &n, int32_t width, int32_t decimals) {
  freeText();
  t_ = VT_NUM;
  u_.num = n;
  w_ = width;
  d_ = decimals;
}

void Value::setFloat(const Num &n, int32_t width, int32_t decimals) {
  setNum(n, width, decimals);
  t_ = VT_FLOAT;
}

void Value::setDate(int16_t date) {
  freeText();
  t_ = VT_DATE;
  u_.l = date;
}

void Value::setTime(uint16_t time) {
  freeText();
  t_ = VT_TIME;
  u_.l = time;
}

void Value::setBool(int16_t b) {
  freeText();
  t_ = VT_BOOL;
  u_.b = b;
}

void Value::setInt(int32_t v) {
  freeText();
  t_ = VT_INT;
  u_.l = v;
}

void Value::setObject(int32_t a, int32_t b) {
  freeText();
  t_ = VT_OBJECT;
  u_.obj[0] = a;
  u_.obj[1] = b;
}

void Value::setBinary(const int32_t (&words)[VALUE_BINARY_WORDS]) {
  freeText();
  t_ = VT_BINARY;
  memcpy(u_.bin, words, sizeof u_.bin);
}

void Value::setType(int16_t type) {
  freeText();
  t_ = type;
  memset(static_cast<void *>(&u_), 0, sizeof u_);
  if (minimize() != VALUE_OK && type != VT_OBJECT && type != VT_BINARY) t_ = VT_UNSET;
}

bool Value::isZero() const {
  switch (t_) {
    case VT_NUM:
    case VT_FLOAT: return u_.num.isZero();
    case VT_CHAR: return u_.text == nullptr;
    case VT_DATE:
    case VT_TIME:
    case VT_INT: return u_.l == 0;
    case VT_BOOL: return u_.b == 0;
    default: return false;
  }
}

int32_t Value::minimize() {
  switch (t_) {
    case VT_NUM:
    case VT_FLOAT: u_.num = Num(); break;
    case VT_CHAR: freeText(); break;
    case VT_DATE: u_.l = C_NULL_DATE; break;
    case VT_TIME: u_.l = C_NULL_TIME; break;
    case VT_BOOL: u_.b = -1; break;
    case VT_INT: u_.l = INT32_MIN; break;
    default: return VALUE_REFUSED;
  }
  return VALUE_OK;
}

int32_t Value::maximize() {
  switch (t_) {
    case VT_NUM:
    case VT_FLOAT: u_.num = Num(); u_.num.exp = NUM_EXP_MAX; break;
    case VT_CHAR: {
      // A text above every text that a field holds.
      char *t = new char[2]{'\xff', '\0'};
      freeText();
      t_ = VT_CHAR;
      u_.text = t;
      break;
    }
    case VT_DATE: u_.l = C_HIGH_DATE; break;
    case VT_TIME: u_.l = C_HIGH_TIME; break;
    case VT_BOOL: u_.b = 1; break;
    case VT_INT: u_.l = INT32_MAX; break;
    default: return VALUE_REFUSED;
  }
  return VALUE_OK;
}

int32_t Value::zero() {
  switch (t_) {
    case VT_NUM:
    case VT_FLOAT: u_.num = Num(); u_.num.exp = NUM_EXP_ZERO; break;
    case VT_CHAR: freeText(); break;
    case VT_DATE:
    case VT_TIME:
    case VT_INT: u_.l = 0; break;
    case VT_BOOL: u_.b = 0; break;
    default: return VALUE_REFUSED;
  }
  return VALUE_OK;
}

bool Value::isDate() const {
  if (t_ == VT_DATE) return true;
  return t_ == VT_CHAR && (u_.text == nullptr || StrToD(u_.text) != C_NULL_DATE);
}

bool Value::isTime() const {
  if (t_ == VT_TIME) return true;
  return t_ == VT_CHAR && (u_.text == nullptr || StrToT(u_.text) != C_NULL_TIME);
}

bool Value::comparable(const Value &v) const {
  if (isNumber() && v.isNumber()) return true;
  if (t_ != v.t_) return false;
  return t_ == VT_CHAR || t_ == VT_DATE || t_ == VT_TIME || t_ == VT_BOOL;
}

int32_t Value::compare(const Value &v) const {
  if (!comparable(v)) return VALUE_INCOMPARABLE;
  int64_t a = 0;
  int64_t b = 0;
  switch (t_) {
    case VT_NUM:
    case VT_FLOAT:
    case VT_INT:
      if (t_ == VT_INT && v.t_ == VT_INT) {
        a = u_.l;
        b = v.u_.l;
      } else {
        // Numerically, whichever side the int is on (the int's null is the
        // Num's null, its maximum the Num's maximum).
        const Num x = t_ == VT_INT ? toNum(u_.l) : u_.num;
        const Num y = v.t_ == VT_INT ? toNum(v.u_.l) : v.u_.num;
        a = NumCmp(&x, &y);
      }
      break;
    case VT_CHAR: a = StrCmp(text(), v.text()); break;
    case VT_DATE:
    case VT_TIME:
      a = u_.l;
      b = v.u_.l;
      break;
    case VT_BOOL:
      a = u_.b;
      b = v.u_.b;
      break;
    default: return VALUE_INCOMPARABLE;
  }
  return a < b ? -1 : (a > b ? 1 : 0);
}

const char *Value::toStr(char *buffer, size_t size) {
  if (size == 0) return "";
  buffer[0] = '\0';
  switch (t_) {
    case VT_NUM: {
      int32_t nint = 0;
      int32_t ndec = 0;
      NumTotDigits(&u_.num, &nint, &ndec);
      if (d_ < 0) d_ = std::clamp(ndec, 0, MAX_TEXT_DECIMALS);
      // The field is widened to what the number needs: the formatter would
      // cut a wider number on the left (its leading digits, its sign), and
      // the blanks in front are skipped anyway.
      const int64_t needed = static_cast<int64_t>(std::max(nint, 1)) + d_ + 2;
      const int64_t width = std::min<int64_t>(std::max<int64_t>(static_cast<int64_t>(w_) + 2, needed), INT32_MAX);
      ob::sprintf(buffer, size, "%*.*#N", static_cast<int>(width), static_cast<int>(d_), &u_.num);
      return plainNumberText(buffer);
    }
    case VT_CHAR: return text();
    case VT_DATE: {
      char work[C_DATE_TEXT_SIZE];
      DToStr(date(), work, 1);
      ob::sprintf(buffer, size, "%s", work);
      return buffer;
    }
    case VT_TIME: {
      char work[C_TIME_TEXT_SIZE];
      TToStr(time(), work, 1);
      ob::sprintf(buffer, size, "%s", work);
      return buffer;
    }
    case VT_FLOAT: {
      const int64_t width = std::min<int64_t>(static_cast<int64_t>(w_) + 2, INT32_MAX);
      FmtFloat(buffer, size, NumToF(&u_.num), static_cast<int32_t>(width));
      return plainNumberText(buffer);
    }
    case VT_BOOL: ob::sprintf(buffer, size, "%B", static_cast<int>(u_.b)); return buffer;
    case VT_INT: ob::sprintf(buffer, size, "%*ld", static_cast<int>(w_), static_cast<int>(u_.l)); return buffer;
    default: return buffer;
  }
}

int32_t Value::refuse() {
  freeText();
  t_ = VT_UNSET;
  return VALUE_REFUSED;
}

int32_t Value::setIntResult(int64_t v) {
  if (!fitsInt(v)) {
    freeText();
    t_ = VT_UNSET;
    return VALUE_OVERFLOW;
  }
  setInt(static_cast<int32_t>(v));
  return VALUE_OK;
}

bool Value::nullRule(const Value &r, bool zeroToo) {
  if (isNull()) return true;
  if (r.isNull() || (zeroToo && r.isZero())) {
    minimize();
    return true;
  }
  return false;
}

bool Value::readAsDateOrTime() {
  if (t_ != VT_CHAR) return true;
  if (isDate()) {
    const DATE d = u_.text != nullptr ? StrToD(u_.text) : C_NULL_DATE;
    setDate(d);
    return true;
  }
  if (isTime()) {
    const TIME t = StrToT(u_.text);
    setTime(t);
    return true;
  }
  return false;
}

int32_t Value::swapped(Value &r, int32_t (Value::*op)(Value &)) {
  Value result(r);
  const int32_t status = (result.*op)(*this);
  if (status != VALUE_OK) {
    freeText();
    t_ = VT_UNSET;
    return status;
  }
  const uint8_t f = flag_;
  *this = result;
  flag_ = f;
  return VALUE_OK;
}

int32_t Value::operator+=(Value &r) { return add(r); }

int32_t Value::add(Value &r) {
  if (t_ == VT_UNSET || r.t_ == VT_UNSET) return refuse();
  if (r.t_ == VT_CHAR) {
    if (t_ == VT_CHAR || !r.readAsDateOrTime()) return refuse();
  }
  if (!readAsDateOrTime()) return refuse();
  // A number plus a date or a time is that date or time moved.
  if (isNumber() && (r.t_ == VT_DATE || r.t_ == VT_TIME)) return swapped(r, &Value::add);
  switch (t_) {
    case VT_NUM:
    case VT_FLOAT:
      if (!r.isNumber()) return refuse();
      // The result's type first: the null rule gives the null of the type
      // the sum has (num + float is a float).
      if (r.t_ == VT_FLOAT) t_ = VT_FLOAT;
      if (nullRule(r, false)) return VALUE_OK;
      if (r.t_ == VT_INT) {
        NumAddL(&u_.num, r.u_.l);
      } else {
        NumAdd(&u_.num, &r.u_.num);
      }
      return VALUE_OK;
    case VT_INT:
      if (!r.isNumber()) return refuse();
      if (r.t_ == VT_INT) {
        if (nullRule(r, false)) return VALUE_OK;
        return setIntResult(static_cast<int64_t>(u_.l) + r.u_.l);
      }
      // An int with a num or float is the number's sum: the int becomes a
      // number of the right one's type and scale (a null int the null
      // number) before the null rule.
      toNumberLike(r);
      if (nullRule(r, false)) return VALUE_OK;
      NumAdd(&u_.num, &r.u_.num);
      return VALUE_OK;
    case VT_DATE:
      if (r.t_ != VT_NUM && r.t_ != VT_INT && r.t_ != VT_DATE) return refuse();
      if (r.t_ == VT_DATE) {
        // The difference of two dates is a count of days, null when either is.
        if (isNull() || r.isNull()) return setNullInt();
        return setIntResult(static_cast<int64_t>(u_.l) + r.u_.l);
      }
      if (nullRule(r, false)) return VALUE_OK;
      if (u_.l == C_HIGH_DATE) return VALUE_OK;
      u_.l = dateForm(static_cast<int64_t>(u_.l) + (r.t_ == VT_NUM ? NumToL(&r.u_.num) : r.u_.l));
      return VALUE_OK;
    case VT_TIME: {
      if (r.t_ != VT_NUM && r.t_ != VT_INT && r.t_ != VT_TIME) return refuse();
      if (r.t_ == VT_TIME) {
        if (isNull() || r.isNull()) return setNullInt();
        return setIntResult((static_cast<int64_t>(u_.l) + r.u_.l) * 2);
      }
      if (nullRule(r, false)) return VALUE_OK;
      if (u_.l == C_HIGH_TIME) return VALUE_OK;
      // Seconds to 2-second units, toward zero.
      int64_t units = 0;
      if (r.t_ == VT_NUM) {
        Num half = r.u_.num;
        NumDivL(&half, 2);
        units = NumToL(&half);
      } else {
        units = r.u_.l / 2;
      }
      u_.l = timeForm(static_cast<int64_t>(u_.l) + units);
      return VALUE_OK;
    }
    default: return refuse();
  }
}

int32_t Value::operator-=(Value &r) {
  if (t_ == VT_UNSET || r.t_ == VT_UNSET) return refuse();
  // A text that reads as a date or a time takes part as one (a date minus
  // '01/01/1984' is a count of days), as the typing decided.
  // A number minus a text stays refused.
  if (r.t_ == VT_CHAR && ((t_ != VT_DATE && t_ != VT_TIME) || !r.readAsDateOrTime())) return refuse();
  switch (r.t_) {
    case VT_NUM:
    case VT_FLOAT:
    case VT_DATE:
    case VT_TIME:
    case VT_INT: break;
    default: return refuse();
  }
  if (!readAsDateOrTime() || !(isNumber() || t_ == VT_DATE || t_ == VT_TIME)) return refuse();
  // A null is not negated (the null num negated would be the maximum, the
  // null int negated an ordinary number): the sum applies the null rule
  // with the result's type.
  if (r.isNull()) return add(r);
  if (r.t_ == VT_NUM || r.t_ == VT_FLOAT) {
    r.u_.num = -r.u_.num;
  } else {
    r.u_.l = -r.u_.l;
  }
  return add(r);
}

int32_t Value::operator*=(Value &r) { return multiply(r, false); }

int32_t Value::operator/=(Value &r) { return multiply(r, true); }

void Value::takeScale(Value &r, bool divide) {
  if (t_ != r.t_) {
    t_ = VT_FLOAT;
    r.w_ = r.d_ = 0;
  } else if (t_ == VT_NUM) {
    d_ = std::max(d_, r.d_);
    const int64_t w = divide ? static_cast<int64_t>(d_) + r.d_ : static_cast<int64_t>(w_) + r.w_ - r.d_;
    w_ = static_cast<int32_t>(std::clamp<int64_t>(w, 0, INT32_MAX));
  }
}

int32_t Value::multiply(Value &r, bool divide) {
  if (!isNumber() || !r.isNumber()) return refuse();
  if (t_ == VT_INT && r.t_ == VT_INT) {
    if (nullRule(r, divide)) return VALUE_OK;
    // Division toward zero; INT32_MIN / -1 cannot arise (INT32_MIN is null).
    const int64_t a = u_.l;
    return setIntResult(divide ? a / r.u_.l : a * r.u_.l);
  }
  // The result's type and scale first, so that the null rule gives the
  // null of the result (a null int times a num is the null num).
  if (t_ == VT_INT) {
    toNumberLike(r);
    if (nullRule(r, divide)) return VALUE_OK;
    divide ? NumDiv(&u_.num, &r.u_.num) : NumMul(&u_.num, &r.u_.num);
  } else if (r.t_ == VT_INT) {
    if (nullRule(r, divide)) return VALUE_OK;
    divide ? NumDivL(&u_.num, r.u_.l) : NumMulL(&u_.num, r.u_.l);
  } else {
    takeScale(r, divide);
    if (nullRule(r, divide)) return VALUE_OK;
    divide ? NumDiv(&u_.num, &r.u_.num) : NumMul(&u_.num, &r.u_.num);
  }
  return VALUE_OK;
}

void Value::toNumberLike(const Value &r) {
  const int16_t t = r.t_;
  setNum(toNum(u_.l), r.w_, r.d_);
  t_ = t;
}

int32_t Value::setNullInt() {
  setInt(INT32_MIN);
  w_ = 10;
  d_ = 0;
  return VALUE_OK;
}

int32_t Value::operator%=(Value &r) {
  const auto whole = [](Value &v) {
    if (v.t_ == VT_NUM) {
      v.setInt(NumToL(&v.u_.num));
      v.w_ = v.d_ = 0;
    }
    return v.t_ == VT_INT;
  };
  if (!whole(*this) || !whole(r)) return refuse();
  if (nullRule(r, true)) return VALUE_OK;
  // The sign of the dividend; no quotient outside the int range arises.
  u_.l = u_.l % r.u_.l;
  return VALUE_OK;
}

int32_t Value::operator^=(Value &r) {
  if (!isNumber() || !r.isNumber()) return refuse();
  if (t_ == VT_INT && r.t_ != VT_INT && (isNull() || r.isNull())) {
    // The power of an int to a number is a number of the right one's type.
    toNumberLike(r);
    (void)minimize();
    return VALUE_OK;
  }
  if (r.t_ != VT_INT && t_ != VT_INT && t_ != r.t_) takeScale(r, true);
  if (nullRule(r, false)) return VALUE_OK;
  if (t_ == VT_INT && r.t_ == VT_INT) {
    if (r.u_.l < 0) {
      // A negative power of an int is a num of its own decimals.
      const double p = std::pow(static_cast<double>(u_.l), static_cast<double>(r.u_.l));
      Num n;
      FToNum(p, &n);
      setNum(n, w_, -1);
      return VALUE_OK;
    }
    // By squaring; any step past the int range is an overflow, since a
    // later bit of the exponent would use it.
    int64_t result = 1;
    int64_t base = u_.l;
    for (int32_t e = r.u_.l; e > 0; e >>= 1) {
      if ((e & 1) != 0) {
        result *= base;
        if (!fitsInt(result)) return setIntResult(result);
      }
      if (e > 1) {
        base *= base;
        if (!fitsInt(base)) return setIntResult(base);
      }
    }
    return setIntResult(result);
  }
  if (t_ == VT_INT) {
    const double p = std::pow(static_cast<double>(u_.l), NumToF(&r.u_.num));
    Num n;
    FToNum(p, &n);
    setNum(n, r.w_, r.d_);
    t_ = r.t_;
    return VALUE_OK;
  }
  double exponent = 0;
  if (r.t_ == VT_INT) {
    exponent = r.u_.l;
  } else {
    exponent = NumToF(&r.u_.num);
    takeScale(r, true);
  }
  FToNum(std::pow(NumToF(&u_.num), exponent), &u_.num);
  return VALUE_OK;
}

int32_t Value::abs() {
  if (!isNumber()) return refuse();
  if (isNull()) return VALUE_OK;
  if (t_ == VT_INT) {
    u_.l = u_.l < 0 ? -u_.l : u_.l;
  } else if (u_.num.exp < 0) {
    u_.num.exp = static_cast<int8_t>(-u_.num.exp);
  }
  return VALUE_OK;
}

int32_t Value::trunc(int32_t n) {
  if (!isNumber()) return refuse();
  if (t_ != VT_INT && !isNull()) NumTrunc(&u_.num, n, false);
  return VALUE_OK;
}

int32_t Value::round(int32_t n) {
  if (!isNumber()) return refuse();
  if (t_ != VT_INT && !isNull()) NumTrunc(&u_.num, n, NumNthDig(&u_.num, -n) > 4);
  return VALUE_OK;
}
