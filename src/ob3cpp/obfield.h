// ObField: the transfer object of one field, chosen by the field's type class
// and storage type (BuildObField). Each class converts the field's elements
// between their storage form in a record buffer and their wire form on a
// word stream: one element (sendOne), every element with runs of equal
// elements compressed (send), or every element back (receive). They work on
// any Connection, so the database server converts field values with the
// same classes. A field record owns its ObField; the object only points back
// at it.
//
// Runs: n > 1 equal neighbours go as REPEAT_MARKER, n, the value once. An
// integer, object or binary element whose first word is REPEAT_MARKER itself
// goes as a run of 1, so that no value is ever read as the marker. A
// receiver bounds every run by the elements left and refuses (the stream's
// failed state, -1) a run that would pass the field's end.
//
// Two readers of the same wire form: receive reads a word stream (which may
// fetch further pieces of a reply), decode reads words already in memory (a
// WordSpan, the unread rest of a reply buffer) without a call per word.
// Both are one template per class over the reader, so a value decoded is
// exactly the value received, and both refuse the same malformed values.
#pragma once

#include <cstdint>

struct s_field;

// Reply words in memory for decode: the words from `at` up to `end`. A read
// past `end` or a malformed value sets `bad`; a reader then stops, and what
// it wrote at its place is not to be used. `at` moves past what was read.
struct WordSpan {
  const int32_t *at = nullptr;
  const int32_t *end = nullptr;
  bool bad = false;
};

// Storage type of a type class and length (assertion failure for the
// classes 6 and 7 and for a number longer than 28 digits).
int16_t CalcItype(int32_t typeClass, int32_t length);
// Bytes of one element of a field of that storage type and length.
int32_t ItypeSize(int32_t itype, int32_t length);
// Bytes a field occupies in the record: its element size times dim (1 for a
// scalar).
int32_t FieldSize(const s_field &f);

class Connection;

class ObField {
 public:
  explicit ObField(s_field *f) : field(f) {}
  ObField(const ObField &o) = default;
  // Copies the field pointer; the object keeps its own class.
  ObField &operator=(const ObField &o) {
    field = o.field;
    return *this;
  }
  virtual ~ObField() = default;
  // Bytes of one element that a transfer of `requested` bytes covers.
  virtual int32_t ilength(int32_t requested) const = 0;
  // Sends the element at data.
  virtual void sendOne(Connection &conn, const char *data) const = 0;
  // Receives every element (dim, or 1) into place, expanding runs; with a
  // null place the values are read and dropped. 0, or -1 when the stream
  // failed or sent a run longer than the elements left (the stream is then
  // failed and nothing past the field is written).
  virtual int32_t receive(Connection &conn, char *place) const = 0;
  // receive over words in memory: 0, or -1 with words.bad set when the
  // field's words run past words.end or are malformed (then, and only then,
  // receive of the same words would fail or need a further piece).
  virtual int32_t decode(WordSpan &words, char *place) const = 0;
  // Sends every element (dim, or 1) from data, comparing the first
  // ilength(len) bytes of neighbours to form runs. `whole` matters to the
  // character class only (a key part sends its first len characters).
  virtual void send(Connection &conn, const char *data, int32_t len, bool whole) const;

  s_field *field;

 protected:
  int32_t elements() const;
  int32_t elementSize() const;
  // True when the element's first wire word would read as REPEAT_MARKER.
  virtual bool marksRun(const char *) const { return false; }
};

#define ZEL_OBFIELD_MEMBERS(Cls)                                          \
 public:                                                                  \
  explicit Cls(s_field *f) : ObField(f) {}                                \
  int32_t ilength(int32_t requested) const override;                      \
  void sendOne(Connection &conn, const char *data) const override;        \
  int32_t receive(Connection &conn, char *place) const override;        \
  int32_t decode(WordSpan &words, char *place) const override;           \
                                                                          \
 private:                                                                 \
  template <class Reader>                                                 \
  int32_t take(Reader &r, char *place) const;                             \
                                                                          \
 public:

class ObStringField : public ObField {
  ZEL_OBFIELD_MEMBERS(ObStringField)
  // Each element's text (whole) or its first min(len, length) characters;
  // no runs.
  void send(Connection &conn, const char *data, int32_t len, bool whole) const override;
};
class ObDateField : public ObField { ZEL_OBFIELD_MEMBERS(ObDateField) };
class ObTimeField : public ObField { ZEL_OBFIELD_MEMBERS(ObTimeField) };
class ObBoolField : public ObField { ZEL_OBFIELD_MEMBERS(ObBoolField) };
// The number classes store value x 10^ndec; they send and receive Num.
class ObByteField : public ObField { ZEL_OBFIELD_MEMBERS(ObByteField) };
class ObShortField : public ObField { ZEL_OBFIELD_MEMBERS(ObShortField) };
class ObLongField : public ObField { ZEL_OBFIELD_MEMBERS(ObLongField) };
class ObDoubleField : public ObField { ZEL_OBFIELD_MEMBERS(ObDoubleField) };
class ObNumField : public ObField { ZEL_OBFIELD_MEMBERS(ObNumField) };
class ObIntegerField : public ObField {
  ZEL_OBFIELD_MEMBERS(ObIntegerField)
  bool marksRun(const char *data) const override;
};
class ObBinaryField : public ObField {
  ZEL_OBFIELD_MEMBERS(ObBinaryField)
  bool marksRun(const char *data) const override;
};
class ObObjectField : public ObField {
  ZEL_OBFIELD_MEMBERS(ObObjectField)
  bool marksRun(const char *data) const override;
};

#undef ZEL_OBFIELD_MEMBERS

// Conversions of the 16-bit date and time forms of a record to and from the
// long wire values, shared by the field transfer, the time stamps and the
// field setters. A time of day of a Time before 1984 is taken by floor
// division, so it lies in 0..86399 as for any other time.
int32_t DateToWire(int16_t day);     // -32768 -> LONG_MIN, 32766 -> LONG_MAX
int16_t DateFromWire(int32_t v);     // below -32767 -> -32768, above 32765 -> 32766
int32_t TimeToWire(uint16_t t);      // 0 -> LONG_MIN, else (t - 1) x 2
uint16_t TimeFromWire(int32_t v);    // LONG_MIN -> 0, LONG_MAX -> 43200, else floor-mod / 2 + 1

// The class for the field's type class and storage type (assertion failure
// for a class or storage type without one). The caller owns the result.
ObField *BuildObField(s_field *f);
