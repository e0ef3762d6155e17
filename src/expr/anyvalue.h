// AnyValue: the tagged variant value of the system (expression stacks and
// constants, check values, message arguments, record-field keys). It holds a
// Num, a String (one reference to its shared text), a Date, a Time, a
// Boolean, a pair of longs, an ObjectId, nothing (void), or a reference to
// another AnyValue that it does not own and that must outlive it. The value
// lives inline: copying never allocates beyond sharing a String's text.
// Conversions never fail: a value that does not convert gives null.
#pragma once

#include <cstdint>
#include <cstdio>

#include "itypes/boolean.h"
#include "itypes/date.h"
#include "itypes/num.h"
#include "itypes/objectid.h"
#include "itypes/string.h"
#include "itypes/time.h"

class Connection;

class AnyValue {
 public:
  // The tags. 4, 7, 9 and 10 are not used; no value ever holds them (the
  // readers turn them into void).
  static constexpr int16_t VOID_TAG = -1;
  static constexpr int16_t NUM_TAG = 0;
  static constexpr int16_t STRING_TAG = 1;
  static constexpr int16_t DATE_TAG = 2;
  static constexpr int16_t TIME_TAG = 3;
  static constexpr int16_t BOOL_TAG = 5;
  static constexpr int16_t PAIR_TAG = 6;
  static constexpr int16_t OBJECT_TAG = 8;
  static constexpr int16_t REF_TAG = 11;

  AnyValue() : ty(VOID_TAG), word(0) {}
  AnyValue(const AnyValue &a);
  AnyValue(const char *text);
  AnyValue(const String &s);
  AnyValue(bool v);
  // Null as INT32_MIN.
  AnyValue(const Boolean &v);
  // A Num of the whole value: INT32_MIN null, INT32_MAX the maximum.
  AnyValue(int32_t v);
  // A Num: -32768 null, 32767 the maximum.
  AnyValue(int16_t v);
  AnyValue(double v);
  AnyValue(const Num &n);
  AnyValue(const Date &d);
  AnyValue(const Time &t);
  // The pair (x, y).
  AnyValue(int32_t x, int32_t y);
  AnyValue(const ObjectId &id);
  // A reference to *a (not owned); a must not be NULL.
  AnyValue(AnyValue *a);
  ~AnyValue();

  // Copies tag and value as they are: a reference stays a reference, a
  // String shares its text. Setting a value to itself does nothing.
  void set(const AnyValue &a);
  // Through references: a reference on the left is assigned to (its target
  // changes), a reference on the right is read through; otherwise set().
  AnyValue &operator=(const AnyValue &a);
  // Null of the same tag: Num and String null, date and time INT32_MIN,
  // Boolean -1, pair (-1, -1), ObjectId (0, 0); void stays void; a reference
  // clears its target.
  void clear();

  // The tag itself: a reference gives REF_TAG and is not void.
  int16_t getType() const { return ty; }
  bool isVoid() const { return ty == VOID_TAG; }
  // These and everything below follow references.
  bool isString() const;
  bool isNull() const;
  // The parts of a pair or an ObjectId (as stored words); -1 otherwise.
  int32_t x() const;
  int32_t y() const;

  // Arithmetic on this value (or the target of a reference), with the
  // right operand converted as its left operand's tag demands. Longs, days
  // and seconds saturate: null and high value absorb, overflow clamps.
  AnyValue &operator+=(const AnyValue &r);
  AnyValue &operator-=(const AnyValue &r);
  AnyValue &operator*=(const AnyValue &r);
  AnyValue &operator/=(const AnyValue &r);

  // Buffer form (see anyvalue_store.cc for the layout). store needs room for
  // the whole form; a reference cannot be stored.
  void store(char *&p) const;
  // Reads one value from [p, end): 0 and p past the form; -1 when the bytes
  // are not a whole value (short, a String length no String can have, a
  // reference or an unknown tag): the value is then void and p is not moved.
  // Any String this held is released first.
  int32_t load(const char *&p, const char *end);
  // FILE form: store gives 0, or -1 when the FILE refused a byte; load gives
  // 0, or -1 at a short read or an unknown or reference tag (the value is
  // then void).
  int store(FILE *f) const;
  int32_t load(FILE *f);

  friend const String &string(const AnyValue &av);
  friend const Num &num(const AnyValue &av);
  friend Num toNum(const AnyValue &a);
  friend Date toDate(const AnyValue &a);
  friend Time toTime(const AnyValue &a);
  friend int32_t toInt(const AnyValue &a);
  friend bool toBool(const AnyValue &a);
  friend Boolean toBoolean(const AnyValue &a);
  friend ObjectId toObjectId(const AnyValue &a);
  friend String toString(const AnyValue &a);
  friend const char *toCharPtr(const AnyValue &a);
  friend int cmp(const AnyValue &l, const AnyValue &r);
  friend Connection &operator<<(Connection &c, const AnyValue &a);
  friend Connection &operator>>(Connection &c, AnyValue &a);

 private:
  // The value the operations act on: the end of a chain of references.
  const AnyValue &target() const;
  AnyValue &target();
  // Drops a String's text and leaves an inert word (the tag unchanged).
  void release();
  void setString(const String &s);
  void setNum(const Num &n);
  void setWord(int16_t tag, int32_t v);
  void setPair(int16_t tag, int32_t a, int32_t b);
  // *= and /=: numOp on a Num, longOp on a day number or seconds.
  AnyValue &scale(const AnyValue &r, void (*numOp)(Num *, const Num *),
                  int32_t (*longOp)(int32_t, int32_t));

  int16_t ty;
  // Which member is live follows ty: num (NUM_TAG), str (STRING_TAG), word
  // (DATE_TAG, TIME_TAG, BOOL_TAG, and VOID_TAG with 0), pair (PAIR_TAG, and
  // OBJECT_TAG as the class and instance ids' bits), ref (REF_TAG).
  union {
    Num num_;
    String str_;
    int32_t word;
    int32_t pair[2];
    AnyValue *ref;
  };
};

extern const AnyValue NULL_ANYVALUE;

// The String or the Num inside; the value must hold one (else the process
// stops with an assertion).
const String &string(const AnyValue &av);
const Num &num(const AnyValue &av);

// Conversions (following references); see anyvalue.cc for the matrix.
Num toNum(const AnyValue &a);
Date toDate(const AnyValue &a);
Time toTime(const AnyValue &a);
int32_t toInt(const AnyValue &a);
bool toBool(const AnyValue &a);
Boolean toBoolean(const AnyValue &a);
ObjectId toObjectId(const AnyValue &a);

// Text forms: a Num with all its digits, a String itself, a date DD/MM/YYYY,
// a time HH:MM:SS, a Boolean "0" or "1" (null for null), a pair "(x,y)", an
// ObjectId "*(class,instance)" (unsigned decimal); void gives null.
String toString(const AnyValue &a);
// The same texts in the value types' static buffers (the next call of the
// same kind overwrites them); NULL for pairs, ObjectIds and void.
const char *toCharPtr(const AnyValue &a);

// Negative, 0 or positive, by the tag of l with r converted to l's type.
// A void l is equal to a null r and below every other value.
int cmp(const AnyValue &l, const AnyValue &r);

// Word-stream form: the tag as one word, then the value's words. A
// reference cannot be sent. The reader turns a reference or an unknown tag
// into void and fails the stream (the words that follow cannot be trusted).
Connection &operator<<(Connection &c, const AnyValue &a);
Connection &operator>>(Connection &c, AnyValue &a);
