/*
 * Moves a table's records between their stored form, one packed byte string, and the words of
 * client messages. The constructor gives each field its place and storage type, and the other
 * methods work on those places. Incoming values are range-checked and stored through transfer
 * objects, which are built on first use and kept in wire_ and sent_. Outgoing ones go through the
 * same objects or, by way of Sender::put, straight into a word buffer. Stamp fields are skipped
 * when whole records are received or sent; resolveStamps fills them. Index keys are received, sent
 * and turned into images part by part, with partPlace saying which bytes a part covers.
 */
#include "mrqsrv/recordform.h"

#include <algorithm>
#include <cstring>

#include "ob3cpp/fieldrecord.h"
#include "ob3cpp/obfield.h"
#include "itypes/connection.h"
#include "itypes/num.h"
#include "itypes/string.h"
#include "itypes/timestamp.h"
#include "itypes/wirewords.h"
#include "misc/byteenc.h"
#include "mrqsrv/requeststream.h"
#include "ob3cpp/keyorder.h"

namespace {

// As 16 bits this is 0x8000, the pattern nullRecord writes and isNull looks for.
constexpr int32_t kDateNull = -32768;
// isNull compares with == and no tolerance, so a null double has to be stored from this very
// constant.
constexpr double kDoubleNull = -1e50;

// Rounds down where C++ division would round toward zero; b must be positive. With b = 86400, a =
// -1 gives -((1 + 86399) / 86400) = -1, the day before day 0, where plain division gives 0.
int32_t floorDiv(int64_t a, int64_t b) { return static_cast<int32_t>(a >= 0 ? a / b : -((-a + b - 1) / b)); }


// |v| < 10^digits.
bool withinDigits(const Num &v, int32_t digits) {
  // Both ends are exclusive. For digits = 3 the limits are 1000 and -1000, so 999 passes and 1000
  // does not.
  Num hi, lo;
  LToNum(1, &hi);
  NumShift(&hi, digits);
  LToNum(-1, &lo);
  NumShift(&lo, digits);
  return NumCmp(&v, &hi) < 0 && NumCmp(&v, &lo) > 0;
}

// Fields are packed without padding, so a double may start at any address; memcpy avoids an
// unaligned access.
void storeDouble(char *p, double d) { memcpy(p, &d, 8); }
double loadDouble(const char *p) {
  double d;
  memcpy(&d, p, 8);
  return d;
}

}  // namespace

// A null stamp becomes the null day. Otherwise the seconds are floored to whole days, so a time
// before day 0 falls in the day it belongs to, and DateFromWire turns that count into the stored
// form.
int16_t stampDay(const TimeStamp &s) {
  const Time t = s;
  if (t.isNull()) return static_cast<int16_t>(kDateNull);
  const int32_t d = floorDiv(toInt(t), 86400);
  return DateFromWire(d);
}

// Reads back the two bytes that storeShort writes, so that resolveStamps can put them into a
// record with stshort like another 16-bit value.
uint16_t stampShortTime(const TimeStamp &s) {
  char b[2];
  char *p = b;
  static_cast<Time>(s).storeShort(p);
  return static_cast<uint16_t>(ldshort(b));
}

// Lays the fields end to end in table order, so an offset is the sum of the sizes before it: a
// field of 3 elements of 2 bytes moves the next one on by 6. The other methods find their bytes by
// these slots, so a record must be length_ bytes long and built for the same table.
RecordForm::RecordForm(const TableDef &t) : table_(t) {
  slots_.reserve(t.fields.size());
  for (const FieldDef &f : t.fields) {
    Slot s;
    s.offset = length_;
    s.size = f.elementSize();
    s.count = f.scalar() ? 1 : f.dim;
    // Every table was checked by checkFields when it was defined (the
    // catalog stores only checked ones): each class and length has a
    // storage type.
    s.itype = CalcItype(f.typeClass, f.length);
    slots_.push_back(s);
    length_ += s.size * s.count;
  }
}

// Starts from zero bytes and writes just the storage types whose starting value is something else.
// The patterns must stay in step with isNull.
std::string RecordForm::nullRecord() const {
  std::string rec(static_cast<size_t>(length_), '\0');
  for (size_t f = 0; f < slots_.size(); ++f) {
    const Slot &s = slots_[f];
    for (int32_t e = 0; e < s.count; ++e) {
      char *p = rec.data() + s.offset + e * s.size;
      switch (s.itype) {
        // Class 5, which is sent as Kind::Bool, starts at 0, a value isNull does not take for
        // null. Other byte fields get 0x80, which is -128.
        case itype::kByte:
          *p = table_.fields[f].typeClass == 5 ? 0 : static_cast<char>(0x80);
          break;
        case itype::kShort:
        case itype::kDate:
          stshort(0x8000, p);
          break;
        case itype::kLong:
          stlong(INT32_MIN, p);
          break;
        case itype::kDouble:
          storeDouble(p, kDoubleNull);
          break;
        case itype::kNum: {
          Num n;
          stnum(&n, p);
          break;
        }
        default:
          break;  // texts empty, times 0, objects null, binary zero
      }
    }
  }
  return rec;
}

// Tests element e of field f against the null pattern of its storage type. Neither index is
// checked, so f must be a field of the table and e less than its element count.
bool RecordForm::isNull(const std::string &rec, int32_t f, int32_t e) const {
  const Slot &s = slots_[static_cast<size_t>(f)];
  const char *p = rec.data() + s.offset + e * s.size;
  switch (s.itype) {
    // An empty text and a null text are the same thing here: the first byte decides.
    case itype::kChar:
      return *p == '\0';
    case itype::kByte:
      return static_cast<unsigned char>(*p) == 0x80;
    case itype::kShort:
    case itype::kDate:
      return static_cast<uint16_t>(ldshort(p)) == 0x8000;
    case itype::kLong:
      return ldlong(p) == INT32_MIN;
    case itype::kDouble:
      return loadDouble(p) == kDoubleNull;
    case itype::kTime:
      return static_cast<uint16_t>(ldshort(p)) == 0;
    case itype::kNum: {
      Num n;
      ldnum(&n, p);
      return n.isNull();
    }
    // Both longs have to be 0; an object with one of them set is not null.
    case itype::kObject:
      return ldlong(p) == 0 && ldlong(p + 4) == 0;
    // Storage types not listed, such as binary, have no null pattern and never count as null.
    default:
      return false;
  }
}

// Fills the stamp fields, which receiveRecord leaves alone. The field's flag picks the modifying
// or the creating stamp, and its storage type picks the part kept: the user id in a long, the day
// in a date, the time of day in a time. Other storage types are left as they are.
void RecordForm::resolveStamps(std::string &rec, const TimeStamp &created, const TimeStamp &modified) const {
  for (size_t f = 0; f < slots_.size(); ++f) {
    const FieldDef &d = table_.fields[f];
    if ((d.flags & kFieldStamp) == 0) continue;
    const TimeStamp &s = (d.flags & kFieldModStamp) ? modified : created;
    char *p = rec.data() + slots_[f].offset;
    switch (slots_[f].itype) {
      case itype::kLong:
        // Widening through uint16_t keeps a large user id positive: 40000 stays 40000 and does not
        // become -25536.
        stlong(static_cast<int32_t>(s.isNull() ? INT32_MIN : static_cast<uint16_t>(s.userId())), p);
        break;
      case itype::kDate:
        stshort(static_cast<uint16_t>(stampDay(s)), p);
        break;
      case itype::kTime:
        stshort(stampShortTime(s), p);
        break;
      default:
        break;
    }
  }
}

// Returns the value a user sees, while the narrower storage types hold it scaled by the field's
// decimals. A long of 12345 with ndec 2 comes back as 123.45. A field stored as a Num holds its
// value unscaled.
Num RecordForm::numberOf(int32_t f, const char *place) const {
  const FieldDef &d = table_.fields[static_cast<size_t>(f)];
  const int32_t it = itypeOf(f);
  Num v;
  switch (it) {
    case itype::kByte:
      ByteToNum(static_cast<int8_t>(*place), &v);
      break;
    case itype::kShort:
      IToNum(ldshort(place), &v);
      break;
    case itype::kLong:
      LToNum(ldlong(place), &v);
      break;
    case itype::kDouble:
      FToNum(loadDouble(place), &v);
      break;
    default:
      ldnum(&v, place);
      break;
  }
  // Null, zero and the high value are not shifted: the first and last are markers, and zero is the
  // same at any scale.
  if (it != itype::kNum && d.ndec != 0 && !v.isNull() && !v.isZero() && !v.isMax()) NumShift(&v, -d.ndec);
  return v;
}

// The reverse of numberOf. On false nothing has been written to place, and why names the field
// counted from 1.
bool RecordForm::setNumber(int32_t f, char *place, Num v, std::string &why) const {
  const FieldDef &d = table_.fields[static_cast<size_t>(f)];
  const int32_t it = itypeOf(f);
  if (it != itype::kNum && d.ndec != 0 && !v.isNull() && !v.isZero() && !v.isMax()) NumShift(&v, d.ndec);
  // The check follows the scaling, so for scaled types the length counts the decimals too. With
  // length 5 and ndec 2, 123.45 becomes 12345 and passes, while 1000 becomes 100000 and is
  // refused.
  if (!v.isNull() && !v.isMax() && d.typeClass == kClassNumber && !withinDigits(v, d.length)) {
    why = "value out of range of field " + std::to_string(f + 1);
    return false;
  }
  // Byte and short pick their null and high values explicitly, because those of a long do not
  // survive narrowing: the low byte of INT32_MIN is 0 and that of INT32_MAX is -1.
  switch (it) {
    case itype::kByte:
      *place = static_cast<char>(v.isNull() ? INT8_MIN : v.isMax() ? INT8_MAX : NumToL(&v));
      break;
    case itype::kShort:
      stshort(static_cast<uint16_t>(v.isNull() ? INT16_MIN : v.isMax() ? INT16_MAX : NumToL(&v)), place);
      break;
    case itype::kLong:
      stlong(NumToL(&v), place);
      break;
    case itype::kDouble:
      storeDouble(place, NumToF(&v));
      break;
    default:
      stnum(&v, place);
      break;
  }
  return true;
}

// Gives a value that travels as one word. Bytes are sign-extended, so 0x80 gives -128; a type
// without a case of its own is read as four bytes, so the field must have them.
int32_t RecordForm::wireLong(int32_t f, const char *place) const {
  switch (itypeOf(f)) {
    case itype::kDate:
      return DateToWire(ldshort(place));
    case itype::kTime:
      return TimeToWire(static_cast<uint16_t>(ldshort(place)));
    case itype::kByte:
      return int32_t{static_cast<int8_t>(*place)};
    default:
      return ldlong(place);
  }
}

// Undoes wireLong. The value is not range-checked here: a byte field keeps the low 8 bits, so a
// caller that needs the range has to test v first.
void RecordForm::setWireLong(int32_t f, char *place, int32_t v) const {
  switch (itypeOf(f)) {
    case itype::kDate:
      stshort(static_cast<uint16_t>(DateFromWire(v)), place);
      break;
    case itype::kTime:
      stshort(TimeFromWire(v), place);
      break;
    case itype::kByte:
      *place = static_cast<char>(v);
      break;
    default:
      stlong(v, place);
      break;
  }
}

namespace {

// The field record that the transfer objects read: type class, length,
// decimals, dim and storage type (itype), with its transfer object.
std::unique_ptr<s_field> fieldRecord(int32_t typeClass, int32_t length, int32_t ndec, int32_t dim, int32_t itype) {
  // The s_field owns its transfer object through fld, so callers keep the s_field for as long as
  // they use the object. Type, length and the rest are set before BuildObField is given the
  // record.
  auto f = std::make_unique<s_field>();
  f->type = static_cast<int16_t>(typeClass);
  f->length = static_cast<int16_t>(length);
  f->ndec = static_cast<uint8_t>(ndec);
  f->d.dim = static_cast<int16_t>(dim);
  f->d.f_itype = static_cast<int16_t>(itype);
  f->fld.reset(BuildObField(f.get()));
  return f;
}

}  // namespace

// Defined here because destroying the s_field objects held in wire_ and sent_ needs the complete
// type.
RecordForm::~RecordForm() = default;

// Builds the field's transfer object at the first call and returns the same one later. Although
// const, it writes to wire_, so threads sharing one form need a lock around it. The reference
// stays valid as long as the form, since each s_field lives on the heap.
const ObField &RecordForm::wire(int32_t f) const {
  if (wire_.empty()) wire_.resize(slots_.size());
  std::unique_ptr<s_field> &w = wire_[static_cast<size_t>(f)];
  if (!w) {
    const FieldDef &d = table_.fields[static_cast<size_t>(f)];
    w = fieldRecord(d.typeClass, d.length, d.ndec, d.scalar() ? 0 : d.dim, itypeOf(f));
  }
  return *w->fld;
}

// A second set of transfer objects with storage wide enough to keep a value as it was sent: times
// as plain longs, everything else as Nums of the greatest length without decimals. receiveValues
// uses them for its range checks.
const ObField &RecordForm::sentValues(int32_t f) const {
  if (sent_.empty()) sent_.resize(slots_.size());
  std::unique_ptr<s_field> &w = sent_[static_cast<size_t>(f)];
  if (!w) {
    const FieldDef &d = table_.fields[static_cast<size_t>(f)];
    const int32_t dim = d.scalar() ? 0 : d.dim;
    w = d.typeClass == kClassTime ? fieldRecord(kClassInteger, 9, 0, dim, itype::kLong)
                                  : fieldRecord(kClassNumber, deflimits::kMaxNumberLength, 0, dim, itype::kNum);
  }
  return *w->fld;
}

// Takes the seconds 0 to 86399, and also INT32_MIN and INT32_MAX, the null and high values of a
// long. 86400 is already outside.
bool isTimeOfDay(int32_t v) { return v == INT32_MIN || v == INT32_MAX || (v >= 0 && v < 86400); }

// Number and time fields are read twice: first into wide scratch storage for the range check,
// then, after a rewind, into place by the field's own transfer object. A value out of range
// returns before place is touched.
bool RecordForm::receiveValues(RequestStream &in, int32_t f, char *place, std::string &why) const {
  const FieldDef &d = table_.fields[static_cast<size_t>(f)];
  const std::string name = "field " + std::to_string(f + 1);
  if (d.typeClass == kClassNumber) {
    // The digits are checked on the values as sent: their storage form
    // clamps them (a long past 2^31 would read as the high value).
    const int32_t mark = in.position();
    std::vector<char> sent(static_cast<size_t>(16 * elements(f)));
    if (sentValues(f).receive(in, sent.data()) == 0) {
      for (int32_t e = 0; e < elements(f); ++e) {
        Num v;
        ldnum(&v, sent.data() + 16 * e);
        // The wire value is unscaled, so it is shifted as setNumber does before its digits are
        // compared with the field's length.
        if (itypeOf(f) != itype::kNum && d.ndec != 0 && !v.isNull() && !v.isZero() && !v.isMax())
          NumShift(&v, d.ndec);
        if (!v.isNull() && !v.isMax() && !withinDigits(v, d.length)) {
          why = "value out of range of " + name;
          return false;
        }
      }
      // Back to the field's first word, so that the field's own transfer object reads the same
      // words again.
      in.rewind(mark);
    }
  }
  if (d.typeClass == kClassTime) {
    // Checked as sent too: the storage form keeps the time within the day.
    const int32_t mark = in.position();
    std::vector<char> sent(static_cast<size_t>(4 * elements(f)));
    if (sentValues(f).receive(in, sent.data()) == 0) {
      for (int32_t e = 0; e < elements(f); ++e) {
        if (!isTimeOfDay(ldlong(sent.data() + 4 * e))) {
          why = "time outside the day in " + name;
          return false;
        }
      }
      in.rewind(mark);
    }
  }
  if (wire(f).receive(in, place) == 0) return true;
  // The failed state is cleared just for a malformed run, so that a caller can tell it from a
  // request that was cut short by asking the stream.
  if (in.pastEnd()) {
    why = name + " cut short";
  } else {
    // A run past the elements left, or a run of none: the request is
    // malformed, not short.
    in.clearFailed();
    why = name + " malformed (a run past its elements)";
  }
  return false;
}

// Writes in place, so rec must already have the record's full length, as nullRecord makes it.
bool RecordForm::receiveField(RequestStream &in, int32_t f, std::string &rec, std::string &why) const {
  return receiveValues(in, f, rec.data() + offset(f), why);
}

void RecordForm::sendField(Connection &out, int32_t f, const std::string &rec) const {
  wire(f).send(out, rec.data() + offset(f), elementSize(f), true);
}

// Stamp fields are not in the message and keep what rec held. The first bad field ends the loop
// with the earlier ones already stored, so after false rec is a mixture of old and new values.
bool RecordForm::receiveRecord(RequestStream &in, std::string &rec, std::string &why) const {
  for (int32_t f = 0; f < static_cast<int32_t>(slots_.size()); ++f) {
    if (isStamp(f)) continue;
    if (!receiveField(in, f, rec, why)) return false;
  }
  return true;
}

void RecordForm::sendRecord(Connection &out, const std::string &rec) const {
  for (int32_t f = 0; f < static_cast<int32_t>(slots_.size()); ++f)
    if (!isStamp(f)) sendField(out, f, rec);
}

// An empty projection stands for every field but the stamps, the same choice and order as
// sendRecord. A projection that lists fields sends exactly those, in its order, a stamp included.
// The entries point at the form's transfer objects, so the form must outlive the Sender.
RecordForm::Sender::Sender(const RecordForm &form, const std::vector<int32_t> &projection) {
  if (!projection.empty()) {
    for (int32_t f : projection) add(form, f, form.offset(f), form.elementSize(f), true);
    return;
  }
  for (int32_t f = 0; f < static_cast<int32_t>(form.slots_.size()); ++f)
    if (!form.isStamp(f)) add(form, f, form.offset(f), form.elementSize(f), true);
}

RecordForm::Sender::Sender(const RecordForm &form, const IndexDef &ix) {
  for (const KeyPart &p : ix.parts) {
    if (p.field == kRecnoPart) {
      sent_.push_back(Sent{nullptr, 0, 0, Kind::Recno, false, 0, 0});
      // A record number is one word. Once a field without a word form has made the total -1, it
      // stays -1.
      if (maxWords_ >= 0) ++maxWords_;
      continue;
    }
    // A text part goes as its first width characters.
    int32_t at = 0, width = 0;
    form.partPlace(p, at, width);
    add(form, p.field, at, width, false);
  }
}

// Picks how put writes the field and adds the most words it can take to maxWords_. A field of
// several elements stays Kind::Wire, which sets maxWords_ to -1: such a list can go through send
// but not through put.
void RecordForm::Sender::add(const RecordForm &form, int32_t f, int32_t offset, int32_t size, bool whole) {
  const FieldDef &d = form.table_.fields[static_cast<size_t>(f)];
  Sent s{&form.wire(f), offset, size, Kind::Wire, whole, 0, d.ndec};
  int32_t words = -1;  // no word form here: the transfer object sends it
  if (form.elements(f) == 1) {
    // The kinds of BuildObField, for one element.
    switch (d.typeClass) {
      case 0:
      case 4:
        switch (form.itypeOf(f)) {
          case itype::kByte: s.kind = Kind::Byte; break;
          case itype::kShort: s.kind = Kind::Short; break;
          case itype::kLong: s.kind = Kind::Long; break;
          case itype::kNum: s.kind = Kind::Num; break;
          default: s.kind = Kind::Double; break;
        }
        words = kNumWireMaxWords;
        break;
      case 1:
        s.kind = Kind::Text;
        // A key part is cut to its own width and never beyond the field's length. With a cut of 10
        // the most is 1 length word and (10 + 3) / 4 = 3 words of characters, 4 in all.
        s.cut = whole ? d.length : std::min(size, d.length);
        words = 1 + (s.cut + 3) / 4;
        break;
      case 2: s.kind = Kind::Date; words = 1; break;
      case 3: s.kind = Kind::Time; words = 1; break;
      case 5: s.kind = Kind::Bool; words = 1; break;
      // A value whose first word is the run marker goes as a run of one.
      case 8: s.kind = Kind::Object; words = 4; break;
      // The most words count the run marker and its run length, 2 words, before the value: 3 longs
      // for a binary, 2 for an object, 1 for an integer.
      case 9: s.kind = Kind::Binary; words = 5; break;
      case 10: s.kind = Kind::Integer; words = 3; break;
      default: break;
    }
  }
  maxWords_ = words < 0 || maxWords_ < 0 ? -1 : maxWords_ + words;
  sent_.push_back(s);
}

// Works for any field list, as each value goes through its transfer object. put needs a list whose
// maxWords_ is not -1.
void RecordForm::Sender::send(Connection &out, const std::string &rec, int32_t recno) const {
  for (const Sent &s : sent_) {
    if (s.kind == Kind::Recno) {
      out << recno;
    } else {
      s.wire->send(out, rec.data() + s.offset, s.size, s.whole);
    }
  }
}

namespace {

// A word of an integer, object or binary value that would read as the run
// marker goes behind a run of one.
int32_t *markedWord(int32_t *w, int32_t v) {
  if (v == REPEAT_MARKER) {
    *w++ = REPEAT_MARKER;
    *w++ = 1;
  }
  *w++ = v;
  return w;
}

// A stored number as its scaled wire value.
int32_t *scaledNum(int32_t *w, Num v, int32_t ndec) {
  // Takes the stored scale off again as numberOf does: 12345 with ndec 2 goes out as 123.45.
  if (ndec != 0 && !!v) NumShift(&v, -ndec);
  return w + NumWireWords(v, w);
}

// A long stored without decimals (an integer column) as the words of the
// Num that LToNum makes, in NumWireWords' form, without making the Num:
// base-10000 groups, the lowest zero groups dropped, the exponent biased
// and signed. Zero, null and the high value take the general path.
int32_t *longWords(int32_t *w, int32_t v) {
  if (v == 0 || v == INT32_MIN || v == INT32_MAX) {
    Num n;
    LToNum(v, &n);
    return w + NumWireWords(n, w);
  }
  // Negating as unsigned cannot overflow. The magnitude is at most 2147483647, so three groups of
  // four digits are enough and the first is at most 21.
  const uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  uint32_t g[3] = {m, 0, 0};
  int32_t count = 1;
  // 120000000 splits into the groups 1, 2000 and 0. The last is dropped below, which leaves len 2
  // with count still 3.
  if (m >= 100000000u) {
    g[0] = m / 100000000u;
    g[1] = m / 10000u % 10000u;
    g[2] = m % 10000u;
    count = 3;
  } else if (m >= 10000u) {
    g[0] = m / 10000u;
    g[1] = m % 10000u;
    count = 2;
  }
  int32_t len = count;
  while (g[len - 1] == 0) --len;  // g[0] is never 0
  // The exponent comes from count, the groups before any were dropped, and not from len. 1 and
  // 10000 both end up as the single group 1 and differ only here.
  const int32_t magnitude = NUM_EXP_BIAS + count - 1;
  // The sign travels as a negated exponent. Going through uint8_t keeps a negative one to 8 bits;
  // sign-extended, it would not fit the top byte of the word.
  const auto exp = static_cast<uint8_t>(static_cast<int8_t>(v < 0 ? -magnitude : magnitude));
  *w++ = static_cast<int32_t>(uint32_t{exp} << 24 | static_cast<uint32_t>(len) << 16 | g[0]);
  // Two groups share a word, the earlier one in the high half; when there is no third group the
  // low half is 0.
  if (len > 1) *w++ = static_cast<int32_t>(g[1] << 16 | (len > 2 ? g[2] : 0u));
  return w;
}

}  // namespace

// Writes the values one after another and returns the number of words used. There is no bounds
// check, so the buffer must hold the maximum that add summed up, and a list whose maximum is -1
// must go through send instead. A change to a kind's form here has to keep its word count in add
// right.
int32_t RecordForm::Sender::put(int32_t *to, const char *rec, int32_t recno) const {
  int32_t *w = to;
  for (const Sent &s : sent_) {
    const char *p = rec + s.offset;
    switch (s.kind) {
      case Kind::Recno:
        *w++ = recno;
        break;
      case Kind::Integer:
        w = markedWord(w, ldlong(p));
        break;
      case Kind::Date:
        *w++ = DateToWire(ldshort(p));
        break;
      case Kind::Time:
        *w++ = TimeToWire(static_cast<uint16_t>(ldshort(p)));
        break;
      case Kind::Bool:
        *w++ = int32_t{static_cast<int8_t>(*p)};
        break;
      case Kind::Object:
        w = markedWord(w, ldlong(p));
        *w++ = ldlong(p + 4);
        break;
      case Kind::Binary:
        w = markedWord(w, ldlong(p));
        *w++ = ldlong(p + 4);
        *w++ = ldlong(p + 8);
        break;
      case Kind::Text: {
        // The length word, then the characters in words, the last one's
        // bytes past the text 0 (an empty text is the null string).
        const int32_t n = static_cast<int32_t>(strnlen(p, static_cast<size_t>(s.cut)));
        *w++ = n;
        if (n > 0) {
          const int32_t words = (n + 3) / 4;
          // The last word is cleared before the copy, or its unused bytes would send whatever the
          // buffer held. For 5 characters words is 2, and the copy fills one byte of the second.
          w[words - 1] = 0;
          memcpy(w, p, static_cast<size_t>(n));
          w += words;
        }
        break;
      }
      case Kind::Byte: {
        Num v;
        ByteToNum(static_cast<int8_t>(*p), &v);
        w = scaledNum(w, v, s.ndec);
        break;
      }
      case Kind::Short: {
        Num v;
        IToNum(ldshort(p), &v);
        w = scaledNum(w, v, s.ndec);
        break;
      }
      case Kind::Long: {
        // Without decimals there is nothing to shift, so the faster longWords can write the value
        // directly.
        if (s.ndec == 0) {
          w = longWords(w, ldlong(p));
          break;
        }
        Num v;
        LToNum(ldlong(p), &v);
        w = scaledNum(w, v, s.ndec);
        break;
      }
      case Kind::Double: {
        Num v;
        FToNum(lddbl(p), &v);
        w = scaledNum(w, v, s.ndec);
        break;
      }
      case Kind::Num: {
        // A NUM goes unscaled (its transfer object's form).
        Num v;
        ldnum(&v, p);
        w += NumWireWords(v, w);
        break;
      }
      case Kind::Wire:
        break;  // never here: maxWords() is -1
    }
  }
  return static_cast<int32_t>(w - to);
}

// Gives the bytes of a key part within the record. For a text a length of 0 means up to the
// field's end: length 20 and start 5 give a width of 15. For other types the part is the whole
// element, and its start and length are not looked at.
void RecordForm::partPlace(const KeyPart &p, int32_t &at, int32_t &width) const {
  const Slot &s = slots_[static_cast<size_t>(p.field)];
  const FieldDef &d = table_.fields[static_cast<size_t>(p.field)];
  if (s.itype == itype::kChar) {
    at = s.offset + p.start;
    width = p.length == 0 ? d.length - p.start : p.length;
  } else {
    at = s.offset;
    width = s.size;
  }
}

bool RecordForm::receiveKey(RequestStream &in, const IndexDef &ix, std::string &rec, int32_t &recno,
                            std::string &why) const {
  for (const KeyPart &p : ix.parts) {
    if (p.field == kRecnoPart) {
      in >> recno;
      // Leaves the loop for the check behind it, which reports the key as cut short.
      if (in.failed()) break;
      continue;
    }
    // Key parts lie in scalar fields: one element each, so a run is refused
    // as a run past the elements.
    int32_t at = 0, width = 0;
    partPlace(p, at, width);
    if (itypeOf(p.field) != itype::kChar) {
      if (!receiveValues(in, p.field, rec.data() + at, why)) return false;
      continue;
    }
    // The part's characters only: the rest of the field stays as it was.
    std::string scratch(static_cast<size_t>(elementSize(p.field)), '\0');
    // The part arrives as a text of its own, starting at byte 0, so it is received into scratch
    // and then moved to where the part begins in the field.
    if (!receiveValues(in, p.field, scratch.data(), why)) return false;
    const size_t n = strnlen(scratch.data(), static_cast<size_t>(width));
    // Clearing the whole width first removes the end of a longer old value: "ab" in a part of
    // width 4 leaves two zero bytes behind it. Text beyond the width is cut off by the strnlen
    // above.
    memset(rec.data() + at, 0, static_cast<size_t>(width));
    memcpy(rec.data() + at, scratch.data(), n);
  }
  if (in.failed()) {
    why = "key cut short";
    return false;
  }
  return true;
}

void RecordForm::sendKey(Connection &out, const IndexDef &ix, const std::string &rec, int32_t recno) const {
  Sender(*this, ix).send(out, rec, recno);
}

// Length of the first n parts, or of the whole key when n is 0 or less. With a 4-byte long, a text
// part of 10 and the record number, n = 2 gives 14 and n = 0 gives 18. It must agree with the size
// keyImage produces.
int32_t RecordForm::keyLength(const IndexDef &ix, int32_t n) const {
  int32_t len = 0, k = 0;
  for (const KeyPart &p : ix.parts) {
    if (n > 0 && k++ == n) break;
    if (p.field == kRecnoPart) {
      len += 4;
      continue;
    }
    int32_t at = 0, width = 0;
    partPlace(p, at, width);
    len += width;
  }
  return len;
}

std::string RecordForm::keyImage(const IndexDef &ix, const std::string &rec, int32_t recno, int32_t n) const {
  std::string img;
  keyImage(ix, rec, recno, img, n);
  return img;
}

void RecordForm::keyImage(const IndexDef &ix, const std::string &rec, int32_t recno, std::string &img,
                          int32_t n) const {
  // Clearing keeps the string's capacity, so a caller that builds many images can pass the same
  // string and spare the allocations.
  img.clear();
  int32_t k = 0;
  for (const KeyPart &p : ix.parts) {
    if (n > 0 && k++ == n) break;
    const size_t start = img.size();
    if (p.field == kRecnoPart) {
      // The record number goes in as stlong writes it, without passing through KeyPartImage.
      img.resize(start + 4);
      stlong(recno, img.data() + start);
    } else {
      int32_t at = 0, width = 0;
      partPlace(p, at, width);
      img.resize(start + static_cast<size_t>(width));
      KeyPartImage(itypeOf(p.field), rec.data() + at, width, img.data() + start);
    }
    // Complementing each byte reverses the order of a bytewise comparison: 0x01 and 0x02 become
    // 0xFE and 0xFD. Just the bytes from start on are flipped, so earlier parts keep their own
    // direction; a record number part is flipped too.
    if (p.flags & kPartDescending)
      for (size_t i = start; i < img.size(); ++i) img[i] = static_cast<char>(~img[i]);
  }
}
