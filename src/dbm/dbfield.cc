/*
 * Reads and writes single fields of table records and the parts of index keys, converting between
 * the stored bytes and text, integers, doubles, Num, dates, times and object ids. A field handle
 * and a row are first resolved to a table, a field description and a place in the record buffer;
 * the storage type then selects the conversion. Number fields with decimals are kept in integer or
 * double storage as scaled digits, but in Num storage as the real value, so the paths between the
 * two shift by ndec. Key images use the offsets of the index parts, and one path borrows the field
 * setter by redirecting its place through a shared override. Type and range errors go to the
 * conversion handler and leave the field as it was.
 */
#include "dbm/dbfield.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "basic/cdatetime.h"
#include "basic/chandlers.h"
#include "basic/checkdigit.h"
#include "basic/cmsg.h"
#include "basic/conv.h"
#include "basic/gnrange.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "ob3cpp/obfield.h"
#include "expr/anyvalue.h"
#include "itypes/date.h"
#include "itypes/num.h"
#include "itypes/string.h"
#include "itypes/time.h"
#include "misc/assertion.h"
#include "misc/byteenc.h"
#include "misc/doformat.h"
#include "misc/handlers.h"
#include "misc/numtext.h"
#include "misc/obprintf.h"

namespace {

// Type classes.
constexpr int16_t CLS_NUMBER = 0, CLS_CHAR = 1, CLS_DATE = 2, CLS_TIME = 3, CLS_FLOAT = 4, CLS_BOOL = 5,
                  CLS_OBJECT = 8, CLS_BINARY = 9, CLS_INTEGER = 10;

// While this is set, _GetFldBuff returns it for any field and row, so it may only stay set around
// a single access.
char *rec_override = nullptr;

// A bounded output cursor: at is the next byte to write and end lies one past the last byte.
struct FormatBuffer {
  char *at;
  char *end;
};
int putFormatted(int c, void *arg) {
  auto *b = static_cast<FormatBuffer *>(arg);
  // Refuses a character when only one byte is left, which keeps room for the terminator that
  // convError writes at b.at.
  if (b->at + 1 >= b->end) return -1;
  *b->at++ = static_cast<char>(c);
  return 0;
}

// The message of key (its directives formatted with the arguments) to the
// conversion handler, with the call text.
void convError(const char *name, const s_table *tp, const s_field *f, const char *key, ...) {
  // At most 255 characters of the message survive, since putFormatted refuses the rest.
  char msg[256];
  FormatBuffer b{msg, msg + sizeof msg};
  va_list args;
  va_start(args, key);
  doFormat(putFormatted, &b, __DbErrmsg(key), args);
  va_end(args);
  *b.at = '\0';
  _ConvHandler(_MakeFullDbFuncCall(name, tp, f), msg);
}

// Judges by class and not by storage: dates and times are refused although they are stored as
// 16-bit integers.
bool takesNumbers(const s_field *f) {
  return f->type == CLS_NUMBER || f->type == CLS_FLOAT || f->type == CLS_BOOL || f->type == CLS_BINARY ||
         f->type == CLS_INTEGER;
}


// n x 10^k; zero, null and the maximum stay as they are.
Num shifted(Num n, int32_t k) {
  // With ndec 2, k = -2 turns the scaled digits 1234 into 12.34, and k = 2 turns 12.34 back into
  // 1234.
  if (k != 0 && !!n) NumShift(&n, k);
  return n;
}

// The element of a field handle: its table, field record and place.
struct Element {
  s_table *tp = nullptr;
  s_field *f = nullptr;
  char *place = nullptr;
};
bool element(int32_t field, int32_t row, const char *name, Element &e) {
  e.f = _XGetFldPtr(field, e.tp);
  if (e.f == nullptr) return false;
  e.place = _GetFldBuff(_TabSlotBuff(e.tp, field), e.f, e.tp, row, name);
  return e.place != nullptr;
}
// The same for a setter: a stamp field is left alone.
bool target(int32_t field, int32_t row, const char *name, Element &e) {
  // A stamp field gives false just like a bad handle, so the setters return without a report and
  // without a change.
  return element(field, row, name, e) && !_IsStampField(*e.f);
}

// Integers by storage (the class and digits checked).
void setIntFld(const Element &e, int32_t v, const char *name) {
  // The value is taken as the digits of the field, without a decimal point.
  const s_field *f = e.f;
  if (!takesNumbers(f)) {
    convError(name, e.tp, f, "IO_NOT_NUMERIC");
    return;
  }
  // A field's digits bound the value (the integer, boolean and binary
  // classes hold any long of their storage).
  if (f->type != CLS_INTEGER && f->type != CLS_BOOL && f->type != CLS_BINARY && _outOfRange(v, f->length)) {
    convError(name, e.tp, f, "IO_OUT_OF_RANGE_L", v);
    return;
  }
  switch (f->d.f_itype) {
    case itype::kByte: e.place[0] = static_cast<char>(LtoB(v)); break;
    case itype::kShort: stshort(LtoI(v), e.place); break;
    // For a binary field only the first long is written; the other words that BinFld reads stay as
    // they were.
    case itype::kLong: case itype::kBinary: stlong(v, e.place); break;
    case itype::kDouble: stdbl(LtoF(v), e.place); break;
    case itype::kNum: {
      Num n;
      LToNum(v, &n);
      // Num storage holds the real value, so 1234 given to a field with ndec 2 is stored as 12.34.
      n = shifted(n, -f->ndec);
      stnum(&n, e.place);
      break;
    }
    default: break;
  }
}

// Doubles by storage (the class and digits checked).
void setFFld(const Element &e, double x, const char *name) {
  const s_field *f = e.f;
  if (!takesNumbers(f)) {
    convError(name, e.tp, f, "IO_NOT_NUMERIC");
    return;
  }
  if (_OutOfRange(x, f->length)) {
    convError(name, e.tp, f, "IO_OUT_OF_RANGE_D", x);
    return;
  }
  // Num storage has no case here because the callers send such fields to setNFld before they get
  // this far.
  switch (f->d.f_itype) {
    case itype::kByte: e.place[0] = static_cast<char>(FtoB(x)); break;
    case itype::kShort: stshort(FtoI(x), e.place); break;
    case itype::kLong: case itype::kBinary: stlong(FtoL(x), e.place); break;
    case itype::kDouble: stdbl(x, e.place); break;
    default: break;
  }
}

// The Num rule of a Num field: a value that is neither null nor the
// maximum lies strictly within +-10^(length - ndec).
void setNFld(const Num &n, const Element &e, const char *name) {
  const s_field *f = e.f;
  OB_ASSERT_TEXT(f->d.f_itype == itype::kNum, "a Num field");
  // Null and the maximum are markers rather than amounts, so the digit limit does not apply to
  // them.
  if (!n.isNull() && !n.isMax()) {
    Num limit(int32_t{1});
    // With length 5 and ndec 2 the limit is 10^3: 999.99 is accepted, while 1000 and -1000 are
    // refused.
    NumShift(&limit, f->length - f->ndec);
    if (!(n < limit && n > -limit)) {
      convError(name, e.tp, f, "IO_OUT_OF_RANGE_N", NumToStr(&n, 255, INT32_MAX));
      return;
    }
  }
  stnum(&n, e.place);
}

// A Num into any number form: a Num field by the Num rule, the others as
// the scaled double.
void setNumAsAny(const Element &e, const Num &n, const char *name) {
  if (e.f->d.f_itype == itype::kNum) {
    setNFld(n, e, name);
  } else {
    // Here n is the real value while the field holds scaled digits: 12.34 with ndec 2 goes on as
    // 1234, and the range check in setFFld sees those digits.
    const Num s = shifted(n, e.f->ndec);
    setFFld(e, NumToF(&s), name);
  }
}

// A 16-bit date (storage type 5) or time (6) into its field.
void setShortForm(int32_t field, int32_t row, const char *name, int16_t storage, int32_t v, const char *key) {
  Element e;
  if (!target(field, row, name, e)) return;
  // The test is on storage, so a short number field is refused even though it has the same 16-bit
  // size.
  if (e.f->d.f_itype != storage) {
    convError(name, e.tp, e.f, key);
    return;
  }
  stshort(v, e.place);
}

void setInteger(int32_t field, int32_t row, const char *name, int32_t v) {
  Element e;
  if (target(field, row, name, e)) setIntFld(e, v, name);
}

// The long of an integer storage type without a report; INT32_MIN else.
bool longAt(const char *place, int32_t storage, int32_t &v) {
  // Serves both LFld, which reports a false result, and GetDspFld, which just shows no check digit
  // then.
  switch (storage) {
    case itype::kByte: v = BtoL(static_cast<int8_t>(place[0])); return true;
    case itype::kShort: v = ItoL(ldshort(place)); return true;
    case itype::kLong: case itype::kBinary: v = ldlong(place); return true;
    default: v = INT32_MIN; return false;
  }
}

// The Num of a numeric storage type (scaled forms shifted by -ndec).
bool numAt(const char *place, const s_field *f, Num &n) {
  switch (f->d.f_itype) {
    case itype::kByte: ByteToNum(static_cast<int8_t>(place[0]), &n); break;
    case itype::kShort: IToNum(ldshort(place), &n); break;
    case itype::kLong: LToNum(ldlong(place), &n); break;
    case itype::kDouble: FToNum(lddbl(place), &n); break;
    // Returns before the shift below, because Num storage already has its decimal point in place.
    case itype::kNum: ldnum(&n, place); return true;
    default: n = Num(); return false;
  }
  // The other forms hold scaled digits: a stored long of 1234 with ndec 2 becomes 12.34.
  n = shifted(n, -f->ndec);
  return true;
}

// The positions of a compiled mask (its display template less the
// alignment code); 0 without one.
int32_t maskPositions(const s_field *f) {
  if (f->compiledMask.empty() || f->compiledMask[0] == '\0') return 0;
  // strnlen stops at the end of the vector, so a mask that fills it without a terminator is still
  // measured correctly. A mask of 6 characters has 5 positions.
  return static_cast<int32_t>(strnlen(f->compiledMask.data(), f->compiledMask.size())) - 1;
}

int32_t numberWidth(const s_field *f) {
  // Digits, one separator per further group of three before the decimal point, a sign, and a point
  // if there are decimals. Length 8 with ndec 2 gives 8 + 1 + 1 + 1 = 11, just enough for
  // -123,456.78.
  return f->length + (f->length - f->ndec - 1) / 3 + 1 + (f->ndec != 0 ? 1 : 0);
}

// The lower bound covers values whose text can be longer than the declared length, such as dates
// and object ids.
int32_t textSize(int32_t length) { return std::max(length + 1, DB_FLD_TEXT); }

// A bad part number is reported as fatal and gives null, so callers still have to test the result.
const s_index_field *keyPart(int32_t index, const s_index *ix, int32_t part) {
  if (part < 0 || part >= static_cast<int32_t>(ix->fields.size())) {
    _DbFatalHandle("IO_INV_FIELD", index);
    return nullptr;
  }
  return &ix->fields[static_cast<size_t>(part)];
}

// The field of a key part (the shared "self" record for the record number).
s_field *partField(const s_index *ix, const s_index_field &p) {
  // The low byte of a part's field counts from 1, with 0 kept for the record number: 3 means table
  // field 2.
  return (p.field & 0xff) == 0 ? _GetSelfField() : ix->table->field((p.field & 0xff) - 1);
}

// Writes len + 1 bytes, so the place needs room for a terminator after the text.
void setKeyText(char *at, const char *text, int32_t len) {
  if (isHighText(text)) {
    // High text becomes a run of 0xff, the largest byte value, as an upper bound for a key. It is
    // tested first because it is a marker and not text to copy.
    memset(at, 0xff, static_cast<size_t>(len));
  } else if (text == nullptr) {
    memset(at, 0, static_cast<size_t>(len));
  } else {
    // strncpy fills the rest with zeros, so no bytes of an earlier, longer value remain: AB with
    // len 4 is stored as A, B, 0, 0.
    strncpy(at, text, static_cast<size_t>(len));
  }
  at[len] = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------
// Places

const char *_MakeFullDbFuncCall(const char *name, const s_table *tp, const s_field *f) {
  // The text lives in one static buffer, so the next call overwrites it. Use or copy the result
  // before anything else can make a call text.
  static char text[80];
  const char *table = tp == nullptr || toCharPtr(tp->name) == nullptr ? "" : toCharPtr(tp->name);
  const char *field = f == nullptr || toCharPtr(f->name) == nullptr ? "" : toCharPtr(f->name);
  ob::sprintf(text, sizeof text, "%s(%>s_%>s)\n", name, table, field);
  return text;
}

// Takes no copy and has no automatic end: whoever sets a place must call this again with null, or
// later accesses to other fields would land there too.
void _UseRecBuffer(char *place) { rec_override = place; }

char *_GetFldBuff(char *record, const s_field *f, const s_table *tp, int32_t row, const char *name) {
  // Comes before the other tests, so an override works even when the table has no record buffer,
  // and the row is not looked at.
  if (rec_override != nullptr) return rec_override;
  if (record == nullptr) return nullptr;
  // A dimension of 0 marks a field that is not an array, and whatever row was passed is ignored.
  if (f->d.dim == 0) return record + f->offset;
  if (row < 0 || row >= f->d.dim) {
    error(String("%s : Row %d Out of range"), _MakeFullDbFuncCall(name, tp, f), row);
    // After the report the access falls back to row 0, which keeps the returned place inside the
    // field.
    row = 0;
  }
  // With elements of 4 bytes at offset 16, row 2 starts at 16 + 2 * 4 = 24.
  return record + f->offset + row * ItypeSize(f->d.f_itype, f->length);
}

bool IsNull(int32_t field, int32_t row) {
  Element e;
  // A field that cannot be resolved counts as null.
  if (!element(field, row, "IsNull", e)) return true;
  return _IsNull(e.place, e.f->d.f_itype, e.f->length);
}

int32_t FldRows(int32_t field) {
  const s_field *f = _GetFldPtr(field);
  // 0 stands both for an unknown handle and for a field that is not an array.
  return f == nullptr ? 0 : f->d.dim;
}

// ---------------------------------------------------------------------------
// Setting

void _SetFld(int32_t field, const char *text, int32_t row, int32_t length, const char *name) {
  Element e;
  if (!element(field, row, name, e)) return;
  // Only calls with length -1 spare stamp fields. A key part brings its own length and may be set
  // even if its field is a stamp field.
  if (length == -1 && _IsStampField(*e.f)) return;
  const s_field *f = e.f;
  switch (f->d.f_itype) {
    case itype::kByte: case itype::kShort: case itype::kLong: setIntFld(e, StrToL(text), name); break;
    case itype::kDouble: setFFld(e, StrToF(text), name); break;
    case itype::kChar: {
      // An explicit length can shorten the text but not extend it beyond the field, since
      // setKeyText also writes a byte at len.
      const int32_t len = length < 0 ? f->length : std::min<int32_t>(length, f->length);
      setKeyText(e.place, isHighText(text) || text != nullptr ? text : "", len);
      break;
    }
    case itype::kDate: stshort(StrToD(text), e.place); break;
    case itype::kTime: stshort(StrToT(text), e.place); break;
    case itype::kNum: {
      Num n;
      StrToNum(text, &n);
      // The text is read as scaled digits, matching what _ConvFld writes: 1234 with ndec 2 is
      // stored as 12.34.
      setNFld(shifted(n, -f->ndec), e, name);
      break;
    }
    case itype::kObject: stDbObj(field, StrToObj(text), e.place); break;
    default: break;  // 7 and 9 take no text
  }
}

void SetFld(int32_t field, const char *text, int32_t row) {
  _SetFld(field, text == nullptr ? "" : text, row, -1, "SetFld");
}
void setFld(int32_t field, const char *text, int32_t row) {
  _SetFld(field, text == nullptr ? "" : text, row, -1, "setFld");
}
void setFld(int32_t field, const String &text, int32_t row) {
  // A String carries the high value as a special length, which has to be turned into the marker
  // text that isHighText recognises.
  const char *t = text.length() == String::HIGH_LENGTH ? C_HIGH_TEXT : toCharPtr(text);
  _SetFld(field, t == nullptr ? "" : t, row, -1, "setFld");
}

// The 16-bit setters widen first and then share one path with the 32-bit ones, so the field and
// not the argument type decides what fits.
void SetIFld(int32_t field, int16_t v, int32_t row) { setInteger(field, row, "SetIFld", ItoL(v)); }
void setFld(int32_t field, int16_t v, int32_t row) { setInteger(field, row, "setFld", ItoL(v)); }
void SetLFld(int32_t field, int32_t v, int32_t row) { setInteger(field, row, "SetLFld", v); }
void setFld(int32_t field, int32_t v, int32_t row) { setInteger(field, row, "setFld", v); }

namespace {
// Accepts double and Num storage only; a byte, short or long field goes to the conversion handler
// with an empty message.
void setDouble(int32_t field, double x, int32_t row, const char *name) {
  Element e;
  if (!target(field, row, name, e)) return;
  switch (e.f->d.f_itype) {
    case itype::kDouble: setFFld(e, x, name); break;
    case itype::kNum: {
      Num n;
      FToNum(x, &n);
      // The double counts as scaled digits, so 1234.0 in a field with ndec 2 becomes 12.34. setNum
      // differs here, as it takes the real value.
      setNFld(shifted(n, -e.f->ndec), e, name);
      break;
    }
    default: _ConvHandler(_MakeFullDbFuncCall(name, e.tp, e.f), ""); break;
  }
}

void setNum(int32_t field, const Num *n, int32_t row, const char *name, bool anyForm) {
  Element e;
  if (!target(field, row, name, e)) return;
  // A null pointer is allowed and stores the default Num.
  const Num v = n == nullptr ? Num() : *n;
  // Without anyForm, integer storage is refused; _SetNFld passes true and lets setNumAsAny convert
  // for it.
  if (e.f->d.f_itype == itype::kNum || e.f->d.f_itype == itype::kDouble || anyForm) {
    setNumAsAny(e, v, name);
  } else {
    _ConvHandler(_MakeFullDbFuncCall(name, e.tp, e.f), "");
  }
}
}  // namespace

void SetFFld(int32_t field, double x, int32_t row) { setDouble(field, x, row, "SetFFld"); }
void setFld(int32_t field, double x, int32_t row) { setDouble(field, x, row, "setFld"); }
void SetNFld(int32_t field, const Num *n, int32_t row) { setNum(field, n, row, "SetNFld", false); }
void _SetNFld(int32_t field, const Num *n, int32_t row) { setNum(field, n, row, "_SetNFld", true); }
void setFld(int32_t field, const Num &n, int32_t row) { setNum(field, &n, row, "setFld", false); }

void SetDFld(int32_t field, int16_t day, int32_t row) {
  setShortForm(field, row, "SetDFld", 5, day, "IO_NOT_DATE");
}
void setFld(int32_t field, const Date &d, int32_t row) {
  setShortForm(field, row, "setFld", 5, DateFromWire(toInt(d)), "IO_NOT_DATE");
}
void SetTFld(int32_t field, uint16_t t, int32_t row) { setShortForm(field, row, "SetTFld", 6, t, "IO_NOT_TIME"); }
void setFld(int32_t field, const Time &t, int32_t row) {
  setShortForm(field, row, "setFld", 6, TimeFromWire(toInt(t)), "IO_NOT_TIME");
}

void SetObjFld(int32_t field, int32_t classId, int32_t recno, int32_t row) {
  // A low byte of 0 addresses the record number, which has no rows, so row 0 is used whatever the
  // caller gave.
  const bool self = (field & 0xff) == 0;
  Element e;
  if (!target(field, self ? 0 : row, "SetObjFld", e)) return;
  if (e.f->type != CLS_OBJECT) {
    convError("SetObjFld", e.tp, e.f, "IO_NOT_OBJECT");
    return;
  }
  const DbObject o{classId, recno};
  bool allowed = true;
  if (self) {
    // A record's own id must carry the class of its table.
    allowed = classId == e.tp->classId;
  } else if (!_isMinDbObject(o) && !_isMaxDbObject(o) && !e.f->objRef.isNull()) {
    allowed = static_cast<uint32_t>(classId) == e.f->objRef.classId();
  }
  if (!allowed) {
    // A wrong class is fatal rather than a conversion error, and nothing is stored.
    _DbFatal("IO_DIFF_DBOBJECT", _MakeFullDbFuncCall("SetObjFld", e.tp, e.f));
    return;
  }
  stDbObj(field, o, e.place);
}

DbObject ObjFld(int32_t field, int32_t row) {
  Element e;
  if (!element(field, (field & 0xff) == 0 ? 0 : row, "ObjFld", e)) return NULL_DBOBJECT;
  if (e.f->type != CLS_OBJECT) {
    convError("ObjFld", e.tp, e.f, "IO_NOT_OBJECT");
    return NULL_DBOBJECT;
  }
  return ldDbObj(field, e.place);
}

bool BinFld(int32_t field, int32_t (&words)[3], int32_t row) {
  // Cleared before any test, so the caller finds zeros and not old contents when the result is
  // false.
  words[0] = words[1] = words[2] = 0;
  Element e;
  if (!element(field, row, "BinFld", e)) return false;
  if (e.f->type != CLS_BINARY) {
    convError("BinFld", e.tp, e.f, "IO_NOT_BINARY");
    return false;
  }
  // The three longs lie at byte offsets 0, 4 and 8 of the field.
  for (int k = 0; k < 3; ++k) words[k] = ldlong(e.place + 4 * k);
  return true;
}

// The one row number applies to both the source and the target.
void CopyFld(int32_t from, int32_t to, int32_t row) {
  Element src, dst;
  if (!element(from, row, "CopyFld", src) || !target(to, row, "CopyFld", dst)) return;
  const s_field *sf = src.f, *tf = dst.f;
  // With identical definitions the bytes are copied as they are, which avoids any conversion or
  // range check. memmove allows both places to be the same.
  if (sf->type == tf->type && sf->length == tf->length && sf->ndec == tf->ndec &&
      sf->d.f_itype == tf->d.f_itype) {
    memmove(dst.place, src.place, static_cast<size_t>(ItypeSize(tf->d.f_itype, tf->length)));
    return;
  }
  if (tf->type == CLS_CHAR) {
    // Sized by the source field, because _ConvFld writes the source's text; _SetFld then cuts it
    // to the target's length.
    std::vector<char> text(static_cast<size_t>(textSize(sf->length)));
    _ConvFld(src.place, from, text.data(), sf->d.f_itype, sf->length, sf->type, sf);
    _SetFld(to, text.data(), row, tf->length, "CopyFld");
    return;
  }
  // Boolean and binary targets are not in this list, so they can only be filled by the raw copy
  // above.
  const bool numericTarget = tf->type == CLS_NUMBER || tf->type == CLS_FLOAT || tf->type == CLS_INTEGER;
  if (numericTarget && takesNumbers(sf)) {
    // Going through the real value adapts the decimals: 1234 with ndec 2 is read as 12.34 and
    // stored as 12340 in a scaled field with ndec 3.
    setNumAsAny(dst, NFld(from, row), "CopyFld");
    return;
  }
  convError("CopyFld", dst.tp, tf, "IO_EQ_BAD_TYPE");
}

// ---------------------------------------------------------------------------
// Keys

int32_t _SetKey(char *image, const KeyItem *items, int32_t count, int32_t index, const char *name) {
  const s_index *ix = _GetIndPtr(index);
  if (ix == nullptr) return -1;
  // Surplus items are ignored; with fewer items than parts, the remaining parts of the image keep
  // their old bytes.
  const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(ix->fields.size()));
  for (int32_t i = 0; i < n; ++i) {
    const s_index_field &p = ix->fields[static_cast<size_t>(i)];
    const KeyItem &k = items[i];
    const s_field *f = partField(ix, p);
    char *at = image + p.offset;
    switch (p.itype) {
      case itype::kChar: setKeyText(at, k.text, p.len); break;
      case itype::kByte: case itype::kShort: case itype::kLong: case itype::kDouble: {
        // The item's d is read for double storage and its l for the integer ones, so the caller
        // must fill the member that matches the part.
        const double x = p.itype == itype::kDouble ? k.d : LtoF(k.l);
        if (_OutOfRange(x, f->length)) {
          convError(name, ix->table, f, "IO_OUT_OF_RANGE_D", x);
          // Stops at the first value that does not fit. Parts before it are already written, so
          // the image must not be used after -1.
          return -1;
        }
        if (p.itype == itype::kByte) at[0] = static_cast<char>(FtoB(x));
        if (p.itype == itype::kShort) stshort(FtoI(x), at);
        if (p.itype == itype::kLong) stlong(FtoL(x), at);
        if (p.itype == itype::kDouble) stdbl(x, at);
        break;
      }
      case itype::kDate: case itype::kTime: stshort(k.l, at); break;
      case itype::kNum: {
        const Num v = k.num == nullptr ? Num() : *k.num;
        stnum(&v, at);
        break;
      }
      case itype::kObject: stDbObj(p.field, k.obj, at); break;
      default: break;  // 7 and 9 take nothing
    }
  }
  return 0;
}

int32_t SetKey(int32_t index, const KeyItem *items, int32_t count) {
  // The key is built in the table's own record buffer and so overwrites what stood at the offsets
  // of its parts.
  char *image = _GetTabBuff(index);
  return image == nullptr ? -1 : _SetKey(image, items, count, index, "SetKey");
}

int32_t _setKeyFld(int32_t handle, const s_index *ix, int32_t part, char *image, const AnyValue &value,
                   const char *name) {
  (void)handle;
  // Unlike keyPart, this gives -1 without any report.
  if (part < 0 || part >= static_cast<int32_t>(ix->fields.size())) return -1;
  const s_index_field &p = ix->fields[static_cast<size_t>(part)];
  const s_field *f = partField(ix, p);
  char *at = image + p.offset;
  switch (p.itype) {
    case itype::kChar: {
      const char *text = toCharPtr(value);
      if (value.isString() && string(value).length() == String::HIGH_LENGTH) text = C_HIGH_TEXT;
      // A null value is passed on as a null pointer, which setKeyText turns into zero bytes.
      setKeyText(at, value.isNull() && !isHighText(text) ? nullptr : text, p.len);
      break;
    }
    case itype::kByte: case itype::kShort: case itype::kLong: {
      const int32_t v = toInt(value);
      // Checked on the 32-bit value before it is narrowed, so a number too long for the field is
      // not cut down to a wrong key.
      if (_outOfRange(v, f->length)) {
        convError(name, ix->table, f, "IO_OUT_OF_RANGE_D", static_cast<double>(v));
        return -1;
      }
      if (p.itype == itype::kByte) at[0] = static_cast<char>(LtoB(v));
      if (p.itype == itype::kShort) stshort(LtoI(v), at);
      if (p.itype == itype::kLong) stlong(v, at);
      break;
    }
    case itype::kDouble: {
      const Num n = toNum(value);
      stdbl(NumToF(&n), at);
      break;
    }
    case itype::kDate: stshort(DateFromWire(toInt(value)), at); break;
    case itype::kTime: stshort(TimeFromWire(toInt(value)), at); break;
    case itype::kNum: {
      const Num n = toNum(value);
      stnum(&n, at);
      break;
    }
    case itype::kObject: {
      DbObject o{};
      if ((p.field & 0xff) == 0 && value.getType() != AnyValue::OBJECT_TAG) {
        // The record-number part: a number is the record number itself.
        o = DbObject{ix->table->classId, toInt(value)};
      } else {
        const ObjectId id = toObjectId(value);
        // Any other value supplies its own class along with the record number, and neither is
        // compared with the table here.
        o = DbObject{static_cast<int32_t>(id.classId()), static_cast<int32_t>(id.instId())};
      }
      stDbObj(p.field, o, at);
      break;
    }
    default: break;  // 7 and 9 take nothing
  }
  return 0;
}

int32_t _setKey(char *image, const AnyValue *values, int32_t count, int32_t index, const char *name) {
  const s_index *ix = _GetIndPtr(index);
  if (ix == nullptr) return -1;
  const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(ix->fields.size()));
  for (int32_t i = 0; i < n; ++i) {
    // The first part that fails ends the loop, and the parts already written stay in the image.
    if (_setKeyFld(index, ix, i, image, values[i], name) != 0) return -1;
  }
  return 0;
}

void _SetKeyPartFld(int32_t index, int32_t part, char *image, const char *text, const char *name) {
  const s_index *ix = _GetIndPtr(index);
  if (ix == nullptr || image == nullptr) return;
  const s_index_field *p = keyPart(index, ix, part);
  if (p == nullptr) return;
  // Points _SetFld at the part inside the image, so text gets the same conversion and checks as
  // for a field of a record.
  _UseRecBuffer(image + p->offset);
  // Combines the table bits of the index handle with the field of the part: index 0x030200 and
  // field 5 give 0x030005.
  _SetFld((index & 0xff0000) | p->field, text, 0, p->len, name);
  // Must follow directly, or the next field access would read or write the key image.
  _UseRecBuffer(nullptr);
}

void SetKeyFld(int32_t index, int32_t part, const char *text) {
  _SetKeyPartFld(index, part, _GetTabBuff(index), text, "SetKeyFld");
}

char *GetKeyFld(int32_t index, int32_t part, char *buffer) {
  // Emptied first, so the early returns below hand back an empty string.
  buffer[0] = '\0';
  const s_index *ix = _GetIndPtr(index);
  if (ix == nullptr) return buffer;
  const s_index_field *p = keyPart(index, ix, part);
  const char *record = _GetTabBuff(index);
  if (p == nullptr || record == nullptr) return buffer;
  const s_field *f = partField(ix, *p);
  return _ConvFld(record + p->offset, p->field, buffer, p->itype, p->len, f->type, f);
}

// ---------------------------------------------------------------------------
// Getting

char *_ConvFld(const char *place, int32_t handle, char *buffer, int32_t storage, int32_t length, int32_t cls,
               const s_field *f) {
  // The buffer must hold textSize(length) bytes, which callers have to provide themselves; the
  // size only limits the float and Num branches.
  const size_t size = static_cast<size_t>(textSize(length));
  switch (storage) {
    case itype::kChar:
      strncpy(buffer, place, static_cast<size_t>(length));
      // strncpy adds no terminator when the text fills the whole length.
      buffer[length] = '\0';
      break;
    case itype::kByte: IToStr(BtoI(static_cast<int8_t>(place[0])), buffer); break;
    case itype::kShort: IToStr(ldshort(place), buffer); break;
    case itype::kLong: LToStr(ldlong(place), buffer); break;
    case itype::kDouble: {
      const double x = lddbl(place);
      if (cls == CLS_FLOAT) {
        FmtFloat(buffer, size, x, x <= -1e12 ? 14 : 13);
      } else {
        FToStr(x, buffer);
      }
      break;
    }
    case itype::kDate: DToStr(ldshort(place), buffer, 2); break;
    case itype::kTime: TToStr(static_cast<uint16_t>(ldshort(place)), buffer, 2); break;
    case itype::kNum: {
      Num n;
      ldnum(&n, place);
      const char *text = NumToStr(&n, 255, f == nullptr ? 0 : f->ndec);
      // The scaled form: the digits without the decimal point and without
      // leading zeros (0.05 is "5"), cut to fit.
      size_t at = 0;
      bool lead = true;
      for (const char *c = text; *c != '\0' && at + 1 < size; ++c) {
        if (*c == '.' || *c == DECPOINT()) continue;
        // The last character is kept even if it is a zero, so 0.00 becomes 0 and not an empty
        // text.
        if (lead && *c == '0' && c[1] != '\0') continue;
        // A minus sign does not end the leading part: -0.05 gives -5, while 10.50 gives 1050
        // because the 1 comes first.
        if (*c >= '1' && *c <= '9') lead = false;
        buffer[at++] = *c;
      }
      buffer[at] = '\0';
      break;
    }
    case itype::kBinary: buffer[0] = '\0'; break;
    case itype::kObject: ObjToStr(ldDbObj(handle, place), buffer); break;
    default: break;  // 7 leaves the buffer as it is
  }
  return buffer;
}

char *GetFld(int32_t field, char *buffer, int32_t row, s_table *tp, s_field *f, char *record) {
  // With -1 the caller supplies tp, f and record; for a real handle those arguments are ignored
  // and looked up again.
  if (field != -1) {
    f = _XGetFldPtr(field, tp);
    record = _GetTabBuff(field);
  }
  buffer[0] = '\0';
  if (f == nullptr) return buffer;
  const char *place = _GetFldBuff(record, f, tp, row, "GetFld");
  if (place == nullptr) return buffer;
  return _ConvFld(place, field, buffer, f->d.f_itype, f->length, f->type, f);
}

char *GetDspFld(int32_t field, char *buffer, int32_t row) {
  buffer[0] = '\0';
  Element e;
  if (!element(field, row, "GetDspFld", e)) return buffer;
  const s_field *f = e.f;
  OB_ASSERT_TEXT(f->type != CLS_BINARY, "a field with a display form");
  // The caller's buffer must be at least this large, that is the field length plus one or
  // DB_DSP_TEXT, whichever is more.
  const size_t size = static_cast<size_t>(std::max(f->length + 1, DB_DSP_TEXT));
  const int32_t positions = maskPositions(f);
  const char *mask = positions > 0 ? f->compiledMask.data() : nullptr;
  std::vector<char> text(static_cast<size_t>(textSize(f->length)));
  switch (f->type) {
    case CLS_NUMBER: {
      const int32_t w = numberWidth(f);
      if (f->d.f_itype == itype::kNum) {
        Num n;
        ldnum(&n, e.place);
        // Num storage is formatted straight from the value, and a mask of the field is not applied
        // to it.
        ob::sprintf(buffer, size, "%*.*#,N", w, static_cast<int>(f->ndec), &n);
      } else {
        _ConvFld(e.place, field, text.data(), f->d.f_itype, f->length, f->type, f);
        if (mask != nullptr) {
          ob::sprintf(buffer, size, "%-*'*'s", positions, mask, text.data());
        } else {
          ob::sprintf(buffer, size, "%*.*#,*s", w, w, static_cast<int>(f->ndec), text.data());
        }
      }
      int32_t v = INT32_MIN;
      // Any of the three flags asks for the digit, but only integer storage can supply the value.
      // A null number, INT32_MIN, gets none.
      if ((f->flags & (FLD_CHECK_DIGIT | FLD_CD_DASH | FLD_CD_SLASH)) != 0 && longAt(e.place, f->d.f_itype, v) &&
          v != INT32_MIN) {
        const int32_t digit = CheckDigit(v);
        const size_t at = strlen(buffer);
        if (digit >= 0 && at + 3 <= size) {
          char *end = buffer + at;
          if ((f->flags & FLD_CD_DASH) != 0) *end++ = '-';
          if ((f->flags & FLD_CD_SLASH) != 0) *end++ = '/';
          *end++ = static_cast<char>('0' + digit);
          *end = '\0';
        }
      }
      break;
    }
    case CLS_CHAR:
      _ConvFld(e.place, field, text.data(), itype::kChar, f->length, f->type, f);
      if (mask != nullptr) {
        ob::sprintf(buffer, size, "%-*'*'s", positions, mask, text.data());
      } else {
        // Padded on the right with blanks to the full field length, so columns line up.
        ob::sprintf(buffer, size, "%-*s", static_cast<int>(f->length), text.data());
      }
      break;
    case CLS_DATE: DToStr(ldshort(e.place), buffer, 1); break;
    case CLS_TIME: TToStr(static_cast<uint16_t>(ldshort(e.place)), buffer, 1); break;
    case CLS_FLOAT: ob::sprintf(buffer, size, "%g", lddbl(e.place)); break;
    case CLS_BOOL: ob::sprintf(buffer, size, "%3B", static_cast<int>(static_cast<int8_t>(e.place[0]))); break;
    case CLS_OBJECT: ObjToStr(ldDbObj(field, e.place), buffer); break;
    case CLS_INTEGER: LToStr(ldlong(e.place), buffer); break;
    default: break;
  }
  return buffer;
}

int32_t LenDspFld(int32_t field) {
  const s_field *f = _GetFldPtr(field);
  if (f == nullptr) return 0;
  const int32_t positions = maskPositions(f);
  // A mask fixes the width by itself, whatever the class of the field.
  if (positions > 0) return positions;
  switch (f->type) {
    case CLS_NUMBER:
      // The separator flags count 2, for the separator and the digit that follows it.
      return numberWidth(f) + ((f->flags & FLD_CHECK_DIGIT) != 0 ? 1 : 0) +
             ((f->flags & (FLD_CD_DASH | FLD_CD_SLASH)) != 0 ? 2 : 0);
    case CLS_CHAR: return f->length;
    case CLS_DATE: case CLS_INTEGER: return 10;
    case CLS_TIME: return 8;
    case CLS_FLOAT: return 13;
    case CLS_BOOL: case CLS_BINARY: return 3;
    case CLS_OBJECT: return 17;
    default: OB_ASSERT_TEXT(false, "a field with a display width"); return 0;
  }
}

// Returns a pointer into the record buffer and not a copy: writing through it changes the record,
// and later changes to the record show through it.
char *SFld(int32_t field, int32_t row) {
  Element e;
  if (!element(field, row, "SFld", e)) return nullptr;
  if (e.f->d.f_itype != itype::kChar) {
    convError("SFld", e.tp, e.f, "IO_NOT_CHAR");
    return nullptr;
  }
  return e.place;
}

int16_t IFld(int32_t field, int32_t row) {
  Element e;
  if (!element(field, row, "IFld", e)) return INT16_MIN;
  switch (e.f->d.f_itype) {
    case itype::kByte: return BtoI(static_cast<int8_t>(e.place[0]));
    case itype::kShort: return ldshort(e.place);
    // Long storage is refused as well, since its values need not fit 16 bits; LFld reads them.
    default: convError("IFld", e.tp, e.f, "IO_NOT_INT"); return INT16_MIN;
  }
}

int32_t LFld(int32_t field, int32_t row) {
  Element e;
  if (!element(field, row, "LFld", e)) return INT32_MIN;
  int32_t v = INT32_MIN;
  if (!longAt(e.place, e.f->d.f_itype, v)) convError("LFld", e.tp, e.f, "IO_NOT_LONG");
  return v;
}
int32_t getIntFld(int32_t field, int32_t row) { return LFld(field, row); }

// Returns the scaled digits as stored, so 12.34 in a long field with ndec 2 reads as 1234. NFld
// gives the real value.
double FFld(int32_t field, int32_t row) {
  Element e;
  if (!element(field, row, "FFld", e)) return -1e50;
  switch (e.f->d.f_itype) {
    case itype::kByte: return BtoF(static_cast<int8_t>(e.place[0]));
    case itype::kShort: return ItoF(ldshort(e.place));
    case itype::kLong: return LtoF(ldlong(e.place));
    case itype::kDouble: return lddbl(e.place);
    // The same -1e50 is returned for an unknown field, so the result alone does not tell the two
    // cases apart.
    default: convError("FFld", e.tp, e.f, "IO_NOT_NUMERIC"); return -1e50;
  }
}

Num NFld(int32_t field, int32_t row) {
  Element e;
  Num n;
  if (!element(field, row, "NFld", e)) return n;
  if (!numAt(e.place, e.f, n)) convError("NFld", e.tp, e.f, "IO_NOT_NUMERIC");
  return n;
}
Num getNumFld(int32_t field, int32_t row) { return NFld(field, row); }

namespace {
// The 16-bit form of a date (storage type 5) or time (6) field; failure
// otherwise.
int32_t shortForm(int32_t field, int32_t row, const char *name, int16_t storage, int32_t failure,
                  const char *key) {
  Element e;
  if (!element(field, row, name, e)) return failure;
  if (e.f->d.f_itype != storage) {
    convError(name, e.tp, e.f, key);
    return failure;
  }
  // Times are unsigned: the stored bits of 65534 must not be widened to -2, while dates keep their
  // sign.
  return storage == itype::kDate ? ldshort(e.place) : static_cast<uint16_t>(ldshort(e.place));
}
}  // namespace

int16_t DFld(int32_t field, int32_t row) {
  return static_cast<int16_t>(shortForm(field, row, "DFld", 5, C_NULL_DATE, "IO_NOT_DATE"));
}
uint16_t TFld(int32_t field, int32_t row) {
  return static_cast<uint16_t>(shortForm(field, row, "TFld", 6, C_NULL_TIME, "IO_NOT_TIME"));
}

Date getDateFld(int32_t field, int32_t row) { return Date(DFld(field, row)); }
Time getTimeFld(int32_t field, int32_t row) { return Time(TFld(field, row)); }

String getStringFld(int32_t field, int32_t row) {
  const s_field *f = _GetFldPtr(field);
  // Even for an unknown field the buffer has at least DB_FLD_TEXT bytes, so GetFld can write its
  // empty string.
  std::vector<char> text(static_cast<size_t>(textSize(f == nullptr ? 0 : f->length)));
  return String(GetFld(field, text.data(), row));
}

// ---------------------------------------------------------------------------
// Object records

int32_t GetObject(int32_t, int32_t classId, int32_t recno, int32_t flags) {
  const int32_t table = GetDbTable(classId);
  if (table == -1) return -1;
  const s_table *tp = _GetTabPtr(table);
  // Without a record number index there is no way to look the object up, so the call gives up.
  if (tp == nullptr || tp->d.len == 0 || tp->recno_index == -1) return -1;
  // Keeps the table and index bits and leaves the low byte 0, which SetObjFld takes as the record
  // number: table 0x030000 with index 0x0200 gives 0x030200.
  const int32_t self = (table & 0xff0000) | (tp->recno_index & 0xff00);
  // The object id has to be in the record buffer before GetRecord is called on the record number
  // index.
  SetObjFld(self, classId, recno, 0);
  return GetRecord((table & 0xff0000) | tp->recno_index, 1, flags);
}
