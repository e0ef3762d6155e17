/*
 * Pins down the stored byte forms by encoding values, comparing most of them with literal bytes
 * and decoding them again, so that a matching change to both directions is still noticed. The
 * buffer cases use small stack arrays; the FILE cases use temporary streams and depend on the file
 * position. Stores advance that position and contents puts it back at the start, so loads must
 * follow in the order of the stores.
 */
#include "misc/byteenc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "itypes/string.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Everything written to f so far, from the start; leaves f at its start.
Bytes contents(FILE *f) {
  // C requires a repositioning call between writing to an update stream and reading from it; this
  // rewind serves as that call.
  rewind(f);
  Bytes b;
  // c stays an int so that a stored 0xFF byte is not taken for EOF.
  for (int c; (c = getc(f)) != EOF;) b.push_back(static_cast<unsigned char>(c));
  // Also clears the end-of-file indicator set by the loop, which a later feof check would
  // otherwise see.
  rewind(f);
  return b;
}

Bytes bytesOf(const void *p, size_t n) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  return Bytes(b, b + n);
}

TEST(ByteEncBuffer, StlongIsBigEndianTwosComplement) {
  unsigned char b[4];
  stlong(0x12345678, b);
  EXPECT_EQ(bytesOf(b, 4), (Bytes{0x12, 0x34, 0x56, 0x78}));
  stlong(-2, b);
  EXPECT_EQ(bytesOf(b, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(ldlong(b), -2);
  stlong(INT32_MIN, b);
  EXPECT_EQ(ldlong(b), INT32_MIN);
}

TEST(ByteEncBuffer, StshortIsBigEndianOfTheLow16Bits) {
  struct Case {
    int32_t in;
    Bytes bytes;
    int16_t back;
  };
  const Case cases[] = {
      {0x1234, {0x12, 0x34}, 0x1234},  {-2, {0xFF, 0xFE}, -2},      {-32768, {0x80, 0x00}, -32768},
      {0xFFFF, {0xFF, 0xFF}, -1},      {0x18000, {0x80, 0x00}, -32768},  // only the low 16 bits
  };
  for (const Case &c : cases) {
    unsigned char b[2];
    stshort(c.in, b);
    EXPECT_EQ(bytesOf(b, 2), c.bytes) << c.in;
    EXPECT_EQ(ldshort(b), c.back) << c.in;
    // The cast gives the unsigned reading: 0xFFFF is stored as FF FF, loads as -1 and compares
    // here as 65535.
    EXPECT_EQ(static_cast<uint16_t>(ldshort(b)), static_cast<uint16_t>(c.in)) << c.in;
  }
}

// Inverting the sign bit lays the signed range over the unsigned one: -1 is 0xFFFFFFFF and becomes
// 0x7FFFFFFF, 0 becomes 0x80000000, so memcmp puts -1 before 0.
TEST(ByteEncBuffer, StIntKeyFormSortsInValueOrder) {
  struct Case {
    int32_t v;
    Bytes bytes;
  } cases[] = {
      {INT32_MIN, {0x00, 0x00, 0x00, 0x00}}, {-1, {0x7F, 0xFF, 0xFF, 0xFF}},
      {0, {0x80, 0x00, 0x00, 0x00}},         {1, {0x80, 0x00, 0x00, 0x01}},
      {256, {0x80, 0x00, 0x01, 0x00}},       {INT32_MAX, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  char prev[4] = {};
  bool first = true;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.v);
    char b[4];
    // stInt moves the pointer it is given, so it gets its own variable while b still marks the
    // start.
    char *p = b;
    stInt(k.v, p);
    EXPECT_EQ(p, b + 4);
    EXPECT_EQ(bytesOf(b, 4), k.bytes);
    if (!first) {
      EXPECT_LT(memcmp(prev, b, 4), 0);  // cases are in value order
    }
    const char *q = b;
    EXPECT_EQ(ldInt(q), k.v);
    EXPECT_EQ(q, b + 4);
    memcpy(prev, b, 4);
    first = false;
  }
}

TEST(ByteEncBuffer, StdblKeepsTheHostBytes) {
  double v = -1e50;
  unsigned char b[8];
  stdbl(v, b);
  // Compares with the object in memory, not with literal bytes, because this form follows the
  // host's byte order.
  EXPECT_EQ(memcmp(b, &v, 8), 0);
  EXPECT_EQ(lddbl(b), v);
}

TEST(ByteEncFile, IntegerFormsAreBigEndianAndReadBack) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(stInt(f, -1), 0);
  EXPECT_EQ(stInt(f, 0x01020304), 0);
  EXPECT_EQ(stShort(f, -2), 0);
  EXPECT_EQ(stUnShort(f, 0xABCD), 0);
  EXPECT_EQ(stChar(f, -3), 0);
  EXPECT_EQ(stByte(f, 127), 0);
  EXPECT_EQ(stUnByte(f, 0xF0), 0);
  EXPECT_EQ(stBool(f, true), 0);
  EXPECT_EQ(stBool(f, false), 0);
  // The records stand back to back without padding, 17 bytes in all; -2 as a short gives FF FE and
  // -3 as a byte gives FD.
  EXPECT_EQ(contents(f), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFE,
                                0xAB, 0xCD, 0xFD, 0x7F, 0xF0, 0x01, 0x00}));
  EXPECT_EQ(ldInt(f), -1);
  EXPECT_EQ(ldInt(f), 0x01020304);
  EXPECT_EQ(ldShort(f), -2);
  EXPECT_EQ(ldUnShort(f), 0xABCD);
  EXPECT_EQ(ldChar(f), -3);
  EXPECT_EQ(ldByte(f), 127);
  EXPECT_EQ(ldUnByte(f), 0xF0);
  EXPECT_TRUE(ldBool(f));
  EXPECT_FALSE(ldBool(f));
  fclose(f);
}

TEST(ByteEncFile, AnyNonzeroByteIsTrueAndShortReadsGiveZero) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  putc(7, f);
  putc(0x12, f);
  rewind(f);
  EXPECT_TRUE(ldBool(f));
  // The load reads 0x12, meets the end and drops what it had gathered, so the result is 0 and not
  // 0x12.
  EXPECT_EQ(ldInt(f), 0);  // one byte left of four
  EXPECT_TRUE(feof(f));
  fclose(f);
}

TEST(ByteEncFile, StringFormAndItsLength) {
  struct Case {
    String value;
    Bytes bytes;
  } cases[] = {
      {String(), {0x00, 0x00}},
      {String(String::HIGH_LENGTH, "x"), {0xFF, 0xFF}},
      {String("abc"), {0x00, 0x03, 'a', 'b', 'c'}},
  };
  for (const Case &k : cases) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(stString(f, k.value), 0);
    EXPECT_EQ(contents(f), k.bytes);
    EXPECT_EQ(stStringLength(k.value), static_cast<int32_t>(k.bytes.size()));
    String back = ldString(f);
    EXPECT_EQ(cmp(back, k.value), 0);
    EXPECT_EQ(back.isNull(), k.value.isNull());
    fclose(f);
  }
}

TEST(ByteEncFile, LongestStringsKeepTheFileInStep) {
  // 65,534 characters is the longest text the form keeps; 65,535 reads back as
  // the high value, and the record after it must still be found.
  const std::string longest(65534, 'k');
  const std::string tooLong(65535, 'm');
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(stString(f, String(65534, longest.data())), 0);
  EXPECT_EQ(stString(f, String(65535, tooLong.data())), 0);
  EXPECT_EQ(stString(f, String("next")), 0);
  EXPECT_EQ(stStringLength(String(65535, tooLong.data())), 2);
  // Two length bytes and 65,534 characters, then the bare two-byte mark, then 2 + 4 for the last
  // text: 65,544 bytes.
  EXPECT_EQ(contents(f).size(), 2u + 65534 + 2 + 2 + 4);

  String a = ldString(f);
  EXPECT_EQ(a.length(), 65534);
  // Building the std::string stops at the first zero byte, so equality also shows that the loaded
  // text is terminated at its length.
  EXPECT_EQ(std::string(toCharPtr(a)), longest);
  EXPECT_EQ(ldString(f).length(), String::HIGH_LENGTH);
  // Holds only if the load before it consumed exactly two bytes; had characters followed the mark,
  // two of them would be read here as a length.
  EXPECT_EQ(ldString(f), "next");
  fclose(f);
}

TEST(ByteEncFile, TruncatedStringReadsAsNull) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  // The prefix announces eight characters but two follow, so fread comes up short and ldString
  // gives up the partly filled buffer for a null String.
  const unsigned char bytes[] = {0x00, 0x08, 'a', 'b'};
  fwrite(bytes, 1, sizeof bytes, f);
  rewind(f);
  EXPECT_TRUE(ldString(f).isNull());
  fclose(f);
}

}  // namespace
