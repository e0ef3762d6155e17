/*
 * Exercises the word stream in both directions: values are inserted, flushed, compared with the
 * exact words expected, and then extracted again from the same connection. Buffers of one, three
 * or five body words make even short values cross a flush or a fill. Other tests load words by
 * hand to play a peer that sends bad lengths, bad repeat counts or too little data, and check that
 * the failed state stops further reading and writing. A local transport that overstates its word
 * count checks the buffer bounds.
 */
#include "itypes/connection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "itypes/string.h"
#include "itypes/test_connection.h"

namespace {

using Words = std::vector<int32_t>;

// The bytes of words[from..]: characters travel in memory order, so they are
// checked as bytes whatever the host's word order.
std::string bytesFrom(const Words &words, size_t from) {
  std::string b;
  for (size_t i = from; i < words.size(); ++i)
    b.append(reinterpret_cast<const char *>(&words[i]), 4);
  return b;
}

// What a text of n characters becomes after its length word: the characters,
// then zero bytes up to a whole word.
std::string padded(const std::string &text) {
  std::string b = text;
  // The outer remainder keeps whole words unpadded: 5 characters get 3 zero bytes, while 4 get (4
  // - 0) % 4 = 0.
  b.append((4 - b.size() % 4) % 4, '\0');
  return b;
}

std::string sampleText(size_t n) {
  std::string t(n, ' ');
  for (size_t i = 0; i < n; ++i) t[i] = static_cast<char>('a' + i % 26);
  return t;
}

TEST(ConnectionStringForm, TextsAreLengthThenPackedCharactersAndReadBack) {
  // Covers a partly filled last word (1, 5, 11), an exact word (4) and the greatest length the
  // reader accepts (65535).
  for (size_t n : {size_t{1}, size_t{4}, size_t{5}, size_t{11}, size_t{65535}}) {
    SCOPED_TRACE(n);
    const std::string text = sampleText(n);
    TestConnection c(3);
    c << String(static_cast<int32_t>(n), text.data());
    // The writer flushes only when a further word finds the buffer full, so the last words stay
    // there until this call.
    c.flushBuff();
    const Words &w = c.words();
    // One length word plus the characters rounded up to words: 11 characters give 1 + 14 / 4 = 4.
    ASSERT_EQ(w.size(), 1 + (n + 3) / 4);
    EXPECT_EQ(w[0], static_cast<int32_t>(n));
    EXPECT_EQ(bytesFrom(w, 1), padded(text));

    String back;
    c >> back;
    EXPECT_FALSE(c.failed());
    EXPECT_EQ(back.length(), static_cast<int32_t>(n));
    EXPECT_EQ(std::string(toCharPtr(back), static_cast<size_t>(back.length())), text);
    EXPECT_EQ(c.unserved(), 0u);
  }
}

TEST(ConnectionStringForm, NullAndHighValueAreOneWord) {
  struct Case {
    String value;
    int32_t word;
  } cases[] = {{String(), 0}, {String(String::HIGH_LENGTH, "x"), 0x7fffffff}};
  for (const Case &k : cases) {
    TestConnection c(3);
    c << k.value;
    c.flushBuff();
    EXPECT_EQ(c.words(), Words{k.word});
    // Begins with a text, so that the null case proves the extraction overwrites its target.
    String back("something");
    c >> back;
    EXPECT_FALSE(c.failed());
    EXPECT_EQ(cmp(back, k.value), 0);
    EXPECT_EQ(back.isNull(), k.value.isNull());
  }
}

TEST(ConnectionStringForm, ValuesStraddleFlushAndFill) {
  // 1 | 11 "hello world" | 7 over a 3-word buffer: the text's three words
  // fall into two buffers on both sides.
  TestConnection c(3);
  c << int32_t{1} << String("hello world") << int32_t{7};
  // The first buffer holds 1, 11 and "hell". Writing "o wo" finds it full and flushes once; "rld"
  // and 7 then fill the second buffer, which waits for the explicit flush.
  EXPECT_EQ(c.flushes(), 1);
  c.flushBuff();
  ASSERT_EQ(c.words().size(), 6u);
  EXPECT_EQ(c.words()[1], 11);
  EXPECT_EQ(bytesFrom(Words(c.words().begin() + 2, c.words().begin() + 5), 0),
            padded("hello world"));
  EXPECT_EQ(c.words()[5], 7);

  int32_t a, b;
  String s;
  c >> a >> s >> b;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(s, "hello world");
  EXPECT_EQ(b, 7);
  EXPECT_EQ(c.fills(), 2);
  EXPECT_FALSE(c.failed());
}

TEST(ConnectionCText, NullEmptyHighAndTextForms) {
  // Null and empty text share the word 0, so a reader cannot tell them apart. The pointer value 1
  // is the high value, not an address, and the writer must test for it before it looks at any
  // character.
  struct Case {
    const char *text;
    Words words;
  } cases[] = {
      {nullptr, {0}},
      {"", {0}},
      {reinterpret_cast<const char *>(1), {0x7fffffff}},
  };
  for (const Case &k : cases) {
    TestConnection c(3);
    c << k.text;
    c.flushBuff();
    EXPECT_EQ(c.words(), k.words);
  }

  TestConnection c(3);
  c << "abcde";
  c.flushBuff();
  ASSERT_EQ(c.words().size(), 3u);
  EXPECT_EQ(c.words()[0], 5);
  EXPECT_EQ(bytesFrom(c.words(), 1), padded("abcde"));
}

TEST(ConnectionCText, ReaderGivesNullHighOrAnOwnedArray) {
  TestConnection c(3);
  c << static_cast<const char *>(nullptr) << reinterpret_cast<const char *>(1) << "abcde";
  c.flushBuff();
  // A non-null start value shows that the extraction itself stores the null. It is never
  // dereferenced.
  char *t = reinterpret_cast<char *>(0x10);
  c >> t;
  EXPECT_EQ(t, nullptr);
  c >> t;
  EXPECT_EQ(t, reinterpret_cast<char *>(1));
  c >> t;
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "abcde");
  // The caller owns an array that was read and frees it with delete[]; the pointer value 1 must
  // never be freed.
  delete[] t;
  EXPECT_FALSE(c.failed());
}

TEST(ConnectionRawBlock, PushWritesLengthAndBytesPopStoresExactlyN) {
  const char source[] = "xABCDEF";  // sent from an unaligned address
  TestConnection c(3);
  c.push(source + 1, 6);
  // An empty block is still sent as its length word 0, so the reader stays in step.
  c.push(source, 0);
  c.flushBuff();
  ASSERT_EQ(c.words().size(), 4u);
  EXPECT_EQ(c.words()[0], 6);
  EXPECT_EQ(bytesFrom(Words(c.words().begin() + 1, c.words().begin() + 3), 0),
            std::string("ABCDEF\0\0", 8));
  EXPECT_EQ(c.words()[3], 0);

  char target[10];
  memset(target, '#', sizeof target);
  int32_t n;
  c >> n;
  // Stops the test on a wrong length, since the plain pop below writes n bytes without knowing the
  // size of target.
  ASSERT_EQ(n, 6);
  // Storing from target + 1 leaves '#' on both sides, which exposes a write outside the six bytes,
  // including one that copies the two padding bytes.
  c.pop(target + 1, n);
  EXPECT_EQ(std::string(target, 10), std::string("#ABCDEF###"));
  c >> n;
  EXPECT_EQ(n, 0);
  c.pop(target, n);  // reads nothing
  EXPECT_EQ(target[0], '#');
  EXPECT_FALSE(c.failed());
}

TEST(ConnectionRawBlock, ReceiveWritesExactlyNBytesAndANul) {
  TestConnection c(3);
  // Unlike push, send writes no length word, so the reading side has to know the 5 beforehand.
  c.send(5, "hello");
  c.flushBuff();
  char target[10];
  memset(target, '#', sizeof target);
  c.receive(5, target);
  EXPECT_EQ(std::string(target, 10), std::string("hello\0####", 10));
}

TEST(ConnectionRawBlock, BytesAFailedStreamCannotDeliverAreZero) {
  TestConnection c(3);
  // One word is served where eight bytes need two: pop copies "AAAA", the next fill fails, and the
  // other four bytes become zero. Four equal bytes also make the word the same in either byte
  // order.
  c.load({0x41414141});
  char target[8];
  memset(target, '#', sizeof target);
  c.pop(target, 8);
  EXPECT_TRUE(c.failed());
  EXPECT_EQ(std::string(target, 8), std::string("AAAA\0\0\0\0", 8));
}

TEST(ConnectionRawBlock, BoundedPopRefusesALengthTheBufferCannotHold) {
  // Negative, one byte more than the room of 8, and the largest integer. Each is refused before a
  // fill, so all three loaded words remain unserved.
  for (int32_t n : {-1, 9, INT32_MAX}) {
    SCOPED_TRACE(n);
    TestConnection c(3);
    c.load({0x41414141, 0x41414141, 0x41414141});
    char target[8];
    memset(target, '#', sizeof target);
    EXPECT_EQ(c.pop(target, n, sizeof target), -1);
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(c.unserved(), 3u);
    EXPECT_EQ(target[0], '#');
  }
  TestConnection c(3);
  c.load({0x41414141, 0x41414141});
  char target[8];
  // A length equal to the room is still accepted.
  EXPECT_EQ(c.pop(target, 8, sizeof target), 0);
  EXPECT_EQ(std::string(target, 8), "AAAAAAAA");
}

TEST(ConnectionRepeatMarker, CounterPrecedesTheValue) {
  TestConnection c(3);
  c.sendCounter(1);
  c.sendCounter(0);
  c.flushBuff();
  EXPECT_TRUE(c.words().empty());

  c.sendCounter(3);
  c << int32_t{42} << int32_t{43};
  c.flushBuff();
  EXPECT_EQ(c.words(), (Words{0x7ffffffe, 3, 42, 43}));

  int32_t v;
  // Consumes three words here: the marker, the count 3 and the value 42. The next call finds the
  // plain word 43 and resets the counter to -1.
  c.recFirstInt(v);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(c.counter(), 3);
  c.recFirstInt(v);
  EXPECT_EQ(v, 43);
  EXPECT_EQ(c.counter(), -1);
}

TEST(ConnectionRepeatMarker, PlainReaderDoesNotLookForTheMarker) {
  TestConnection c(3);
  c.load({0x7ffffffe, 3, 42});
  int32_t v;
  c >> v;
  EXPECT_EQ(v, 0x7ffffffe);
}

// Word sequences that a peer might send, for every bounded reader. After a
// malformed value the stream is failed and reads nothing more.
TEST(ConnectionMalformedInput, StringReaderFailsWithoutAllocatingOrOverrunning) {
  // An unserved count of 1 proves that the word after the length was not read. A length of 65536
  // is the first one over the limit, and 5 needs two words of text where only one arrives.
  struct Case {
    Words words;
    bool fails;
    size_t unservedAfter;
  } cases[] = {
      {{65536, 0x41414141}, true, 1},
      {{0x7ffffff0, 0x41414141}, true, 1},
      {{0x7ffffffe}, true, 0},        // the marker is no length
      {{5, 0x41414141}, true, 0},     // the peer stops inside the text
      {{}, true, 0},                  // nothing at all
      {{-5, 0x41414141}, false, 1},   // a negative length is null
  };
  for (const Case &k : cases) {
    // The empty case has no first word to show, so the trace prints 0.
    SCOPED_TRACE(k.words.size() ? k.words[0] : 0);
    TestConnection c(1);  // one word a fill, so that unserved() shows what was read
    c.load(k.words);
    String s("previous");
    c >> s;
    EXPECT_EQ(c.failed(), k.fails);
    EXPECT_TRUE(s.isNull());
    EXPECT_EQ(c.unserved(), k.unservedAfter);
  }
}

TEST(ConnectionMalformedInput, CTextReaderFailsWithoutAllocatingOrOverrunning) {
  struct Case {
    Words words;
    bool fails;
  } cases[] = {
      {{65536, 0x41414141}, true},
      {{0x7ffffffd}, true},
      {{6, 0x41414141}, true},
      {{-1}, false},
  };
  for (const Case &k : cases) {
    TestConnection c(3);
    c.load(k.words);
    char *t = reinterpret_cast<char *>(0x10);
    c >> t;
    EXPECT_EQ(c.failed(), k.fails);
    EXPECT_EQ(t, nullptr);
  }
}

TEST(ConnectionMalformedInput, RepeatCountBelowOneFails) {
  // The count is checked before the value is read, so 42 never reaches v. The counter is set to -1
  // at the start of the call and keeps that on failure.
  for (int32_t count : {0, -1, INT32_MIN}) {
    TestConnection c(3);
    c.load({0x7ffffffe, count, 42});
    int32_t v = 5;
    c.recFirstInt(v);
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(v, 0);
    EXPECT_EQ(c.counter(), -1);
  }
  TestConnection c(3);
  c.load({0x7ffffffe});  // marker, then the peer is gone
  int32_t v = 5;
  c.recFirstInt(v);
  EXPECT_TRUE(c.failed());
  EXPECT_EQ(v, 0);
}

TEST(ConnectionFailedState, IsStickyUntilCleared) {
  // With one word to a buffer, 70000 is read alone and exceeds the length limit, leaving 1 and 2
  // with the transport.
  TestConnection c(1);
  c.load({70000, 1, 2});
  String s;
  c >> s;
  ASSERT_TRUE(c.failed());
  int32_t v = 9;
  c >> v;
  EXPECT_EQ(v, 0);
  EXPECT_EQ(c.unserved(), 2u);
  c << int32_t{5};  // writes nothing while failed
  // Clearing the state skips nothing: reading goes on at the word after the refused length.
  c.clearFailed();
  c >> v;
  EXPECT_EQ(v, 1);
  c.flushBuff();
  EXPECT_EQ(c.words(), (Words{70000, 1, 2}));
}

TEST(ConnectionFailedState, FailedFlushSetsItAndNeverOverrunsTheBuffer) {
  TestConnection c(3);
  c.failFlushes(true);
  c << String("a text of several words") << int32_t{1} << int32_t{2};
  EXPECT_TRUE(c.failed());
  // The length and two words of text fill the buffer, and the next word triggers the flush that
  // fails. Later insertions see the failed state and do not try to flush again.
  EXPECT_EQ(c.flushes(), 1);
  EXPECT_TRUE(c.words().empty());
}

// A transport that claims more words than its buffer holds.
class OverclaimingTransport : public Connection {
 public:
  // Starts with three words free for writing and none to read, so the first extraction has to call
  // _fill().
  OverclaimingTransport() {
    buffer = storage;
    capacity = 3;
    out = body();
    outLeft = capacity;
  }
  int32_t _flush() override {
    out = body();
    // Claims 13 free words in a body of 3. The base allows at most capacity - 1 after a refill and
    // must reject this although the call returned 0.
    outLeft = capacity + 10;
    return 0;
  }
  int32_t _fill() override {
    in = body();
    inLeft = capacity + 10;
    return 0;
  }

 private:
  int32_t storage[MSG_HEADER_WORDS + 3] = {};
};

TEST(ConnectionBufferBounds, TransportPointersOutsideTheBufferFailTheStream) {
  OverclaimingTransport c;
  String s;
  c >> s;
  EXPECT_TRUE(c.failed());
  // Without this the send would write nothing and the stream would still be failed, which would
  // prove nothing about the flush side.
  c.clearFailed();
  char block[64] = {};
  // 64 bytes are 16 words: three fit, then the flush reports its false count and the stream fails
  // before a fourth word is stored.
  c.send(sizeof block, block);
  EXPECT_TRUE(c.failed());
}

TEST(ConnectionHeader, ReturnValueFreeBytesAndBaseValue) {
  TestConnection c(5);
  c.setRetValue(-17);
  EXPECT_EQ(c.retValue(), -17);
  // Five free words of four bytes; setting the return value touches only the header and uses up
  // none of them.
  EXPECT_EQ(c.getCnt(), 20);
  c << int32_t{1} << int32_t{2};
  EXPECT_EQ(c.getCnt(), 12);
  EXPECT_EQ(static_cast<int32_t>(static_cast<Connection &>(c)), 0);
}

}  // namespace
