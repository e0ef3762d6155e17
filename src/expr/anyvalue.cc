// AnyValue: construction, queries, the conversion matrix, text forms and
// comparison. Arithmetic is in anyvalue_arith.cc, the stored forms in
// anyvalue_store.cc and anyvalue_conn.cc.
#include "expr/anyvalue.h"

#include <cinttypes>
#include <cstdio>
#include <new>

#include "misc/assertion.h"

// The tag and a union whose largest member is the 16-byte Num: no value
// needs storage of its own, so stacks and arrays of AnyValue copy cheaply.
static_assert(sizeof(AnyValue) <= 24, "an AnyValue holds its value inline");

// Assigning this makes a value void, whereas clear() keeps the tag and nulls the value under it.
const AnyValue NULL_ANYVALUE;

// The tag must be void before set runs: set may call release, which reads the tag to decide
// whether a String has to be destroyed. A reference is copied as a reference.
AnyValue::AnyValue(const AnyValue &a) : ty(VOID_TAG), word(0) { set(a); }

AnyValue::AnyValue(const char *text) : ty(STRING_TAG), str_(text, -1) {}

AnyValue::AnyValue(const String &s) : ty(STRING_TAG), str_(s) {}

AnyValue::AnyValue(bool v) : ty(BOOL_TAG), word(v ? 1 : 0) {}

// A null Boolean is INT32_MIN here and -1 after clear(), so null tests must ask for a negative
// word, not for one value.
AnyValue::AnyValue(const Boolean &v) : ty(BOOL_TAG), word(v.isNull() ? INT32_MIN : toInt(v)) {}

// num_() starts the union member's life before LToNum writes through its address.
AnyValue::AnyValue(int32_t v) : ty(NUM_TAG), num_() { LToNum(v, &num_); }

AnyValue::AnyValue(int16_t v) : ty(NUM_TAG), num_() { IToNum(v, &num_); }

AnyValue::AnyValue(double v) : ty(NUM_TAG), num_() { FToNum(v, &num_); }

AnyValue::AnyValue(const Num &n) : ty(NUM_TAG), num_(n) {}

AnyValue::AnyValue(const Date &d) : ty(DATE_TAG), word(toInt(d)) {}

AnyValue::AnyValue(const Time &t) : ty(TIME_TAG), word(toInt(t)) {}

AnyValue::AnyValue(int32_t x, int32_t y) : ty(PAIR_TAG), pair{x, y} {}

// The ids keep their 32 bits in signed words; toObjectId casts them back, so an instance id of
// 4294967295 is held as -1 and returns unchanged.
AnyValue::AnyValue(const ObjectId &id)
    : ty(OBJECT_TAG), pair{static_cast<int32_t>(id.classId()), static_cast<int32_t>(id.instId())} {}

// target() follows the pointer without a check, so null is refused here.
AnyValue::AnyValue(AnyValue *a) : ty(REF_TAG), ref(a) { OB_ASSERT_TEXT(a != nullptr, "a != (0)"); }

AnyValue::~AnyValue() { release(); }

// Leaves the tag at STRING_TAG although no String lives there any more. The caller must set a new
// tag at once, or the next release would destroy the String twice. A referenced value is not owned
// and is left alone.
void AnyValue::release() {
  if (ty == STRING_TAG) {
    str_.~String();
    word = 0;
  }
}

// A live String is assigned to; otherwise one is constructed in place. No release is needed then,
// since the other members own nothing.
void AnyValue::setString(const String &s) {
  if (ty == STRING_TAG) {
    str_ = s;
    return;
  }
  new (&str_) String(s);
  ty = STRING_TAG;
}

void AnyValue::setNum(const Num &n) {
  release();
  new (&num_) Num(n);
  ty = NUM_TAG;
}

// release must come first, while the old tag still tells whether a String is live; the new tag is
// written last.
void AnyValue::setWord(int16_t tag, int32_t v) {
  release();
  word = v;
  ty = tag;
}

void AnyValue::setPair(int16_t tag, int32_t a, int32_t b) {
  release();
  pair[0] = a;
  pair[1] = b;
  ty = tag;
}

// Copies one level only and does not look through references. The default branch takes the tags
// kept in word: date, time, Boolean and void.
void AnyValue::set(const AnyValue &a) {
  if (&a == this) return;
  switch (a.ty) {
    case NUM_TAG:
      setNum(a.num_);
      return;
    case STRING_TAG:
      setString(a.str_);
      return;
    case PAIR_TAG:
    case OBJECT_TAG:
      setPair(a.ty, a.pair[0], a.pair[1]);
      return;
    case REF_TAG:
      release();
      ref = a.ref;
      ty = REF_TAG;
      return;
    default:
      setWord(a.ty, a.word);
      return;
  }
}

// Each call peels one reference, the left side first. If r refers to x, r = 5 stores 5 in x and r
// still refers to x. Assigning a reference to the very value it refers to ends in set() on itself
// and changes nothing.
AnyValue &AnyValue::operator=(const AnyValue &a) {
  if (ty == REF_TAG) {
    *ref = a;
  } else if (a.ty == REF_TAG) {
    *this = *a.ref;
  } else {
    set(a);
  }
  return *this;
}

// The chain must end in a value that is not a reference; a cycle would loop forever.
const AnyValue &AnyValue::target() const {
  const AnyValue *v = this;
  while (v->ty == REF_TAG) v = v->ref;
  return *v;
}

// The cast to const selects the other overload; without it this function would call itself.
// Casting back is valid because references are built from non-const pointers.
AnyValue &AnyValue::target() { return const_cast<AnyValue &>(static_cast<const AnyValue *>(this)->target()); }

// The null written for each tag is one that isNull() recognises, so the two switches must change
// together.
void AnyValue::clear() {
  AnyValue &v = target();
  switch (v.ty) {
    case VOID_TAG:
      return;
    case NUM_TAG:
      v.num_ = Num();
      return;
    case STRING_TAG:
      v.str_ = NULL_STRING;
      return;
    case DATE_TAG:
    case TIME_TAG:
      v.word = INT32_MIN;
      return;
    case BOOL_TAG:
      v.word = -1;
      return;
    case PAIR_TAG:
      v.pair[0] = v.pair[1] = -1;
      return;
    case OBJECT_TAG:
      v.pair[0] = v.pair[1] = 0;
      return;
    default:
      OB_ASSERT_TEXT(false, "0");
  }
}

bool AnyValue::isString() const { return target().ty == STRING_TAG; }

bool AnyValue::isNull() const {
  const AnyValue &v = target();
  switch (v.ty) {
    case VOID_TAG:
      return true;
    case NUM_TAG:
      return v.num_.isNull();
    case STRING_TAG:
      return v.str_.isNull();
    case DATE_TAG:
    case TIME_TAG:
      return v.word == INT32_MIN;
    case BOOL_TAG:
      return v.word < 0;
    case PAIR_TAG:
      // One null part is enough: the pair (3, -1) is null.
      return v.pair[0] == -1 || v.pair[1] == -1;
    case OBJECT_TAG:
      return v.pair[0] == 0 || v.pair[1] == 0;
    default:
      OB_ASSERT_TEXT(false, "0");
      return true;
  }
}

int32_t AnyValue::x() const {
  const AnyValue &v = target();
  return v.ty == PAIR_TAG || v.ty == OBJECT_TAG ? v.pair[0] : -1;
}

int32_t AnyValue::y() const {
  const AnyValue &v = target();
  return v.ty == PAIR_TAG || v.ty == OBJECT_TAG ? v.pair[1] : -1;
}

// The result refers into the value itself, or into the target of a reference, so it lasts only as
// long as that value keeps its String.
const String &string(const AnyValue &av) {
  const AnyValue &v = av.target();
  OB_ASSERT_TEXT(v.ty == AnyValue::STRING_TAG, "av.ty == (1)");
  return v.str_;
}

const Num &num(const AnyValue &av) {
  const AnyValue &v = av.target();
  OB_ASSERT_TEXT(v.ty == AnyValue::NUM_TAG, "av.ty == (0)");
  return v.num_;
}

Num toNum(const AnyValue &a) {
  const AnyValue &v = a.target();
  switch (v.ty) {
    case AnyValue::NUM_TAG:
      return v.num_;
    case AnyValue::STRING_TAG:
      return Num(v.str_);
    case AnyValue::DATE_TAG:
    case AnyValue::TIME_TAG:
      return toNum(v.word);
    case AnyValue::BOOL_TAG:
      // A null Boolean (-1 or INT32_MIN) is a null number, not -1.
      return v.word < 0 ? Num() : toNum(v.word);
    default:
      return Num();
  }
}

Date toDate(const AnyValue &a) {
  const AnyValue &v = a.target();
  switch (v.ty) {
    case AnyValue::NUM_TAG:
      return toDate(NumToL(&v.num_));
    case AnyValue::STRING_TAG:
      return toDate(v.str_);
    case AnyValue::DATE_TAG:
      return toDate(v.word);
    case AnyValue::TIME_TAG:
      return toDate(toTime(v.word));
    default:
      return Date();
  }
}

Time toTime(const AnyValue &a) {
  const AnyValue &v = a.target();
  switch (v.ty) {
    case AnyValue::NUM_TAG:
      return toTime(NumToL(&v.num_));
    case AnyValue::STRING_TAG:
      return toTime(v.str_);
    case AnyValue::DATE_TAG:
      // Goes through Date, because the stored word counts days and a Time counts seconds.
      return toTime(toDate(v.word));
    case AnyValue::TIME_TAG:
      return toTime(v.word);
    default:
      return Time();
  }
}

// Date, time and Boolean give the raw word, so a null Boolean comes out as -1 or INT32_MIN, where
// toNum gives a null number.
int32_t toInt(const AnyValue &a) {
  const AnyValue &v = a.target();
  switch (v.ty) {
    case AnyValue::NUM_TAG:
      return NumToL(&v.num_);
    case AnyValue::STRING_TAG:
      return toInt(v.str_, 0);
    case AnyValue::DATE_TAG:
    case AnyValue::TIME_TAG:
    case AnyValue::BOOL_TAG:
      return v.word;
    default:
      return INT32_MIN;
  }
}

// Every tag without a number of its own counts as true, and so does a null
// Boolean: only a value that reads as the number 0 is false.
bool toBool(const AnyValue &a) {
  const AnyValue &v = a.target();
  switch (v.ty) {
    case AnyValue::NUM_TAG:
    case AnyValue::STRING_TAG:
    case AnyValue::BOOL_TAG:
      return toInt(v) != 0;
    default:
      return true;
  }
}

// Differs from toBool for tags without a truth value: void is true there and a null Boolean here.
Boolean toBoolean(const AnyValue &a) {
  const AnyValue &v = a.target();
  switch (v.ty) {
    case AnyValue::NUM_TAG:
    case AnyValue::STRING_TAG:
    case AnyValue::BOOL_TAG:
      return toBoolean(toInt(v));
    default:
      return Boolean();
  }
}

ObjectId toObjectId(const AnyValue &a) {
  const AnyValue &v = a.target();
  if (v.ty != AnyValue::OBJECT_TAG) return ObjectId();
  return ObjectId(static_cast<uint32_t>(v.pair[0]), static_cast<uint32_t>(v.pair[1]));
}

const char *toCharPtr(const AnyValue &a) {
  const AnyValue &v = a.target();
  switch (v.ty) {
    case AnyValue::NUM_TAG:
      return NumToStr(&v.num_, 255, INT32_MAX);
    case AnyValue::STRING_TAG:
      return toCharPtr(v.str_);
    case AnyValue::DATE_TAG:
      return toCharPtr(toDate(v.word), 4);
    case AnyValue::TIME_TAG:
      return toCharPtr(toTime(v.word), 6);
    case AnyValue::BOOL_TAG:
      return toCharPtr(toBoolean(v.word));
    default:
      return nullptr;
  }
}

String toString(const AnyValue &a) {
  const AnyValue &v = a.target();
  // "*(" + two unsigned or "(" + two signed decimals, ",", ")" and a NUL.
  char text[2 + 11 + 1 + 11 + 1 + 1];
  switch (v.ty) {
    case AnyValue::STRING_TAG:
      return v.str_;
    case AnyValue::PAIR_TAG:
      // The longest pair, (-2147483648,-2147483648), takes 25 characters and a NUL, which fits the
      // 27 bytes.
      snprintf(text, sizeof text, "(%" PRId32 ",%" PRId32 ")", v.pair[0], v.pair[1]);
      return String(text);
    case AnyValue::OBJECT_TAG:
      snprintf(text, sizeof text, "*(%" PRIu32 ",%" PRIu32 ")", static_cast<uint32_t>(v.pair[0]),
               static_cast<uint32_t>(v.pair[1]));
      return String(text);
    default:
      return String(toCharPtr(v));
  }
}

// The left tag picks the rule, so swapping the operands can change it: a Num against a String
// compares numbers, a String against a Num compares texts.
int cmp(const AnyValue &left, const AnyValue &right) {
  const AnyValue &l = left.target();
  const AnyValue &r = right.target();
  switch (l.ty) {
    case AnyValue::NUM_TAG: {
      const Num rn = toNum(r);
      return NumCmp(&l.num_, &rn);
    }
    case AnyValue::STRING_TAG:
      return cmp(l.str_, toString(r));
    case AnyValue::DATE_TAG:
      return cmp(toDate(l), toDate(r));
    case AnyValue::TIME_TAG:
      return cmp(toTime(l), toTime(r));
    case AnyValue::BOOL_TAG:
      // toBool counts a null Boolean as true, so null and true compare equal here.
      return static_cast<int>(toBool(l)) - static_cast<int>(toBool(r));
    case AnyValue::PAIR_TAG: {
      // Pairs order by the sums of their parts, summed and compared in 64
      // bits so that no sum or difference can overflow.
      const int64_t sl = int64_t{l.pair[0]} + l.pair[1];
      // An operand that is neither pair nor ObjectId gives -1 for both parts, a sum of -2: (2, 3)
      // against the number 5 compares 5 with -2 and gives 1. (1, 4) and (2, 3) are equal.
      const int64_t sr = int64_t{r.x()} + r.y();
      return (sl > sr) - (sl < sr);
    }
    case AnyValue::OBJECT_TAG:
      return cmp(toObjectId(l), toObjectId(r));
    case AnyValue::VOID_TAG:
      // Void is null: equal to any null value, below every other one.
      return r.isNull() ? 0 : -1;
    default:
      OB_ASSERT_TEXT(false, "0");
      return 0;
  }
}
