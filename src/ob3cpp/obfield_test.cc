// Storage types, field sizes and the ObField class of each type class, and
// record values on the wire.
#include "ob3cpp/obfield.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "itypes/num.h"
#include "itypes/test_connection.h"
#include "misc/byteenc.h"
#include "ob3cpp/fieldrecord.h"

namespace {

// Walks one table through CalcItype, FieldSize and BuildObField, so storage type, size and class
// are checked as one chain. Number lengths 2, 4, 9, 15 and 28 each land in a different storage
// type, from one byte up to the 16-byte NUM.
TEST(ObFieldTest, StorageTypeSizeAndClassOfEachTypeClass) {
  struct Case {
    int16_t cls, length, itype;
    int32_t size;
    const std::type_info &type;
    int32_t ilength;  // of a request for 3 bytes
  } cases[] = {
      {0, 2, 1, 1, typeid(ObByteField), 1},     {0, 4, 2, 2, typeid(ObShortField), 2},
      {0, 9, 3, 4, typeid(ObLongField), 4},     {0, 15, 4, 8, typeid(ObDoubleField), 8},
      {0, 28, 8, 16, typeid(ObNumField), 16},   {1, 10, 0, 11, typeid(ObStringField), 3},
      {2, 0, 5, 2, typeid(ObDateField), 2},     {3, 0, 6, 2, typeid(ObTimeField), 2},
      {4, 0, 4, 8, typeid(ObDoubleField), 8},   {5, 1, 1, 1, typeid(ObBoolField), 1},
      {8, 0, 10, 8, typeid(ObObjectField), 8},  {9, 0, 9, 12, typeid(ObBinaryField), 12},
      {10, 9, 3, 4, typeid(ObIntegerField), 4},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "class " << k.cls << " length " << k.length);
    s_field f;
    f.type = k.cls;
    f.length = k.length;
    // The storage type must be set before FieldSize and BuildObField are called, since the element
    // size and the chosen class both depend on it.
    f.d.f_itype = CalcItype(k.cls, k.length);
    EXPECT_EQ(f.d.f_itype, k.itype);
    // dim is still at its default here, so this is the size of one element. A text of length 10
    // takes 11 bytes, its characters and a closing NUL, and 44 once dim is 4.
    EXPECT_EQ(FieldSize(f), k.size);
    f.d.dim = 4;
    EXPECT_EQ(FieldSize(f), 4 * k.size);
    std::unique_ptr<ObField> o(BuildObField(&f));
    // ObField has virtual methods, so typeid of the dereferenced pointer yields the class that was
    // actually built, not the base.
    EXPECT_EQ(typeid(*o), k.type);
    EXPECT_EQ(o->field, &f);
    EXPECT_EQ(o->ilength(3), k.ilength);
  }
  // A character transfer covers at most the field.
  s_field f;
  f.type = 1;
  f.length = 4;
  // The table asks a text of length 10 for 3 bytes and gets 3; here 10 bytes are asked of a length
  // of 4, so the field's length is the limit.
  EXPECT_EQ(ObStringField(&f).ilength(10), 4);
}

}  // namespace

// ---- record values on the wire ----

namespace {

// Holds a field description together with the transfer object built for it. The object points back
// at f, so a Field has to stay where it was constructed: after a move, o would still point at the
// f of the old place.
struct Field {
  s_field f;
  std::unique_ptr<ObField> o;
  Field(int16_t cls, int16_t length, int16_t dim = 0, uint8_t ndec = 0) {
    f.type = cls;
    f.length = length;
    f.d.dim = dim;
    f.ndec = ndec;
    // type and length come first because CalcItype needs them, and the storage type must be known
    // before BuildObField picks the class.
    f.d.f_itype = CalcItype(cls, length);
    o.reset(BuildObField(&f));
  }
  // The words that send() puts on the stream for the record bytes.
  std::vector<int32_t> sent(const std::vector<char> &rec, int32_t len = 255, bool whole = true) {
    // The small buffer makes longer transfers span several pieces. flushBuff has to come before
    // words(), or the words still waiting in the buffer would be missing from the result.
    TestConnection c(5);
    o->send(c, rec.data(), len, whole);
    c.flushBuff();
    return c.words();
  }
  // receive() of words into a place of the field's size and 4 guard bytes.
  int32_t received(const std::vector<int32_t> &words, std::vector<char> &place) {
    TestConnection c(5);
    c.load(words);
    // Refilling on each call lets a test reuse one place: bytes left at 0x55 were not written by
    // this receive, and the last 4 lie behind the field.
    place.assign(static_cast<size_t>(FieldSize(f)) + 4, '\x55');
    return o->receive(c, place.data());
  }
};

// Takes ints so that a test can write 0xff or 0x80 directly; as char initialisers such values
// would be refused as narrowing where char is signed.
std::vector<char> bytes(std::initializer_list<int> b) {
  std::vector<char> v;
  for (int x : b) v.push_back(static_cast<char>(x));
  return v;
}

// Gets the wire words of a number from Num's own stream operator. Tests using it therefore check
// scaling and runs, not the word layout of a Num itself.
std::vector<int32_t> numWords(const char *text) {
  TestConnection c(5);
  c << Num(text);
  c.flushBuff();
  return c.words();
}

// Joins word lists in order, so that a run header such as {M, 3} can be put in front of the words
// of a number.
std::vector<int32_t> cat(std::initializer_list<std::vector<int32_t>> parts) {
  std::vector<int32_t> v;
  for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

constexpr int32_t M = REPEAT_MARKER;

}  // namespace

TEST(ObFieldTransfer, DateAndTimeBoundsBothWays) {
  Field date(2, 0, 3);
  // Record bytes are high byte first: 0x8000 is -32768 and goes as LONG_MIN, 0x0005 goes as 5, and
  // 0x7ffe is 32766 and goes as LONG_MAX.
  EXPECT_EQ(date.sent(bytes({0x80, 0, 0, 5, 0x7f, 0xfe})), (std::vector<int32_t>{INT32_MIN, 5, INT32_MAX}));
  std::vector<char> place;
  ASSERT_EQ(date.received({INT32_MIN, 40000, -40000}, place), 0);
  // 40000 is above 32765 and is stored as 32766 (0x7ffe), while -40000 is below -32767 and becomes
  // -32768 (0x8000). The four 0x55 bytes behind the three dates must be untouched.
  EXPECT_EQ(std::vector<char>(place.begin(), place.begin() + 10), bytes({0x80, 0, 0x7f, 0xfe, 0x80, 0, 0x55, 0x55, 0x55, 0x55}));

  Field time(3, 0, 4);
  // 0 null, 1 midnight, 43200 the last two seconds, 2 two seconds past.
  EXPECT_EQ(time.sent(bytes({0, 0, 0, 1, 0xa8, 0xc0, 0, 2})), (std::vector<int32_t>{INT32_MIN, 0, 86398, 2}));
  // LONG_MAX is the high time; a time before 1984 takes its time of day by
  // floor division (-1 is the last second of the day before).
  ASSERT_EQ(time.received({INT32_MAX, INT32_MIN, -1, -86400 + 4}, place), 0);
  // -1 modulo 86400 is 86399, halved 43199, plus 1 gives 43200 (0xa8c0), the same as the high
  // time. -86396 has the time of day 4, which gives 4 / 2 + 1 = 3.
  EXPECT_EQ(std::vector<char>(place.begin(), place.begin() + 8), bytes({0xa8, 0xc0, 0, 0, 0xa8, 0xc0, 0, 3}));
}

TEST(ObFieldTransfer, RunsOfEqualElements) {
  Field ints(10, 9, 4);
  // Builds a record of 16 bytes whatever the number of values, with zeros behind the ones given.
  // It has room for at most four values.
  auto rec = [](std::initializer_list<int32_t> v) {
    std::vector<char> r(16);
    size_t i = 0;
    for (int32_t x : v) stlong(x, &r[4 * i++]);
    return r;
  };
  struct Case {
    std::vector<char> rec;
    std::vector<int32_t> words;
  } cases[] = {
      {rec({7, 7, 7, 7}), {M, 4, 7}},
      {rec({7, 7, 7, 8}), {M, 3, 7, 8}},
      {rec({7, 8, 8, 9}), {7, M, 2, 8, 9}},
      {rec({1, 2, 3, 4}), {1, 2, 3, 4}},
      // An element that is the marker's value goes as a run of 1.
      {rec({M, 5, M, M}), {M, 1, M, 5, M, 2, M}},
  };
  // The same words are used in both directions. For {7, 8, 8, 9} the single 7 goes plain, the two
  // 8s go as M, 2, 8 and the 9 goes plain; receiving them must restore the 16 record bytes.
  for (const Case &k : cases) {
    EXPECT_EQ(ints.sent(k.rec), k.words);
    std::vector<char> place;
    ASSERT_EQ(ints.received(k.words, place), 0);
    EXPECT_EQ(std::vector<char>(place.begin(), place.begin() + 16), k.rec);
    // Four guard bytes of 0x55 read as one long, which has this value in either byte order.
    EXPECT_EQ(ldlong(&place[16]), 0x55555555);
  }
  // The scalar marker value too, and a run of 1 from any peer is accepted.
  Field one(10, 9);
  // The record has 16 bytes, but dim is 0, so the field is a scalar and only the first 4 are sent.
  EXPECT_EQ(one.sent(rec({M})), (std::vector<int32_t>{M, 1, M}));
  std::vector<char> place;
  ASSERT_EQ(one.received({M, 1, 42}, place), 0);
  EXPECT_EQ(ldlong(place.data()), 42);
}

TEST(ObFieldTransfer, NumbersAreScaledByTheirDecimals) {
  // A 2-decimal number stored as the integer 12345 goes as 123.45.
  Field l(0, 5, 0, 2);
  std::vector<char> r(4);
  stlong(12345, r.data());
  EXPECT_EQ(l.sent(r), numWords("123.45"));
  std::vector<char> place;
  ASSERT_EQ(l.received(numWords("-1.5"), place), 0);
  // Receiving multiplies by 10^ndec: -1.5 x 100 is stored as -150.
  EXPECT_EQ(ldlong(place.data()), -150);
  // Null stays null (not scaled).
  stlong(INT32_MIN, r.data());
  TestConnection nul(5);
  nul << Num();
  nul.flushBuff();
  EXPECT_EQ(l.sent(r), nul.words());

  Field b(0, 2, 0, 1);  // byte, 1 decimal
  EXPECT_EQ(b.sent(bytes({25})), numWords("2.5"));
  ASSERT_EQ(b.received(numWords("-3.2"), place), 0);
  // The cast makes the comparison signed even where plain char is unsigned: -3.2 with 1 decimal is
  // stored as -32.
  EXPECT_EQ(static_cast<int8_t>(place[0]), -32);

  Field s(0, 4, 3, 2);  // short array: a run of three through the Num form
  // Each element is 0x0064, that is 100, which is 1 with 2 decimals. Equal neighbours are found in
  // the record bytes, so the converted number goes once behind M, 3.
  EXPECT_EQ(s.sent(bytes({0, 100, 0, 100, 0, 100})), cat({{M, 3}, numWords("1")}));
  ASSERT_EQ(s.received(cat({{M, 2}, numWords("0.07"), numWords("2")}), place), 0);
  // The run of two 0.07 gives 7 and 7, and the 2 gives 200, whose low byte is 200 and high byte 0.
  EXPECT_EQ(std::vector<char>(place.begin(), place.begin() + 6), bytes({0, 7, 0, 7, 0, 200}));

  Field d(0, 12, 0, 3);  // double
  r.assign(8, 0);
  stdbl(2500.0, r.data());
  EXPECT_EQ(d.sent(r), numWords("2.5"));
  ASSERT_EQ(d.received(numWords("0.125"), place), 0);
  // 0.125 x 1000 is 125, which a double holds exactly, so an exact comparison is right here.
  EXPECT_EQ(lddbl(place.data()), 125.0);

  // The 4 decimals must have no effect in this class: 12.5 is stored as a Num and goes out as
  // 12.5, not as 0.00125.
  Field n(0, 20, 0, 4);  // NUM: never scaled
  r.assign(16, 0);
  Num v("12.5");
  stnum(&v, r.data());
  EXPECT_EQ(n.sent(r), numWords("12.5"));
  ASSERT_EQ(n.received(numWords("7.25"), place), 0);
  Num back;
  ldnum(&back, place.data());
  EXPECT_EQ(back.cmp(Num("7.25")), 0);
}

TEST(ObFieldTransfer, BooleanObjectAndBinaryArraysMoveEveryElement) {
  Field flags(5, 1, 3);
  // A stored 0xff goes as the word -1, so the byte is sign-extended; the two equal ones form a
  // run.
  EXPECT_EQ(flags.sent(bytes({1, 0xff, 0xff})), (std::vector<int32_t>{1, M, 2, -1}));

  Field obj(8, 0, 3);
  std::vector<char> r(24);
  // An object is two words, so i == 4 is the first word of the third element. Because that word
  // equals the marker, the element goes as M, 1, M, 15.
  for (int i = 0; i < 6; ++i) stlong(i == 4 ? M : 10 + i, &r[4 * static_cast<size_t>(i)]);
  const std::vector<int32_t> objWords{10, 11, 12, 13, M, 1, M, 15};
  EXPECT_EQ(obj.sent(r), objWords);
  std::vector<char> place;
  ASSERT_EQ(obj.received(objWords, place), 0);
  EXPECT_EQ(std::vector<char>(place.begin(), place.begin() + 24), r);

  Field bin(9, 0, 2);
  r.assign(24, 0);
  // The first element is 5, 5, 5. Runs compare whole 12-byte elements, so equal words inside one
  // element must go out plain.
  for (int i = 0; i < 6; ++i) stlong(i < 3 ? 5 : 100 + i, &r[4 * static_cast<size_t>(i)]);
  const std::vector<int32_t> binWords{5, 5, 5, 103, 104, 105};
  EXPECT_EQ(bin.sent(r), binWords);
  // The run header is followed by all three words of the value, once. Offset 12 is the first word
  // of the second copy and offset 20 its last.
  ASSERT_EQ(bin.received(cat({{M, 2}, {9, 8, 7}}), place), 0);
  EXPECT_EQ(ldlong(&place[12]), 9);
  EXPECT_EQ(ldlong(&place[20]), 7);
  ASSERT_EQ(bin.received(binWords, place), 0);
  EXPECT_EQ(std::vector<char>(place.begin(), place.begin() + 24), r);
}

TEST(ObFieldTransfer, CharacterElementsAndKeyParts) {
  Field text(1, 10, 2);
  // Two elements of 11 bytes, 10 characters and a NUL, so the second text starts at offset 11.
  std::vector<char> r(22, 0);
  memcpy(&r[0], "abcdef", 6);
  memcpy(&r[11], "xy", 2);
  // A text goes as its character count and then its characters, four to a word with the first in
  // the low byte. "abcdef" takes the count 6 and two words; the unused bytes of the last word are
  // zero.
  const std::vector<int32_t> whole{6, 'a' | 'b' << 8 | 'c' << 16 | 'd' << 24, 'e' | 'f' << 8, 2, 'x' | 'y' << 8};
  EXPECT_EQ(text.sent(r), whole);
  // A key part of 3 characters sends the first 3 of each element.
  EXPECT_EQ(text.sent(r, 3, false), (std::vector<int32_t>{3, 'a' | 'b' << 8 | 'c' << 16, 2, 'x' | 'y' << 8}));
  std::vector<char> place;
  ASSERT_EQ(text.received(whole, place), 0);
  // The place was filled with 0x55 beforehand, so equality with the zero-filled record shows that
  // receive also clears the bytes behind each text.
  EXPECT_EQ(std::vector<char>(place.begin(), place.begin() + 22), r);
  // An overlong text keeps the field's length; the high value fills 0xFF;
  // the null text is empty.
  Field shortText(1, 3);
  ASSERT_EQ(shortText.received({5, 'a' | 'b' << 8 | 'c' << 16 | 'd' << 24, 'e'}, place), 0);
  EXPECT_EQ(std::vector<char>(place.begin(), place.begin() + 5), bytes({'a', 'b', 'c', 0, 0x55}));
  // As a count, INT32_MAX stands for the high value and no character words follow it.
  ASSERT_EQ(shortText.received({INT32_MAX}, place), 0);
  EXPECT_EQ(std::vector<char>(place.begin(), place.begin() + 4), bytes({0xff, 0xff, 0xff, 0}));
  ASSERT_EQ(shortText.received({0}, place), 0);
  EXPECT_EQ(place[0], 0);
}

TEST(ObFieldTransfer, MalformedValuesAreRefusedWithinTheField) {
  struct Case {
    const char *what;
    int16_t cls, length, dim;
    std::vector<int32_t> words;
  } cases[] = {
      {"run longer than the array", 10, 9, 2, {M, 3, 7}},
      {"run past the end after one element", 2, 0, 3, {1, 2, M, 2, 5}},
      {"run of a scalar", 10, 9, 0, {M, 2, 7}},
      {"run count of 0", 10, 9, 2, {M, 0, 7}},
      {"truncated array", 10, 9, 3, {1, 2}},
      {"truncated object", 8, 0, 0, {40}},
      {"truncated binary run", 9, 0, 2, {M, 2, 1, 2}},
      {"number run past the end", 0, 9, 2, cat({{M, 3}, numWords("1")})},
      {"truncated text", 1, 10, 0, {8, 0x41414141}},
  };
  // A run is checked against the elements still open, not against dim: in {1, 2, M, 2, 5} with dim
  // 3 two elements are already filled, so a run of 2 exceeds the one left.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Field f(k.cls, k.length, k.dim);
    std::vector<char> place;
    EXPECT_EQ(f.received(k.words, place), -1);
    const size_t size = static_cast<size_t>(FieldSize(f.f));
    // Only the guard bytes are compared. What a refused transfer leaves inside the field is not
    // fixed, but nothing may be written behind it.
    EXPECT_EQ(std::vector<char>(place.begin() + static_cast<ptrdiff_t>(size), place.end()), bytes({0x55, 0x55, 0x55, 0x55}));
  }
  // With no place the values are read and dropped.
  Field ints(10, 9, 3);
  TestConnection c(5);
  c.load({M, 3, 9, 77});
  EXPECT_EQ(ints.o->receive(c, nullptr), 0);
  int32_t next = 0;
  c >> next;
  // Reading 77 next shows that the dropped run was still consumed in full, leaving the stream at
  // the following value.
  EXPECT_EQ(next, 77);
}

// ---- decode: the same words read from memory ----

namespace {

// What one reader made of a field's words: the result, the place with its
// guard bytes, and the words it read.
struct Reading {
  int32_t result;
  std::vector<char> place;
  size_t used;
};

constexpr int32_t kAfter = 0x13572468;  // the word behind the field's words

// receive() over a stream that serves one word a fill, so that the words it
// read are the words it was served.
Reading streamed(Field &f, const std::vector<int32_t> &words) {
  TestConnection c(1);
  c.load(words);
  // The place gets the same 0x55 filling and 4 guard bytes as in decoded(), so the two places can
  // be compared whole, including bytes a reader left alone.
  Reading r{0, std::vector<char>(static_cast<size_t>(FieldSize(f.f)) + 4, '\x55'), 0};
  r.result = f.o->receive(c, r.place.data());
  r.used = words.size() - c.unserved();
  return r;
}

// Runs decode over the words and hands out the span's bad flag separately, so that a test can
// check that it agrees with the result. The words read are the distance `at` has moved.
Reading decoded(Field &f, const std::vector<int32_t> &words, bool &bad) {
  WordSpan w{words.data(), words.data() + words.size()};
  Reading r{0, std::vector<char>(static_cast<size_t>(FieldSize(f.f)) + 4, '\x55'), 0};
  r.result = f.o->decode(w, r.place.data());
  r.used = static_cast<size_t>(w.at - words.data());
  bad = w.bad;
  return r;
}

// Builds the wire form of a text: the count, then four characters a word. v starts at zero, so a
// short last group is padded with zeros; "xy" gives the count 2 and one word. NUL characters
// inside the string are kept.
std::vector<int32_t> textWords(const std::string &t) {
  std::vector<int32_t> w{static_cast<int32_t>(t.size())};
  for (size_t i = 0; i < t.size(); i += 4) {
    int32_t v = 0;
    memcpy(&v, t.data() + i, std::min<size_t>(4, t.size() - i));
    w.push_back(v);
  }
  return w;
}

}  // namespace

TEST(ObFieldTransfer, DecodeReadsWhatReceiveReadsFromTheSameWords) {
  struct Case {
    const char *what;
    int16_t cls, length, dim;
    uint8_t ndec;
    std::vector<int32_t> words;
  } cases[] = {
      {"integer", 10, 9, 0, 0, {7}},
      {"integer, the marker as a run of 1", 10, 9, 0, 0, {M, 1, M}},
      {"integer null", 10, 9, 0, 0, {INT32_MIN}},
      {"integer array with runs", 10, 9, 4, 0, {7, M, 2, 8, 9}},
      {"integer array, one run", 10, 9, 4, 0, {M, 4, -3}},
      {"dates and their bounds", 2, 0, 3, 0, {INT32_MIN, 40000, -40000}},
      {"date high", 2, 0, 0, 0, {INT32_MAX}},
      {"times", 3, 0, 4, 0, {INT32_MAX, INT32_MIN, -1, -86400 + 4}},
      {"time of day", 3, 0, 0, 0, {86398}},
      {"booleans", 5, 1, 3, 0, {1, M, 2, -1}},
      {"objects", 8, 0, 3, 0, {10, 11, 12, 13, M, 1, M, 15}},
      {"binary run", 9, 0, 2, 0, {M, 2, 9, 8, 7}},
      {"binary", 9, 0, 0, 0, {5, 5, 5}},
      {"text null", 1, 10, 0, 0, {0}},
      {"text of a negative length", 1, 10, 0, 0, {-5}},
      {"text high", 1, 10, 0, 0, {INT32_MAX}},
      {"text array", 1, 10, 2, 0, cat({textWords("abcdef"), textWords("xy")})},
      {"text with a NUL inside", 1, 10, 0, 0, textWords(std::string("ab\0cd", 5))},
      {"text longer than the field", 1, 3, 0, 0, textWords("abcdefghi")},
      {"text of the longest length", 1, 20, 0, 0, textWords(std::string(65535, 'q'))},
      {"byte, 1 decimal", 0, 2, 0, 1, numWords("-3.2")},
      {"short run", 0, 4, 3, 2, cat({{M, 2}, numWords("0.07"), numWords("2")})},
      {"long, 2 decimals", 0, 5, 0, 2, numWords("123.45")},
      {"long null", 0, 9, 0, 0, {static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(NUM_EXP_NULL)) << 24)}},
      {"NUM maximum", 0, 20, 0, 0, {NUM_EXP_MAX << 24}},
      {"double", 0, 12, 0, 3, numWords("0.125")},
      {"NUM", 0, 20, 0, 4, numWords("7.25")},
      {"NUM of seven groups", 0, 28, 0, 0, numWords("1234567890123456789012345678")},
      {"NUM run", 0, 20, 3, 0, cat({{M, 3}, numWords("-99.5")})},
      // Malformed: both refuse.
      {"run longer than the array", 10, 9, 2, 0, {M, 3, 7}},
      {"run of a scalar", 10, 9, 0, 0, {M, 2, 7}},
      {"run count of 0", 10, 9, 2, 0, {M, 0, 7}},
      {"run count negative", 2, 0, 2, 0, {M, -4, 7}},
      {"text length past the bound", 1, 10, 0, 0, {65536, 1, 2}},
      {"number run past the end", 0, 9, 2, 0, cat({{M, 3}, numWords("1")})},
      {"number with a group past 9999", 0, 9, 0, 0, {1 << 24 | 1 << 16 | 10000}},
      {"number of eight groups", 0, 28, 0, 0, {4 << 24 | 8 << 16 | 1, 0, 0, 0, 0}},
      {"number exponent out of range", 0, 9, 0, 0, {101 << 24 | 1 << 16 | 1}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Field f(k.cls, k.length, k.dim, k.ndec);
    std::vector<int32_t> words = k.words;
    // A word behind the value lets a reader that goes too far do so visibly: it would count one
    // word more than k.words holds instead of stopping at the end of the input.
    words.push_back(kAfter);
    const Reading s = streamed(f, words);
    bool bad = false;
    const Reading d = decoded(f, words, bad);
    ASSERT_EQ(d.result, s.result);
    EXPECT_EQ(bad, s.result != 0);
    // For refused words the agreement ends with the result and the flag; the bytes written and the
    // words read may differ.
    if (s.result != 0) continue;
    EXPECT_EQ(d.place, s.place);
    EXPECT_EQ(d.used, s.used);
    // Comparing the two readers alone would miss both reading too much in the same way, so the
    // count is also checked against the words of the case.
    EXPECT_EQ(d.used, k.words.size());
    // Cut anywhere inside, the field's words are refused by both.
    for (size_t cut = 0; cut < d.used; cut += std::max<size_t>(1, d.used / 64)) {
      // Holds the first `cut` words, from none up to one short of the value. The step keeps long
      // values affordable: the text of 65535 characters is 16385 words and is cut at every 256th.
      const std::vector<int32_t> part(words.begin(), words.begin() + static_cast<ptrdiff_t>(cut));
      bool cutBad = false;
      EXPECT_EQ(decoded(f, part, cutBad).result, -1) << "cut at " << cut;
      EXPECT_TRUE(cutBad);
      EXPECT_EQ(streamed(f, part).result, -1) << "cut at " << cut;
    }
  }
  // With no place the values are read and dropped, as receive drops them.
  Field ints(10, 9, 3);
  const std::vector<int32_t> words{M, 3, 9, 77};
  WordSpan w{words.data(), words.data() + words.size()};
  EXPECT_EQ(ints.o->decode(w, nullptr), 0);
  // M, 3 and 9 were read, so `at` stands on 77.
  EXPECT_EQ(w.at, words.data() + 3);
}
