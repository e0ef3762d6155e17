// Value: the typed value of the query engine (a constant of a statement, a
// parameter, an intermediate result, a field value), with its display width,
// its decimals and a flag that statements keep with it. A char value owns its
// text. No operation stops the process: a pair of types that an operation
// does not take, and an int result that does not fit, are refused with a
// status (the left operand then has the type VT_UNSET).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "basic/cdatetime.h"
#include "itypes/num.h"

// Value type codes (the field type codes of the database).
enum ValueType : int16_t {
  VT_UNSET = -1,  // constructed without a type, or after a refusal
  VT_NUM = 0,
  VT_CHAR = 1,
  VT_DATE = 2,    // the 16-bit date form: null -32768, maximum 32766
  VT_TIME = 3,    // the 16-bit time form (2-second units + 1): null 0, maximum 43200
  VT_FLOAT = 4,
  VT_BOOL = 5,    // -1 null, 0 false, 1 true
  VT_OBJECT = 8,  // two words of an object reference
  VT_BINARY = 9,  // the five words of a binary-object id
  VT_INT = 10,    // null INT32_MIN, maximum INT32_MAX
};

// Results of the operations that can refuse.
constexpr int32_t VALUE_OK = 0;
constexpr int32_t VALUE_REFUSED = -1;   // a type (or pair of types) the operation does not take
constexpr int32_t VALUE_OVERFLOW = -2;  // an int result outside -2147483647..2147483647
// What compare() gives for a pair that does not compare.
constexpr int32_t VALUE_INCOMPARABLE = INT32_MIN;

// Words of a binary value: the identity a, b, c, then d and e.
constexpr int VALUE_BINARY_WORDS = 5;

// The name of a value type code ("num", "char", ...); a code outside the
// table gives "(invalid type)".
const char *TypeName(int32_t type);

class Value {
 public:
  Value();
  Value(const Value &v);
  // A move takes the text over (the moved-from value is left an empty
  // value of its type); values are made and passed on for every row.
  Value(Value &&v) noexcept;
  Value &operator=(const Value &v);
  Value &operator=(Value &&v) noexcept;
  // A char value holding a copy of text (null is the empty text), width its
  // length, decimals 0, flag 0.
  Value &operator=(const char *text);
  ~Value();
  // As assignment, but the target keeps its own flag.
  void copy(const Value &v);

  // Typed setters: each makes the value of that type (a char value's text
  // freed first); width and decimals as given or left as they are.
  void setNum(const Num &n, int32_t width, int32_t decimals);
  void setFloat(const Num &n, int32_t width, int32_t decimals);
  void setDate(int16_t date);
  void setTime(uint16_t time);
  void setBool(int16_t b);
  void setInt(int32_t v);
  void setObject(int32_t a, int32_t b);
  void setBinary(const int32_t (&words)[VALUE_BINARY_WORDS]);
  // The type alone, holding its null (what typing needs).
  void setType(int16_t type);

  int16_t type() const { return t_; }
  int32_t width() const { return w_; }
  int32_t decimals() const { return d_; }
  uint8_t flag() const { return flag_; }
  void setWidth(int32_t w) { w_ = w; }
  void setDecimals(int32_t d) { d_ = d; }
  void setFlag(uint8_t f) { flag_ = f; }

  // The storage of each type; meaningful only for the value's type.
  const Num &num() const { return u_.num; }
  // Never null: the empty text for an empty (null) char value.
  const char *text() const { return u_.text != nullptr ? u_.text : ""; }
  int16_t date() const { return static_cast<int16_t>(u_.l); }
  uint16_t time() const { return static_cast<uint16_t>(u_.l); }
  int16_t boolean() const { return u_.b; }
  int32_t integer() const { return u_.l; }
  int32_t objectWord(int i) const { return u_.obj[i]; }
  int32_t binaryWord(int i) const { return u_.bin[i]; }

  // num, float or int; a whole number is an int, or a num without decimals.
  bool isNumber() const { return t_ == VT_NUM || t_ == VT_FLOAT || t_ == VT_INT; }
  bool isWhole() const { return t_ == VT_INT || (t_ == VT_NUM && d_ == 0); }
  // Every type: binary and object values are null when they name no object
  // (identity words, or both words, zero); an unset value is null.
  bool isNull() const;
  // The zero of the types 0 to 5 and 10; false for the others.
  bool isZero() const;
  // The null, the largest and the zero of the types 0 to 5 and 10; other
  // types are refused and left unchanged.
  int32_t minimize();
  int32_t maximize();
  int32_t zero();
  // A date value, or a char value whose text is empty or reads as a date;
  // likewise for time.
  bool isDate() const;
  bool isTime() const;

  // Equal types, or two numbers of any kinds, other than object and binary.
  bool comparable(const Value &v) const;
  // -1, 0 or 1 by the order of the values (numbers numerically whatever
  // their kinds, char by StrCmp, date and time by their forms, bool false <
  // true); VALUE_INCOMPARABLE for a pair that does not compare.
  int32_t compare(const Value &v) const;

  // The text of the value, in buffer (size bytes, never written past) or,
  // for a char value, the text itself. Unknown decimals of a num are set to
  // the number's own first.
  const char *toStr(char *buffer, size_t size);

  // Arithmetic: the left operand is changed; the right one may be converted
  // (pass a value of your own). Null rule: a null left stays null, a null
  // right (for / and % also a zero right) makes the left null; either way
  // the null is the one of the result's type (a null int times a num is
  // the null num, a null date minus a date the null int).
  // VALUE_OK, VALUE_REFUSED or VALUE_OVERFLOW; after a refusal the left
  // operand is VT_UNSET.
  [[nodiscard]] int32_t operator+=(Value &r);
  [[nodiscard]] int32_t operator-=(Value &r);
  [[nodiscard]] int32_t operator*=(Value &r);
  [[nodiscard]] int32_t operator/=(Value &r);
  [[nodiscard]] int32_t operator%=(Value &r);
  [[nodiscard]] int32_t operator^=(Value &r);
  // Numbers only (others refused): absolute value; truncation and rounding
  // half up of a num or float to n decimals (an int is unchanged).
  [[nodiscard]] int32_t abs();
  [[nodiscard]] int32_t trunc(int32_t n);
  [[nodiscard]] int32_t round(int32_t n);

 private:
  void freeText();
  // copy() of a value with a text on either side (the text copied, the
  // target's freed).
  void copyWithText(const Value &v);
  // Reads a char value as a date, else as a time; false (unchanged) when
  // the text is neither.
  bool readAsDateOrTime();
  // The null rule: true when it decided the result.
  bool nullRule(const Value &r, bool zeroToo);
  int32_t refuse();
  // Stores an int result, refusing one outside the int range.
  int32_t setIntResult(int64_t v);
  // L = R op L for the pairs that the left operand hands to the right one.
  int32_t swapped(Value &r, int32_t (Value::*op)(Value &));
  int32_t add(Value &r);
  // * and / (which share their rules of type, width and decimals).
  int32_t multiply(Value &r, bool divide);
  // The type, width and decimals of L op R for two num or float operands.
  void takeScale(Value &r, bool divide);
  // An int left operand made a number of r's type, width and decimals (the
  // null int the null number): what an int with a num or float gives.
  void toNumberLike(const Value &r);
  // The null int of a count (date - date, time - time).
  int32_t setNullInt();

  int16_t t_;
  int32_t w_;
  int32_t d_;
  uint8_t flag_;
  union Storage {
    Storage() : num() {}
    Num num;                         // num, float
    char *text;                      // char: owned, NUL-terminated, null when empty
    int32_t l;                       // date, time, int
    int16_t b;                       // bool
    int32_t obj[2];                  // object
    int32_t bin[VALUE_BINARY_WORDS]; // binary
  } u_;
};

// Copies and moves inline: without a text they are plain stores.
inline Value::Value(const Value &v) : t_(VT_UNSET), w_(0), d_(0), flag_(v.flag_) { copy(v); }

inline Value::Value(Value &&v) noexcept : t_(v.t_), w_(v.w_), d_(v.d_), flag_(v.flag_) {
  std::memcpy(static_cast<void *>(&u_), &v.u_, sizeof u_);
  if (v.t_ == VT_CHAR) v.u_.text = nullptr;
}

inline Value &Value::operator=(const Value &v) {
  if (this == &v) return *this;
  const uint8_t f = v.flag_;
  copy(v);
  flag_ = f;
  return *this;
}

inline Value &Value::operator=(Value &&v) noexcept {
  if (this == &v) return *this;
  if (t_ == VT_CHAR) delete[] u_.text;
  t_ = v.t_;
  w_ = v.w_;
  d_ = v.d_;
  flag_ = v.flag_;
  std::memcpy(static_cast<void *>(&u_), &v.u_, sizeof u_);
  if (v.t_ == VT_CHAR) v.u_.text = nullptr;
  return *this;
}

inline void Value::copy(const Value &v) {
  if (this == &v) return;
  if (t_ == VT_CHAR || v.t_ == VT_CHAR) {
    copyWithText(v);
    return;
  }
  t_ = v.t_;
  w_ = v.w_;
  d_ = v.d_;
  std::memcpy(static_cast<void *>(&u_), &v.u_, sizeof u_);
}

// Asked of nearly every value a row gives: inline.
inline bool Value::isNull() const {
  switch (t_) {
    case VT_NUM:
    case VT_FLOAT: return u_.num.isNull();
    case VT_CHAR: return u_.text == nullptr;
    case VT_DATE: return u_.l == C_NULL_DATE;
    case VT_TIME: return u_.l == C_NULL_TIME;
    case VT_BOOL: return u_.b == -1;
    case VT_INT: return u_.l == INT32_MIN;
    case VT_OBJECT: return u_.obj[0] == 0 && u_.obj[1] == 0;
    case VT_BINARY: return u_.bin[0] == 0 && u_.bin[1] == 0 && u_.bin[2] == 0;
    default: return true;
  }
}
