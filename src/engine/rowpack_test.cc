// The row packers byte for byte: a plain field packed straight from its
// record bytes gives the words its Value gives (packValue of plainValue),
// for every plain form, nulls, texts of every length around the word
// boundaries and up to the longest column, numbers of every scale, dates
// and times at their ends; through a buffer that flushes every few words
// (values straddle pieces) and one that holds a whole row.
#include "engine/rowpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "basic/cdatetime.h"
#include "itypes/num.h"
#include "itypes/test_connection.h"
#include "misc/byteenc.h"

namespace {

// One field's stored bytes and its plain description.
struct Stored {
  std::vector<char> bytes;
  PlainField field;
};

Stored intField(int32_t v) {
  Stored s{std::vector<char>(4), {}};
  stlong(v, s.bytes.data());
  s.field.form = PlainField::INT;
  s.field.length = 10;
  return s;
}

Stored numField(const Num &n, PlainField::Form form, int32_t length, int32_t decimals) {
  Stored s{std::vector<char>(NUM_KEY_LENGTH), {}};
  stnum(&n, s.bytes.data());
  s.field.form = form;
  s.field.length = length;
  s.field.decimals = decimals;
  return s;
}

// A CHAR(length) field holding text: its bytes, NUL, then the rest of the
// field as the record leaves it (zeros).
Stored charField(const std::string &text, int32_t length) {
  Stored s{std::vector<char>(static_cast<size_t>(length) + 1, '\0'), {}};
  std::copy(text.begin(), text.end(), s.bytes.begin());
  s.field.form = PlainField::CHAR;
  s.field.length = length;
  return s;
}

Stored shortField(int32_t v, PlainField::Form form) {
  Stored s{std::vector<char>(2), {}};
  stshort(v, s.bytes.data());
  s.field.form = form;
  s.field.length = form == PlainField::DATE ? 10 : 8;
  return s;
}

// The words of the fields packed one after another by each writer.
std::vector<int32_t> packed(std::vector<Stored> &fields, int32_t capacity, bool plain) {
  TestConnection c(capacity);
  for (Stored &s : fields) {
    s.field.place = s.bytes.data();
    if (plain) {
      packPlain(c, s.field);
    } else {
      EXPECT_TRUE(packValue(c, plainValue(s.field)));
    }
  }
  c.flushBuff();
  EXPECT_FALSE(c.failed());
  return c.words();
}

void expectSameWords(std::vector<Stored> fields, const std::string &what) {
  for (const int32_t capacity : {3, 1021}) {
    const std::vector<int32_t> fromValue = packed(fields, capacity, false);
    EXPECT_FALSE(fromValue.empty()) << what;
    EXPECT_EQ(packed(fields, capacity, true), fromValue) << what << ", buffer of " << capacity << " words";
  }
}

TEST(RowPack, PlainFieldsPackAsTheirValues) {
  std::vector<Stored> ints;
  for (const int32_t v : {0, 1, -1, 7, 1000000, INT32_MAX, -INT32_MAX, INT32_MIN}) ints.push_back(intField(v));
  expectSameWords(ints, "ints (INT32_MIN the null)");

  std::vector<Stored> numbers;
  const char *texts[] = {"0", "1", "-1", "0.5", "-0.05", "12.50", "123456.789", "-99999999.99", "0.0001",
                         "1e-20", "123456789012345678901234567", "-3.14159265358979323846"};
  for (const char *t : texts) {
    for (const int32_t decimals : {0, 2, 5, 28}) {
      numbers.push_back(numField(Num(t), PlainField::NUM, 30, decimals));
      numbers.push_back(numField(Num(t), PlainField::FLOAT, 30, decimals));
    }
  }
  numbers.push_back(numField(Num(), PlainField::NUM, 6, 2));  // the null number
  numbers.push_back(numField(Num(), PlainField::FLOAT, 6, 2));
  Num high;
  high.exp = NUM_EXP_MAX;
  numbers.push_back(numField(high, PlainField::NUM, 6, 2));
  expectSameWords(numbers, "numbers");

  // Every text length around the word boundaries, the empty text (the
  // null), bytes with the high bit, and texts up to the longest column.
  std::vector<Stored> chars;
  for (size_t n = 0; n <= 13; ++n) chars.push_back(charField(std::string(n, static_cast<char>('a' + n)), 13));
  chars.push_back(charField("\xe4\xf6\xfc\xff", 6));
  for (const int32_t n : {255, 1021, 4084, 32767}) chars.push_back(charField(std::string(static_cast<size_t>(n), 'x'), n));
  chars.push_back(charField("short", 32767));
  expectSameWords(chars, "texts");

  std::vector<Stored> dates;
  for (const int32_t d : {int32_t{C_NULL_DATE}, -32767, -1, 0, 1, 20000, 32766})
    dates.push_back(shortField(d, PlainField::DATE));
  for (const int32_t t : {int32_t{C_NULL_TIME}, 1, 30, 21600, 43199, 43200})
    dates.push_back(shortField(t, PlainField::TIME));
  expectSameWords(dates, "dates and times");

  // A row of every form after another, as a select list mixes them.
  std::vector<Stored> row{intField(3), charField("nut", 6), numField(Num("0.25"), PlainField::NUM, 6, 2),
                          shortField(12000, PlainField::DATE), shortField(3600, PlainField::TIME),
                          intField(INT32_MIN), charField("", 6), numField(Num(), PlainField::NUM, 6, 2)};
  expectSameWords(row, "a mixed row");
}

TEST(RowPack, ARowOfIntsTakenAtOnceGivesThePackedWords) {
  std::vector<Stored> row;
  for (const int32_t v : {42, -7, INT32_MIN, INT32_MAX, 0}) row.push_back(intField(v));
  std::vector<const char *> places;
  for (Stored &s : row) places.push_back(s.bytes.data());
  const std::vector<int32_t> want = packed(row, 1021, false);
  TestConnection c(1021);
  int32_t *words = c.takeWords(static_cast<int32_t>(places.size()));
  ASSERT_NE(words, nullptr);
  packPlainInts(words, places.data(), places.size());
  c.flushBuff();
  EXPECT_EQ(c.words(), want);
  // No room for the row: nothing is taken, and a failed stream takes none.
  TestConnection small(3);
  EXPECT_EQ(small.takeWords(4), nullptr);
  EXPECT_NE(small.takeWords(3), nullptr);
  EXPECT_EQ(small.takeWords(1), nullptr);
  small.setFailed();
  TestConnection failed(8);
  failed.setFailed();
  EXPECT_EQ(failed.takeWords(1), nullptr);
}

TEST(RowPack, OnlyObjectsBinariesAndUnsetValuesAreLeftToTheCaller) {
  TestConnection c(8);
  Value unset;
  EXPECT_FALSE(packValue(c, unset));
  Value object;
  object.setObject(3, 4);
  EXPECT_FALSE(packValue(c, object));
  Value b;
  b.setBool(1);
  EXPECT_TRUE(packValue(c, b));
  Value nullBool;
  nullBool.setBool(-1);
  EXPECT_TRUE(packValue(c, nullBool));
  c.flushBuff();
  EXPECT_EQ(c.words(), (std::vector<int32_t>{1, INT32_MIN}));
}

}  // namespace
