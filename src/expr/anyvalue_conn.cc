// The word-stream form of AnyValue: the tag as one word, then
//   0 Num       the Num word form (a repeat marker may precede it)
//   1 String    the String word form (length, then the characters)
//   2, 3, 5     one word: day number, seconds, Boolean value
//   6, 8        two words: x and y, class id and instance id
//   -1 void     nothing more
// Date and time words are raw words here, never preceded by a repeat
// marker, so every day number and second count travels (0x7ffffffe too).
#include "expr/anyvalue.h"
#include "itypes/connection.h"
#include "misc/assertion.h"

Connection &operator<<(Connection &c, const AnyValue &a) {
  OB_ASSERT_TEXT(a.ty != AnyValue::REF_TAG, "0");
  c << int32_t{a.ty};
  switch (a.ty) {
    case AnyValue::NUM_TAG:
      c << a.num_;
      break;
    case AnyValue::STRING_TAG:
      c << a.str_;
      break;
    case AnyValue::DATE_TAG:
    case AnyValue::TIME_TAG:
    case AnyValue::BOOL_TAG:
      c << a.word;
      break;
    case AnyValue::PAIR_TAG:
    case AnyValue::OBJECT_TAG:
      c << a.pair[0] << a.pair[1];
      break;
    default:
      break;
  }
  return c;
}

// A peer's tag is trusted for nothing: a reference (an address in the
// sender's memory) or an unknown tag gives void and fails the stream, since
// the words after it cannot be read in step. A value cut short by a failure
// is void as well.
Connection &operator>>(Connection &c, AnyValue &a) {
  a.setWord(AnyValue::VOID_TAG, 0);
  int32_t tag = AnyValue::VOID_TAG;
  c >> tag;
  if (c.failed()) return c;
  switch (tag) {
    case AnyValue::VOID_TAG:
      break;
    case AnyValue::NUM_TAG: {
      Num n;
      c >> n;
      if (!c.failed()) a.setNum(n);
      break;
    }
    case AnyValue::STRING_TAG: {
      String s;
      c >> s;
      if (!c.failed()) a.setString(s);
      break;
    }
    case AnyValue::DATE_TAG:
    case AnyValue::TIME_TAG: {
      int32_t v = INT32_MIN;
      c >> v;
      if (!c.failed()) a.setWord(static_cast<int16_t>(tag), v);
      break;
    }
    case AnyValue::BOOL_TAG: {
      int32_t v = -1;
      c >> v;
      if (!c.failed()) a.setWord(AnyValue::BOOL_TAG, v < 0 ? -1 : v != 0);
      break;
    }
    case AnyValue::PAIR_TAG:
    case AnyValue::OBJECT_TAG: {
      int32_t x = 0, y = 0;
      c >> x >> y;
      if (!c.failed()) a.setPair(static_cast<int16_t>(tag), x, y);
      break;
    }
    default:
      c.setFailed();
      break;
  }
  return c;
}
