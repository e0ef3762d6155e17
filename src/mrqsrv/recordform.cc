#include "mrqsrv/recordform.h"

#include <algorithm>
#include <cstring>

#include "itypes/connection.h"
#include "itypes/num.h"
#include "itypes/string.h"
#include "itypes/timestamp.h"

namespace {

constexpr int32_t kDateNull = -32768;
constexpr int32_t kDateHigh = 32766;
constexpr int32_t kTimeHigh = 43200;
constexpr double kDoubleNull = -1e50;

int32_t floorDiv(int64_t a, int64_t b) { return static_cast<int32_t>(a >= 0 ? a / b : -((-a + b - 1) / b)); }
int32_t floorMod(int64_t a, int64_t b) { return static_cast<int32_t>(a - static_cast<int64_t>(floorDiv(a, b)) * b); }

// Words of the long forms (integer, object, binary) of one element.
int32_t longWords(int32_t it) { return it == itype::kObject ? 2 : it == itype::kBinary ? 3 : 1; }

// |v| < 10^digits.
bool withinDigits(const Num &v, int32_t digits) {
  Num hi, lo;
  LToNum(1, &hi);
  NumShift(&hi, digits);
  LToNum(-1, &lo);
  NumShift(&lo, digits);
  return NumCmp(&v, &hi) < 0 && NumCmp(&v, &lo) > 0;
}

void storeDouble(char *p, double d) { memcpy(p, &d, 8); }
double loadDouble(const char *p) {
  double d;
  memcpy(&d, p, 8);
  return d;
}

}  // namespace

void putBE32(char *p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}
uint32_t getBE32(const char *p) {
  const auto *u = reinterpret_cast<const unsigned char *>(p);
  return uint32_t{u[0]} << 24 | uint32_t{u[1]} << 16 | uint32_t{u[2]} << 8 | u[3];
}
void putBE16(char *p, uint16_t v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v);
}
uint16_t getBE16(const char *p) {
  const auto *u = reinterpret_cast<const unsigned char *>(p);
  return static_cast<uint16_t>(u[0] << 8 | u[1]);
}

int16_t stampDay(const TimeStamp &s) {
  const Time t = s;
  if (t.isNull()) return static_cast<int16_t>(kDateNull);
  const int32_t d = floorDiv(toInt(t), 86400);
  return static_cast<int16_t>(d < -32767 ? kDateNull : d > 32765 ? kDateHigh : d);
}

uint16_t stampShortTime(const TimeStamp &s) {
  char b[2];
  char *p = b;
  static_cast<Time>(s).storeShort(p);
  return getBE16(b);
}

int32_t storageType(int32_t typeClass, int32_t length) {
  switch (typeClass) {
    case kClassNumber:
      return length <= 2 ? itype::kByte : length <= 4 ? itype::kShort : length <= 9 ? itype::kLong
             : length <= 15                           ? itype::kDouble
                                                      : itype::kNum;
    case kClassChar:
      return itype::kChar;
    case 2:
      return itype::kDate;
    case 3:
      return itype::kTime;
    case 4:
      return itype::kDouble;
    case 5:
      return itype::kByte;
    case 8:
      return itype::kObject;
    case kClassBinary:
      return itype::kBinary;
    default:
      return itype::kLong;  // integer
  }
}

RecordForm::RecordForm(const TableDef &t) : table_(t) {
  for (const FieldDef &f : t.fields) {
    Slot s;
    s.offset = length_;
    s.size = f.elementSize();
    s.count = f.scalar() ? 1 : f.dim;
    s.itype = storageType(f.typeClass, f.length);
    slots_.push_back(s);
    length_ += s.size * s.count;
  }
}

std::string RecordForm::nullRecord() const {
  std::string rec(static_cast<size_t>(length_), '\0');
  for (size_t f = 0; f < slots_.size(); ++f) {
    const Slot &s = slots_[f];
    for (int32_t e = 0; e < s.count; ++e) {
      char *p = rec.data() + s.offset + e * s.size;
      switch (s.itype) {
        case itype::kByte:
          *p = table_.fields[f].typeClass == 5 ? 0 : static_cast<char>(0x80);
          break;
        case itype::kShort:
        case itype::kDate:
          putBE16(p, 0x8000);
          break;
        case itype::kLong:
          putBE32(p, 0x80000000u);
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

bool RecordForm::isNull(const std::string &rec, int32_t f, int32_t e) const {
  const Slot &s = slots_[static_cast<size_t>(f)];
  const char *p = rec.data() + s.offset + e * s.size;
  switch (s.itype) {
    case itype::kChar:
      return *p == '\0';
    case itype::kByte:
      return static_cast<unsigned char>(*p) == 0x80;
    case itype::kShort:
    case itype::kDate:
      return getBE16(p) == 0x8000;
    case itype::kLong:
      return getBE32(p) == 0x80000000u;
    case itype::kDouble:
      return loadDouble(p) == kDoubleNull;
    case itype::kTime:
      return getBE16(p) == 0;
    case itype::kNum: {
      Num n;
      ldnum(&n, p);
      return n.isNull();
    }
    case itype::kObject:
      return getBE32(p) == 0 && getBE32(p + 4) == 0;
    default:
      return false;
  }
}

void RecordForm::resolveStamps(std::string &rec, const TimeStamp &created, const TimeStamp &modified) const {
  for (size_t f = 0; f < slots_.size(); ++f) {
    const FieldDef &d = table_.fields[f];
    if ((d.flags & kFieldStamp) == 0) continue;
    const TimeStamp &s = (d.flags & kFieldModStamp) ? modified : created;
    char *p = rec.data() + slots_[f].offset;
    switch (slots_[f].itype) {
      case itype::kLong:
        putBE32(p, static_cast<uint32_t>(s.isNull() ? INT32_MIN : static_cast<uint16_t>(s.userId())));
        break;
      case itype::kDate:
        putBE16(p, static_cast<uint16_t>(stampDay(s)));
        break;
      case itype::kTime:
        putBE16(p, stampShortTime(s));
        break;
      default:
        break;
    }
  }
}

bool RecordForm::receiveElement(Connection &in, int32_t f, char *place, int32_t &runCount, std::string &why) const {
  const FieldDef &d = table_.fields[static_cast<size_t>(f)];
  const Slot &s = slots_[static_cast<size_t>(f)];
  runCount = 1;
  if (s.itype == itype::kChar) {
    String text;
    in >> text;
    if (in.failed()) return false;
    size_t n = 0;
    if (text.length() == String::HIGH_LENGTH) {
      memset(place, 0xFF, static_cast<size_t>(d.length));
      n = static_cast<size_t>(d.length);
    } else if (!text.isNull()) {
      const char *b = toCharPtr(text);
      n = std::min(strnlen(b, static_cast<size_t>(text.length())), static_cast<size_t>(d.length));
      memcpy(place, b, n);
    }
    memset(place + n, 0, static_cast<size_t>(s.size) - n);
    return true;
  }
  if (d.typeClass == kClassNumber || d.typeClass == 4) {
    Num v;
    in >> v;
    if (in.failed()) return false;
    runCount = in.counter() < 1 ? 1 : in.counter();
    return setNumber(f, place, v, why);
  }
  int32_t w[3] = {};
  in.recFirstInt(w[0]);
  if (in.failed()) return false;
  runCount = in.counter() < 1 ? 1 : in.counter();
  for (int32_t i = 1; i < longWords(s.itype); ++i) in >> w[i];
  if (in.failed()) return false;
  if (s.itype == itype::kDate || s.itype == itype::kTime || s.itype == itype::kByte) {
    setWireLong(f, place, w[0]);
  } else {
    for (int32_t i = 0; i < longWords(s.itype); ++i) putBE32(place + 4 * i, static_cast<uint32_t>(w[i]));
  }
  return true;
}

void RecordForm::sendElement(Connection &out, int32_t f, const char *place) const {
  const FieldDef &d = table_.fields[static_cast<size_t>(f)];
  const Slot &s = slots_[static_cast<size_t>(f)];
  if (s.itype == itype::kChar) {
    const size_t n = strnlen(place, static_cast<size_t>(d.length));
    out << String(static_cast<int32_t>(n), place);
    return;
  }
  if (d.typeClass == kClassNumber || d.typeClass == 4) {
    out << numberOf(f, place);
    return;
  }
  if (s.itype == itype::kDate || s.itype == itype::kTime || s.itype == itype::kByte) {
    out << wireLong(f, place);
    return;
  }
  // A first word equal to the marker would read as one: a run of one.
  if (static_cast<int32_t>(getBE32(place)) == REPEAT_MARKER) out << REPEAT_MARKER << int32_t{1};
  for (int32_t i = 0; i < longWords(s.itype); ++i) out << static_cast<int32_t>(getBE32(place + 4 * i));
}

Num RecordForm::numberOf(int32_t f, const char *place) const {
  const FieldDef &d = table_.fields[static_cast<size_t>(f)];
  const int32_t it = itypeOf(f);
  Num v;
  switch (it) {
    case itype::kByte:
      ByteToNum(static_cast<int8_t>(*place), &v);
      break;
    case itype::kShort:
      IToNum(static_cast<int16_t>(getBE16(place)), &v);
      break;
    case itype::kLong:
      LToNum(static_cast<int32_t>(getBE32(place)), &v);
      break;
    case itype::kDouble:
      FToNum(loadDouble(place), &v);
      break;
    default:
      ldnum(&v, place);
      break;
  }
  if (it != itype::kNum && d.ndec != 0 && !v.isNull() && !v.isZero() && !v.isMax()) NumShift(&v, -d.ndec);
  return v;
}

bool RecordForm::setNumber(int32_t f, char *place, Num v, std::string &why) const {
  const FieldDef &d = table_.fields[static_cast<size_t>(f)];
  const int32_t it = itypeOf(f);
  if (it != itype::kNum && d.ndec != 0 && !v.isNull() && !v.isZero() && !v.isMax()) NumShift(&v, d.ndec);
  if (!v.isNull() && !v.isMax() && d.typeClass == kClassNumber && !withinDigits(v, d.length)) {
    why = "value out of range of field " + std::to_string(f + 1);
    return false;
  }
  switch (it) {
    case itype::kByte:
      *place = static_cast<char>(v.isNull() ? INT8_MIN : v.isMax() ? INT8_MAX : NumToL(&v));
      break;
    case itype::kShort:
      putBE16(place, static_cast<uint16_t>(v.isNull() ? INT16_MIN : v.isMax() ? INT16_MAX : NumToL(&v)));
      break;
    case itype::kLong:
      putBE32(place, static_cast<uint32_t>(NumToL(&v)));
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

int32_t RecordForm::wireLong(int32_t f, const char *place) const {
  switch (itypeOf(f)) {
    case itype::kDate: {
      const int16_t day = static_cast<int16_t>(getBE16(place));
      return day == kDateNull ? INT32_MIN : day == kDateHigh ? INT32_MAX : int32_t{day};
    }
    case itype::kTime: {
      const uint16_t t = getBE16(place);
      return t == 0 ? INT32_MIN : (int32_t{t} - 1) * 2;
    }
    case itype::kByte:
      return int32_t{static_cast<int8_t>(*place)};
    default:
      return static_cast<int32_t>(getBE32(place));
  }
}

void RecordForm::setWireLong(int32_t f, char *place, int32_t v) const {
  switch (itypeOf(f)) {
    case itype::kDate:
      putBE16(place, static_cast<uint16_t>(v < -32767 ? kDateNull : v > 32765 ? kDateHigh : v));
      break;
    case itype::kTime:
      putBE16(place, static_cast<uint16_t>(v == INT32_MIN   ? 0
                                           : v == INT32_MAX ? kTimeHigh
                                                            : floorMod(v, 86400) / 2 + 1));
      break;
    case itype::kByte:
      *place = static_cast<char>(v);
      break;
    default:
      putBE32(place, static_cast<uint32_t>(v));
      break;
  }
}

bool RecordForm::receiveField(Connection &in, int32_t f, std::string &rec, std::string &why) const {
  const Slot &s = slots_[static_cast<size_t>(f)];
  char *base = rec.data() + s.offset;
  for (int32_t e = 0; e < s.count;) {
    int32_t run = 1;
    if (!receiveElement(in, f, base + e * s.size, run, why)) {
      if (why.empty()) why = "field " + std::to_string(f + 1) + " cut short or malformed";
      return false;
    }
    if (s.itype == itype::kChar) run = 1;
    if (run > s.count - e) {
      why = "run of " + std::to_string(run) + " past the elements of field " + std::to_string(f + 1);
      return false;
    }
    for (int32_t r = 1; r < run; ++r) memcpy(base + (e + r) * s.size, base + e * s.size, static_cast<size_t>(s.size));
    e += run;
  }
  return true;
}

void RecordForm::sendField(Connection &out, int32_t f, const std::string &rec) const {
  const Slot &s = slots_[static_cast<size_t>(f)];
  const char *base = rec.data() + s.offset;
  if (s.itype == itype::kChar || s.count == 1) {
    for (int32_t e = 0; e < s.count; ++e) sendElement(out, f, base + e * s.size);
    return;
  }
  for (int32_t e = 0; e < s.count;) {
    int32_t run = 1;
    while (e + run < s.count && memcmp(base + e * s.size, base + (e + run) * s.size, static_cast<size_t>(s.size)) == 0)
      ++run;
    // A run of one goes bare; sendElement marks a value that reads as the marker.
    if (run > 1) out << REPEAT_MARKER << run;
    const int32_t first = s.itype == itype::kLong || s.itype == itype::kObject || s.itype == itype::kBinary
                              ? static_cast<int32_t>(getBE32(base + e * s.size))
                              : 0;
    if (run > 1 && first == REPEAT_MARKER) {
      // The marker already says how many: the value goes bare.
      for (int32_t i = 0; i < longWords(s.itype); ++i) out << static_cast<int32_t>(getBE32(base + e * s.size + 4 * i));
    } else {
      sendElement(out, f, base + e * s.size);
    }
    e += run;
  }
}

bool RecordForm::receiveRecord(Connection &in, std::string &rec, std::string &why) const {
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

bool RecordForm::receiveKey(Connection &in, const IndexDef &ix, std::string &rec, int32_t &recno,
                            std::string &why) const {
  for (const KeyPart &p : ix.parts) {
    if (p.field == kRecnoPart) {
      in >> recno;
      if (in.failed()) break;
      continue;
    }
    int32_t at = 0, width = 0, run = 1;
    partPlace(p, at, width);
    if (itypeOf(p.field) == itype::kChar) {
      // The part's characters only: the rest of the field stays as it was.
      std::string scratch(static_cast<size_t>(elementSize(p.field)), '\0');
      if (!receiveElement(in, p.field, scratch.data(), run, why)) break;
      const size_t n = strnlen(scratch.data(), static_cast<size_t>(width));
      memset(rec.data() + at, 0, static_cast<size_t>(width));
      memcpy(rec.data() + at, scratch.data(), n);
      continue;
    }
    if (!receiveElement(in, p.field, rec.data() + at, run, why)) break;
    if (run != 1) {
      why = "run in a key";
      return false;
    }
  }
  if (in.failed() || !why.empty()) {
    if (why.empty()) why = "key cut short or malformed";
    return false;
  }
  return true;
}

void RecordForm::sendKey(Connection &out, const IndexDef &ix, const std::string &rec, int32_t recno) const {
  for (const KeyPart &p : ix.parts) {
    if (p.field == kRecnoPart) {
      out << recno;
      continue;
    }
    int32_t at = 0, width = 0;
    partPlace(p, at, width);
    if (itypeOf(p.field) == itype::kChar) {
      out << String(static_cast<int32_t>(strnlen(rec.data() + at, static_cast<size_t>(width))), rec.data() + at);
      continue;
    }
    sendElement(out, p.field, rec.data() + at);
  }
}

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
  int32_t k = 0;
  for (const KeyPart &p : ix.parts) {
    if (n > 0 && k++ == n) break;
    const size_t start = img.size();
    if (p.field == kRecnoPart) {
      img.resize(start + 4);
      putBE32(img.data() + start, static_cast<uint32_t>(recno));
    } else {
      int32_t at = 0, width = 0;
      partPlace(p, at, width);
      const char *v = rec.data() + at;
      img.resize(start + static_cast<size_t>(width));
      char *o = img.data() + start;
      switch (itypeOf(p.field)) {
        case itype::kChar: {
          const size_t len = strnlen(v, static_cast<size_t>(width));
          memcpy(o, v, len);
          break;
        }
        case itype::kByte:
        case itype::kShort:
        case itype::kLong:
        case itype::kDate:
          // Signed, high byte first: the flipped sign bit orders them.
          memcpy(o, v, static_cast<size_t>(width));
          o[0] = static_cast<char>(o[0] ^ 0x80);
          break;
        case itype::kDouble: {
          uint64_t bits;
          double d = loadDouble(v);
          if (d == 0.0) d = 0.0;  // -0 and 0 are one value
          memcpy(&bits, &d, 8);
          bits = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
          putBE32(o, static_cast<uint32_t>(bits >> 32));
          putBE32(o + 4, static_cast<uint32_t>(bits));
          break;
        }
        default:  // times, NUM images, object references: already ordered
          memcpy(o, v, static_cast<size_t>(width));
          break;
      }
    }
    if (p.flags & kPartDescending)
      for (size_t i = start; i < img.size(); ++i) img[i] = static_cast<char>(~img[i]);
  }
  return img;
}
