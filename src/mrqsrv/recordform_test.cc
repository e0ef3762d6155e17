// RecordForm: the wire forms of records and keys byte for byte (runs, the
// marker value, scaling, nulls), malformed records refused, and key images
// that sort by memcmp as their values (per storage type, nulls and high
// values, descending and multi-part keys).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "itypes/num.h"
#include "itypes/timestamp.h"
#include "mrqsrv/mrqsrv_testutil.h"
#include "mrqsrv/recordform.h"
#include "mrqsrv/replystream.h"
#include "mrqsrv/requeststream.h"

namespace {

// The class codes used below are those of the table definition: 0 number, 1 character, 2 date, 3
// time, 4 float, 5 boolean, 8 object, 9 binary, 10 integer. A dim of 0 makes a single element, so
// its field sends no runs except for the marker value.
FieldDef field(int32_t cls, int32_t length, int32_t ndec = 0, int32_t dim = 0, int32_t flags = 0) {
  FieldDef f;
  f.typeClass = cls;
  f.length = length;
  f.ndec = ndec;
  f.dim = dim;
  f.flags = flags;
  return f;
}

// RecordForm keeps a reference to its table, not a copy, so the result must be held in a variable
// that outlives the form. That is why the tests name the table first and build the form from it.
TableDef tableOf(std::vector<FieldDef> fields) {
  TableDef t;
  t.classId = 7;
  t.fields = std::move(fields);
  return t;
}

// Going through a ReplyStream keeps the tests independent of how many words a Num takes; expected
// streams are spliced together from the result.
std::vector<int32_t> wordsOf(const Num &n) {
  ReplyStream r;
  r << n;
  return r.words();
}
Num num(const char *text) {
  Num n;
  StrToNum(text, &n);
  return n;
}

// Receives a record from words; false when refused.
bool receive(const RecordForm &form, const std::vector<int32_t> &w, std::string &rec, std::string &why) {
  // The record starts as nullRecord() because receiveRecord needs length() bytes in place and does
  // not size the string itself. The stream is local, so a caller that must look at failed() builds
  // its own, as the cut-short test does.
  RequestStream in(w.data(), static_cast<int32_t>(w.size()));
  rec = form.nullRecord();
  return form.receiveRecord(in, rec, why);
}
std::vector<int32_t> send(const RecordForm &form, const std::string &rec) {
  ReplyStream out;
  form.sendRecord(out, rec);
  return out.words();
}

}  // namespace

// The fields lie one after the other without padding: the long at 0, the date at 4, the time at 6,
// the boolean at 8. The byte checks below rest on these offsets, so a field put in front moves
// them.
TEST(RecordFormTest, ScalarsTravelByteExactBothWays) {
  // number 5.2 as a long, date, time, boolean, integer, object, binary, text.
  TableDef t = tableOf({field(0, 5, 2), field(2, 0), field(3, 0), field(5, 1), field(10, 9), field(8, 0), field(9, 0),
                        field(1, 4)});
  RecordForm form(t);
  std::vector<int32_t> w = wordsOf(num("123.45"));
  // In order: the null date, the last even second of a day, a boolean of -1, an integer one below
  // the run marker (so it goes as itself), two object words and three binary words.
  const std::vector<int32_t> rest = {INT32_MIN, 86398, -1, 0x7ffffffe - 1, 5, 6, 1, 2, 3};
  w.insert(w.end(), rest.begin(), rest.end());
  w.push_back(3);  // "abc"
  // Starting from zero makes the fourth byte of the text's word a NUL. The round trip compares
  // whole words, so the padding has to match as well as the three characters.
  int32_t abc = 0;
  memcpy(&abc, "abc", 3);
  w.push_back(abc);
  std::string rec, why;
  ASSERT_TRUE(receive(form, w, rec, why)) << why;
  const auto *b = reinterpret_cast<const unsigned char *>(rec.data());
  // 12345 high byte first: the scaled integer.
  EXPECT_EQ((std::vector<int>(b, b + 4)), (std::vector<int>{0, 0, 0x30, 0x39}));
  // The null day is -32768, which is 0x8000 high byte first.
  EXPECT_EQ((std::vector<int>(b + 4, b + 6)), (std::vector<int>{0x80, 0})) << "LONG_MIN is the null day";
  // The stored time is 86398 / 2 + 1 = 43200, or 0xA8C0. The added one leaves 0 free for the null
  // time.
  EXPECT_EQ((std::vector<int>(b + 6, b + 8)), (std::vector<int>{0xA8, 0xC0})) << "86398 s is 43200";
  EXPECT_EQ(b[8], 0xFF) << "the boolean's low byte";
  EXPECT_TRUE(form.isNull(rec, 1, 0));
  EXPECT_EQ(send(form, rec), w) << "and back, word for word";
}

// Some values come back changed: days past the storage range clamp to its ends, and times fall to
// an even second. For example, 86399 is stored as 86399 / 2 + 1 = 43200 and returns as (43200 - 1)
// x 2 = 86398.
TEST(RecordFormTest, DatesAndTimesClampAndMapTheirSpecialValues) {
  TableDef t = tableOf({field(2, 0), field(3, 0)});
  RecordForm form(t);
  struct Case {
    int32_t dateIn, timeIn, dateOut, timeOut;
  } cases[] = {
      {40000, INT32_MAX, INT32_MAX, 86398},   // the high day; the high time is 43200
      {-40000, 0, INT32_MIN, 0},              // the null day; midnight is 1
      {12, 86399, 12, 86398},                 // the last second: its two-second step
      {32765, INT32_MIN, 32765, INT32_MIN},   // the last plain day; the null time
  };
  for (const Case &c : cases) {
    std::string rec, why;
    ASSERT_TRUE(receive(form, {c.dateIn, c.timeIn}, rec, why)) << why;
    EXPECT_EQ(send(form, rec), (std::vector<int32_t>{c.dateOut, c.timeOut})) << c.dateIn << " " << c.timeIn;
  }
  // A time outside the day would come back as another time of day.
  for (int32_t outside : {-2, 86400, 86402, INT32_MIN + 1, INT32_MAX - 2}) {
    // The values lie just outside the day and just inside the two special longs, so a check that
    // tolerates a near miss fails here. INT32_MAX - 1 is left out because it is the run marker.
    std::string rec, why;
    EXPECT_FALSE(receive(form, {12, outside}, rec, why)) << outside;
    // The message counts fields from one: the time is field index 1 and is reported as field 2.
    EXPECT_EQ(why, "time outside the day in field 2") << outside;
  }
}

// The same words must come back from sending, so the test fixes the encoder's choices too: three
// equal elements become a run, while the single 4 after them goes bare.
TEST(RecordFormTest, ArraysSendRunsAndTheMarkerValueAsARunOfOne) {
  TableDef t = tableOf({field(10, 9, 0, 4), field(10, 9, 0, 3), field(0, 5, 2, 4)});
  RecordForm form(t);
  constexpr int32_t M = 0x7ffffffe;
  const std::vector<int32_t> n = wordsOf(num("1.5"));
  // (a, a, a, b), (M, x, x) and four equal numbers.
  std::vector<int32_t> w = {M, 3, 9, 4, M, 1, M, M, 2, 5, M, 4};
  w.insert(w.end(), n.begin(), n.end());
  std::string rec, why;
  ASSERT_TRUE(receive(form, w, rec, why)) << why;
  // The first array takes 4 x 4 = 16 bytes, so the second begins at 16. Its first element is
  // stored as the plain marker value; the run of one exists on the wire alone.
  EXPECT_EQ(static_cast<uint32_t>(ldlong(rec.data() + 16)), static_cast<uint32_t>(M)) << "the marker value as an element";
  // The number array begins at 16 + 3 x 4 = 28, so its fourth element is at 28 + 12 = 40. With two
  // decimals, 1.5 is stored as 150.
  EXPECT_EQ(static_cast<uint32_t>(ldlong(rec.data() + 40)), 150u) << "the fourth number filled by the run";
  EXPECT_EQ(send(form, rec), w);
}

// The field limit is three integers, then a text of four characters. A run of four therefore
// overshoots by one, and a text claiming nine characters needs three words where a single one
// follows.
TEST(RecordFormTest, MalformedRecordsAreRefusedWithoutWritingPastTheField) {
  TableDef t = tableOf({field(10, 9, 0, 3), field(1, 4)});
  RecordForm form(t);
  constexpr int32_t M = 0x7ffffffe;
  const struct {
    const char *what;
    std::vector<int32_t> words;
  } cases[] = {
      {"a run past the elements", {M, 4, 1, 0}},
      {"a run of none", {M, 0, 1, 0}},
      {"cut short", {1, 2}},
      {"a text longer than the words", {1, 2, 3, 9, 0}},
      {"nothing", {}},
  };
  for (const auto &c : cases) {
    std::string rec, why;
    EXPECT_FALSE(receive(form, c.words, rec, why)) << c.what;
    EXPECT_EQ(rec.size(), static_cast<size_t>(form.length())) << c.what;
  }
  // A number outside its digits is refused too.
  TableDef n = tableOf({field(0, 3)});
  std::string rec, why;
  // Three digits end at 999, so 1000 is the first value refused and -999 is still accepted. The
  // temporary form refers to n, which outlives both calls.
  EXPECT_FALSE(receive(RecordForm(n), wordsOf(num("1000")), rec, why));
  EXPECT_TRUE(receive(RecordForm(n), wordsOf(num("-999")), rec, why)) << why;
}

TEST(RecordFormTest, KeysTravelAsTheirPartsWithTheCharacterPartCut) {
  TableDef t = tableOf({field(1, 10), field(10, 9)});
  IndexDef ix;
  ix.kind = 0x12;
  // A part gives the field, the flags, the start and the length. The first takes three characters
  // from the start of the text; a length of 0 takes the whole field. The record number stands
  // between two field parts, so the test also shows that the order of the parts decides the order
  // on the wire.
  ix.parts = {KeyPart{0, 1, 0, 3}, KeyPart{kRecnoPart, 0, 0, 0}, KeyPart{1, 2, 0, 0}};
  RecordForm form(t);
  std::string rec = form.nullRecord();
  memcpy(rec.data(), "abcdefg", 7);
  // A ten-character text takes eleven bytes with its NUL, so the integer lies at offset 11,
  // unaligned; stlong writes it there high byte first.
  stlong(42, rec.data() + 11);
  ReplyStream out;
  form.sendKey(out, ix, rec, 9);
  int32_t abc = 0;
  memcpy(&abc, "abc", 3);
  const std::vector<int32_t> expect = {3, abc, 9, 42};
  EXPECT_EQ(out.words(), expect);
  RequestStream in(expect.data(), 4);
  std::string back = form.nullRecord();
  int32_t recno = 0;
  std::string why;
  ASSERT_TRUE(form.receiveKey(in, ix, back, recno, why)) << why;
  EXPECT_EQ(recno, 9);
  // The two records differ, since the received one holds "abc" and the original "abcdefg". The
  // images agree because the text part covers just the first three characters.
  EXPECT_EQ(form.keyImage(ix, back, recno), form.keyImage(ix, rec, 9));
  // The text part counts three bytes in the image: the terminating NUL of the storage form is not
  // part of a key.
  EXPECT_EQ(form.keyLength(ix), 3 + 4 + 4);
  EXPECT_EQ(form.keyLength(ix, 1), 3);
}

namespace {

// The images of one key part of field f over values given on the wire, in
// ascending order.
std::vector<std::string> imagesOf(const FieldDef &f, const std::vector<std::vector<int32_t>> &values, int32_t flags) {
  TableDef t = tableOf({f});
  IndexDef ix;
  // The index has one part and no record number, so the number passed to keyImage below does not
  // show in the images. Start and length 0 take the whole field.
  ix.parts = {KeyPart{0, flags, 0, 0}};
  RecordForm form(t);
  std::vector<std::string> images;
  for (const auto &v : values) {
    std::string rec, why;
    // This must be an EXPECT: the ASSERT macros return without a value and so do not compile in a
    // function that returns one.
    EXPECT_TRUE(receive(form, v, rec, why)) << why;
    images.push_back(form.keyImage(ix, rec, 1));
  }
  return images;
}

// The words "null" and "high" stand for special values: a default Num is null, and LToNum of
// INT32_MAX serves as the high value. Even the two-digit field has to accept the latter, though a
// plain number of that size would be outside its digits.
std::vector<std::vector<int32_t>> nums(std::initializer_list<const char *> texts) {
  std::vector<std::vector<int32_t>> v;
  for (const char *t : texts) {
    Num n;
    if (strcmp(t, "null") == 0) {
      n = Num();
    } else if (strcmp(t, "high") == 0) {
      LToNum(INT32_MAX, &n);
    } else {
      StrToNum(t, &n);
    }
    v.push_back(wordsOf(n));
  }
  return v;
}

std::vector<int32_t> text(const std::string &s) {
  std::vector<int32_t> w = {static_cast<int32_t>(s.size())};
  // The characters are packed four to a word, rounded up: five characters take (5 + 3) / 4 = 2
  // words after the length. resize fills with zeros, so the bytes past the text are NUL.
  w.resize(1 + (s.size() + 3) / 4);
  memcpy(w.data() + 1, s.data(), s.size());
  return w;
}

}  // namespace

// The lists hold neighbours that a wrong image would swap: -1 and 0 for the sign bit, 255 and 256
// for the byte order, bytes above 0x7f for signed comparison. The times are even because two
// seconds share one stored step, and equal images would fail the strict comparison.
TEST(RecordFormTest, KeyImagesSortByMemcmpAsTheirValues) {
  const struct {
    const char *what;
    FieldDef f;
    std::vector<std::vector<int32_t>> ascending;
  } cases[] = {
      {"byte", field(0, 2), nums({"null", "-99", "-1", "0", "1", "99", "high"})},
      {"short", field(0, 4), nums({"null", "-9999", "-256", "-1", "0", "255", "256", "9999", "high"})},
      {"long, 2 decimals", field(0, 9, 2), nums({"null", "-9999999.99", "-0.01", "0", "0.01", "2.56", "9999999.99", "high"})},
      {"double", field(0, 12), nums({"null", "-99999999999", "-1.5", "-0.000001", "0", "0.000001", "1", "99999999999", "high"})},
      {"NUM", field(0, 20, 4), nums({"null", "-9999999999999999", "-1", "-0.0001", "0", "0.0001", "1", "12345678.1234", "high"})},
      {"float", field(4, 8), nums({"null", "-1000000000000", "-2", "0", "3.25", "1000000000000", "high"})},
      {"date", field(2, 0), {{INT32_MIN}, {-32767}, {-1}, {0}, {1}, {32765}, {INT32_MAX}}},
      {"time", field(3, 0), {{INT32_MIN}, {0}, {2}, {3600}, {86398}}},
      {"integer", field(10, 9), {{INT32_MIN}, {-70000}, {-1}, {0}, {1}, {70000}, {INT32_MAX}}},
      {"boolean", field(5, 1), {{-128}, {0}, {1}}},
      {"object", field(8, 0), {{0, 0}, {1, 0}, {1, 5}, {2, 1}, {-1, -1}}},
      {"text", field(1, 6), {{0}, text("A"), text("AB"), text("Ab"), text("a"), text("a\x7f"), text("\xff\xff")}},
  };
  for (const auto &c : cases) {
    for (int32_t flags : {1, kPartDescending}) {
      std::vector<std::string> images = imagesOf(c.f, c.ascending, flags);
      // Inverted images sort the other way round, so reversing the list lets one loop check both
      // directions.
      if (flags == kPartDescending) std::reverse(images.begin(), images.end());
      // std::string compares its characters as unsigned bytes, as memcmp does, but lets a shorter
      // prefix sort first. The width check after this loop rules that out as the reason for an
      // order.
      for (size_t i = 1; i < images.size(); ++i)
        EXPECT_LT(images[i - 1], images[i]) << c.what << (flags == 1 ? " ascending" : " descending") << " at " << i;
      for (const std::string &im : images) EXPECT_EQ(im.size(), images.front().size()) << c.what << ": one width";
    }
  }
}

// The rows show each part deciding in turn: -5 before 0 whatever the text, "b" before "a" because
// the text descends, and 1 before 2 where integer and text are equal. The empty text comes last
// among the rows of -5, its padding having been inverted to 0xff.
TEST(RecordFormTest, MultiPartKeysSortByTheirFirstDifferingPart) {
  // (integer ascending, text descending, record number).
  TableDef t = tableOf({field(10, 9), field(1, 3)});
  IndexDef ix;
  ix.parts = {KeyPart{0, 1, 0, 0}, KeyPart{1, kPartDescending, 0, 0}, KeyPart{kRecnoPart, 0, 0, 0}};
  RecordForm form(t);
  const struct {
    int32_t n;
    const char *s;
    int32_t recno;
  } ascending[] = {{-5, "zz", 9}, {-5, "a", 1}, {-5, "", 2}, {0, "b", 1}, {0, "b", 2}, {0, "a", 1}, {3, "", 1}};
  std::vector<std::string> images;
  for (const auto &k : ascending) {
    std::string rec = form.nullRecord();
    stlong(k.n, rec.data());
    // The integer takes the first four bytes, so the text begins at 4. Copying without the NUL
    // relies on the rest of the null record's text already being empty.
    memcpy(rec.data() + 4, k.s, strlen(k.s));
    images.push_back(form.keyImage(ix, rec, k.recno));
  }
  for (size_t i = 1; i < images.size(); ++i) EXPECT_LT(images[i - 1], images[i]) << i;
}

namespace {

std::string fromHex(const std::string &h) {
  std::string b;
  // Two digits make one byte, and an odd digit at the end is dropped.
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}
std::string toHex(const std::string &b) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  // The loop variable must be unsigned: with a signed char, a byte from 0x80 up would shift to a
  // negative index into digits.
  for (unsigned char c : b) {
    h.push_back(digits[c >> 4]);
    h.push_back(digits[c & 15]);
  }
  return h;
}

}  // namespace

// The key images as they are stored, byte for byte, from the storage form
// of the part in the record, for every storage type: the index entries of
// existing environments hold these bytes, so the image of a value must
// never change. A descending part is the inverted image.
TEST(RecordFormTest, KeyImagesOfEveryStorageTypeAreTheStoredBytes) {
  const struct {
    const char *what;
    FieldDef f;
    int16_t itype;
    // Doubles are written here low byte first, as a little-endian host stores them: 1.0 is
    // 3ff0000000000000 and appears as 000000000000f03f. The other numeric forms are high byte
    // first on any host.
    const char *stored;  // the element in the record, hex
    // Signed values have the top bit flipped: 05 becomes 85. A double is turned high byte first; a
    // positive one then has its sign bit set (3ff0... gives bff0...), a negative one is inverted
    // whole (bff8... gives 4007ff...). Minus zero shares the image of zero, so the two are equal
    // as keys. Bytes after a text's NUL are replaced by NULs.
    const char *image;   // its ascending key image, hex
  } cases[] = {
      {"text", field(1, 6), itype::kChar, "61620078797a00", "616200000000"},
      {"full text", field(1, 6), itype::kChar, "61626364656600", "616263646566"},
      {"empty text", field(1, 6), itype::kChar, "00000000000000", "000000000000"},
      {"byte", field(0, 2), itype::kByte, "05", "85"},
      {"byte -1", field(0, 2), itype::kByte, "ff", "7f"},
      {"byte null", field(0, 2), itype::kByte, "80", "00"},
      {"boolean", field(5, 1), itype::kByte, "01", "81"},
      {"short", field(0, 4), itype::kShort, "0102", "8102"},
      {"short -2", field(0, 4), itype::kShort, "fffe", "7ffe"},
      {"short null", field(0, 4), itype::kShort, "8000", "0000"},
      {"long", field(0, 9), itype::kLong, "00000001", "80000001"},
      {"long -1", field(0, 9), itype::kLong, "ffffffff", "7fffffff"},
      {"long null", field(0, 9), itype::kLong, "80000000", "00000000"},
      {"integer", field(10, 9), itype::kLong, "7fffffff", "ffffffff"},
      {"double 1", field(4, 8), itype::kDouble, "000000000000f03f", "bff0000000000000"},
      {"double -1.5", field(4, 8), itype::kDouble, "000000000000f8bf", "4007ffffffffffff"},
      {"double 0", field(4, 8), itype::kDouble, "0000000000000000", "8000000000000000"},
      {"double -0", field(4, 8), itype::kDouble, "0000000000000080", "8000000000000000"},
      {"double null", field(4, 8), itype::kDouble, "9a647ec50e1b51ca", "35aee4f13a819b65"},
      {"double high", field(4, 8), itype::kDouble, "9a647ec50e1b514a", "ca511b0ec57e649a"},
      {"number as double", field(0, 12), itype::kDouble, "000000000000f03f", "bff0000000000000"},
      {"date", field(2, 0), itype::kDate, "0001", "8001"},
      {"date null", field(2, 0), itype::kDate, "8000", "0000"},
      {"date high", field(2, 0), itype::kDate, "7ffe", "fffe"},
      {"time", field(3, 0), itype::kTime, "a8c0", "a8c0"},
      {"time null", field(3, 0), itype::kTime, "0000", "0000"},
      {"NUM", field(0, 20, 4), itype::kNum, "00112233445566778899aabbccddeeff", "00112233445566778899aabbccddeeff"},
      {"object", field(8, 0), itype::kObject, "0000000700000001", "0000000700000001"},
      {"object high words", field(8, 0), itype::kObject, "ffffffff80000000", "ffffffff80000000"},
      {"binary", field(9, 0), itype::kBinary, "000000010000000200000003", "000000010000000200000003"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TableDef t = tableOf({c.f});
    RecordForm form(t);
    // This pins the storage type chosen for a field's class and length: numbers of 2, 4, 9, 12 and
    // 20 digits become a byte, short, long, double and NUM. Another choice would change both the
    // record and its keys.
    ASSERT_EQ(form.itypeOf(0), c.itype);
    std::string rec = form.nullRecord();
    const std::string stored = fromHex(c.stored);
    // The example must fill the element exactly, NUL included for a text, or the copy below would
    // leave part of it null or write beyond it.
    ASSERT_EQ(stored.size(), static_cast<size_t>(form.elementSize(0)));
    memcpy(rec.data() + form.offset(0), stored.data(), stored.size());
    for (int32_t flags : {1, kPartDescending}) {
      IndexDef ix;
      ix.parts = {KeyPart{0, flags, 0, 0}};
      std::string want = fromHex(c.image);
      if (flags == kPartDescending)
        for (char &b : want) b = static_cast<char>(~b);
      EXPECT_EQ(toHex(form.keyImage(ix, rec, 5)), toHex(want)) << (flags == 1 ? "ascending" : "descending");
    }
  }
  // The record-number part (the record number high byte first), a text part
  // cut to its start and length, and the parts one after the other.
  TableDef t = tableOf({field(10, 9), field(1, 6)});
  RecordForm form(t);
  std::string rec = form.nullRecord();
  memcpy(rec.data(), fromHex("fffffffe").data(), 4);
  memcpy(rec.data() + 4, "abcdef", 6);
  IndexDef ix;
  // The text part starts at 2 and takes three characters, "cde" or 63 64 65, inverted to 9c 9b 9a.
  // The integer -2 is fffffffe and becomes 7ffffffe with its sign bit flipped.
  ix.parts = {KeyPart{0, 1, 0, 0}, KeyPart{1, kPartDescending, 2, 3}, KeyPart{kRecnoPart, 1, 0, 0}};
  EXPECT_EQ(toHex(form.keyImage(ix, rec, 0x01020304)), "7ffffffe" "9c9b9a" "01020304");
  // The record number is kept as unsigned bytes with no sign flip, so -1 sorts last.
  EXPECT_EQ(toHex(form.keyImage(ix, rec, -1)), "7ffffffe" "9c9b9a" "ffffffff");
  EXPECT_EQ(toHex(form.keyImage(ix, rec, 7, 1)), "7ffffffe") << "the first part alone";
  EXPECT_EQ(form.keyLength(ix), 11);
}

// Three stamp fields take three different parts: the user id of the creation stamp, then the day
// and the time of day of the modification stamp.
TEST(RecordFormTest, StampFieldsTakeTheirPartsOfTheStamps) {
  TableDef t = tableOf({field(0, 5, 0, 0, kFieldStamp | kFieldCreationStamp), field(2, 0, 0, 0, kFieldStamp | kFieldModStamp),
                        field(3, 0, 0, 0, kFieldStamp | kFieldModStamp)});
  RecordForm form(t);
  TimeStamp created(toTime(86400 * 3 + 10));
  created.setUserId(1000);
  // One second before the epoch must round down to day -1, not towards zero to day 0. Its time of
  // day is then 86399 seconds, stored as 86399 / 2 + 1 = 43200.
  TimeStamp modified(toTime(-1));
  std::string rec = form.nullRecord();
  form.resolveStamps(rec, created, modified);
  EXPECT_EQ(static_cast<uint32_t>(ldlong(rec.data())), 1000u);
  EXPECT_EQ(ldshort(rec.data() + 4), -1) << "the day before the epoch";
  EXPECT_EQ(static_cast<uint16_t>(ldshort(rec.data() + 6)), 43200) << "its last two seconds";
  EXPECT_TRUE(send(form, rec).empty()) << "stamps are never on the wire";
}

// The caller needs the difference: after a bad value the stream is still usable and why tells the
// reason, while a request that ran out of words leaves the stream failed. Both cases return false
// with a reason.
TEST(RecordFormTest, AMalformedValueIsToldApartFromARequestCutShort) {
  using mrqsrv_test::join;
  // A long of 9 digits, a 3-element integer array and a text.
  TableDef t = tableOf({field(0, 9), field(10, 9, 0, 3), field(1, 4)});
  RecordForm form(t);
  constexpr int32_t M = 0x7ffffffe;
  const std::vector<int32_t> one = wordsOf(num("1"));
  const struct {
    const char *what;
    std::vector<int32_t> words;
    bool cutShort;
  } cases[] = {
      // Its storage would clamp 10^12 to the high value: refused as sent.
      {"a number past its storage", join({wordsOf(num("1000000000000")), {1, 2, 3, 0}}), false},
      {"a run past the elements", join({one, {M, 4, 1, 0}}), false},
      {"a run of none", join({one, {M, 0, 1, 1, 1, 0}}), false},
      {"the array cut short", join({one, {1, 2}}), true},
      {"the text missing", join({one, {1, 2, 3}}), true},
  };
  for (const auto &c : cases) {
    RequestStream in(c.words.data(), static_cast<int32_t>(c.words.size()));
    std::string rec = form.nullRecord(), why;
    EXPECT_FALSE(form.receiveRecord(in, rec, why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_EQ(in.failed(), c.cutShort) << c.what << ": " << why;
  }
  std::string rec = form.nullRecord(), why;
  Num highValue;
  // The address 1 is no text to read: StrToNum takes this pointer value as a request for the high
  // value.
  StrToNum(reinterpret_cast<const char *>(1), &highValue);
  const std::vector<int32_t> high = join({wordsOf(highValue), {1, 2, 3, 0}});
  RequestStream in(high.data(), static_cast<int32_t>(high.size()));
  EXPECT_TRUE(form.receiveRecord(in, rec, why)) << "the high value itself is no overflow: " << why;
}

namespace {

// The words of one record as put() writes them straight, and as the
// transfer objects send them on a stream.
std::vector<int32_t> putWords(const RecordForm::Sender &s, const std::string &rec, int32_t recno) {
  // The extra word at the end is a guard. put() writes without a bounds check of its own, so an
  // overrun by one word shows as a changed guard. maxWords() must not be -1 here, which is why the
  // tests check it before calling.
  std::vector<int32_t> w(static_cast<size_t>(s.maxWords()) + 1, 0x5a5a5a5a);
  const int32_t n = s.put(w.data(), rec.data(), recno);
  EXPECT_LE(n, s.maxWords());
  EXPECT_EQ(w[static_cast<size_t>(s.maxWords())], 0x5a5a5a5a) << "nothing past the most words";
  w.resize(static_cast<size_t>(n));
  return w;
}
std::vector<int32_t> streamWords(const RecordForm::Sender &s, const std::string &rec, int32_t recno) {
  ReplyStream out;
  s.send(out, rec, recno);
  return out.words();
}

}  // namespace

TEST(RecordFormTest, AnIntegerColumnPutStraightIsTheTransferObjectsNumber) {
  // A long without decimals has a shortcut of its own: every group count,
  // the lowest groups zero, both signs, and zero, null and the bounds.
  TableDef t = tableOf({field(0, 9), field(0, 4)});
  RecordForm form(t);
  // An empty projection selects the fields of the record apart from stamps, so the words can also
  // be compared with those of sendRecord.
  const RecordForm::Sender all(form, std::vector<int32_t>{});
  ASSERT_GT(all.maxWords(), 0);
  // The values step across 10,000 and 100,000,000, where the number of four-digit groups changes.
  // They are stored directly, without setNumber, so values of more than nine digits such as
  // 2000000000 reach the conversion too.
  const int32_t values[] = {0, 1, -1, 9, 9999, -9999, 10000, 10001, -10000, 20000, 99999999, 100000000, 100000001,
                            -100000000, 100010000, 123456789, -123456789, 2000000000, 2147480000, INT32_MAX - 1,
                            INT32_MAX, INT32_MIN + 1, INT32_MIN};
  for (int32_t v : values) {
    std::string rec = form.nullRecord();
    stlong(v, rec.data() + form.offset(0));
    EXPECT_EQ(putWords(all, rec, 3), streamWords(all, rec, 3)) << v;
    EXPECT_EQ(putWords(all, rec, 3), send(form, rec)) << v << ", as sendRecord";
  }
}

TEST(RecordFormTest, WordsPutStraightAreTheTransferObjectsWords) {
  // Every scalar kind: numbers stored as a byte, a short, a long, a double
  // and a NUM, each scaled; a float; texts of 8 and 3; date, time,
  // boolean, object, binary, integer.
  TableDef t = tableOf({field(0, 2, 1), field(0, 4, 2), field(0, 9, 3), field(0, 15, 2), field(0, 20, 5),
                        field(4, 15), field(1, 8), field(1, 3), field(2, 0), field(3, 0), field(5, 1), field(8, 0),
                        field(9, 0), field(10, 9)});
  RecordForm form(t);
  constexpr int32_t M = 0x7ffffffe;
  struct Values {
    const char *numbers[6];
    const char *text8, *text3;
    int32_t date, time, boolean, object[2], binary[3], integer;
  };
  const Values cases[] = {
      {{"1.5", "-12.34", "123456.789", "-0.01", "123456789012.12345", "3.25"}, "abcdefgh", "ab", 12, 86398, 1,
       {5, 6}, {1, 2, 3}, 42},
      {{"0", "0", "0", "0", "0", "0"}, "abcd", "abc", INT32_MAX, INT32_MIN, 0, {M, 1}, {M, 0, 0}, M},
      {{"-9.9", "99.99", "-999999.999", "1e10", "-1e-5", "-2.5e300"}, "", "a", INT32_MIN, 0, -1, {0, 0}, {0, 0, M},
       M - 1},
      {{"null", "null", "null", "null", "null", "null"}, "abcdefg", "", -40000, 2, 127, {M, M}, {-1, -1, -1},
       INT32_MIN},
  };
  IndexDef ix;
  // This key mixes a text cut to three characters, an integer, the record number, a date, a NUM
  // and a short text, out of table order. The cut and the record number are cases that a
  // projection of whole fields does not reach.
  ix.parts = {KeyPart{6, 1, 0, 3}, KeyPart{13, 1, 0, 0}, KeyPart{kRecnoPart, 0, 0, 0}, KeyPart{8, 2, 0, 0},
              KeyPart{4, 1, 0, 0}, KeyPart{7, 1, 0, 0}};
  const RecordForm::Sender all(form, std::vector<int32_t>{});
  // The fields are named out of table order, so words written in table order would not match. The
  // integer comes first, which the marker check at the end relies on.
  const RecordForm::Sender some(form, std::vector<int32_t>{13, 6, 4, 11});
  const RecordForm::Sender key(form, ix);
  ASSERT_GT(all.maxWords(), 0);
  ASSERT_GT(key.maxWords(), 0);
  // The untouched null record comes first, so cases[i] becomes records[i + 1].
  std::vector<std::string> records = {form.nullRecord()};
  for (const Values &v : cases) {
    std::string rec = form.nullRecord(), why;
    for (int32_t f = 0; f < 6; ++f) {
      Num n;
      if (strcmp(v.numbers[f], "null") != 0) StrToNum(v.numbers[f], &n);
      // A value past a field's digits stays null: the cases stay in range.
      if (!form.setNumber(f, rec.data() + form.offset(f), n, why)) ADD_FAILURE() << f << " " << why;
    }
    // A text of eight characters fills its field up to the terminator. The ninth byte is not
    // written here and has to be NUL from nullRecord().
    memcpy(rec.data() + form.offset(6), v.text8, strlen(v.text8));
    memcpy(rec.data() + form.offset(7), v.text3, strlen(v.text3));
    form.setWireLong(8, rec.data() + form.offset(8), v.date);
    form.setWireLong(9, rec.data() + form.offset(9), v.time);
    form.setWireLong(10, rec.data() + form.offset(10), v.boolean);
    // An object has no single wire long, so setWireLong does not serve; its two words are stored
    // one by one, high byte first. The binary field below is filled the same way with three.
    stlong(v.object[0], rec.data() + form.offset(11));
    stlong(v.object[1], rec.data() + form.offset(11) + 4);
    for (int32_t i = 0; i < 3; ++i) stlong(v.binary[i], rec.data() + form.offset(12) + 4 * i);
    stlong(v.integer, rec.data() + form.offset(13));
    records.push_back(rec);
  }
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(putWords(all, records[i], 7), streamWords(all, records[i], 7)) << "record " << i;
    EXPECT_EQ(putWords(all, records[i], 7), send(form, records[i])) << "record " << i << ", as sendRecord";
    EXPECT_EQ(putWords(some, records[i], 7), streamWords(some, records[i], 7)) << "record " << i;
    EXPECT_EQ(putWords(key, records[i], 9), streamWords(key, records[i], 9)) << "record " << i;
    ReplyStream out;
    form.sendKey(out, ix, records[i], 9);
    EXPECT_EQ(putWords(key, records[i], 9), out.words()) << "record " << i << ", as sendKey";
  }
  // The marker value goes as a run of one, straight too.
  const std::vector<int32_t> marked = putWords(some, records[2], 7);
  // records[2] comes from the second case, whose integer is the marker value. Written bare, it
  // would be read as the start of a run.
  EXPECT_EQ((std::vector<int32_t>(marked.begin(), marked.begin() + 3)), (std::vector<int32_t>{M, 1, M}));
  // An array has no word form here: the transfer objects send it.
  TableDef arrays = tableOf({field(10, 9), field(10, 9, 0, 3)});
  RecordForm arrayForm(arrays);
  // One array among the selected fields is enough for -1. The next check selects the scalar of the
  // same table and gets a word count, so the answer depends on the projection and not on the
  // table.
  EXPECT_EQ(RecordForm::Sender(arrayForm, std::vector<int32_t>{}).maxWords(), -1);
  EXPECT_GT(RecordForm::Sender(arrayForm, std::vector<int32_t>{0}).maxWords(), 0);
}

TEST(ReplyStreamTest, WordsTakenAndAppendedKeepTheirOrderAndTheBound) {
  // A block read ahead leaves its stream whole and joins another's reply
  // as if written there: after words written before it, in order.
  ReplyStream ahead;
  for (int32_t i = 0; i < 600; ++i) ahead << i;  // past one buffer
  std::vector<int32_t> taken = ahead.take();
  ASSERT_EQ(taken.size(), 600u);
  for (int32_t i = 0; i < 600; ++i) ASSERT_EQ(taken[static_cast<size_t>(i)], i);
  // take() hands over the words and resets the count, so the stream does not send them a second
  // time.
  EXPECT_EQ(ahead.written(), 0) << "nothing left behind";
  ReplyStream reply;
  reply << int32_t{-7} << int32_t{-8};
  // The two words written before stay in front, so taken[0] lands at index 2 and taken[599] at
  // 601; the word written afterwards follows at 602.
  reply.append(taken);
  reply << int32_t{600};
  const std::vector<int32_t> &w = reply.words();
  ASSERT_EQ(w.size(), 603u);
  EXPECT_EQ(w[0], -7);
  EXPECT_EQ(w[1], -8);
  EXPECT_EQ(w[2], 0);
  EXPECT_EQ(w[601], 599);
  EXPECT_EQ(w[602], 600);
  EXPECT_FALSE(reply.failed());
  // Moved in whole up to the bound; a word past it fails the stream.
  ReplyStream full;
  // The bound itself is allowed: a reply of exactly kMaxReplyWords is accepted. Below, one word
  // already written makes the same append exceed it.
  full.append(std::vector<int32_t>(ReplyStream::kMaxReplyWords, 1));
  EXPECT_FALSE(full.failed());
  EXPECT_EQ(full.written(), ReplyStream::kMaxReplyWords);
  ReplyStream past;
  past << int32_t{1};
  past.append(std::vector<int32_t>(ReplyStream::kMaxReplyWords, 1));
  EXPECT_TRUE(past.failed());
}
