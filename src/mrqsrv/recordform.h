// RecordForm: how the database server holds the records of one table and
// moves them over the wire. A record is kept as the bytes of its fields in
// the storage forms of the client library's record buffer (without the
// 32-byte prefix): 16- and 32-bit values high byte first, doubles in host
// order, NUM values as their 16-byte key image, texts NUL-terminated in
// length + 1 bytes. Stamp fields are never on the wire; the server fills
// them from the record's stamps, so that keys over them can be built.
//
// Values go to and from the wire through the client library's own field
// transfer objects (ObField, one per field, made on first use), so both ends
// run one piece of code; a block's scalar values may be written straight
// as words (Sender::put), held to the same words by the tests. Wire forms of one element, by type class:
//   number, float  a Num (scaled by 10^-ndec unless stored as a NUM)
//   character      a String, at most length characters kept
//   date           a long: -32768 <-> LONG_MIN, 32766 <-> LONG_MAX
//   time           a long: 0 <-> LONG_MIN, t <-> (t - 1) x 2 seconds
//   boolean        a long, the low byte kept
//   integer        a long
//   object         two longs;  binary: three longs
// An array of more than one element sends runs of equal elements as
// 0x7ffffffe, the count, the value once; a long-form element whose first word
// is 0x7ffffffe goes as a run of one. A run longer than the elements left,
// or a record cut short, is refused: nothing is written past the field. A
// number outside its field's digits is refused too (checked on the value as
// sent, before the storage form could clamp it).
//
// Key images: the parts of an index, each in a fixed width, so that memcmp
// orders them as their values: signed integers and dates with the sign bit
// flipped (high byte first), times and object references as unsigned words,
// doubles in their order-preserving image, NUM values as their image, text
// parts NUL-padded to the part length; a descending part inverted. Every
// index entry ends with the record number (4 bytes, high first), so equal
// keys sort by record id. The image of a part is KeyPartImage
// (ob3cpp/keyorder.h), by which the client library compares keys too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "itypes/num.h"
#include "misc/byteenc.h"
#include "mrqsrv/definitions.h"
#include "ob3cpp/storagetype.h"

class Connection;
class ObField;
class RequestStream;
class TimeStamp;
struct s_field;

class RecordForm {
 public:
  explicit RecordForm(const TableDef &t);
  ~RecordForm();
  RecordForm(const RecordForm &) = delete;
  RecordForm &operator=(const RecordForm &) = delete;

  // Bytes of the fields of a record.
  int32_t length() const { return length_; }
  const TableDef &table() const { return table_; }

  // A record with every field null (texts empty).
  std::string nullRecord() const;

  // Reads the fields that are not stamps, in field order, into rec (which
  // must hold length() bytes). False with why for a malformed record or a
  // value out of its field's range; the stream is then failed only when the
  // request was cut short.
  bool receiveRecord(RequestStream &in, std::string &rec, std::string &why) const;
  void sendRecord(Connection &out, const std::string &rec) const;

  // One field: every element (runs expanded), into rec.
  bool receiveField(RequestStream &in, int32_t field, std::string &rec, std::string &why) const;
  void sendField(Connection &out, int32_t field, const std::string &rec) const;

  // What a block sends of each record, each value with its transfer object
  // and place resolved once for every record it sends: the fields (a
  // projection's, or every field but the stamps), or the parts of a key.
  // Where every value is a scalar, put() writes the record's words
  // straight into a buffer, one bounds check a record (maxWords()), in the
  // same words as the transfer objects send them (the tests hold the two
  // alike value by value). Lives no longer than its form.
  class Sender {
   public:
    Sender(const RecordForm &form, const std::vector<int32_t> &projection);
    // The parts of ix (a record-number part is the record number).
    Sender(const RecordForm &form, const IndexDef &ix);
    void send(Connection &out, const std::string &rec, int32_t recno = 0) const;
    // The most words put() writes; -1 when some value has no word form of
    // its own here (an array): send() then serves.
    int32_t maxWords() const { return maxWords_; }
    // The words of rec at to (room for maxWords()); the words written.
    int32_t put(int32_t *to, const char *rec, int32_t recno = 0) const;

   private:
    enum class Kind : uint8_t { Wire, Recno, Integer, Date, Time, Bool, Text, Object, Binary, Byte, Short, Long, Double, Num };
    struct Sent {
      const ObField *wire;
      int32_t offset, size;
      Kind kind;
      bool whole;    // a field (not a key part): send()'s flag
      int32_t cut;   // a text: the characters sent at most
      int32_t ndec;  // a number: the scale of its stored value
    };
    void add(const RecordForm &form, int32_t f, int32_t offset, int32_t size, bool whole);
    std::vector<Sent> sent_;
    int32_t maxWords_ = 0;
  };

  // The key of ix as the client sends it (every part in order); the field
  // parts land in rec (at their place), the record-number part in recno.
  bool receiveKey(RequestStream &in, const IndexDef &ix, std::string &rec, int32_t &recno, std::string &why) const;
  void sendKey(Connection &out, const IndexDef &ix, const std::string &rec, int32_t recno) const;

  // The parts of ix, as the image of the record (without the trailer);
  // n leading parts (0: all).
  std::string keyImage(const IndexDef &ix, const std::string &rec, int32_t recno, int32_t n = 0) const;
  // The same into img (its buffer reused).
  void keyImage(const IndexDef &ix, const std::string &rec, int32_t recno, std::string &img, int32_t n = 0) const;
  // Bytes of the image of the first n parts (0: all).
  int32_t keyLength(const IndexDef &ix, int32_t n = 0) const;

  // Whether element e of field f is null (binary fields have no null).
  bool isNull(const std::string &rec, int32_t f, int32_t e) const;
  bool isStamp(int32_t f) const { return (table_.fields[static_cast<size_t>(f)].flags & kFieldStamp) != 0; }
  // Fills the stamp fields from the record's stamps: the uid for a long,
  // the date for a date, the time of day for a time.
  void resolveStamps(std::string &rec, const TimeStamp &created, const TimeStamp &modified) const;

  int32_t offset(int32_t f) const { return slots_[static_cast<size_t>(f)].offset; }
  int32_t itypeOf(int32_t f) const { return slots_[static_cast<size_t>(f)].itype; }
  int32_t elementSize(int32_t f) const { return slots_[static_cast<size_t>(f)].size; }
  int32_t elements(int32_t f) const { return slots_[static_cast<size_t>(f)].count; }

  // Element conversions of the update operations: a number or float
  // element as its value (unscaled), and back (false with why when out of
  // the field's range).
  Num numberOf(int32_t f, const char *place) const;
  bool setNumber(int32_t f, char *place, Num v, std::string &why) const;
  // A date, time, boolean or integer element as its wire long, and back.
  int32_t wireLong(int32_t f, const char *place) const;
  void setWireLong(int32_t f, char *place, int32_t v) const;

 private:
  struct Slot {
    int32_t offset = 0;
    int32_t size = 0;
    int32_t count = 1;
    int32_t itype = 0;
  };
  // The byte range of a key part in the record and its width in the key.
  void partPlace(const KeyPart &p, int32_t &at, int32_t &width) const;
  // The transfer object of field f, and that of a number or time field's
  // values as sent, for the range check (a NUM of its dim for a number, a
  // long of its dim for a time).
  const ObField &wire(int32_t f) const;
  const ObField &sentValues(int32_t f) const;
  // The elements of field f (a key part: its one element) received into
  // place; false with why (see receiveRecord).
  bool receiveValues(RequestStream &in, int32_t f, char *place, std::string &why) const;

  const TableDef &table_;
  std::vector<Slot> slots_;
  int32_t length_ = 0;
  mutable std::vector<std::unique_ptr<s_field>> wire_;
  mutable std::vector<std::unique_ptr<s_field>> sent_;
};

// Big-endian words of the storage forms are the foundation's: 32 bits
// stlong / ldlong, 16 bits stshort / ldshort (misc/byteenc.h); a 32-bit word
// as a key part's four bytes is be32 (definitions.h).
// Whether v is a time of day on the wire (seconds 0 .. 86,399), or the null
// or high value: the storage form keeps the time within the day, so any
// other value would be read back as another time.
bool isTimeOfDay(int32_t v);
// The 16-bit forms of a stamp's parts.
int16_t stampDay(const TimeStamp &s);
uint16_t stampShortTime(const TimeStamp &s);
