// Record-field get and set over a table attached from a scripted server:
// each storage type from and to text, the typed setters and getters with
// null, high, scaling and range limits, wrong classes refused through the
// conversion handler with the element unchanged, display texts, copying,
// and key parts set byte for byte from typed items and AnyValues.
#include "dbm/dbfield.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "basic/cdatetime.h"
#include "basic/chandlers.h"
#include "basic/checkdigit.h"
#include "basic/conv.h"
#include "dbm/dbm.h"
#include "dbm/dbm_testutil.h"
#include "dbm/dbrecord.h"
#include "expr/anyvalue.h"
#include "itypes/date.h"
#include "itypes/num.h"
#include "itypes/time.h"
#include "misc/byteenc.h"
#include "misc/handlers.h"
#include "misc/numtext.h"
#include "oparser/oparser_testutil.h"

namespace {

using namespace dbm_test;
using oparser_test::abnormalExit;
using oparser_test::framedFatal;

// The number the scripted replies and the expected requests share: SetUp queues the table
// description under it, and the GetObject test looks for it in the request sent.
constexpr int32_t kTableObj = 0x401;
// Must agree with the 21 in the "t:21" that SetUp opens, since the "self" reference and the search
// by class id are checked against it.
constexpr int32_t kClassId = 21;

// What the conversion handler was called with: "call text|message".
std::vector<std::string> conversions;
// Keeps the calls in order, so a test can compare the whole list at once. A null message is stored
// as empty text, and the call text keeps its trailing newline before the bar.
void convHandler(const char *text, const char *msg) {
  conversions.push_back(std::string(text) + "|" + (msg == nullptr ? "" : msg));
}

using Bytes = std::vector<uint8_t>;

// Field numbers (handle low bytes) of the table "t".
enum : int32_t {
  // Numbering starts at 1 because low byte 0 of a handle is the record's "self". The order must
  // follow the fieldWords list in SetUp; a field added in the middle of one list only shifts all
  // later handles. The key parts there count from 0 instead, so part field 4 is SMALL, which is 5
  // here.
  CODE = 1, QTY, AMOUNT, TOTAL, SMALL, TINY, DAY, AT, RATIO, FLAG, REF, N, ARR, MDAY, CD, MASKED, BIN
};

// "t" (class 21): every type class and storage type; index 0 on code, 1
// the record number, 2 a key of eight parts (a cut of code, small, qty,
// amount, total descending, day, at, ref).
class FieldTest : public DbmPeerTest {
 protected:
  // The table description has to be queued before the first call that needs it, FindDbField. The
  // conversion handler goes in last, so the list holds only what the test itself causes.
  void SetUp() override {
    DbmPeerTest::SetUp();
    // A skip or a fatal failure in the base SetUp only leaves that function, so it has to be
    // checked here before a table is opened that may have no server behind it.
    if (IsSkipped() || HasFatalFailure()) return;
    const int32_t h = openSales("t:21", 1);
    // The shift binds tighter than the or, so this puts table number 1 in the second byte and
    // leaves the low byte 0. Tests then or in a field number or an index number to form a handle.
    t_ = h | 1 << 8;
    reply(kTableObj,
          attachBody(kClassId,
                     {fieldWords("code", 1, 10), fieldWords("qty", 0, 5, 0, 2), fieldWords("amount", 0, 10, 0, 2),
                      fieldWords("total", 0, 20, 0, 2), fieldWords("small", 0, 4), fieldWords("tiny", 0, 2),
                      fieldWords("day", 2, 0), fieldWords("at", 3, 0), fieldWords("ratio", 4, 15),
                      fieldWords("flag", 5, 1), fieldWords("ref", 8, 0), fieldWords("n", 10, 9),
                      fieldWords("arr", 0, 3, 3), fieldWords("mday", 2, 0, 0, 0, 4),
                      fieldWords("cd", 0, 6, 0, 0, 0x40), fieldWords("masked", 1, 6, 0, 0, 0, 0, 3, "NNN-NNN"),
                      fieldWords("bin", 9, 0)},
                     {indexWords(0, "t_pk", 0x12, {{0, 0, 0, 0}}), indexWords(1, "t_rec", 0x12, {{-1, 0, 0, 0}}),
                      indexWords(2, "t_keys", 0x12,
                                 {{0, 0, 2, 4},
                                  {4, 0, 0, 0},
                                  {1, 0, 0, 0},
                                  {2, 0, 0, 0},
                                  {3, 2, 0, 0},
                                  {6, 0, 0, 0},
                                  {7, 0, 0, 0},
                                  {10, 0, 0, 0}})}));
    // BIN is the last enumerator, so its handle matching shows that the enum and the field list
    // have the same length up to it.
    ASSERT_EQ(FindDbField(t_, "bin"), t_ | BIN);
    // Drops the requests made while attaching, so a later takeRequests shows what the test sent.
    takeRequests();
    rec_ = _GetTabBuff(t_);
    ASSERT_NE(rec_, nullptr);
    // Gives the tests a known start: the stamp test relies on MDAY reading as null without ever
    // having been set.
    InitRecord(t_);
    conversions.clear();
    old_ = SetConvHandler(convHandler);
  }
  void TearDown() override {
    // old_ is still null when SetUp left early, and then there is no handler to put back.
    if (old_ != nullptr) SetConvHandler(old_);
    DbmPeerTest::TearDown();
  }
  // Works from the field's offset in the table's own buffer, not through _GetFldBuff, so an
  // override set with _UseRecBuffer does not move it. It gives row 0 of an array.
  char *at(int32_t field) { return rec_ + _GetFldPtr(t_ | field)->offset; }
  // n may run past the characters of a field: 11 bytes of CODE take in the NUL after its ten
  // characters.
  Bytes bytes(int32_t field, size_t n) {
    const char *p = at(field);
    return Bytes(p, p + n);
  }
  // The result is copied into a string before the local buffer goes away. The buffer is larger
  // than any text form in this table needs.
  std::string text(int32_t field, int32_t row = 0) {
    char buf[DB_DSP_TEXT];
    return GetFld(t_ | field, buf, row);
  }
  std::string display(int32_t field) {
    char buf[DB_DSP_TEXT];
    return GetDspFld(t_ | field, buf);
  }
  // Builds the text the handler gets for table "t": call("SFld", "qty") is "SFld(T_QTY)" and a
  // newline. The field name is upper-cased, the function name is not.
  std::string call(const char *name, const char *field) {
    std::string f(field);
    for (char &c : f) c = static_cast<char>(toupper(c));
    return std::string(name) + "(T_" + f + ")\n";
  }
  int32_t t_ = 0;
  char *rec_ = nullptr;
  ConvHandler old_ = nullptr;
};

// The expected bytes come from the same storing routine that the record uses, so the cases do not
// spell out the layout of a double.
Bytes dbl(double x) {
  char b[8];
  stdbl(x, b);
  return Bytes(b, b + 8);
}
// The sixteen stored bytes of a Num. The empty text gives the null Num, which the null cases for
// TOTAL use.
Bytes num(const char *text) {
  char b[16];
  const Num n(text);
  stnum(&n, b);
  return Bytes(b, b + 16);
}

TEST_F(FieldTest, TextInEveryStorageTypeAndBack) {
  // Both buffers must outlive the cases, which keep pointers into them. Braced initialisers are
  // evaluated left to right, so DToStr and TToStr have filled a buffer before the last member
  // copies it as the expected text.
  char date[C_DATE_TEXT_SIZE], time[C_TIME_TEXT_SIZE];
  // Integers are stored high byte first: 12345 is 0x3039 and -300 is 0xFED4. The text is scaled,
  // so with two decimals "12345" is held in the double AMOUNT as 12345 would be, undivided, but in
  // the Num TOTAL as 123.45. The text of fourteen letters is cut to CODE's ten, with a NUL in the
  // eleventh byte.
  struct Case {
    int32_t field;
    const char *in;
    Bytes stored;
    std::string out;
  } cases[] = {
      {CODE, "hello", {'h', 'e', 'l', 'l', 'o', 0}, "hello"},
      {CODE, "abcdefghijklmn", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0}, "abcdefghij"},
      {QTY, "12345", {0, 0, 0x30, 0x39}, "12345"},
      {QTY, "-5", {0xff, 0xff, 0xff, 0xfb}, "-5"},
      {AMOUNT, "123456", dbl(123456), "123456"},
      {TOTAL, "12345", num("123.45"), "12345"},
      {TOTAL, "-7", num("-0.07"), "-7"},
      {TOTAL, "50", num("0.5"), "50"},
      {TOTAL, "0", num("0"), "0"},
      {SMALL, "-300", {0xfe, 0xd4}, "-300"},
      {TINY, "99", {99}, "99"},
      {REF, "00000063.00000005", {0, 0, 0, 0x63, 0, 0, 0, 5}, "00000063.00000005"},
      {N, "-123456789", {0xf8, 0xa4, 0x32, 0xeb}, "-123456789"},
      {DAY, DToStr(31, date, 2), {0, 31}, date},
      {AT, TToStr(1801, time, 2), {0x07, 0x09}, time},
      // Null: the empty text in every form.
      {QTY, "", {0x80, 0, 0, 0}, ""},
      {AMOUNT, "", dbl(-1e50), ""},
      {TOTAL, "", num(""), ""},
      {SMALL, "", {0x80, 0}, ""},
      {TINY, "", {0x80}, ""},
      {DAY, "", {0x80, 0}, ""},
      {AT, "", {0, 0}, ""},
      {REF, "", {0, 0, 0, 0, 0, 0, 0, 0}, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.field) + " " + k.in);
    SetFld(t_ | k.field, k.in);
    // Only as many bytes are compared as the case lists, so TINY is checked on one byte and TOTAL
    // on sixteen.
    EXPECT_EQ(bytes(k.field, k.stored.size()), k.stored);
    EXPECT_EQ(text(k.field), k.out);
    // An empty text form must go together with IsNull, whatever the storage type's own null
    // pattern is.
    if (k.out.empty()) {
      EXPECT_TRUE(IsNull(t_ | k.field));
    }
  }
  // The high value: 0xFF characters, the high value of the number forms.
  SetFld(t_ | CODE, C_HIGH_TEXT);
  EXPECT_EQ(bytes(CODE, 11), (Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0}));
  // These storage types share one text for their high value. DAY is checked apart, through its
  // 16-bit day.
  for (int32_t f : {QTY, AMOUNT, TOTAL, SMALL, N}) {
    SetFld(t_ | f, C_HIGH_TEXT);
    EXPECT_EQ(text(f), "(high value)") << f;
  }
  SetFld(t_ | DAY, C_HIGH_TEXT);
  EXPECT_EQ(DFld(t_ | DAY), 32766);
  // A null text is "".
  SetFld(t_ | CODE, nullptr);
  // CODE held 0xFF characters until now, so this shows that the null text really clears the
  // element.
  EXPECT_TRUE(IsNull(t_ | CODE));
  // Neither the cut text nor the null and high values count as conversion errors.
  EXPECT_TRUE(conversions.empty());
}

// Each refused value is followed by a read that must still give the last accepted one, and the
// handler's calls are compared as one list at the end. A new refusal therefore needs its entry at
// the matching place in that list.
TEST_F(FieldTest, ScaledNumbersAndTheirRanges) {
  // number(5,2) as a long: the integer form is scaled.
  SetLFld(t_ | QTY, 12345);
  // The buffer holds the scaled 12345. Only NFld divides by 10^2, giving 123.45; FFld and the text
  // form give the number as stored.
  EXPECT_EQ(ldlong(at(QTY)), 12345);
  EXPECT_EQ(NFld(t_ | QTY), Num("123.45"));
  EXPECT_EQ(FFld(t_ | QTY), 12345.0);
  EXPECT_EQ(text(QTY), "12345");
  // length + (length - ndec - 1) / 3 + 1, + 1 for the point: 7.
  EXPECT_EQ(display(QTY), " 123.45");
  EXPECT_EQ(LenDspFld(t_ | QTY), 7);
  SetLFld(t_ | QTY, 1234567);  // 7 digits: refused, unchanged
  EXPECT_EQ(LFld(t_ | QTY), 12345);
  // A Num field holds the value itself: length 10 with 2 decimals.
  _GetFldPtr(t_ | TOTAL)->length = 10;
  // With length 10 and 2 decimals the limit is 10^8, itself excluded: 99999999.99 is the largest
  // value that fits, and 100000000 is refused with either sign.
  Num n("99999999.99");
  SetNFld(t_ | TOTAL, &n);
  EXPECT_EQ(NFld(t_ | TOTAL), n);
  n = Num("100000000");
  SetNFld(t_ | TOTAL, &n);
  n = Num("-100000000");
  setFld(t_ | TOTAL, n);
  EXPECT_EQ(NFld(t_ | TOTAL), Num("99999999.99"));
  // A double goes to the Num field shifted by -ndec, a long as well.
  SetFFld(t_ | TOTAL, 250.0);
  EXPECT_EQ(NFld(t_ | TOTAL), Num("2.5"));
  SetLFld(t_ | TOTAL, -4);
  EXPECT_EQ(NFld(t_ | TOTAL), Num("-0.04"));
  // A Num goes to the double field shifted by +ndec.
  n = Num("1.25");
  SetNFld(t_ | AMOUNT, &n);
  EXPECT_EQ(lddbl(at(AMOUNT)), 125.0);
  EXPECT_EQ(NFld(t_ | AMOUNT), n);
  // The limit counts digits of the scaled value, so AMOUNT takes at most ten, whatever its
  // decimals.
  SetFFld(t_ | AMOUNT, 1e11);  // 12 digits in a field of 10
  EXPECT_EQ(lddbl(at(AMOUNT)), 125.0);
  // _SetNFld takes the integer forms too, SetNFld does not.
  n = Num("0.07");
  // 0.07 shifted by the two decimals of QTY is stored as 7.
  _SetNFld(t_ | QTY, &n);
  EXPECT_EQ(LFld(t_ | QTY), 7);
  SetNFld(t_ | QTY, &n);
  EXPECT_EQ(LFld(t_ | QTY), 7);
  // 16-bit and byte forms.
  SetIFld(t_ | SMALL, -9999);
  EXPECT_EQ(IFld(t_ | SMALL), -9999);
  EXPECT_EQ(LFld(t_ | SMALL), -9999);
  // The braces choose the 16-bit overload; a plain -99 is an int and would go through the 32-bit
  // one.
  setFld(t_ | TINY, int16_t{-99});
  EXPECT_EQ(IFld(t_ | TINY), -99);
  EXPECT_EQ(FFld(t_ | TINY), -99.0);
  SetIFld(t_ | TINY, 100);  // 3 digits in 2
  EXPECT_EQ(IFld(t_ | TINY), -99);
  // Null in, null out.
  SetLFld(t_ | QTY, INT32_MIN);
  EXPECT_TRUE(IsNull(t_ | QTY));
  EXPECT_TRUE(NFld(t_ | QTY).isNull());
  EXPECT_EQ(FFld(t_ | QTY), -1e50);
  // The name in each entry is that of the function called, so setFld and SetNFld are told apart
  // although they refuse the same range. A long field given to SetNFld reports an empty message.
  EXPECT_EQ(conversions, (std::vector<std::string>{
                             call("SetLFld", "qty") + "|the value 1234567 has more digits than the field.",
                             call("SetNFld", "total") + "|the value 100000000 lies outside the field's range.",
                             call("setFld", "total") + "|the value -100000000 lies outside the field's range.",
                             call("SetFFld", "amount") + "|the value 1.0e+11 has more digits than the field.",
                             call("SetNFld", "qty") + "|",
                             call("SetIFld", "tiny") + "|the value 100 has more digits than the field.",
                         }));
}

TEST_F(FieldTest, DatesAndTimesClampAndTakeTheTimeOfDayByFloor) {
  // Days -32767 to 32765 are stored as they are. -40000 falls below and becomes the null -32768;
  // 40000 and INT32_MAX lie above and become the high value 32766.
  struct DateCase {
    Date in;
    int16_t stored;
  } dates[] = {{Date(), -32768}, {toDate(INT32_MAX), 32766}, {toDate(-40000), -32768},
               {toDate(40000), 32766}, {toDate(-5), -5},     {toDate(32765), 32765}};
  for (const DateCase &k : dates) {
    setFld(t_ | DAY, k.in);
    EXPECT_EQ(DFld(t_ | DAY), k.stored) << toInt(k.in);
  }
  SetDFld(t_ | DAY, 12);
  EXPECT_EQ(getDateFld(t_ | DAY), toDate(12));
  SetDFld(t_ | DAY, 32766);
  // The high day widens back to INT32_MAX, so a high date survives being stored.
  EXPECT_EQ(toInt(getDateFld(t_ | DAY)), INT32_MAX);
  // The stored time counts two-second steps from 1, which leaves 0 for null. 86399 gives 86399 / 2
  // + 1 = 43200, and 86404 is 4 seconds into its day, giving 3. Negative seconds are taken by
  // floor: -1 is 86399 of the day before, again 43200, and -79200 is 7200, giving 3601.
  struct TimeCase {
    int32_t seconds;
    uint16_t stored;
  } times[] = {{INT32_MIN, 0},   {INT32_MAX, 43200}, {0, 1},      {86399, 43200},
               {86400 + 4, 3}, {-1, 43200},        {-86400 + 7200, 3601}};
  for (const TimeCase &k : times) {
    setFld(t_ | AT, toTime(k.seconds));
    EXPECT_EQ(TFld(t_ | AT), k.stored) << k.seconds;
  }
  SetTFld(t_ | AT, 3601);
  // Reading undoes the step: (3601 - 1) * 2 = 7200. An odd second is lost on the way in.
  EXPECT_EQ(toInt(getTimeFld(t_ | AT)), 7200);
  SetTFld(t_ | AT, 0);
  EXPECT_EQ(toInt(getTimeFld(t_ | AT)), INT32_MIN);
  // A stamp field is left as it is.
  SetDFld(t_ | MDAY, 5);
  SetFld(t_ | MDAY, "01/01/2000");
  // Both the typed and the text setter leave a stamp field alone without a word to the handler, so
  // it is still null from InitRecord.
  EXPECT_EQ(DFld(t_ | MDAY), -32768);
  EXPECT_TRUE(conversions.empty());
}

TEST_F(FieldTest, WrongClassIsRefusedAndTheElementKept) {
  SetFld(t_ | CODE, "keep");
  SetDFld(t_ | DAY, 7);
  SetTFld(t_ | AT, 9);
  SetLFld(t_ | QTY, 5);
  // A copy of the whole record, taken after the fields have values, so a refused call that writes
  // anywhere in the record is noticed and not just one that changes its own field.
  const Bytes before(rec_, rec_ + _GetTabPtr(t_)->d.len);
  // field is the one the handler names. For CopyFld that is the target, so a copy from CODE to DAY
  // reports "day".
  struct Case {
    const char *name;
    const char *field;
    // A plain function pointer: the lambdas can capture nothing, so the table handle is passed in.
    void (*run)(int32_t t);
    const char *msg;
  } cases[] = {
      {"SetLFld", "code", [](int32_t t) { SetLFld(t | CODE, 1); }, "not a number field."},
      {"SetIFld", "day", [](int32_t t) { SetIFld(t | DAY, 1); }, "not a number field."},
      {"SetFFld", "qty", [](int32_t t) { SetFFld(t | QTY, 1.0); }, ""},
      {"SetFFld", "code", [](int32_t t) { SetFFld(t | CODE, 1.0); }, ""},
      {"SetDFld", "at", [](int32_t t) { SetDFld(t | AT, 1); }, "not a date field."},
      {"SetTFld", "day", [](int32_t t) { SetTFld(t | DAY, 1); }, "not a time field."},
      {"setFld", "code", [](int32_t t) { setFld(t | CODE, Date(1, 1, 2000)); }, "not a date field."},
      {"_SetNFld", "code", [](int32_t t) { const Num n(int32_t{1}); _SetNFld(t | CODE, &n); }, "not a number field."},
      {"SetObjFld", "code", [](int32_t t) { SetObjFld(t | CODE, 1, 1); }, "not an object field."},
      {"CopyFld", "day", [](int32_t t) { CopyFld(t | CODE, t | DAY); }, "the fields' types do not match."},
      {"CopyFld", "qty", [](int32_t t) { CopyFld(t | CODE, t | QTY); }, "the fields' types do not match."},
      {"SFld", "qty", [](int32_t t) { EXPECT_EQ(SFld(t | QTY), nullptr); }, "not a character field."},
      {"IFld", "code", [](int32_t t) { EXPECT_EQ(IFld(t | CODE), -32768); }, "not a short integer field."},
      {"LFld", "amount", [](int32_t t) { EXPECT_EQ(LFld(t | AMOUNT), INT32_MIN); }, "not an integer field."},
      {"FFld", "day", [](int32_t t) { EXPECT_EQ(FFld(t | DAY), -1e50); }, "not a number field."},
      {"NFld", "code", [](int32_t t) { EXPECT_TRUE(NFld(t | CODE).isNull()); }, "not a number field."},
      {"DFld", "at", [](int32_t t) { EXPECT_EQ(DFld(t | AT), -32768); }, "not a date field."},
      {"TFld", "day", [](int32_t t) { EXPECT_EQ(TFld(t | DAY), 0); }, "not a time field."},
      {"ObjFld", "code", [](int32_t t) { EXPECT_EQ(ObjFld(t | CODE), NULL_DBOBJECT); }, "not an object field."},
      {"BinFld", "ref",
       [](int32_t t) {
         // Starts at 9 so that the zeros checked below must have been written by BinFld.
         int32_t w[3] = {9, 9, 9};
         EXPECT_FALSE(BinFld(t | REF, w));
         EXPECT_EQ(w[0] | w[1] | w[2], 0);
       },
       "not a binary field."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Cleared for each case, so that exactly one call of the handler is expected per case.
    conversions.clear();
    k.run(t_);
    EXPECT_EQ(conversions, (std::vector<std::string>{call(k.name, k.field) + "|" + k.msg}));
    EXPECT_EQ(Bytes(rec_, rec_ + before.size()), before);
  }
}

TEST_F(FieldTest, ArraysAddressTheirRowsAndARowOutsideIsFatal) {
  for (int16_t r = 0; r < 3; ++r) SetIFld(t_ | ARR, static_cast<int16_t>(100 + r), r);
  // Rows of a 16-bit array lie two bytes apart with nothing between them.
  EXPECT_EQ(bytes(ARR, 6), (Bytes{0, 100, 0, 101, 0, 102}));
  EXPECT_EQ(text(ARR, 2), "102");
  EXPECT_EQ(FldRows(t_ | ARR), 3);
  // A scalar ignores the row.
  SetLFld(t_ | QTY, 5, 7);
  EXPECT_EQ(LFld(t_ | QTY), 5);
  // The statement runs in a child process, so the fatal handler set inside it does not stay in
  // place for later tests. Row 3 is the first outside an array of three.
  EXPECT_EXIT(
      {
        fatalErrorHandler(framedFatal);
        SetIFld(t_ | ARR, 1, 3);
      },
      abnormalExit, "SetIFld\\(T_ARR\\)\n : Row 3 Out of range");
  // The override replaces every element place.
  char image[8] = {};
  // The override holds for every field until it is cleared, so it must be reset before the next
  // read: LFld would otherwise return the 1234 (0x04D2) from image in place of the 5 in the
  // record.
  _UseRecBuffer(image);
  SetLFld(t_ | QTY, 1234);
  _UseRecBuffer(nullptr);
  EXPECT_EQ(Bytes(image, image + 4), (Bytes{0, 0, 4, 0xd2}));
  EXPECT_EQ(LFld(t_ | QTY), 5);
}

TEST_F(FieldTest, DisplayTextsAndWidths) {
  char date[C_DATE_TEXT_SIZE], time[C_TIME_TEXT_SIZE];
  SetLFld(t_ | QTY, -12345);
  SetFld(t_ | AMOUNT, "123456789");
  SetFld(t_ | TOTAL, "12345678");
  SetFld(t_ | CODE, "ab");
  SetLFld(t_ | FLAG, 1);
  SetDFld(t_ | DAY, 31);
  SetTFld(t_ | AT, 1801);
  SetFFld(t_ | RATIO, 2.5);
  SetObjFld(t_ | REF, 0x63, 5);
  SetLFld(t_ | N, -42);
  SetLFld(t_ | CD, 12345);
  SetFld(t_ | MASKED, "123456");
  // width is what LenDspFld gives and does not depend on the value. AMOUNT has 10 digits, (10 - 2
  // - 1) / 3 = 2 separators, a sign and a point: 14. CD has 6 + 1 + 1 = 8, plus a dash and a check
  // digit: 10. N and RATIO show that a display text may be shorter than the width.
  struct Case {
    int32_t field;
    std::string shown;
    int32_t width;
  } cases[] = {
      {QTY, "-123.45", 7},
      {AMOUNT, "  1,234,567.89", 14},
      {TOTAL, "                 123,456.78", 27},
      {CODE, "ab        ", 10},
      {FLAG, "TRUE", 3},
      {DAY, DToStr(31, date, 1), 10},
      {AT, TToStr(1801, time, 1), 8},
      {RATIO, "2.5", 13},
      {REF, "00000063.00000005", 17},
      {N, "-42", 10},
      {CD, std::string("  12,345-") + static_cast<char>('0' + CheckDigit(12345)), 10},
      {MASKED, "123-456", 7},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.field);
    EXPECT_EQ(display(k.field), k.shown);
    EXPECT_EQ(LenDspFld(t_ | k.field), k.width);
  }
  // Only the width is asked for, because GetDspFld asserts on a binary field.
  EXPECT_EQ(LenDspFld(t_ | BIN), 3);
  // The float class's text form is 13 wide.
  EXPECT_EQ(text(RATIO), "          2.5");
  // The String getter gives the scaled text form, not the display text "-123.45".
  EXPECT_EQ(getStringFld(t_ | QTY), String("-12345"));
  EXPECT_TRUE(conversions.empty());
}

TEST_F(FieldTest, CopyByShapeTextOrNumber) {
  SetLFld(t_ | QTY, 12345);
  CopyFld(t_ | QTY, t_ | CODE);  // text form into a character field
  EXPECT_EQ(text(CODE), "12345");
  CopyFld(t_ | QTY, t_ | TOTAL);  // the Num value into a Num field
  EXPECT_EQ(NFld(t_ | TOTAL), Num("123.45"));
  CopyFld(t_ | TOTAL, t_ | AMOUNT);  // shifted by the target's decimals
  // 123.45 in the Num field becomes 123.45 x 10^2 in the double field.
  EXPECT_EQ(lddbl(at(AMOUNT)), 12345.0);
  CopyFld(t_ | QTY, t_ | SMALL);  // 123.45 as 123 (no decimals)
  EXPECT_EQ(IFld(t_ | SMALL), 123);
  CopyFld(t_ | FLAG, t_ | N);  // a boolean source is numeric
  SetObjFld(t_ | REF, 7, 8);
  SetDFld(t_ | DAY, 3);
  // Already ignored, as MDAY is a stamp field, so it is null both before and after the copy.
  SetDFld(t_ | MDAY, 1);
  CopyFld(t_ | DAY, t_ | MDAY);  // a stamp target stays
  EXPECT_EQ(DFld(t_ | MDAY), -32768);
  // This is also the check on the boolean copy above, whose result is not read back.
  EXPECT_TRUE(conversions.empty());
}

TEST_F(FieldTest, ABinaryFieldGivesTheThreeWordsOfItsId) {
  char *p = at(BIN);
  // Three 32-bit words, high byte first and read as signed: the last, 0xFFFFFFFE, is -2.
  const unsigned char image[12] = {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 2, 0xff, 0xff, 0xff, 0xfe};
  std::memcpy(p, image, sizeof image);
  int32_t w[3] = {};
  ASSERT_TRUE(BinFld(t_ | BIN, w));
  EXPECT_EQ(w[0], 0x11223344);
  EXPECT_EQ(w[1], 2);
  EXPECT_EQ(w[2], -2);
  EXPECT_TRUE(conversions.empty());
}

TEST_F(FieldTest, ObjectReferencesKeepToTheirTable) {
  SetObjFld(t_, kClassId, 42);  // "self" is the prefix, in host order
  const auto *p = reinterpret_cast<record_prefix *>(rec_);
  EXPECT_EQ(p->classId, kClassId);
  EXPECT_EQ(p->recno, 42);
  EXPECT_EQ(ObjFld(t_), (DbObject{kClassId, 42}));
  // Ties REF to class 99 for this test. From here a reference to class 98 is fatal, while the
  // maximum reference passes although its class id is not 99.
  _GetFldPtr(t_ | REF)->objRef = ObjectId(99, 0);
  SetObjFld(t_ | REF, 99, 5);
  EXPECT_EQ(bytes(REF, 8), (Bytes{0, 0, 0, 99, 0, 0, 0, 5}));
  SetObjFld(t_ | REF, -1, -1);  // the maximum passes
  EXPECT_EQ(ObjFld(t_ | REF), MAX_DBOBJECT);
  EXPECT_EXIT(
      {
        fatalErrorHandler(framedFatal);
        SetObjFld(t_ | REF, 98, 5);
      },
      abnormalExit, "the object belongs to another table");
  EXPECT_EXIT(
      {
        fatalErrorHandler(framedFatal);
        SetObjFld(t_, kClassId + 1, 5);
      },
      abnormalExit, "the object belongs to another table");
}

// The key image of index 2 of the buffer: the cut of code (4), small (2),
// qty (4), amount (8), total (16), day (2), at (2), ref (8), then 0.
Bytes keyImage(int32_t t) {
  char k[DB_MAX_KEY + 8];
  const s_index *ix = _GetIndPtr(t | 2);
  _BuildKey(k, ix, _GetTabBuff(t), 0);
  return Bytes(k, k + ix->len);
}
// Takes the left side by value so that chained sums can append to it and hand it on.
Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(FieldTest, SetKeyFromTypedItemsByteForByte) {
  // Each item fills the member that its part's storage type reads, so the order must be that of
  // index 2's parts.
  const Num total("-1.5");
  const KeyItem items[] = {{.text = "wxyz12"}, {.l = -2},          {.l = 12345},
                           {.d = 2.5},         {.num = &total},    {.l = 31},
                           {.l = 100},         {.obj = {0x63, 5}}};
  EXPECT_EQ(SetKey(t_ | 2, items, 8), 0);
  // "wxyz12" is cut to four characters, -2 is 0xFFFE and 12345 is 0x3039. Being descending does
  // not change the bytes of total, which stand as num stores them.
  const Bytes key = Bytes{'w', 'x', 'y', 'z', 0xff, 0xfe, 0, 0, 0x30, 0x39} + dbl(2.5) + num("-1.5") +
                    Bytes{0, 31, 0, 100, 0, 0, 0, 0x63, 0, 0, 0, 5};
  EXPECT_EQ(keyImage(t_), key);
  // The cut of code lies at offset 2 of the field; a NUL follows it.
  EXPECT_EQ(bytes(CODE, 7), (Bytes{0, 0, 'w', 'x', 'y', 'z', 0}));
  // Null and high texts.
  KeyItem text{.text = C_HIGH_TEXT};
  // A count of 1 sets the first part alone.
  SetKey(t_ | 2, &text, 1);
  EXPECT_EQ(bytes(CODE, 7), (Bytes{0, 0, 0xff, 0xff, 0xff, 0xff, 0}));
  text.text = nullptr;
  SetKey(t_ | 2, &text, 1);
  EXPECT_EQ(bytes(CODE, 7), (Bytes{0, 0, 0, 0, 0, 0, 0}));
  // A value past the field's digits stops there: the later parts stay.
  const KeyItem bad[] = {{.text = "ab"}, {.l = 1}, {.l = 123456}, {.d = 9.0}};
  // 123456 has six digits for the five of QTY. The two parts before it are already written and are
  // not undone; QTY keeps 12345 and AMOUNT keeps 2.5, which is why the expected key goes on from
  // byte 10 (4 + 2 + 4) of the earlier one.
  EXPECT_EQ(SetKey(t_ | 2, bad, 4), -1);
  EXPECT_EQ(keyImage(t_), (Bytes{'a', 'b', 0, 0, 0, 1, 0, 0, 0x30, 0x39} + Bytes(key.begin() + 10, key.end())));
  EXPECT_EQ(conversions, (std::vector<std::string>{call("SetKey", "qty") +
                                                   "|the value 123456 has more digits than the field."}));
}

TEST_F(FieldTest, SharedKeyPartSetterFromAnyValues) {
  const s_index *ix = _GetIndPtr(t_ | 2);
  // Out-of-range dates and times are adjusted, not refused: day -40000 becomes the null 0x8000,
  // and -79200 seconds becomes 7200, stored as 3601 (0x0E11). The Num 2.5 goes into AMOUNT's part
  // as the double 2.5, without the shift by two decimals that SetNFld makes.
  const AnyValue values[] = {AnyValue("wxyz12"), AnyValue(int32_t{-2}), AnyValue(int32_t{12345}),
                             AnyValue(Num("2.5")), AnyValue(Num("-1.5")), AnyValue(toDate(-40000)),
                             AnyValue(toTime(-86400 + 7200)), AnyValue(ObjectId(0x63, 5))};
  EXPECT_EQ(_setKey(rec_, values, 8, t_ | 2, "setKey"), 0);
  EXPECT_EQ(keyImage(t_), (Bytes{'w', 'x', 'y', 'z', 0xff, 0xfe, 0, 0, 0x30, 0x39} + dbl(2.5) + num("-1.5") +
                           Bytes{0x80, 0, 0x0e, 0x11, 0, 0, 0, 0x63, 0, 0, 0, 5}));
  // A null text clears the part; a part outside the index does nothing.
  EXPECT_EQ(_setKeyFld(t_ | 2, ix, 0, rec_, AnyValue(String()), "setKey"), 0);
  EXPECT_EQ(bytes(CODE, 7), (Bytes{0, 0, 0, 0, 0, 0, 0}));
  // The index has parts 0 to 7, so 8 is the first outside. The -1 comes without a call of the
  // handler, as the list below shows.
  EXPECT_EQ(_setKeyFld(t_ | 2, ix, 8, rec_, AnyValue(int32_t{1}), "setKey"), -1);
  // Past the field's digits: refused, the part unchanged.
  EXPECT_EQ(_setKeyFld(t_ | 2, ix, 2, rec_, AnyValue(int32_t{100000}), "setKey"), -1);
  EXPECT_EQ(ldlong(at(QTY)), 12345);
  EXPECT_EQ(conversions, (std::vector<std::string>{call("setKey", "qty") +
                                                   "|the value 100000 has more digits than the field."}));
  // The record-number part takes a number as the record number.
  const s_index *rx = _GetIndPtr(t_ | 1);
  // Only the record number of the prefix is set; the class id beside it must still be the table's
  // own.
  EXPECT_EQ(_setKeyFld(t_ | 1, rx, 0, rec_, AnyValue(int32_t{42}), "setKey"), 0);
  EXPECT_EQ(reinterpret_cast<record_prefix *>(rec_)->recno, 42);
  EXPECT_EQ(reinterpret_cast<record_prefix *>(rec_)->classId, kClassId);
}

TEST_F(FieldTest, KeyPartTextsInAndOut) {
  SetFld(t_ | CODE, "0123456789");
  // "abcd" replaces "2345" and the NUL written after the part falls on the "6", so the field's
  // text ends there and "6789" is no longer seen.
  SetKeyFld(t_ | 2, 0, "abcdefgh");  // the cut: 4 characters at offset 2
  EXPECT_EQ(text(CODE), "01abcd");
  char buf[DB_FLD_TEXT];
  EXPECT_STREQ(GetKeyFld(t_ | 2, 0, buf), "abcd");
  SetKeyFld(t_ | 2, 2, "777");
  EXPECT_EQ(LFld(t_ | QTY), 777);
  EXPECT_STREQ(GetKeyFld(t_ | 2, 2, buf), "777");
  // Key texts are scaled like field texts: "250" with two decimals is 2.5.
  SetKeyFld(t_ | 2, 4, "250");
  EXPECT_EQ(NFld(t_ | TOTAL), Num("2.5"));
  EXPECT_STREQ(GetKeyFld(t_ | 2, 4, buf), "250");
  // The text is in hexadecimal: 0x15 is 21, the table's class id.
  SetKeyFld(t_ | 1, 0, "00000015.00000009");  // the record number of "self"
  EXPECT_EQ(reinterpret_cast<record_prefix *>(rec_)->recno, 9);
  EXPECT_STREQ(GetKeyFld(t_ | 1, 0, buf), "00000015.00000009");
  // Unlike _setKeyFld, which returns -1 for a part outside the index, the text setter treats it as
  // fatal.
  EXPECT_EXIT(
      {
        fatalErrorHandler(framedFatal);
        SetKeyFld(t_ | 2, 8, "x");
      },
      abnormalExit, "Invalid field handle");
}

// A record of 64 KB: fields and key parts that lie past 32 KB are addressed
// at their offsets, never before the buffer.
class WideRecordTest : public DbmPeerTest {};

TEST_F(WideRecordTest, FieldsAndKeyPartsPastThirtyTwoKilobytes) {
  // b starts at 32 + 11 + 32001 = 32044 and runs past 32767, and n lies wholly beyond it at 64045.
  // An offset held in a signed 16-bit integer would turn negative there.
  const int32_t t = openSales("w:22", 1) | 1 << 8;
  reply(kTableObj, attachBody(22,
                              {fieldWords("code", 1, 10), fieldWords("a", 1, 32000), fieldWords("b", 1, 32000),
                               fieldWords("n", 10, 9)},
                              {indexWords(0, "w_n", 0x12, {{3, 0, 0, 0}})}));
  const int32_t b = FindDbField(t, "b"), n = FindDbField(t, "n");
  ASSERT_EQ(n, t | 4);
  takeRequests();
  EXPECT_EQ(_GetTabPtr(t)->d.len, 32 + 11 + 32001 + 32001 + 4);
  EXPECT_EQ(_GetFldPtr(n)->offset, 64045);
  char *rec = _GetTabBuff(t);
  InitRecord(t);
  const std::string text(32000, 'q');
  SetFld(b, text.c_str());
  SetLFld(n, 77);
  // SFld points into the record, so this compares all 32000 characters up to the NUL.
  EXPECT_EQ(SFld(b), text);
  EXPECT_EQ(LFld(n), 77);
  EXPECT_EQ(Bytes(rec + 64045, rec + 64049), (Bytes{0, 0, 0, 77}));
  // The last byte of b, just before n: its NUL must survive the writing of n.
  EXPECT_EQ(rec[32 + 11 + 32001 + 32000], 0);
  char buf[DB_FLD_TEXT];
  // Index 0 has low byte 0, so its handle is the table handle itself.
  EXPECT_STREQ(GetKeyFld(t, 0, buf), "77");
  SetKeyFld(t, 0, "-5");
  EXPECT_EQ(LFld(n), -5);
}

TEST_F(FieldTest, TheDownloadStampsAreNeverToBeCalled) {
  // The empty pattern matches any error output, so only the abnormal exit is checked.
  EXPECT_EXIT(GetDownLoadTS(), abnormalExit, "");
  EXPECT_EXIT(SetDownLoadTS(time_stamp{}), abnormalExit, "");
}

TEST_F(FieldTest, GetObjectReadsThroughTheRecordNumberIndex) {
  // No open table has class 26, so this fails before any record can be asked for.
  EXPECT_EQ(GetObject(0, kClassId + 5, 1, 0), -1);  // no table of that class
  reply(-1);
  EXPECT_EQ(GetObject(0, kClassId, 9, 0), -1);
  const std::vector<Req> sent = takeRequests();
  // Calling back() on an empty vector is undefined, so the test has to stop here when nothing was
  // sent.
  ASSERT_FALSE(sent.empty());
  // A failed read still has to have asked the right table for record number 9, the last word of
  // the request.
  EXPECT_EQ(sent.back(), (Req{kTableObj, SvMessage::GetRecord, {1, ConvertFlags(1, 0), -1, 0, 0, 9}}));
}

}  // namespace
