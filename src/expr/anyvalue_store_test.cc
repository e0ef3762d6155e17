/*
 * Pins the buffer form and the FILE form of AnyValue to exact bytes and checks both readers
 * against whole, joined, cut and malformed input. One table of values with their expected bytes
 * drives most tests: storing must give those bytes, and loading them must give the value back and
 * stop right behind it. The truncation tests reuse the table by cutting each form at each length
 * short of the full one. A failed load must return -1 and leave void, and for the buffer form it
 * must also leave the caller's pointer where it was.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "expr/anyvalue.h"
#include "expr/anyvalue_testutil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both byte lists start with the two tag bytes. They are kept apart because Nums, Strings, dates
// and times are laid out differently in the two forms.
struct FormRow {
  const char *name;
  AnyValue v;
  Bytes buffer;  // the buffer form
  Bytes file;    // the FILE form
};

// The stored forms, byte by byte.
std::vector<FormRow> formRows() {
  // The pointer value 1 makes the high String, which is stored as a length mark alone: 0x7FFFFFFF
  // in the buffer form, 0xFFFF in the FILE form.
  const String high(reinterpret_cast<const char *>(1));
  // In the buffer form dates and times have the sign bit inverted, so comparing bytes gives the
  // order of the numbers: null is 00000000, day -1 is 7FFFFFFF, day 0 is 80000000 and high is
  // FFFFFFFF. The FILE form keeps plain two's complement. The time 45045 is 0xAFF5. A null Boolean
  // and a cleared one are different words, 0x80000000 and -1, and both must be kept as they are.
  return {
      {"Num 1", AnyValue(1),
       {0x00, 0x00, 0x00, 0x97, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x33, 0x01}},
      {"null Num", AnyValue(Num()),
       {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x9C, 0x00}},
      {"null String", AnyValue(String()), {0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x01, 0x00, 0x00}},
      {"String ab", AnyValue("ab"), {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 'a', 'b'},
       {0x00, 0x01, 0x00, 0x02, 'a', 'b'}},
      {"high String", AnyValue(high), {0x00, 0x01, 0x7F, 0xFF, 0xFF, 0xFF}, {0x00, 0x01, 0xFF, 0xFF}},
      {"void", AnyValue(), {0xFF, 0xFF}, {0xFF, 0xFF}},
      {"date day 0", AnyValue(toDate(0)), {0x00, 0x02, 0x80, 0x00, 0x00, 0x00},
       {0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
      {"date -1", AnyValue(toDate(-1)), {0x00, 0x02, 0x7F, 0xFF, 0xFF, 0xFF},
       {0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"null date", AnyValue(Date()), {0x00, 0x02, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x02, 0x80, 0x00, 0x00, 0x00}},
      {"time 45045", AnyValue(toTime(45045)), {0x00, 0x03, 0x80, 0x00, 0xAF, 0xF5},
       {0x00, 0x03, 0x00, 0x00, 0xAF, 0xF5}},
      {"high time", AnyValue(toTime(INT32_MAX)), {0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF},
       {0x00, 0x03, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"true", AnyValue(true), {0x00, 0x05, 0x00, 0x00, 0x00, 0x01}, {0x00, 0x05, 0x00, 0x00, 0x00, 0x01}},
      {"null Boolean", AnyValue(Boolean()), {0x00, 0x05, 0x80, 0x00, 0x00, 0x00},
       {0x00, 0x05, 0x80, 0x00, 0x00, 0x00}},
      {"cleared Boolean", clearedBoolean(), {0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF},
       {0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"pair", AnyValue(3, -1), {0x00, 0x06, 0x00, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF},
       {0x00, 0x06, 0x00, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"ObjectId", AnyValue(ObjectId(1, 0x80000002u)), {0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x02},
       {0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x02}},
  };
}

Bytes storeBuffer(const AnyValue &v) {
  // AnyValue::store takes no end pointer, so the room must be enough beforehand; the longest form
  // is 2 + 4 + 65535 = 65541 bytes.
  std::vector<char> buf(70000);
  char *p = buf.data();
  v.store(p);
  // store has moved p just past the last byte written, so the range up to p is the form.
  return Bytes(buf.data(), p);
}

// The pointer is valid only while the vector lives unchanged, so callers pass a named vector or a
// row of the table being looped over.
const char *chars(const Bytes &b) { return reinterpret_cast<const char *>(b.data()); }

// A temporary FILE holding the bytes, positioned at the start.
FILE *fileWith(const Bytes &b) {
  // The caller closes the FILE, and must check for null because tmpfile can fail.
  FILE *f = tmpfile();
  if (f == nullptr) return nullptr;
  // An empty vector may have a null data pointer, so nothing is written from it.
  if (!b.empty()) fwrite(b.data(), 1, b.size(), f);
  // Besides going to the start, this is the repositioning that C requires between writing to a
  // stream and reading from it.
  rewind(f);
  return f;
}

Bytes storeFile(const AnyValue &v) {
  FILE *f = tmpfile();
  EXPECT_NE(f, nullptr);
  // A plain return, since ASSERT macros can only be used in functions that return void.
  if (f == nullptr) return {};
  EXPECT_EQ(v.store(f), 0);
  // The value was stored from offset 0, so the position is its length; it must be taken before the
  // rewind.
  Bytes out(static_cast<size_t>(ftell(f)));
  rewind(f);
  EXPECT_EQ(fread(out.data(), 1, out.size(), f), out.size());
  fclose(f);
  return out;
}

// A value that holds a String, so that a failed load must release it.
AnyValue holdingText() { return AnyValue(String(40, 'x')); }

}  // namespace

TEST(AnyValueBufferForm, ExactBytesAndRoundTrip) {
  for (const FormRow &r : formRows()) {
    const Bytes bytes = storeBuffer(r.v);
    EXPECT_EQ(bytes, r.buffer) << r.name;
    AnyValue back = holdingText();
    // Loading starts from the expected bytes, not from those just stored, so an error shared by
    // writer and reader cannot hide itself.
    const char *p = chars(r.buffer);
    EXPECT_EQ(back.load(p, p + r.buffer.size()), 0) << r.name;
    EXPECT_EQ(p, chars(r.buffer) + r.buffer.size()) << r.name;
    EXPECT_TRUE(sameValue(back, r.v)) << r.name;
  }
}

TEST(AnyValueBufferForm, ValuesInSequence) {
  Bytes all;
  for (const FormRow &r : formRows()) all.insert(all.end(), r.buffer.begin(), r.buffer.end());
  const char *p = chars(all);
  const char *end = p + all.size();
  for (const FormRow &r : formRows()) {
    AnyValue v;
    // ASSERT, because a failed load does not move p and all later rows would be read from the
    // wrong place.
    ASSERT_EQ(v.load(p, end), 0) << r.name;
    EXPECT_TRUE(sameValue(v, r.v)) << r.name;
  }
  EXPECT_EQ(p, end);
}

// The longest text a String holds must pass whole; a length of 65536, one more, is refused in the
// malformed rows.
TEST(AnyValueBufferForm, LongestText) {
  const std::string longest(String::MAX_LENGTH, 'q');
  const AnyValue v(String(longest.c_str()));
  const Bytes bytes = storeBuffer(v);
  ASSERT_EQ(bytes.size(), 2u + 4u + 65535u);
  AnyValue back;
  const char *p = chars(bytes);
  EXPECT_EQ(back.load(p, p + bytes.size()), 0);
  EXPECT_EQ(string(back).length(), String::MAX_LENGTH);
}

TEST(AnyValueBufferForm, MalformedGivesVoidAndDoesNotMove) {
  // A length of 0x80000005 is negative as a signed word and must be refused although enough
  // characters follow. In the row with the short text, 5 characters are promised and 4 are there.
  const std::vector<std::pair<const char *, Bytes>> rows = {
      {"reference tag", {0x00, 0x0B, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"unused tag 4", {0x00, 0x04, 0, 0, 0, 0}},
      {"unused tag 7", {0x00, 0x07, 0, 0, 0, 0}},
      {"unused tag 9", {0x00, 0x09}},
      {"unused tag 10", {0x00, 0x0A}},
      {"tag 12", {0x00, 0x0C}},
      {"tag -2", {0xFF, 0xFE}},
      {"tag 0x7fff", {0x7F, 0xFF}},
      {"String length 65536", Bytes{0x00, 0x01, 0x00, 0x01, 0x00, 0x00}},
      {"String length negative", {0x00, 0x01, 0x80, 0x00, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e'}},
      {"String text short", {0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 'a', 'b', 'c', 'd'}},
      {"empty", {}},
      {"half a tag", {0x00}},
  };
  for (const auto &[name, bytes] : rows) {
    AnyValue v = holdingText();
    const char *p = chars(bytes);
    EXPECT_EQ(v.load(p, p + bytes.size()), -1) << name;
    EXPECT_TRUE(v.isVoid()) << name;
    // The reader advances a copy of the pointer and hands it back only on success.
    EXPECT_EQ(p, chars(bytes)) << name;
  }
}

TEST(AnyValueBufferForm, EveryTruncationIsRefused) {
  for (const FormRow &r : formRows()) {
    for (size_t n = 0; n < r.buffer.size(); ++n) {
      // Cutting "ab" at 7 of its 8 bytes leaves a full length word saying 2 but only one
      // character, so the bound on the text itself must catch it.
      const Bytes cut(r.buffer.begin(), r.buffer.begin() + static_cast<ptrdiff_t>(n));
      AnyValue v = holdingText();
      const char *p = chars(cut);
      // The cut copy ends exactly at its size, so ASan sees any read past it.
      EXPECT_EQ(v.load(p, p + cut.size()), -1) << r.name << " cut at " << n;
      EXPECT_TRUE(v.isVoid());
      EXPECT_EQ(p, chars(cut));
    }
  }
}

TEST(AnyValueBufferForm, ReferenceCannotBeStored) {
  AnyValue target(1);
  const AnyValue ref(&target);
  std::vector<char> buf(32);
  char *p = buf.data();
  // The assertion comes before the first byte is written. Its text contains parentheses, which are
  // escaped because the pattern is a regular expression.
  EXPECT_DEATH(ref.store(p), "ty != \\(11\\).*expr/anyvalue_store");
}

TEST(AnyValueFileForm, ExactBytesAndRoundTrip) {
  for (const FormRow &r : formRows()) {
    EXPECT_EQ(storeFile(r.v), r.file) << r.name;
    FILE *f = fileWith(r.file);
    ASSERT_NE(f, nullptr);
    AnyValue back = holdingText();
    EXPECT_EQ(back.load(f), 0) << r.name;
    // The reader must consume exactly the value's bytes, since a FILE may hold the next value
    // right behind it.
    EXPECT_EQ(ftell(f), static_cast<long>(r.file.size())) << r.name;
    EXPECT_TRUE(sameValue(back, r.v)) << r.name;
    fclose(f);
  }
}

// A null Boolean still takes its 4 bytes after the tag. Here "after" starts at offset 6, the
// cleared Boolean at 15 and the Num at 21; a reader or writer that skipped the word of a null
// would shift the ones behind it.
TEST(AnyValueFileForm, NullBooleanKeepsThePositionOfTheNextValue) {
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(AnyValue(Boolean()).store(f), 0);
  ASSERT_EQ(AnyValue("after").store(f), 0);
  ASSERT_EQ(clearedBoolean().store(f), 0);
  ASSERT_EQ(AnyValue(7).store(f), 0);
  rewind(f);
  AnyValue a, b, c, d;
  EXPECT_EQ(a.load(f), 0);
  EXPECT_EQ(b.load(f), 0);
  EXPECT_EQ(c.load(f), 0);
  EXPECT_EQ(d.load(f), 0);
  EXPECT_EQ(a.getType(), AnyValue::BOOL_TAG);
  EXPECT_TRUE(a.isNull());
  EXPECT_TRUE(sameValue(b, AnyValue("after")));
  EXPECT_TRUE(c.isNull());
  EXPECT_TRUE(sameValue(d, AnyValue(7)));
  AnyValue end;
  // At the end of the file the tag cannot be read, so load gives -1; a loop over stored values can
  // stop on that.
  EXPECT_EQ(end.load(f), -1);
  fclose(f);
}

TEST(AnyValueFileForm, MalformedAndTruncated) {
  // 0xFFFE is the largest length that still means text, as 0xFFFF marks the high String; it
  // promises 65534 characters and one follows.
  const std::vector<std::pair<const char *, Bytes>> rows = {
      {"reference tag", {0x00, 0x0B, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"unused tag 4", {0x00, 0x04}},
      {"unused tag 9", {0x00, 0x09, 0, 0}},
      {"tag -2", {0xFF, 0xFE}},
      {"String text short", {0x00, 0x01, 0x00, 0x05, 'a', 'b'}},
      {"String longest length, text short", {0x00, 0x01, 0xFF, 0xFE, 'a'}},
  };
  for (const auto &[name, bytes] : rows) {
    FILE *f = fileWith(bytes);
    ASSERT_NE(f, nullptr);
    AnyValue v = holdingText();
    EXPECT_EQ(v.load(f), -1) << name;
    EXPECT_TRUE(v.isVoid()) << name;
    fclose(f);
  }
  for (const FormRow &r : formRows()) {
    // Reading exactly the last byte does not set end-of-file, but asking for one more does. That
    // is how the reader tells a complete value from one cut short, and it checks before it sets
    // the value.
    for (size_t n = 0; n < r.file.size(); ++n) {
      FILE *f = fileWith(Bytes(r.file.begin(), r.file.begin() + static_cast<ptrdiff_t>(n)));
      ASSERT_NE(f, nullptr);
      AnyValue v = holdingText();
      EXPECT_EQ(v.load(f), -1) << r.name << " cut at " << n;
      EXPECT_TRUE(v.isVoid());
      fclose(f);
    }
  }
}

TEST(AnyValueFileForm, FullFileIsReported) {
  // The two tag bytes fit in this room, the Num's 16 bytes do not, so the failure comes in the
  // middle of the value.
  char room[3];
  FILE *f = fmemopen(room, sizeof room, "wb");
  ASSERT_NE(f, nullptr);
  // Without a buffer the failed write shows inside store; otherwise it could stay unnoticed until
  // fclose. It must be set before the first write.
  setbuf(f, nullptr);
  EXPECT_EQ(AnyValue(5).store(f), -1);
  fclose(f);
}

TEST(AnyValueFileForm, ReferenceCannotBeStored) {
  AnyValue target(1);
  const AnyValue ref(&target);
  // The assertion ends the process before anything is stored, so stderr can serve as the FILE
  // here.
  EXPECT_DEATH(ref.store(stderr), "ty != \\(11\\).*expr/anyvalue_store");
}
