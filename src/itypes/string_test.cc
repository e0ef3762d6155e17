/*
 * Checks the String type, its slices and its field cursor against fixed expected results, with two
 * special values (null and the high value) run through the tables beside ordinary texts. Each test
 * is self-contained: it builds its Strings, applies a call, and compares the outcome as turned
 * into a std::string by show(), which gives the two special values names of their own. Most tests
 * loop over a local table whose rows are inputs followed by the expected text. Where the sharing
 * or the reuse of a record matters, the tests compare the addresses from toCharPtr() instead of
 * the characters, so they also fix when a record may move. The death tests expect the process to
 * abort on a broken precondition.
 */
#include "itypes/string.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The address 1 as a C text stands for the high value. It is compared as a pointer and must not be
// read, so no string function may be given it.
const char *const HIGH = reinterpret_cast<const char *>(1);
const String HIGH_VALUE(HIGH);

// The characters of a text, NULs included; "<null>" and "<high>" otherwise.
std::string show(const String &s) {
  // The order matters: operator! is true for null and for the high value alike, so null has to be
  // picked out before it is asked. After both tests a real record is certain and its characters
  // may be read.
  if (s.isNull()) return "<null>";
  if (!s) return "<high>";
  // The count comes from length() and not from a search for the NUL, so a text with embedded NULs,
  // or one whose stored length is off, shows up in a comparison.
  return std::string(toCharPtr(s), static_cast<size_t>(s.length()));
}

// The length goes first, which selects the constructor that takes exactly that many bytes and
// keeps NULs; with the arguments swapped the bytes would be read as a C text. An empty b gives the
// null String.
String bytes(const std::string &b) { return String(static_cast<int32_t>(b.size()), b.data()); }

// The length argument cuts or pads: "abcd" with 2 gives "ab", "ab" with 4 gives two trailing
// blanks. An empty text stays null even when 5 is asked for, and -7 takes the whole text just as
// -1 does.
TEST(String, ConstructsFromCText) {
  struct Case {
    const char *t;
    int32_t len;
    const char *want;
  } cases[] = {
      {nullptr, -1, "<null>"},  {"", -1, "<null>"},    {"", 5, "<null>"},
      {"abc", 0, "<null>"},     {HIGH, -1, "<high>"},  {"abc", String::HIGH_LENGTH, "<high>"},
      {"abc", -1, "abc"},       {"abcd", 2, "ab"},     {"ab", 4, "ab  "},
      {"abc", -7, "abc"},
  };
  for (const Case &c : cases) {
    // The marker is replaced by a word in the message because printing it as a C text would read
    // the characters at address 1.
    EXPECT_EQ(show(String(c.t, c.len)), c.want) << (c.t == HIGH ? "(high)" : c.t ? c.t : "NULL") << " " << c.len;
  }
  EXPECT_TRUE(String().isNull());
  EXPECT_TRUE(NULL_STRING.isNull());
}

// This constructor differs from the C text one in two cases: a length of -1 gives null instead of
// the whole text, and the marker as buffer gives null instead of the high value.
TEST(String, ConstructsFromBufferKeepingNuls) {
  EXPECT_EQ(show(String(3, "a\0b")), std::string("a\0b", 3));
  EXPECT_EQ(show(String(0, "abc")), "<null>");
  EXPECT_EQ(show(String(-1, "abc")), "<null>");
  EXPECT_EQ(show(String(3, static_cast<const char *>(nullptr))), "<null>");
  EXPECT_EQ(show(String(3, HIGH)), "<null>");
  EXPECT_EQ(show(String(String::HIGH_LENGTH, "abc")), "<high>");
}

// The longest run this constructor makes is 65,534 characters: at 65,535, a length a record could
// still hold, the result is the high value and not a cut text.
TEST(String, ConstructsRepeatedCharacter) {
  EXPECT_EQ(show(String(3, 'x')), "xxx");
  EXPECT_EQ(show(String(0, 'x')), "<null>");
  EXPECT_EQ(show(String(-4, 'x')), "<null>");
  EXPECT_EQ(String(65534, 'x').length(), 65534);
  EXPECT_EQ(show(String(65535, 'x')), "<high>");
  EXPECT_EQ(show(String(100000, 'x')), "<high>");
}

TEST(String, CutsOrPadsAnotherString) {
  String ab("ab");
  EXPECT_EQ(show(String(ab, 4)), "ab  ");
  EXPECT_EQ(show(String(ab, 1)), "a");
  EXPECT_EQ(show(String(ab, 0)), "<null>");
  // A null String counts as an empty text here and is padded to two blanks, whereas the C text ""
  // stays null whatever the length.
  EXPECT_EQ(show(String(NULL_STRING, 2)), "  ");
  String same(ab, 2);
  EXPECT_EQ(toCharPtr(same), toCharPtr(ab)) << "equal length shares the record";
}

TEST(String, AssignsAndShares) {
  String a("abc");
  String b;
  b = a;
  // EXPECT_EQ on two char pointers compares addresses, so this proves that both handles use one
  // record; EXPECT_STREQ would pass for a copy too.
  EXPECT_EQ(toCharPtr(b), toCharPtr(a));
  // Self-assignment must not drop the record before taking it again, since b may hold the last
  // reference.
  b = b;
  EXPECT_EQ(show(b), "abc");
  b = "xy";
  EXPECT_EQ(show(b), "xy");
  EXPECT_EQ(show(a), "abc");
  b = "";
  EXPECT_TRUE(b.isNull());
  b = HIGH;
  EXPECT_EQ(show(b), "<high>");
  b = 'q';
  EXPECT_EQ(show(b), "q");
  // The source lies inside the record that the assignment replaces, so the characters have to be
  // copied before that record is given up.
  b = toCharPtr(b);  // from its own characters
  EXPECT_EQ(show(b), "q");
}

TEST(String, DistinguishesNullHighAndText) {
  EXPECT_EQ(NULL_STRING.length(), 0);
  EXPECT_EQ(HIGH_VALUE.length(), 0x7fffffff);
  EXPECT_STREQ(toCharPtr(NULL_STRING), "");
  // Compared as an address: a character comparison would read through the marker.
  EXPECT_EQ(toCharPtr(HIGH_VALUE), HIGH);
  EXPECT_STREQ(debugString(&HIGH_VALUE), "(high value)");
  String t("t");
  EXPECT_STREQ(debugString(&t), "t");
  EXPECT_TRUE(!NULL_STRING);
  EXPECT_TRUE(!HIGH_VALUE);
  EXPECT_FALSE(!t);
  EXPECT_FALSE(static_cast<bool>(HIGH_VALUE));
  EXPECT_TRUE(static_cast<bool>(t));
  EXPECT_FALSE(HIGH_VALUE.isNull());
}

TEST(String, IndexesCharactersWithinTheText) {
  String s("abc");
  EXPECT_EQ(s[0], 'a');
  EXPECT_EQ(s[2], 'c');
  EXPECT_EQ(s[3], '\0');
  EXPECT_EQ(s[-1], '\0');
  EXPECT_EQ(NULL_STRING[0], '\0');
  EXPECT_EQ(HIGH_VALUE[0], '\0');
}

// The letter b stands at 1 and 4 of "abcabc". A start of 5 is inside the text and counts 0, while
// 6 is outside and gives -1. The backward search treats 6 and 100 as the last position and still
// finds 4, but -1 leaves it nothing to search.
TEST(String, CountsAndFindsCharacters) {
  String s("abcabc");
  struct Case {
    const String *s;
    int32_t from;
    int32_t count, index, backIndex;
  } cases[] = {
      {&s, 0, 2, 1, -1},        {&s, 2, 1, 4, 1},   {&s, 5, 0, -1, 4},         {&s, 6, -1, -1, 4},
      {&s, -1, -1, -1, -1},    {&s, 100, -1, -1, 4}, {&NULL_STRING, 0, -1, -1, -1},
      {&HIGH_VALUE, 0, -1, -1, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.s->count('b', c.from), c.count) << show(*c.s) << " from " << c.from;
    EXPECT_EQ(c.s->index('b', c.from), c.index) << show(*c.s) << " from " << c.from;
    EXPECT_EQ(c.s->backIndex('b', c.from), c.backIndex) << show(*c.s) << " from " << c.from;
  }
  EXPECT_EQ(s.backIndex('a'), 3);
  EXPECT_EQ(s.index('z'), -1);
}

TEST(String, TestsPrefixes) {
  String ab("ab"), abc("abc");
  struct Case {
    // The rows refer to the Strings without copying them, so the Strings must be declared before
    // the table and outlive it.
    const String &s, &prefix;
    bool want;
  } cases[] = {
      {abc, ab, true},          {ab, abc, false},          {abc, NULL_STRING, true},
      {NULL_STRING, NULL_STRING, true}, {HIGH_VALUE, NULL_STRING, false}, {HIGH_VALUE, HIGH_VALUE, true},
      {abc, HIGH_VALUE, false}, {NULL_STRING, ab, false},  {HIGH_VALUE, ab, false},
  };
  // A null prefix fits a text and null but not the high value, which in this table starts with
  // nothing but itself.
  for (const Case &c : cases) EXPECT_EQ(c.s.startsWith(c.prefix), c.want) << show(c.s) << " / " << show(c.prefix);
}

TEST(String, ComparesNullBelowTextsBelowHighValue) {
  String a("A"), b("B"), lower("a");
  struct Case {
    const String &l;
    const String &r;
    int want;
  } cases[] = {
      {NULL_STRING, NULL_STRING, 0}, {HIGH_VALUE, HIGH_VALUE, 0}, {NULL_STRING, a, -1}, {a, NULL_STRING, 1},
      {a, HIGH_VALUE, -1},           {HIGH_VALUE, a, 1},          {NULL_STRING, HIGH_VALUE, -1},
      {HIGH_VALUE, NULL_STRING, 1},  {a, b, -1},                  {b, a, 1},
      {a, a, 0},
  };
  // The results are compared exactly, not by sign: cmp() has to reduce what strcmp returns, of
  // which the sign alone is guaranteed, to -1, 0 or 1.
  for (const Case &c : cases) EXPECT_EQ(cmp(c.l, c.r), c.want) << show(c.l) << " vs " << show(c.r);
  EXPECT_EQ(cmp(NULL_STRING, ""), 0);
  EXPECT_EQ(cmp(NULL_STRING, static_cast<const char *>(nullptr)), 0);
  EXPECT_EQ(cmp(a, ""), 1);
  EXPECT_EQ(cmp(a, HIGH), -1);
  EXPECT_EQ(cmp(HIGH_VALUE, HIGH), 0);
  EXPECT_EQ(cmp(a, "A"), 0);
  EXPECT_EQ(cmp(lower, "A"), 1);
  EXPECT_EQ(icmp(lower, "A"), 0);
  EXPECT_EQ(icmp(lower, a), 0);
  EXPECT_EQ(icmp(lower, HIGH_VALUE), -1);
  EXPECT_TRUE(NULL_STRING < a && a < HIGH_VALUE && a <= a && b > a && b >= a && a != b && a == "A");
}

TEST(String, AppendsWithNullAndHighValueRules) {
  String abc("abc"), d("d");
  struct Case {
    const String &receiver;
    const String &tail;
    const char *want;
  } cases[] = {
      {NULL_STRING, d, "d"},          {NULL_STRING, HIGH_VALUE, "<high>"}, {abc, HIGH_VALUE, "<high>"},
      {abc, NULL_STRING, "abc"},      {HIGH_VALUE, d, "<high>"},           {abc, d, "abcd"},
  };
  for (const Case &c : cases) {
    // r starts out sharing the receiver's record, so the append must first give r its own;
    // otherwise later rows would see a changed "abc".
    String r(c.receiver);
    r += c.tail;
    EXPECT_EQ(show(r), c.want) << show(c.receiver) << " += " << show(c.tail);
    EXPECT_EQ(show(c.receiver + c.tail), c.want);
  }
  String fromNull;
  fromNull += d;
  // Nothing has to be joined, so the append takes over a reference to d's record instead of
  // copying characters.
  EXPECT_EQ(toCharPtr(fromNull), toCharPtr(d)) << "a null receiver shares the appended text";

  // The same rules for a C text tail: NULL and "" add nothing, the marker turns the receiver into
  // the high value, and a receiver that is the high value absorbs what is added.
  struct CCase {
    const String &receiver;
    const char *tail;
    const char *want;
  } ccases[] = {
      {NULL_STRING, "x", "x"},     {NULL_STRING, "", "<null>"}, {abc, HIGH, "<high>"},
      {abc, nullptr, "abc"},       {abc, "", "abc"},            {HIGH_VALUE, "x", "<high>"},
      {abc, "de", "abcde"},
  };
  for (const CCase &c : ccases) {
    String r(c.receiver);
    r += c.tail;
    EXPECT_EQ(show(r), c.want) << show(c.receiver);
    EXPECT_EQ(show(c.receiver + c.tail), c.want);
  }

  String r;
  r += 'a';
  r += 'b';
  EXPECT_EQ(show(r), "ab");
  String h(HIGH_VALUE);
  h += 'a';
  EXPECT_EQ(show(h), "<high>");
}

TEST(String, AppendsToItself) {
  String s("abcdefghijklmnop");  // a full record: the append moves it
  // Source and receiver are one record, and 16 characters leave no room to grow in place. The
  // characters must still be readable after the move to a larger record.
  s += s;
  EXPECT_EQ(show(s), "abcdefghijklmnopabcdefghijklmnop");
  // The pointer leads into the receiver's own record, at the last four of 32 characters, "mnop".
  // Growing to 36 leaves the room of 32, so the source would dangle if the old record went first.
  s += toCharPtr(s) + 28;
  EXPECT_EQ(show(s), "abcdefghijklmnopabcdefghijklmnopmnop");
}

// Appending reads the tail as a C text: of the three bytes b, NUL, c one is added. Building a
// String from a buffer keeps all three.
TEST(String, AppendOfAStringStopsAtItsFirstNul) {
  String s("a");
  s += bytes(std::string("b\0c", 3));
  EXPECT_EQ(show(s), "ab");
}

TEST(String, NeverChangesASharedText) {
  using Change = void (*)(String &);
  // One entry for each kind of change. A new changing method belongs in this list, since a missing
  // private copy shows up as a change in another handle. The slice assignment and getBuffer() are
  // here because they write through a view or a raw pointer.
  Change changes[] = {
      [](String &s) { s += 'b'; },
      [](String &s) { s += "bc"; },
      [](String &s) { s += String("bc"); },
      [](String &s) { s.setChar('z', 1); },
      [](String &s) { s.insChar('z', 0); },
      [](String &s) { s.delChar(1); },
      [](String &s) { s.reverse(); },
      [](String &s) { s.rTrim(); },
      [](String &s) { s.lTrim(); },
      [](String &s) { s.prune(); },
      [](String &s) { s.encode(); },
      [](String &s) { s.decode(); },
      [](String &s) { s -= String("x"); },
      [](String &s) { s(1, 1) = String("Q"); },
      [](String &s) { s.getBuffer(3)[0] = 'G'; },
      [](String &s) {
        // The view is ended by a NUL written into the text itself, so even this temporary change
        // needs a private record.
        s.disect(0, 1);
        s.restore(0, 1);
      },
  };
  int i = 0;
  for (Change change : changes) {
    // The text gives the changes something to do: blanks at both ends for trimming, a double blank
    // for prune(), a backslash for encode() and decode(), and an x to remove.
    String original(" x\\y  z ");
    const char *chars = toCharPtr(original);
    String copy(original);
    change(copy);
    EXPECT_EQ(show(original), " x\\y  z ") << "change " << i;
    // The address is checked as well: the changed handle has to move to a new record while the
    // original keeps the one it had.
    EXPECT_EQ(toCharPtr(original), chars) << "change " << i;
    ++i;
  }
}

// A private text grows in place while the new length stays below the old length rounded up to 16.
// From 14 that allows 15 but not 16; from 17 the rounded length is 32, so growth up to 31 keeps
// the address.
TEST(String, GrowsInStepsOfSixteen) {
  String s(14, 'a');
  const char *at14 = toCharPtr(s);
  s += 'b';
  EXPECT_EQ(toCharPtr(s), at14) << "a private text of 14 grows to 15 in place";
  s += 'c';
  EXPECT_NE(toCharPtr(s), at14) << "16 is not below the rounded length 16";
  const char *at16 = toCharPtr(s);
  s += 'd';
  EXPECT_NE(toCharPtr(s), at16);
  const char *at17 = toCharPtr(s);
  // Adds 14 characters, from length 17 to 31, the last length below 32.
  for (int i = 18; i <= 31; ++i) s += 'e';
  EXPECT_EQ(toCharPtr(s), at17) << "17..31 stay in the record of room 32";
  EXPECT_EQ(show(s), std::string(14, 'a') + "bcd" + std::string(14, 'e'));
}

TEST(String, CountsMoreThanSixtyFiveThousandSharers) {
  String original("shared");
  {
    // With the original there are 70,001 sharers. In 16 bits that would be 4,465, so the count
    // would reach zero while most of the copies were still to be destroyed at the end of this
    // block.
    std::vector<String> copies(70000, original);
    EXPECT_EQ(show(copies.back()), "shared");
  }
  // A 16-bit count would have wrapped and freed the record while in use.
  EXPECT_EQ(show(original), "shared");
  // Shows that the count is still right after the copies are gone: the append must see a shared
  // record and copy it.
  String again(original);
  again += '!';
  EXPECT_EQ(show(original), "shared");
}

TEST(String, ConnectsAndDisconnectsByHand) {
  String s("abc");
  // The count goes to 2 here and to 3 with other; the assignment to other and the disconnect()
  // below take it back to 1, the reference that s itself gives up when it is destroyed.
  s.connect();  // as for a raw slot that holds a second reference
  String other(s);
  other = "x";
  s.disconnect();
  EXPECT_EQ(show(s), "abc");
  String last("def");
  // With the record freed, the handle must become null, or its destructor would release the same
  // record a second time.
  last.disconnect();
  EXPECT_TRUE(last.isNull()) << "the last reference gone, the handle is null";
  String h(HIGH_VALUE);
  h.connect();
  h.disconnect();
  EXPECT_EQ(show(h), "<high>");
}

// Setting or inserting past the end fills the gap with blanks: "a" set at 3 becomes "a  x", "abc"
// with an insertion at 5 becomes "abc  x". Deleting needs an existing position, and deleting the
// single character of "a" leaves null. A refused call returns false and leaves the text as it was.
TEST(String, SetsInsertsAndDeletesCharacters) {
  struct Case {
    const char *start;
    const char *op;
    int32_t pos;
    bool ok;
    const char *want;
  } cases[] = {
      {"a", "set", 3, true, "a  x"},      {"abc", "set", 1, true, "axc"},    {nullptr, "set", 0, true, "x"},
      {"abc", "set", -1, false, "abc"},   {"abc", "set", 65535, false, "abc"}, {"abc", "ins", 0, true, "xabc"},
      {"abc", "ins", 2, true, "abxc"},    {"abc", "ins", 5, true, "abc  x"}, {nullptr, "ins", 1, true, " x"},
      {"abc", "del", 1, true, "ac"},      {"a", "del", 0, true, "<null>"},   {"abc", "del", 3, false, "abc"},
      {"abc", "del", -1, false, "abc"},   {nullptr, "del", 0, false, "<null>"},
  };
  for (const Case &c : cases) {
    String s(c.start);
    bool ok = std::strcmp(c.op, "set") == 0 ? s.setChar('x', c.pos)
              : std::strcmp(c.op, "ins") == 0 ? s.insChar('x', c.pos)
                                              : s.delChar(c.pos);
    EXPECT_EQ(ok, c.ok) << c.op << " " << c.pos;
    EXPECT_EQ(show(s), c.want) << c.op << " " << c.pos;
  }
  String h(HIGH_VALUE);
  EXPECT_FALSE(h.setChar('x', 0));
  EXPECT_FALSE(h.insChar('x', 0));
  EXPECT_FALSE(h.delChar(0));
  EXPECT_EQ(show(h), "<high>");

  String longest(65534, 'a');
  // Position 65,534 equals the current length, so this appends and reaches the longest length; it
  // is the last position a character can have.
  EXPECT_TRUE(longest.setChar('z', 65534));
  EXPECT_EQ(longest.length(), 65535);
  EXPECT_TRUE(longest.insChar('y', 0));
  EXPECT_EQ(longest.length(), 65535) << "an insertion at the longest length drops the last character";
  EXPECT_EQ(longest[0], 'y');
  // The z set at the end was pushed out by the insertion, so the last character is an a again.
  EXPECT_EQ(longest[65534], 'a');
}

TEST(String, DeletesAcrossRecordSizes) {
  String s(17, 'a');
  // The b marks the end of the text: it must move from 16 to 15 on the first deletion, and the
  // second one removes it.
  s.setChar('b', 16);
  EXPECT_TRUE(s.delChar(0));  // 17 -> 16 builds a record of room 16
  EXPECT_EQ(show(s), std::string(15, 'a') + "b");
  EXPECT_TRUE(s.delChar(15));
  EXPECT_EQ(show(s), std::string(15, 'a'));
}

// The three trims touch the ends and keep inner runs of blanks; prune() also reduces each inner
// run to one blank. A text of blanks alone becomes null.
TEST(String, TrimsAndPrunesBlanks) {
  struct Case {
    const char *in;
    const char *rTrim, *lTrim, *fullTrim, *prune;
  } cases[] = {
      {"  a b  ", "  a b", "a b  ", "a b", "a b"},
      {"a   b   c", "a   b   c", "a   b   c", "a   b   c", "a b c"},
      {"   ", "<null>", "<null>", "<null>", "<null>"},
      {"\ta\t", "\ta\t", "\ta\t", "\ta\t", "\ta\t"},  // only the blank (32) is trimmed
      {"x", "x", "x", "x", "x"},
  };
  for (const Case &c : cases) {
    // Each method changes its String in place, so each needs a fresh one.
    String r(c.in), l(c.in), f(c.in), p(c.in);
    EXPECT_EQ(show(r.rTrim()), c.rTrim) << c.in;
    EXPECT_EQ(show(l.lTrim()), c.lTrim) << c.in;
    EXPECT_EQ(show(f.fullTrim()), c.fullTrim) << c.in;
    EXPECT_EQ(show(p.prune()), c.prune) << c.in;
  }
  String h(HIGH_VALUE);
  EXPECT_EQ(show(h.prune()), "<high>");
}

TEST(String, ReversesAndCenters) {
  String s("abc");
  EXPECT_EQ(show(s.reverse()), "cba");
  String h(HIGH_VALUE);
  EXPECT_EQ(show(h.reverse()), "<high>");

  // An odd number of blanks puts the extra one on the right: "ab" in 7 gets 2 before and 3 after.
  // A width up to the length changes nothing, null becomes blanks, and the high value stays.
  struct Case {
    const char *in;
    int32_t width;
    const char *want;
  } cases[] = {
      {"ab", 7, "  ab   "}, {"ab", 2, "ab"}, {"ab", 1, "ab"}, {nullptr, 3, "   "}, {"ab", 4, " ab "}, {HIGH, 5, "<high>"},
  };
  for (const Case &c : cases) EXPECT_EQ(show(String(c.in).center(c.width)), c.want) << c.width;
  EXPECT_EQ(String("ab").center(100000).length(), 65535);
}

TEST(String, HandsOutABufferToFill) {
  String s;
  // The length is set by the call itself, so the caller fills exactly the characters asked for and
  // has no closing call to make.
  char *b = s.getBuffer(3);
  std::memcpy(b, "xyz", 3);
  EXPECT_EQ(show(s), "xyz");
  // Lengths 3 and 10 both round up to 16, so the record is reused; 17 needs a larger one.
  EXPECT_EQ(s.getBuffer(10), b) << "same rounded room: the private record is kept";
  EXPECT_EQ(s.length(), 10);
  // The terminating NUL has to be set for the new length on each call, even when the record is
  // reused.
  EXPECT_EQ(toCharPtr(s)[10], '\0');
  EXPECT_NE(s.getBuffer(17), nullptr);
  EXPECT_EQ(s.length(), 17);
  EXPECT_EQ(s.getBuffer(0), nullptr);
  EXPECT_TRUE(s.isNull());
  EXPECT_EQ(s.getBuffer(String::HIGH_LENGTH), HIGH);
  EXPECT_EQ(show(s), "<high>");
  EXPECT_NE(s.getBuffer(65535), nullptr);
  EXPECT_EQ(s.length(), 65535);
}

// googletest runs the statement of EXPECT_DEATH in a child process, so s is still null for the
// second call. The pattern looks for the source path in the abort message. Suites whose names end
// in DeathTest run before the others.
TEST(StringDeathTest, RefusesABufferNoRecordHolds) {
  String s;
  EXPECT_DEATH(s.getBuffer(65536), "itypes/string");
  EXPECT_DEATH(s.getBuffer(-2), "itypes/string");
}

// The character 31 is written as three octal digits, so decode() stops after them and the digits
// 12 that follow remain text. The caret is escaped because decode() reads it as the start of a
// control character. The bell character passes through unchanged.
TEST(String, EncodesEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\bb\tc\nd\ve\ff\rg\x1bh", "a\\bb\\tc\\nd\\ve\\ff\\rg\\eh"},
      {"\"'\\", "\\\"\\'\\\\"},
      {"a^b", "a\\^b"},
      {"\x1f" "12", "\\03712"},
      {"\a", "\a"},
  };
  for (const Case &c : cases) {
    String s = bytes(c.in);
    EXPECT_EQ(show(s.encode()), c.want) << c.in;
  }
  String h(HIGH_VALUE);
  EXPECT_EQ(show(h.encode()), "<high>");
  String n;
  EXPECT_EQ(show(n.encode()), "<null>");
}

// Letters after the backslash work in either case. "\1012" takes 101 octal, which is 65 or A, and
// leaves the 2; "\089" adds up 0*64 + 8*8 + 9 = 73, which is I. A number that comes to zero, or
// has no digits, gives 31, and a backslash or caret at the end stands for itself.
TEST(String, DecodesEscapesAndCarets) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\\a\\B\\e\\F\\n\\R\\t\\v", "\a\b\x1b\f\n\r\t\v"},
      {"\\101\\d65\\x41\\X4a", "AAAJ"},
      {"\\1012", "A2"},              // three digits at most
      {"\\089", "I"},               // the octal form admits 8 and 9
      {"\\x00", "\x1f"},            // NUL becomes 31
      {"\\0", "\x1f"},
      {"\\d", "\x1f"},
      {"^A^z^@", "\x01\x1a\x1f"},
      {"\\q\\\\\\^", "q\\^"},
      {"end\\", "end\\"},
      {"end^", "end^"},
      {"\\x4g", "\x04g"},
  };
  for (const Case &c : cases) {
    String s(c.in.c_str());
    EXPECT_EQ(show(s.decode()), c.want) << c.in;
  }
}

TEST(String, EncodeThenDecodeGivesBackEveryCharacterButNul) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  // Beside all values from 1 to 255, the samples hold sequences that could be misread after
  // encoding: digits right after a 31, and texts that already look like escapes or caret forms.
  const std::string samples[] = {all, "a^b", "^^", "\x1f" "123", "\x1f" "7", "\\0", "x\\^y", "\x1f"};
  for (const std::string &text : samples) {
    String s = bytes(text);
    // Both calls change s itself and return it, so the chain works on one String.
    s.encode().decode();
    EXPECT_EQ(show(s), text);
  }
}

TEST(String, DisectsAndRestoresASlice) {
  String s("abcdef");
  // The slice ends at position 4, so the e there gives way to a NUL until restore() puts it back.
  // restore() needs the same from and len, as it finds that position from them.
  char *v = s.disect(1, 3);
  EXPECT_STREQ(v, "bcd");
  s.restore(1, 3);
  EXPECT_EQ(show(s), "abcdef");
  EXPECT_STREQ(toCharPtr(s), "abcdef");

  // Both calls clamp 4 + 10 to the length 6, so the pair still matches although the caller's
  // numbers reach past the end.
  v = s.disect(4, 10);  // from + len past the end is clamped
  EXPECT_STREQ(v, "ef");
  s.restore(4, 10);
  EXPECT_EQ(show(s), "abcdef");

  // A start at the length, or beyond it, gives an empty view and leaves the text intact.
  EXPECT_STREQ(s.disect(6, 1), "");
  s.restore(6, 1);
  EXPECT_STREQ(s.disect(7, 1), "");
  s.restore(7, 1);
  EXPECT_EQ(show(s), "abcdef");

  String n;
  EXPECT_STREQ(n.disect(0, 1), "");
  n.restore(0, 1);
  String h(HIGH_VALUE);
  EXPECT_EQ(h.disect(0, 1), HIGH);
  h.restore(0, 1);
  EXPECT_EQ(show(h), "<high>");
}

TEST(StringDeathTest, RestoreChecksTheSliceEnd) {
  String s("abcdef");
  char *v = s.disect(1, 2);
  // v starts at position 1, so v[2] is position 3, where the closing NUL was put. restore()
  // expects to find it there and aborts when it has been overwritten.
  v[2] = 'X';
  EXPECT_DEATH(s.restore(1, 2), "p->s\\(\\)\\[from \\+ len\\] == '\\\\0'.*itypes/string");
}

// The characters are single bytes: 0xe9 becomes 0xc9 in upper case and a plain e in toAscii().
// Each call returns a new String, and s must read the same at the end.
TEST(String, MapsCharactersIntoACopy) {
  String s("Abc\xe9");  // e acute
  EXPECT_EQ(show(s.toUpper()), "ABC\xc9");
  EXPECT_EQ(show(s.toLower()), "abc\xe9");
  EXPECT_EQ(show(s.toAscii()), "Abce");
  EXPECT_EQ(show(String("e").fromAscii()), "e");
  EXPECT_EQ(show(s), "Abc\xe9");
  EXPECT_EQ(show(HIGH_VALUE.toUpper()), "<high>");
  EXPECT_EQ(show(NULL_STRING.toLower()), "<null>");
}

// The search runs from the left and goes on after each match, so "aaa" has one "aa" and gives
// "ba". A null replacement deletes. A null or high-value find turns a text into null, while a
// high-value replacement matters once there is a match: "abc" without an x stays as it is.
TEST(String, ReplacesEveryOccurrence) {
  struct Case {
    const char *text, *find, *with, *want;
  } cases[] = {
      {"a/b/c", "/", "--", "a--b--c"}, {"/a/", "/", "|", "|a|"},  {"aaa", "aa", "b", "ba"},
      {"abc", "x", "y", "abc"},        {"a//b", "/", nullptr, "ab"}, {"/", "/", nullptr, "<null>"},
      {"abc", nullptr, "y", "<null>"}, {nullptr, "a", "y", "<null>"}, {HIGH, "a", "y", "<high>"},
      {"abc", HIGH, "y", "<null>"},    {"abc", "b", HIGH, "<high>"},  {"abc", "x", HIGH, "abc"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(show(String(c.text).replace(String(c.find), String(c.with))), c.want) << c.text << " " << c.find;
  }
  String big(40000, 'a');
  EXPECT_EQ(big.replace(String("a"), String("bb")).length(), 65535) << "cut at the longest length";
}

// Unlike replace(), the removal leaves the text alone when the find is null or the high value.
// Removing the whole text gives null.
TEST(String, RemovesOccurrencesButNotEverythingForAnEmptyFind) {
  String s("a-b-c");
  s -= String("-");
  EXPECT_EQ(show(s), "abc");
  s -= "";
  EXPECT_EQ(show(s), "abc");
  s -= NULL_STRING;
  EXPECT_EQ(show(s), "abc");
  s -= HIGH_VALUE;
  EXPECT_EQ(show(s), "abc");
  s -= String("abc");
  EXPECT_EQ(show(s), "<null>");
}

// Marks are read from the left, so "###1" is "##" followed by "#1" and gives "#A". A "#" before
// another character, or at the end, is dropped: "#q" leaves q. A result without characters is
// null.
TEST(String, ReplacesArgumentMarks) {
  const String args[] = {String("zero"), String("A")};
  struct Case {
    const char *text, *want;
  } cases[] = {
      {"x#1y##z#q", "xAy#zq"}, {"#0#1", "zeroA"}, {"#5", "<null>"}, {"a#9b", "ab"}, {"end#", "end"}, {"###1", "#A"},
  };
  for (const Case &c : cases) EXPECT_EQ(show(String(c.text).replaceArgs(args, 2)), c.want) << c.text;
  EXPECT_EQ(show(String("#0").replaceArgs(nullptr, 0)), "<null>");
  EXPECT_EQ(show(HIGH_VALUE.replaceArgs(args, 2)), "<null>");
}

// The base name ends at the first dot and the extension starts after the last, so "a.b.c" gives a
// and c and loses b. Dots in the directory part do not count, as "d.d/f" shows. For "/etc" the
// path before the slash is empty and therefore null.
TEST(String, TakesFileNamesApart) {
  struct Case {
    const char *path, *full, *base, *ext, *dir;
  } cases[] = {
      {"dir/a.b.c", "a.b.c", "a", "c", "dir"},
      {"name", "name", "name", "<null>", "<null>"},
      {"/etc", "etc", "etc", "<null>", "<null>"},
      {"/a/b.x", "b.x", "b", "x", "/a"},
      {"d.d/f", "f", "f", "<null>", "d.d"},
      {".profile", ".profile", "<null>", "profile", "<null>"},
      {"dir/", "<null>", "<null>", "<null>", "dir"},
      {nullptr, "<null>", "<null>", "<null>", "<null>"},
  };
  for (const Case &c : cases) {
    String p(c.path);
    EXPECT_EQ(show(p.baseFullName()), c.full) << show(p);
    EXPECT_EQ(show(p.baseName()), c.base) << show(p);
    EXPECT_EQ(show(p.extName()), c.ext) << show(p);
    EXPECT_EQ(show(p.pathName()), c.dir) << show(p);
  }
  EXPECT_EQ(show(HIGH_VALUE.pathName()), "<null>");
}

TEST(String, ReadsAndPutsEnvironmentVariables) {
  // The String is a temporary, gone before the next line reads the variable, so the environment
  // must not depend on its characters.
  String("ZEL_STRING_TEST_VAR=forty two").putEnv();
  EXPECT_EQ(show(String("ZEL_STRING_TEST_VAR").getEnv()), "forty two");
  EXPECT_EQ(show(String("ZEL_STRING_TEST_UNSET_VAR").getEnv()), "<null>");
  EXPECT_EQ(show(HIGH_VALUE.getEnv()), "<high>");
  EXPECT_EQ(show(NULL_STRING.getEnv()), "<null>");
  // These two pass by returning: there is no NAME=value text to put, and the high value's marker
  // must not be read.
  HIGH_VALUE.putEnv();
  NULL_STRING.putEnv();
}

// Reading stops at the first character that is no digit of the base: "019" in base 0 is octal and
// gives 1, "0x1f" in base 16 gives 0 because the prefix counts in base 0 alone. A plus sign is no
// digit either. 4294967297 is 2^32 + 1 and wraps to 1.
TEST(String, ConvertsTextToNumbers) {
  struct Case {
    const char *text;
    int32_t base, want;
  } cases[] = {
      {"  -0x1F", 0, -31}, {"019", 0, 1},       {"   ", 0, 0},     {"123abc", 10, 123},  {"ff", 16, 255},
      {"FF", 16, 255},     {"0x1f", 16, 0},     {"017", 0, 15},    {"-42", 10, -42},     {"+5", 10, 0},
      {"z", 36, 35},       {"z", 99, 35},       {"4294967297", 10, 1}, {"12", 1, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(toInt(String(c.text), c.base), c.want) << c.text << " base " << c.base;
  EXPECT_EQ(toInt(NULL_STRING, 10), INT32_MIN);
  EXPECT_EQ(toInt(HIGH_VALUE, 10), INT32_MAX);
  EXPECT_EQ(show(toString(255, 5, 16)), "   ff");
  // With width -4 the padding is zeros, and they stand in front of the minus sign.
  EXPECT_EQ(show(toString(-7, -4, -10)), "00-7");
}

TEST(String, HashesCharactersAsSignedBytes) {
  // 97 * 31 + 98 = 3105, and 3105 mod 7 = 4.
  EXPECT_EQ(hashVal(String("ab"), 7), 4);
  EXPECT_EQ(hashVal(NULL_STRING, 7), 0);
  EXPECT_EQ(hashVal(HIGH_VALUE, 7), 1);
  EXPECT_EQ(hashVal(HIGH_VALUE, 1), 0);
  // 0xff is -1: h = 0xffffffff, and 0xffffffff mod 1000 = 295.
  EXPECT_EQ(hashVal(String("\xff"), 1000), 295);
  // 31 * 0xffffffff + 97 wraps to 66 in 32 bits.
  EXPECT_EQ(hashVal(String("\xff" "a"), 1000), 66);
  EXPECT_EQ(hashVal(String("ab"), 0), 0);
  EXPECT_EQ(hashVal(String("ab"), -3), 0);
}

// The length comes first, high byte first: 65,535 is 00 00 ff ff. Literals such as "\x01" "a" are
// split because a hex escape would otherwise take the a as a further digit.
TEST(String, StoresTheBufferFormByteForByte) {
  std::string t65535(65535, 'q');
  struct Case {
    String s;
    std::string want;
  } cases[] = {
      {NULL_STRING, std::string("\0\0\0\0", 4)},
      {HIGH_VALUE, std::string("\x7f\xff\xff\xff", 4)},
      {String("a"), std::string("\0\0\0\x01" "a", 5)},
      {String("abcd"), std::string("\0\0\0\x04" "abcd", 8)},
      {bytes(std::string("ab\0de", 5)), std::string("\0\0\0\x05" "ab\0de", 9)},
      {bytes(t65535), std::string("\0\0\xff\xff", 4) + t65535},
  };
  for (const Case &c : cases) {
    // Eight extra bytes hold a known character, so a write past the form is noticed.
    std::vector<char> buf(c.want.size() + 8, '#');
    char *p = buf.data();
    c.s.store(p);
    // An ASSERT, because the comparisons below rely on this size; the message gives a length so
    // that the longest text is not printed.
    ASSERT_EQ(p - buf.data(), static_cast<ptrdiff_t>(c.want.size())) << show(c.s).size();
    EXPECT_EQ(std::string(buf.data(), c.want.size()), c.want);
    EXPECT_EQ(buf[c.want.size()], '#') << "nothing written past the form";
    EXPECT_EQ(c.s.storeLength(), static_cast<int32_t>(c.want.size()));

    // A String that already holds a text shows that load() replaces it, also when the form is null
    // or the high value.
    String back("old");
    const char *q = buf.data();
    EXPECT_EQ(back.load(q), 0);
    EXPECT_EQ(q, p);
    EXPECT_EQ(show(back), show(c.s));
  }
  EXPECT_EQ(String::storeLength(10), 14);
}

TEST(String, RefusesALoadedLengthNoStringHas) {
  // The four lengths are 65,536 (one more than a record holds), -1, one below the high value's
  // mark, and the smallest 32-bit number. The buffers hold four bytes each, so load() must refuse
  // before it reads any character.
  const std::string bad[] = {std::string("\0\x01\0\0", 4), std::string("\xff\xff\xff\xff", 4),
                             std::string("\x7f\xff\xff\xfe", 4), std::string("\x80\0\0\0", 4)};
  for (const std::string &b : bad) {
    String s("old");
    const char *p = b.data();
    EXPECT_EQ(s.load(p), -1);
    EXPECT_EQ(p, b.data()) << "a refused form is not consumed";
    EXPECT_TRUE(s.isNull());
  }
}

TEST(String, CutsResultsAtTheLongestLength) {
  std::string big(70000, 'b');
  EXPECT_EQ(String(big.c_str()).length(), 65535);
  EXPECT_EQ(String("a", 70000).length(), 65535);
  EXPECT_EQ(String(70000, big.data()).length(), 65535);
  EXPECT_EQ(String(String("a"), 70000).length(), 65535);
  String s(65000, 'a');
  // 66,000 characters are cut at 65,535, so 535 of the 1,000 b's fit. The later appends find no
  // room and add nothing, without an error.
  s += String(1000, 'b');
  EXPECT_EQ(s.length(), 65535);
  EXPECT_EQ(s[65534], 'b');
  s += 'c';
  s += "cc";
  EXPECT_EQ(s.length(), 65535);
  EXPECT_EQ(s[65534], 'b');
  String e(40000, '\n');
  // Each line feed becomes two characters, 80,000 in all, which is cut.
  EXPECT_EQ(e.encode().length(), 65535);
}

// On a String that can change, the call gives a SubString that is then turned into text; on a
// const one it gives the text directly. Both ways must agree, also for the high value, whose slice
// is the high value again.
TEST(SubString, SliceBecomesText) {
  struct Case {
    const char *owner;
    int32_t from, len;
    const char *want;
  } cases[] = {
      {"abcdef", 1, 3, "bcd"}, {"abcdef", 4, 10, "ef"}, {"abcdef", 6, 1, "<null>"}, {"abcdef", 2, 0, "<null>"},
      {nullptr, 0, 3, "<null>"}, {HIGH, 0, 3, "<high>"},
  };
  for (const Case &c : cases) {
    String owner(c.owner);
    EXPECT_EQ(show(String(owner(c.from, c.len))), c.want) << c.from << "," << c.len;
    const String &constOwner = owner;
    EXPECT_EQ(show(constOwner(c.from, c.len)), c.want);
  }
  String s("abcdef");
  EXPECT_EQ(show(String(s(2))), "cdef");
  SubString toEnd = s(2);
  EXPECT_EQ(toEnd.from, 2);
  EXPECT_EQ(toEnd.len, 65535);
  SubString wide(&s, 65536 + 3, 1);
  // 65,539 loses its high bits and becomes 3.
  EXPECT_EQ(wide.from, 3) << "positions are kept in 16 bits";
}

// Fields count from 0, negative numbers from the end, so -1 and -3 are the last and first of
// three. A field before the first gives 0,0 and one past the last starts at the text's length. A
// null, empty or high-value separator gives 0,0.
TEST(SubString, FindsFieldsBetweenSeparators) {
  struct Case {
    const char *text, *sep;
    int32_t n;
    uint16_t from, len;
  } cases[] = {
      {"a/b/c", "/", 1, 2, 1},     {"a/b/c", "/", -1, 4, 1},  {"a/b/c", "/", 0, 0, 1},
      {"a/b/c", "/", -3, 0, 1},    {"a/b/c", "/", -4, 0, 0},  {"a/b/c", "/", 3, 5, 0},
      {"a\t\tc", "\t", 1, 4, 0},   {"a/", "/", 1, 2, 0},      {"a/", "/", -1, 2, 0},
      {"ab::cd::ef", "::", 2, 8, 2}, {"abc", "", 0, 0, 0},    {"abc", HIGH, 0, 0, 0},
      {"abc", nullptr, 0, 0, 0},   {nullptr, "/", 0, 0, 0},   {HIGH, "/", 0, 0, 0},
  };
  for (const Case &c : cases) {
    String text(c.text);
    SubString f = text.field(c.n, c.sep);
    EXPECT_EQ(f.from, c.from) << show(text) << " field " << c.n;
    EXPECT_EQ(f.len, c.len) << show(text) << " field " << c.n;
    // Converting the separator turns "" into null, so the String form has to treat null the way
    // the C text form treats an empty separator.
    SubString g = text.field(c.n, String(c.sep));
    EXPECT_EQ(g.from, c.from) << show(text) << " field " << c.n << " (String separator)";
    EXPECT_EQ(g.len, c.len) << show(text) << " field " << c.n << " (String separator)";
    EXPECT_EQ(f.owner, &text);
  }
  const String path("x/yy/z");
  EXPECT_EQ(show(path.field(1, "/")), "yy");
  EXPECT_EQ(show(path.field(1, String("/"))), "yy");
}

// A start past the end is first filled with blanks: "abc" at 5 becomes "abc  z". A null value cuts
// the slice out, and a length of 0 inserts. A high-value owner stays as it is, and assigning the
// high value replaces the whole owner.
TEST(SubString, AssignmentRewritesTheOwner) {
  struct Case {
    const char *owner;
    int32_t from, len;
    const char *v, *want;
  } cases[] = {
      {"abc", 5, 2, "z", "abc  z"},  {"abcdef", 1, 2, "XYZ", "aXYZdef"}, {"abcdef", 1, 2, nullptr, "adef"},
      {"abcdef", 2, 65535, "Q", "abQ"}, {"ab", 0, 2, nullptr, "<null>"}, {nullptr, 2, 1, "x", "  x"},
      {HIGH, 0, 1, "x", "<high>"},   {"abc", 0, 1, HIGH, "<high>"},      {"abc", 3, 0, "d", "abcd"},
  };
  for (const Case &c : cases) {
    String owner(c.owner);
    String v(c.v);
    owner(c.from, c.len) = v;
    EXPECT_EQ(show(owner), c.want) << c.from << "," << c.len;
  }
}

TEST(SubString, AssignmentToFields) {
  String a(std::string("a\t\tc").c_str());
  // The empty field is given as position 4 with length 0, the end of the text, so the b lands
  // after the c and not between the tabs.
  a.field(1, "\t") = String("b");
  EXPECT_EQ(show(a), "a\t\tcb");
  String b("a\tbc");
  b.field(1, "\t") = String("XY");
  EXPECT_EQ(show(b), "a\tXY");
}

TEST(SubString, AssignmentCopiesFromItsOwnText) {
  String s("abcdef");
  // The value is the owner itself: a, then the whole old text, then def. The old characters must
  // stay readable until the new text is complete.
  s(1, 2) = s;
  EXPECT_EQ(show(s), "aabcdefdef");
}

TEST(SubString, AssignmentIsCutAtTheLongestLength) {
  String s(65000, 'a');
  // The inserted b's start at 64,000 and reach the limit after 1,535 characters, so the rest of
  // them and the 1,000 a's that stood behind are lost.
  s(64000, 0) = String(2000, 'b');
  EXPECT_EQ(s.length(), 65535);
  EXPECT_EQ(s[64000], 'b');
  EXPECT_EQ(s[65534], 'b');
}

TEST(SubString, CopyingCopiesTheViewOnly) {
  String s("abc"), t("xyz");
  SubString a = s(0, 1);
  // Assigning a SubString points a at t and writes nothing into s. To rewrite the owner, the right
  // side has to be a String.
  a = t(1, 2);
  EXPECT_EQ(a.owner, &t);
  EXPECT_EQ(show(s), "abc");
  EXPECT_EQ(show(String(a)), "yz");
}

// The cursor is taken by value, so the caller's stays where it is. The loop ends when the cursor
// no longer converts to a pointer; an empty field is recorded as "<null>" and does not end it.
std::vector<std::string> walk(StrCursor c) {
  std::vector<std::string> fields;
  for (; c; ++c) fields.push_back(show(c.value()));
  return fields;
}

using Fields = std::vector<std::string>;

// A trailing separator is followed by one more, empty field, and "\t\t" has three. A null text
// still has one field, which is null. A null or high-value separator finishes the cursor at once,
// so the list is empty.
TEST(StrCursor, WalksFieldsForward) {
  struct Case {
    const char *text, *sep;
    Fields want;
  } cases[] = {
      {"a\tb", "\t", {"a", "b"}},
      {"a\t", "\t", {"a", "<null>"}},
      {"a\tb\t", "\t", {"a", "b", "<null>"}},
      {"\t\t", "\t", {"<null>", "<null>", "<null>"}},
      {nullptr, "\t", {"<null>"}},
      {HIGH, "\t", {"<high>"}},
      {"ab::cd", "::", {"ab", "cd"}},
      {"abc", nullptr, {}},
      {"abc", HIGH, {}},
  };
  for (const Case &c : cases) EXPECT_EQ(walk(StrCursor(String(c.text), String(c.sep))), c.want) << show(String(c.text));
  // The parentheses around the braces keep the macro from splitting the list at its comma.
  EXPECT_EQ(walk(StrCursor(String("x\ty"))), (Fields{"x", "y"})) << "TAB is the default separator";
}

TEST(StrCursor, StepsBack) {
  StrCursor c(String("a\tb\t"));
  ++c;
  EXPECT_EQ(show(c), "b");
  --c;
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(show(c), "a");
  // Stepping back from field 0 finishes the cursor, just as stepping past the last field does.
  --c;
  EXPECT_FALSE(c.ok());
  EXPECT_EQ(show(c.value()), "<null>");
  --c;
  ++c;
  EXPECT_FALSE(c.ok()) << "a finished cursor stays finished";

  StrCursor e(String("a\t\tc"));
  ++e;
  ++e;
  EXPECT_EQ(show(e), "c");
  --e;
  // The empty field between the tabs reads as null, as a finished cursor does, so ok() is what
  // tells the two apart.
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(show(e), "<null>");
  --e;
  EXPECT_EQ(show(e), "a");

  StrCursor m(String("ab::cd::ef"), String("::"));
  ++m;
  ++m;
  // The way back has to skip both characters of the separator.
  --m;
  EXPECT_EQ(show(m), "cd");
}

TEST(StrCursor, Restarts) {
  StrCursor c(String("a\tb"));
  ++c;
  ++c;
  EXPECT_FALSE(c.ok());
  // Restarting brings a finished cursor back to field 0; with a null separator it finishes again
  // at once and returns -1.
  EXPECT_EQ(c.reStart(), 0);
  EXPECT_EQ(show(c), "a");
  StrCursor n(String("a"), NULL_STRING);
  EXPECT_EQ(n.reStart(), -1);
  EXPECT_FALSE(n);
}

// Copies share the texts but each has its own position: moving d past the end leaves c on its
// field.
TEST(StrCursor, CopiesShareTheTexts) {
  String text("a\tb");
  StrCursor c(text);
  ++c;
  StrCursor d(c);
  ++d;
  EXPECT_EQ(show(c), "b");
  EXPECT_FALSE(d.ok());
}

}  // namespace
