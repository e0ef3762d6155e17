#include "ob3cpp/obfield.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "ob3cpp/fieldrecord.h"
#include "itypes/connection.h"
#include "itypes/num.h"
#include "itypes/string.h"
#include "misc/assertion.h"
#include "misc/byteenc.h"

// A field record lives with its transfer object (it owns it), so both are
// made here: the database server builds field records without the rest of
// the library.
s_field::s_field() = default;
s_field::~s_field() = default;

int16_t CalcItype(int32_t typeClass, int32_t length) {
  switch (typeClass) {
    case 0:
      if (length <= 2) return itype::kByte;
      if (length <= 4) return itype::kShort;
      if (length <= 9) return itype::kLong;
      if (length <= 15) return itype::kDouble;
      OB_ASSERT_TEXT(length <= 28, "len <= 28");
      return itype::kNum;
    case 1: return itype::kChar;
    case 2: return itype::kDate;
    case 3: return itype::kTime;
    case 4: return itype::kDouble;
    case 5: return itype::kByte;
    case 8: return itype::kObject;
    case 9: return itype::kBinary;
    case 10: return itype::kLong;
    default: OB_ASSERT_TEXT(false, "valid type class"); return itype::kChar;
  }
}

int32_t ItypeSize(int32_t itype, int32_t length) {
  switch (itype) {
    case itype::kChar: return length + 1;
    case itype::kByte: return 1;
    case itype::kShort: case itype::kDate: case itype::kTime: return 2;
    case itype::kLong: return 4;
    case itype::kDouble: case itype::kUnused: case itype::kObject: return 8;
    case itype::kNum: return 16;
    case itype::kBinary: return 12;
    default: OB_ASSERT_TEXT(false, "valid storage type"); return 0;
  }
}

int32_t FieldSize(const s_field &f) {
  return ItypeSize(f.d.f_itype, f.length) * (f.d.dim == 0 ? 1 : f.d.dim);
}

int32_t ObStringField::ilength(int32_t requested) const { return std::min<int32_t>(requested, field->length); }
int32_t ObDateField::ilength(int32_t) const { return 2; }
int32_t ObTimeField::ilength(int32_t) const { return 2; }
int32_t ObBoolField::ilength(int32_t) const { return 1; }
int32_t ObByteField::ilength(int32_t) const { return 1; }
int32_t ObShortField::ilength(int32_t) const { return 2; }
int32_t ObLongField::ilength(int32_t) const { return 4; }
int32_t ObDoubleField::ilength(int32_t) const { return 8; }
int32_t ObNumField::ilength(int32_t) const { return 16; }
int32_t ObIntegerField::ilength(int32_t) const { return 4; }
int32_t ObBinaryField::ilength(int32_t) const { return 12; }
int32_t ObObjectField::ilength(int32_t) const { return 8; }

int32_t ObField::elements() const { return field->d.dim == 0 ? 1 : field->d.dim; }
int32_t ObField::elementSize() const { return ItypeSize(field->d.f_itype, field->length); }

void ObField::send(Connection &conn, const char *data, int32_t len, bool) const {
  const int32_t n = elements();
  const int32_t step = elementSize();
  const size_t e = static_cast<size_t>(std::min(ilength(len), step));
  const char *cur = data;
  int32_t run = 1;
  // A run ends at the first differing neighbour; a lone element whose wire
  // form begins with the marker goes as a run of 1.
  auto flushRun = [&](const char *elem) {
    if (run > 1) {
      conn.sendCounter(run);
    } else if (marksRun(elem)) {
      conn << REPEAT_MARKER << int32_t{1};
    }
    sendOne(conn, elem);
    run = 1;
  };
  for (int32_t i = 1; i < n; ++i) {
    const char *next = data + static_cast<ptrdiff_t>(i) * step;
    if (memcmp(cur, next, e) == 0) {
      ++run;
      continue;
    }
    flushRun(cur);
    cur = next;
  }
  flushRun(cur);
}

namespace {

// The two readers of a field's words. Each gives words, a first word that
// may follow the run marker (with its count, 1 without one), a Num and a
// text element, and a sticky failed state, with the word stream's own
// rules for every one of them.

// The word stream: every word through the connection, which may fetch the
// reply's further pieces.
class StreamReader {
 public:
  explicit StreamReader(Connection &c) : c_(c) {}
  bool failed() const { return c_.failed(); }
  void fail() { c_.setFailed(); }
  void word(int32_t &v) { c_ >> v; }
  void firstWord(int32_t &v, int32_t &count) {
    c_.recFirstInt(v);
    count = c_.counter() < 0 ? 1 : c_.counter();
  }
  void num(Num &v, int32_t &count) {
    c_ >> v;
    count = c_.counter() < 0 ? 1 : c_.counter();
  }
  // A text element into elem (room characters and a NUL; null: read and
  // dropped): a text longer than room keeps its first room characters, the
  // high value fills it with 0xFF (as the setters store it).
  void text(char *elem, size_t room) {
    char *t = nullptr;
    c_ >> t;
    if (c_.failed()) return;
    const bool high = t == reinterpret_cast<char *>(1);
    if (elem != nullptr) {
      memset(elem, 0, room + 1);
      if (high) {
        memset(elem, 0xff, room);
      } else if (t != nullptr) {
        memcpy(elem, t, strnlen(t, room));
      }
    }
    if (!high) delete[] t;
  }

 private:
  Connection &c_;
};

// The word stream's reader over words in memory, for the one value whose
// form is read only there (a Num): it has no further buffer to fill, so a
// read past the words fails it.
class WordsConnection : public Connection {
 public:
  WordsConnection(const int32_t *at, const int32_t *end) {
    in = const_cast<int32_t *>(at);  // only ever read
    inLeft = static_cast<int32_t>(end - at);
  }
  int32_t _flush() override { return -1; }
  int32_t _fill() override { return -1; }
  const int32_t *next() const { return in; }
};

// Words in memory: each read checks the span's end once, with no call.
class SpanReader {
 public:
  explicit SpanReader(WordSpan &w) : w_(w) {}
  bool failed() const { return w_.bad; }
  void fail() { w_.bad = true; }
  void word(int32_t &v) {
    if (w_.bad || w_.at == w_.end) {
      w_.bad = true;
      v = 0;
      return;
    }
    v = *w_.at++;
  }
  // Connection::recFirstInt over the span: a count below 1 is malformed.
  void firstWord(int32_t &v, int32_t &count) {
    count = 1;
    word(v);
    if (w_.bad || v != REPEAT_MARKER) return;
    word(count);
    if (!w_.bad && count < 1) w_.bad = true;
    word(v);
  }
  void num(Num &v, int32_t &count) {
    if (w_.bad) return;
    WordsConnection c(w_.at, w_.end);
    c >> v;
    if (c.failed()) {
      w_.bad = true;
      return;
    }
    count = c.counter() < 0 ? 1 : c.counter();
    w_.at = c.next();
  }
  // StreamReader::text over the span: the length word bounded as the word
  // stream bounds it (the high value; 0 or below null; past 65,535
  // malformed), then the characters' words, copied straight to elem.
  void text(char *elem, size_t room) {
    int32_t n = 0;
    word(n);
    if (w_.bad) return;
    const bool high = n == String::HIGH_LENGTH;
    if (!high && n > String::MAX_LENGTH) {
      w_.bad = true;
      return;
    }
    const int32_t chars = high || n < 0 ? 0 : n;
    const ptrdiff_t words = (chars + 3) / 4;
    if (w_.end - w_.at < words) {
      w_.bad = true;
      return;
    }
    const char *t = reinterpret_cast<const char *>(w_.at);
    w_.at += words;
    if (elem == nullptr) return;
    memset(elem, 0, room + 1);
    if (high) {
      memset(elem, 0xff, room);
    } else {
      memcpy(elem, t, strnlen(t, std::min(static_cast<size_t>(chars), room)));
    }
  }

 private:
  WordSpan &w_;
};

// Reads the elements of a field whose values begin with a word that may be
// the run marker: `one` reads the value's remaining words after the first
// and stores the element at its place (null: dropped). Runs are bounded by
// the elements left.
template <class Reader, typename StoreOne>
int32_t receiveWords(Reader &r, char *place, int32_t n, int32_t step, StoreOne one) {
  for (int32_t i = 0; i < n;) {
    int32_t first = 0, count = 1;
    r.firstWord(first, count);
    if (r.failed()) return -1;
    if (count > n - i) {
      r.fail();
      return -1;
    }
    char elem[16] = {};
    one(r, first, elem);
    if (r.failed()) return -1;
    for (int32_t k = 0; k < count; ++k, ++i) {
      if (place != nullptr) memcpy(place + static_cast<ptrdiff_t>(i) * step, elem, static_cast<size_t>(step));
    }
  }
  return 0;
}

// The number classes: a Num per value, the run marker read by the Num
// extraction itself.
template <class Reader, typename StoreNum>
int32_t receiveNums(Reader &r, char *place, int32_t n, int32_t step, int32_t ndec, StoreNum store) {
  for (int32_t i = 0; i < n;) {
    Num v;
    int32_t count = 1;
    r.num(v, count);
    if (r.failed()) return -1;
    if (count > n - i) {
      r.fail();
      return -1;
    }
    if (ndec != 0 && !!v) NumShift(&v, ndec);
    char elem[16] = {};
    store(v, elem);
    for (int32_t k = 0; k < count; ++k, ++i) {
      if (place != nullptr) memcpy(place + static_cast<ptrdiff_t>(i) * step, elem, static_cast<size_t>(step));
    }
  }
  return 0;
}

// The wire Num of a scaled stored number.
void sendScaled(Connection &conn, Num v, int32_t ndec) {
  if (ndec != 0 && !!v) NumShift(&v, -ndec);
  conn << v;
}


}  // namespace

int32_t DateToWire(int16_t day) {
  if (day == -32768) return INT32_MIN;
  if (day == 32766) return INT32_MAX;
  return day;
}
int16_t DateFromWire(int32_t v) {
  if (v < -32767) return -32768;
  if (v > 32765) return 32766;
  return static_cast<int16_t>(v);
}
int32_t TimeToWire(uint16_t t) { return t == 0 ? INT32_MIN : (static_cast<int32_t>(t) - 1) * 2; }
uint16_t TimeFromWire(int32_t v) {
  if (v == INT32_MIN) return 0;
  if (v == INT32_MAX) return 43200;
  int32_t s = v % 86400;
  if (s < 0) s += 86400;
  return static_cast<uint16_t>(s / 2 + 1);
}

// ---- sendOne and receive of each class ----

namespace {
// A C string of at most `cut` characters of elem (the wire's length word and
// the characters; an empty text is the null string).
void sendText(Connection &conn, const char *elem, size_t cut) {
  const int32_t n = static_cast<int32_t>(strnlen(elem, cut));
  conn << n;
  if (n > 0) conn.send(n, elem);
}
}  // namespace

void ObStringField::sendOne(Connection &conn, const char *data) const {
  sendText(conn, data, static_cast<size_t>(field->length));
}
void ObStringField::send(Connection &conn, const char *data, int32_t len, bool whole) const {
  const int32_t n = elements();
  const int32_t step = field->length + 1;
  const size_t cut = static_cast<size_t>(whole ? field->length : std::min<int32_t>(len, field->length));
  for (int32_t i = 0; i < n; ++i) sendText(conn, data + static_cast<ptrdiff_t>(i) * step, cut);
}
template <class Reader>
int32_t ObStringField::take(Reader &r, char *place) const {
  const int32_t n = elements();
  const size_t room = static_cast<size_t>(field->length);
  for (int32_t i = 0; i < n; ++i) {
    r.text(place == nullptr ? nullptr : place + static_cast<ptrdiff_t>(i) * (field->length + 1), room);
    if (r.failed()) return -1;
  }
  return 0;
}

void ObDateField::sendOne(Connection &conn, const char *data) const { conn << DateToWire(ldshort(data)); }
template <class Reader>
int32_t ObDateField::take(Reader &r, char *place) const {
  return receiveWords(r, place, elements(), 2, [](Reader &, int32_t v, char *e) { stshort(DateFromWire(v), e); });
}

void ObTimeField::sendOne(Connection &conn, const char *data) const {
  conn << TimeToWire(static_cast<uint16_t>(ldshort(data)));
}
template <class Reader>
int32_t ObTimeField::take(Reader &r, char *place) const {
  return receiveWords(r, place, elements(), 2, [](Reader &, int32_t v, char *e) { stshort(TimeFromWire(v), e); });
}

void ObBoolField::sendOne(Connection &conn, const char *data) const {
  conn << static_cast<int32_t>(static_cast<int8_t>(*data));
}
template <class Reader>
int32_t ObBoolField::take(Reader &r, char *place) const {
  return receiveWords(r, place, elements(), 1, [](Reader &, int32_t v, char *e) { e[0] = static_cast<char>(v & 0xff); });
}

void ObByteField::sendOne(Connection &conn, const char *data) const {
  Num v;
  ByteToNum(static_cast<int8_t>(*data), &v);
  sendScaled(conn, v, field->ndec);
}
template <class Reader>
int32_t ObByteField::take(Reader &r, char *place) const {
  return receiveNums(r, place, elements(), 1, field->ndec,
                     [](const Num &v, char *e) { e[0] = static_cast<char>(toByte(v)); });
}

void ObShortField::sendOne(Connection &conn, const char *data) const {
  Num v;
  IToNum(ldshort(data), &v);
  sendScaled(conn, v, field->ndec);
}
template <class Reader>
int32_t ObShortField::take(Reader &r, char *place) const {
  return receiveNums(r, place, elements(), 2, field->ndec, [](const Num &v, char *e) { stshort(toShort(v), e); });
}

void ObLongField::sendOne(Connection &conn, const char *data) const {
  Num v;
  LToNum(ldlong(data), &v);
  sendScaled(conn, v, field->ndec);
}
template <class Reader>
int32_t ObLongField::take(Reader &r, char *place) const {
  return receiveNums(r, place, elements(), 4, field->ndec, [](const Num &v, char *e) { stlong(NumToL(&v), e); });
}

void ObDoubleField::sendOne(Connection &conn, const char *data) const {
  Num v;
  FToNum(lddbl(data), &v);
  sendScaled(conn, v, field->ndec);
}
template <class Reader>
int32_t ObDoubleField::take(Reader &r, char *place) const {
  return receiveNums(r, place, elements(), 8, field->ndec, [](const Num &v, char *e) { stdbl(NumToF(&v), e); });
}

void ObNumField::sendOne(Connection &conn, const char *data) const {
  Num v;
  ldnum(&v, data);
  conn << v;
}
template <class Reader>
int32_t ObNumField::take(Reader &r, char *place) const {
  return receiveNums(r, place, elements(), 16, 0, [](const Num &v, char *e) { stnum(&v, e); });
}

void ObIntegerField::sendOne(Connection &conn, const char *data) const { conn << ldlong(data); }
bool ObIntegerField::marksRun(const char *data) const { return ldlong(data) == REPEAT_MARKER; }
template <class Reader>
int32_t ObIntegerField::take(Reader &r, char *place) const {
  return receiveWords(r, place, elements(), 4, [](Reader &, int32_t v, char *e) { stlong(v, e); });
}

void ObBinaryField::sendOne(Connection &conn, const char *data) const {
  conn << ldlong(data) << ldlong(data + 4) << ldlong(data + 8);
}
bool ObBinaryField::marksRun(const char *data) const { return ldlong(data) == REPEAT_MARKER; }
template <class Reader>
int32_t ObBinaryField::take(Reader &r, char *place) const {
  return receiveWords(r, place, elements(), 12, [](Reader &words, int32_t v, char *e) {
    int32_t b = 0, c = 0;
    words.word(b);
    words.word(c);
    stlong(v, e);
    stlong(b, e + 4);
    stlong(c, e + 8);
  });
}

void ObObjectField::sendOne(Connection &conn, const char *data) const { conn << ldlong(data) << ldlong(data + 4); }
bool ObObjectField::marksRun(const char *data) const { return ldlong(data) == REPEAT_MARKER; }
template <class Reader>
int32_t ObObjectField::take(Reader &r, char *place) const {
  return receiveWords(r, place, elements(), 8, [](Reader &words, int32_t v, char *e) {
    int32_t b = 0;
    words.word(b);
    stlong(v, e);
    stlong(b, e + 4);
  });
}

// Both readers of every class: one template each.
#define ZEL_OBFIELD_READERS(Cls)                                 \
  int32_t Cls::receive(Connection &conn, char *place) const {    \
    StreamReader r(conn);                                        \
    return take(r, place);                                       \
  }                                                              \
  int32_t Cls::decode(WordSpan &words, char *place) const {      \
    SpanReader r(words);                                         \
    return take(r, place);                                       \
  }
ZEL_OBFIELD_READERS(ObStringField)
ZEL_OBFIELD_READERS(ObDateField)
ZEL_OBFIELD_READERS(ObTimeField)
ZEL_OBFIELD_READERS(ObBoolField)
ZEL_OBFIELD_READERS(ObByteField)
ZEL_OBFIELD_READERS(ObShortField)
ZEL_OBFIELD_READERS(ObLongField)
ZEL_OBFIELD_READERS(ObDoubleField)
ZEL_OBFIELD_READERS(ObNumField)
ZEL_OBFIELD_READERS(ObIntegerField)
ZEL_OBFIELD_READERS(ObBinaryField)
ZEL_OBFIELD_READERS(ObObjectField)
#undef ZEL_OBFIELD_READERS

ObField *BuildObField(s_field *f) {
  switch (f->type) {
    case 0:
    case 4:
      switch (f->d.f_itype) {
        case itype::kByte: return new ObByteField(f);
        case itype::kShort: return new ObShortField(f);
        case itype::kLong: return new ObLongField(f);
        case itype::kDouble: case itype::kUnused: return new ObDoubleField(f);
        case itype::kNum: return new ObNumField(f);
        default: OB_ASSERT_TEXT(false, "valid number storage type"); return nullptr;
      }
    case 1: return new ObStringField(f);
    case 2: return new ObDateField(f);
    case 3: return new ObTimeField(f);
    case 5: return new ObBoolField(f);
    case 8: return new ObObjectField(f);
    case 9: return new ObBinaryField(f);
    case 10: return new ObIntegerField(f);
    default: OB_ASSERT_TEXT(false, "valid type class"); return nullptr;
  }
}
