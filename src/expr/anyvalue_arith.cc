// AnyValue arithmetic. Each operator changes its left operand (through a
// reference, its target), taking the right one as the left one's tag asks.
// Day numbers and seconds go through the absorbing helpers of the date
// types: a null or high operand is the result, overflow clamps to null or
// high value, so no operation on longs can wrap.
#include "expr/anyvalue.h"
#include "itypes/datemisc.h"

AnyValue &AnyValue::operator+=(const AnyValue &right) {
  AnyValue &l = target();
  const AnyValue &r = right.target();
  switch (l.ty) {
    case NUM_TAG:
      // A number plus a date or a time is that date or time moved by the
      // number's whole value; only a Num adds as a number.
      if (r.ty == DATE_TAG || r.ty == TIME_TAG) {
        l.setWord(r.ty, absorbAdd(NumToL(&l.num_), r.word));
      } else if (r.ty == NUM_TAG) {
        const Num rn = r.num_;
        NumAdd(&l.num_, &rn);
      }
      break;
    case STRING_TAG:
      l.str_ += toString(r);
      break;
    case DATE_TAG:
      l.word = absorbAdd(l.word, toInt(toNum(r)));
      break;
    case TIME_TAG:
      l.word = absorbAdd(l.word, toInt(toTime(r)));
      break;
    default:
      l.clear();
      break;
  }
  return *this;
}

AnyValue &AnyValue::operator-=(const AnyValue &right) {
  AnyValue &l = target();
  const AnyValue &r = right.target();
  switch (l.ty) {
    case NUM_TAG: {
      const Num rn = toNum(r);
      NumSub(&l.num_, &rn);
      break;
    }
    case STRING_TAG:
      l.str_ = NULL_STRING;
      break;
    case DATE_TAG:
    case TIME_TAG:
      // Minus a number moves the date or time; minus a value of the same
      // kind gives the distance as a Num (days or seconds).
      if (r.ty == NUM_TAG) {
        l.word = absorbSub(l.word, NumToL(&r.num_));
      } else if (r.ty == l.ty) {
        l.setNum(toNum(absorbSub(l.word, r.word)));
      }
      break;
    default:
      l.clear();
      break;
  }
  return *this;
}

AnyValue &AnyValue::scale(const AnyValue &right, void (*numOp)(Num *, const Num *),
                          int32_t (*longOp)(int32_t, int32_t)) {
  AnyValue &l = target();
  const AnyValue &r = right.target();
  switch (l.ty) {
    case NUM_TAG: {
      const Num rn = toNum(r);
      numOp(&l.num_, &rn);
      break;
    }
    case DATE_TAG:
      l.word = longOp(l.word, toInt(toNum(r)));
      break;
    case TIME_TAG:
      l.word = longOp(l.word, toInt(toTime(r)));
      break;
    default:
      l.clear();
      break;
  }
  return *this;
}

AnyValue &AnyValue::operator*=(const AnyValue &r) { return scale(r, NumMul, absorbMult); }

AnyValue &AnyValue::operator/=(const AnyValue &r) { return scale(r, NumDiv, absorbDiv); }
