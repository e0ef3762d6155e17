/*
 * These tests drive the stream through its public calls on both kinds of buffer, its own and a
 * caller's. They pin down when the caller's buffer stops being written, how the length follows
 * overwriting and clearing, and which reads can be undone. The last one checks that a released
 * buffer outlives its stream.
 */
#include "conn/xstream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

TEST(XStream, ConstructionChoosesTheBuffer) {
  X_Stream own(-1, X_Stream::ownBuffer, 0);
  EXPECT_EQ(own.capacity(), 512);
  EXPECT_TRUE(own.owned());
  EXPECT_EQ(own.length(), 0);

  char buf[8] = "abcdefg";
  X_Stream caller(8, buf, 7);
  EXPECT_FALSE(caller.owned());
  EXPECT_EQ(caller.data(), buf);
  EXPECT_EQ(caller.length(), 7);
  EXPECT_EQ(caller.position(), 0);
}

TEST(XStream, WritingGrowsBy512AndKeepsTheCallersBuffer) {
  char buf[4] = {'w', 'x', 'y', 'z'};
  {
    X_Stream s(4, buf, 0);
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(s.putc(i + 256), i + 256);  // low byte stored
    // The buffer fills at 4, 516 and 1028 bytes, so three steps give 1540, enough for 1500.
    EXPECT_EQ(s.capacity(), 4 + 3 * 512);
    EXPECT_EQ(s.length(), 1500);
    EXPECT_TRUE(s.owned());
    EXPECT_NE(s.data(), buf);
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(static_cast<unsigned char>(s.data()[i]), i % 256);
  }  // destruction frees the stream's copy only
  EXPECT_EQ(buf[0], char(0));  // the first 4 bytes were written before the copy
  EXPECT_EQ(buf[3], char(3));
}

TEST(XStream, OverwritingKeepsTheLength) {
  X_Stream s(-1, X_Stream::ownBuffer, 0);
  EXPECT_EQ(s.fwrite("hello", 1, 5), 5);
  s.rewind();
  s.putc('j');
  EXPECT_EQ(s.length(), 5);
  EXPECT_EQ(std::memcmp(s.data(), "jello", 5), 0);
  s.clear();
  EXPECT_EQ(s.length(), 0);
}

TEST(XStream, ReadingAndPuttingBack) {
  char buf[] = "abc";
  X_Stream s(3, buf, 3);
  EXPECT_EQ(s.ungetc('a'), -1);  // nothing read yet
  EXPECT_EQ(s.getc(), 'a');
  EXPECT_EQ(s.ungetc('x'), -1);  // not the byte read
  EXPECT_EQ(s.position(), 1);
  EXPECT_EQ(s.getc(), 'b');
  EXPECT_EQ(s.ungetc('b'), 'b');
  EXPECT_EQ(s.position(), 1);
  // The byte before the position is 'a', so only the flag cleared by the previous ungetc refuses
  // this call.
  EXPECT_EQ(s.ungetc('a'), -1);  // only right after a read
  char dst[8] = {};
  EXPECT_EQ(s.fread(dst, 2, 4), 2);  // what is left
  // The zeroed dst supplies the terminator, since fread copies just the two bytes.
  EXPECT_STREQ(dst, "bc");
  EXPECT_EQ(s.ungetc('c'), 'c');
  EXPECT_EQ(s.getc(), 'c');
  EXPECT_EQ(s.getc(), -1);
  EXPECT_FALSE(s.lastReadOk());
  EXPECT_EQ(s.fread(dst, 1, 1), -1);
  // The last byte before the position is still 'c', but the failed reads cleared the flag.
  EXPECT_EQ(s.ungetc('c'), -1);
}

TEST(XStream, ReleaseHandsTheBufferOver) {
  char *data;
  {
    X_Stream s(16, X_Stream::ownBuffer, 0);
    s.putc('k');
    data = s.release();
    EXPECT_FALSE(s.owned());
  }
  EXPECT_EQ(data[0], 'k');
  // The destructor skipped the buffer after release, so the test has to free it.
  std::free(data);
}
