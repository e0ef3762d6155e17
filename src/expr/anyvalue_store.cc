// The buffer and FILE forms of AnyValue. Both begin with the tag as 16 bits
// big-endian; what follows depends on the tag:
//
// | tag        | buffer form                               | FILE form                         |
// |------------|-------------------------------------------|-----------------------------------|
// | -1 void    | nothing                                   | nothing                           |
// | 0 Num      | 16-byte key image (memcmp-ordered)        | 16 bytes: 7 groups, exp, count    |
// | 1 String   | u32 length (0 null, 0x7fffffff high), text | u16 length (0 null, 0xFFFF high), text |
// | 2 / 3      | day or seconds, 4 bytes, sign bit inverted | 4 bytes two's complement          |
// | 5 Boolean  | the value, 4 bytes (null kept as stored)  | the value, 4 bytes                |
// | 6 / 8      | x then y (class id, instance id), 4 bytes each | the same                     |
//
// All integers are big-endian. A reference has no stored form (it points
// into this process); a reader meets tag 11 or an unused tag only in
// corrupt or hostile bytes and gives void then.
#include <cstddef>

#include "expr/anyvalue.h"
#include "misc/assertion.h"
#include "misc/byteenc.h"

namespace {

// Bytes of the form after the tag, for the tags whose size is fixed.
constexpr ptrdiff_t NUM_FORM = NUM_KEY_LENGTH;
constexpr ptrdiff_t WORD_FORM = 4;
constexpr ptrdiff_t PAIR_FORM = 8;
constexpr ptrdiff_t TAG_FORM = 2;

// A FILE read that ran short or failed.
bool shortRead(FILE *f) { return feof(f) != 0 || ferror(f) != 0; }

}  // namespace

void AnyValue::store(char *&p) const {
  OB_ASSERT_TEXT(ty != REF_TAG, "ty != (11)");
  stshort(ty, p);
  p += TAG_FORM;
  switch (ty) {
    case NUM_TAG:
      num_.store(p);
      break;
    case STRING_TAG:
      str_.store(p);
      break;
    case DATE_TAG:
    case TIME_TAG:
      stInt(word, p);  // the Date and Time buffer form: sign bit inverted
      break;
    case BOOL_TAG:
      stlong(word, p);
      p += WORD_FORM;
      break;
    case PAIR_TAG:
    case OBJECT_TAG:
      stlong(pair[0], p);
      stlong(pair[1], p + WORD_FORM);
      p += PAIR_FORM;
      break;
    default:
      break;
  }
}

int32_t AnyValue::load(const char *&p, const char *end) {
  setWord(VOID_TAG, 0);
  if (end - p < TAG_FORM) return -1;
  const char *q = p;
  const auto tag = static_cast<int16_t>(static_cast<uint8_t>(q[0]) << 8 | static_cast<uint8_t>(q[1]));
  q += TAG_FORM;
  const ptrdiff_t left = end - q;
  switch (tag) {
    case VOID_TAG:
      break;
    case NUM_TAG: {
      if (left < NUM_FORM) return -1;
      Num n;
      n.load(q);
      setNum(n);
      break;
    }
    case STRING_TAG: {
      // Bound the length before String::load reads the characters.
      if (left < WORD_FORM) return -1;
      const int32_t len = ldlong(q);
      const bool text = len > 0 && len <= String::MAX_LENGTH;
      if (!text && len != 0 && len != String::HIGH_LENGTH) return -1;
      if (text && left - WORD_FORM < len) return -1;
      String s;
      if (s.load(q) != 0) return -1;
      setString(s);
      break;
    }
    case DATE_TAG:
    case TIME_TAG:
      if (left < WORD_FORM) return -1;
      setWord(tag, ldInt(q));
      break;
    case BOOL_TAG:
      if (left < WORD_FORM) return -1;
      setWord(tag, ldlong(q));
      q += WORD_FORM;
      break;
    case PAIR_TAG:
    case OBJECT_TAG:
      if (left < PAIR_FORM) return -1;
      setPair(tag, ldlong(q), ldlong(q + WORD_FORM));
      q += PAIR_FORM;
      break;
    default:
      return -1;
  }
  p = q;
  return 0;
}

int AnyValue::store(FILE *f) const {
  OB_ASSERT_TEXT(ty != REF_TAG, "ty != (11)");
  int rc = stShort(f, ty);
  switch (ty) {
    case NUM_TAG:
      rc |= stNum(f, num_);
      break;
    case STRING_TAG:
      rc |= stString(f, str_);
      break;
    case DATE_TAG:
    case TIME_TAG:
    case BOOL_TAG:
      rc |= stInt(f, word);
      break;
    case PAIR_TAG:
    case OBJECT_TAG:
      rc |= stInt(f, pair[0]);
      rc |= stInt(f, pair[1]);
      break;
    default:
      break;
  }
  return rc < 0 ? -1 : 0;
}

int32_t AnyValue::load(FILE *f) {
  setWord(VOID_TAG, 0);
  const int16_t tag = ldShort(f);
  if (shortRead(f)) return -1;
  switch (tag) {
    case VOID_TAG:
      return 0;
    case NUM_TAG: {
      const Num n = ldNum(f);
      if (shortRead(f)) return -1;
      setNum(n);
      return 0;
    }
    case STRING_TAG: {
      const String s = ldString(f);
      if (shortRead(f)) return -1;
      setString(s);
      return 0;
    }
    case DATE_TAG:
    case TIME_TAG:
    case BOOL_TAG: {
      const int32_t v = ldInt(f);
      if (shortRead(f)) return -1;
      setWord(tag, v);
      return 0;
    }
    case PAIR_TAG:
    case OBJECT_TAG: {
      const int32_t a = ldInt(f);
      const int32_t b = ldInt(f);
      if (shortRead(f)) return -1;
      setPair(tag, a, b);
      return 0;
    }
    default:
      return -1;
  }
}
