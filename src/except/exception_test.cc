/*
 * Tests the exception classes along the two ways a field travels: out through send as a word
 * stream and back through fill into the prototype of the same code, or into the text that
 * message() builds. Prototypes are shared objects that fill changes in place, so the fixture drops
 * and rebuilds them around each test. Further tests follow the recorded copy behind
 * Exception::last and the life of the prototype table through init and clear. Calls that must end
 * the process run as death tests, in a child process, so the state of the test itself survives
 * them.
 */
#include "testenv/startup.h"
#include "except/exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "itypes/test_connection.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "msgtable/message.h"

namespace {

using Words = std::vector<int32_t>;

// Texts in the word stream: the length, then the characters four to a word
// in memory order (the test machine is little-endian).
constexpr int32_t AB = 'a' | 'b' << 8;
// The first character sits in the lowest byte, so AB is 0x6261 and ABCD is 0x64636261. ASCII
// letters stay below 0x80, so the shift by 24 does not reach the sign bit.
constexpr int32_t ABCD = 'a' | 'b' << 8 | 'c' << 16 | 'd' << 24;

// The message tables that message() reads.
void startProcess() { startTestProcess("dbconn_test"); }

std::string text(const String &s) { return debugString(&s); }
// Expected texts come from the same table that message() reads, so the tests pin how text and
// fields are joined, not the wording of the key.
std::string key(const char *k) { return text(libMsg(k)); }

// Every test starts and ends with the prototypes built afresh.
class ExceptionTest : public ::testing::Test {
 protected:
  // The tables must be loaded before a text is asked for. clear has to precede init because init
  // keeps entries that already exist, and a prototype filled earlier would keep its fields.
  void SetUp() override {
    startProcess();
    Exception::clear();
    Exception::init(true);
  }
  void TearDown() override { Exception::clear(); }
};

// The value is held through the base class so that one table can mix exception classes; words is
// the exact body expected from send.
struct WireCase {
  const char *what;
  std::shared_ptr<Exception> value;
  Words words;
};

// One representative of each field layout.
std::vector<WireCase> wireCases() {
  // The bodies carry fields only, not the exception's code. A null String is the single word 0,
  // and a null Time is INT32_MIN: in the STTT case 2 and AB are the String, then 1, 45045 and
  // INT32_MIN are the three times.
  return {
      {"L", std::make_shared<LockTableFull>(7), {7}},
      {"LL", std::make_shared<NoPrivilege>(3, -4), {3, -4}},
      {"S", std::make_shared<Locked>(String("ab")), {2, AB}},
      {"S null", std::make_shared<DeadLock>(), {0}},
      {"SS", std::make_shared<DuplicatedKey>(String("ab"), String("abcd")), {2, AB, 4, ABCD}},
      {"SS pending", std::make_shared<PendLockNotif>(String("abcd"), String()), {4, ABCD, 0}},
      {"STTT", std::make_shared<InvalidTimeStamp>(String("ab"), toTime(1), toTime(45045), Time()),
       {2, AB, 1, 45045, INT32_MIN}},
      {"STT", std::make_shared<OptTransCorrupt>(String("ab"), toTime(2), toTime(3)), {2, AB, 2, 3}},
      {"none", std::make_shared<NoIndexes>(), {}},
      {"server name is never sent", std::make_shared<ServerIsDead>(String("srv")), {}},
  };
}

// Runs each body out and back: send must give the listed words, and the prototype found by code
// must take them in again.
TEST_F(ExceptionTest, WireFormsAreExactAndReadBackIntoThePrototype) {
  for (const WireCase &w : wireCases()) {
    SCOPED_TRACE(w.what);
    TestConnection out(3);
    w.value->send(&out);
    out.flushBuff();
    EXPECT_EQ(out.words(), w.words);

    // The client side: the prototype of the code reads the body; sending it
    // again gives the same words.
    Exception *proto = Exception::getException(static_cast<unsigned short>(w.value->code()));
    // An assertion that stops the test, because the pointer is used right after it.
    ASSERT_NE(proto, nullptr);
    TestConnection in(3);
    in.load(w.words);
    EXPECT_EQ(proto->fill(&in), 0);
    EXPECT_FALSE(in.failed());
    TestConnection again(3);
    proto->send(&again);
    again.flushBuff();
    // Comparing the resent words checks the fields that travel without needing accessors on the
    // base class. For ServerIsDead both streams are empty.
    EXPECT_EQ(again.words(), w.words);
  }
}

// Tries each proper prefix of a body. For {2, AB, 4, ABCD} the cuts hold 0 to 3 words; the last
// one has a whole first String and only the length of the second. Cases with an empty body run no
// inner step.
TEST_F(ExceptionTest, TruncatedBodiesAreRefusedAndLeaveTheFieldsAlone) {
  for (const WireCase &w : wireCases()) {
    for (size_t n = 0; n < w.words.size(); ++n) {
      SCOPED_TRACE(std::string(w.what) + " cut to " + std::to_string(n));
      Exception *proto = Exception::getException(static_cast<unsigned short>(w.value->code()));
      // The text shows the fields, so taking it before fill reveals a partial store. A fill that
      // wrote the first String before reading the second would change it.
      const std::string before = text(proto->message());
      TestConnection in(3);
      in.load(Words(w.words.begin(), w.words.begin() + static_cast<std::ptrdiff_t>(n)));
      EXPECT_EQ(proto->fill(&in), -1);
      EXPECT_TRUE(in.failed());
      EXPECT_EQ(text(proto->message()), before);
    }
  }
}

// A String's length is checked against the String limit and against what the body still holds.
// 65535 passes the first check, but the two words behind it hold only 8 characters; in the last
// case 9 characters need three words and one is there.
TEST_F(ExceptionTest, MalformedStringLengthsAreRefusedWithoutReadingOn) {
  const struct {
    const char *what;
    Words words;
  } cases[] = {
      {"longer than a String may be", {65536, AB}},
      {"far beyond the body", {INT32_MAX - 1, AB}},
      {"more characters than the body holds", {65535, ABCD, ABCD}},
      {"second String truncated", {2, AB, 9, ABCD}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    // A local object with known fields replaces the prototype here, so that an unwanted store into
    // either field shows up, even when the first String was read whole.
    DuplicatedKey e(String("x"), String("y"));
    TestConnection in(3);
    in.load(k.words);
    EXPECT_EQ(e.fill(&in), -1);
    EXPECT_EQ(text(e.first()), "x");
    EXPECT_EQ(text(e.second()), "y");
  }
}

// The one loaded word must still be unserved afterwards, which shows that fill looks at the failed
// state before it takes anything from the stream.
TEST_F(ExceptionTest, AFailedConnectionIsRefusedBeforeAnyField) {
  TestConnection in(3);
  in.load({5});
  in.setFailed();
  EXPECT_EQ(Exception::getException(2)->fill(&in), -1);
  EXPECT_EQ(in.unserved(), 1u);
}

// Walks the whole table and then looks just past its end, at 37, and at the largest unsigned
// short; both must give a null pointer, not a stray entry.
TEST_F(ExceptionTest, PrototypesCoverEveryCodeAndNothingBeyond) {
  for (unsigned short code = 0; code <= EXCEPTION_MAX_CODE; ++code) {
    SCOPED_TRACE(code);
    Exception *proto = Exception::getException(code);
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(proto->code(), code);
    EXPECT_EQ(static_cast<int>(*proto), code);
    // clone returns a new object that the caller owns. It must keep the class, which the equal
    // code and text confirm.
    std::unique_ptr<Exception> copy(proto->clone());
    EXPECT_EQ(copy->code(), code);
    EXPECT_EQ(text(copy->message()), text(proto->message()));
    // Among the prototypes only 29 reports a pending notification and only 4 gives a Locked. The
    // answer comes from the class, not from the number: PendNotification(21) below says yes, while
    // prototype 21 says no.
    EXPECT_EQ(proto->isPendNotification(), code == 29);
    EXPECT_EQ(proto->getLocked() != nullptr, code == 4);
  }
  EXPECT_TRUE(Exception::getException(0)->message().isNull());
  EXPECT_EQ(Exception::getException(37), nullptr);
  EXPECT_EQ(Exception::getException(65535), nullptr);
}

TEST_F(ExceptionTest, ReplyWithInvalidLoginFillsUserThenReason) {
  TestConnection in(3);
  // The user has 5 characters and so takes two words, "alic" and "e"; the reason has 4 and fills
  // one word, "nope".
  in.load({5, 'a' | 'l' << 8 | 'i' << 16 | 'c' << 24, 'e', 4, 'n' | 'o' << 8 | 'p' << 16 | 'e' << 24});
  Exception *proto = Exception::getException(33);
  ASSERT_EQ(proto->fill(&in), 0);
  // last stores a copy, so a later fill of the shared prototype cannot change the recorded
  // exception. The differing addresses below check this.
  Exception::last(*proto);
  EXPECT_EQ(Exception::last().code(), 33);
  EXPECT_NE(&Exception::last(), proto);
  EXPECT_EQ(text(Exception::last().message()), "Login of alice refused: nope.");
}

// Where message() adds the separator itself, the expected text is the key's text plus that
// separator; where the key is a format, the finished sentence is spelled out.
TEST_F(ExceptionTest, MessagesJoinTheKeyTextAndTheFields) {
  // 45045 seconds are 12 * 3600 + 30 * 60 + 45, the time 12:30:45.
  const Time t = toTime(45045);
  const struct {
    const char *what;
    std::shared_ptr<Exception> value;
    // key() reads the message tables while the array is being built, so the array has to be local
    // to the test, after SetUp has run.
    std::string expected;
  } cases[] = {
      {"key S", std::make_shared<DeadLock>(String("t1")), key("DEADLOCK") + " t1"},
      {"key L", std::make_shared<LockTableFull>(12), key("LOCKTABLEFULL") + " 12"},
      {"key L L", std::make_shared<NoPrivilege>(3, -4), key("NOPRIVILEGE") + " 3 -4"},
      {"key: L", std::make_shared<BeingUsed>(9), key("BEINGUSED") + ": 9"},
      {"key(L)", std::make_shared<InvalidObjectId>(-1), key("INVALIDOBJECTID") + "(-1)"},
      {"key(L, L)", std::make_shared<InvalidMsgOnObject>(5, 6), key("INVALIDMSGONOBJECT") + "(5, 6)"},
      {"key alone", std::make_shared<NotInTrans>(), key("NOTINTRANS")},
      {"owner", std::make_shared<Locked>(String("bob")), "Locked by bob."},
      {"null owner", std::make_shared<Locked>(), "Locked by " + key("UNKNOWNM") + "."},
      {"modification owner", std::make_shared<ModLocked>(Locked(String("eve"))), "Locked for modification by eve."},
      {"null modification owner", std::make_shared<ModLocked>(), "Locked for modification by " + key("UNKNOWNM") + "."},
      {"shadow text", std::make_shared<ShadowError>(String("boom")), "boom"},
      {"shadow without text", std::make_shared<ShadowError>(), key("SHADOWERROR")},
      {"convert text", std::make_shared<CantConvertTable>(String("bad")), "bad"},
      {"convert without text", std::make_shared<CantConvertTable>(), key("TRANSCORRUPT")},
      {"server", std::make_shared<ServerIsDead>(String("main")), "The database server main does not answer."},
      {"versions", std::make_shared<IncompatibleVersions>(2, 3), "Incompatible versions: client 2, server 3."},
      {"attachs", std::make_shared<TooManyAttachs>(16), "Too many attachments (at most 16)."},
      {"a field is never a format", std::make_shared<DuplicatedKey>(String("100%s%n"), String("t")),
       "Duplicated key 100%s%n in t."},
      {"times", std::make_shared<InvalidTimeStamp>(String("t"), t, t, Time()),
       "Invalid time stamp in t: " + text(toString(t, 6)) + ", " + text(toString(t, 6)) + ", " +
           text(toString(Time(), 6)) + "."},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(text(k.value->message()), k.expected);
  }
}

TEST_F(ExceptionTest, LastHoldsOnlyTheLatestCopy) {
  Exception::last(LockTableFull(1));
  Exception::last(InvalidLogin(String("u"), String("r")));
  EXPECT_EQ(Exception::last().code(), 33);
  EXPECT_EQ(text(Exception::last().message()), "Login of u refused: r.");
  // Recording the recorded exception itself keeps it.
  Exception::last(Exception::last());
  // The argument is the slot's own object here. Freeing the slot before copying would destroy the
  // source.
  EXPECT_EQ(Exception::last().code(), 33);
  EXPECT_EQ(text(Exception::last().message()), "Login of u refused: r.");
}

// A plain exception recorded over a plain one is copied in place; over a
// subclass, or a subclass over a plain one, the slot takes the new class.
TEST_F(ExceptionTest, LastTakesPlainAndSubclassExceptionsInEitherOrder) {
  Exception::last(Exception(5));
  Exception::last(Exception(0));
  EXPECT_EQ(Exception::last().code(), 0);
  // typeid of a polymorphic object gives its dynamic class, so this tells a plain Exception from a
  // subclass that happens to carry the same code.
  EXPECT_EQ(typeid(Exception::last()), typeid(Exception));
  Exception::last(InvalidLogin(String("u"), String("r")));
  EXPECT_EQ(Exception::last().code(), 33);
  EXPECT_EQ(text(Exception::last().message()), "Login of u refused: r.");
  // Assigning only the base part would leave an InvalidLogin in the slot with code 7. The class
  // and the null text below rule that out.
  Exception::last(Exception(7));
  EXPECT_EQ(Exception::last().code(), 7);
  EXPECT_EQ(typeid(Exception::last()), typeid(Exception));
  EXPECT_TRUE(Exception::last().message().isNull());
  Exception::last(Exception::last());
  EXPECT_EQ(Exception::last().code(), 7);
  EXPECT_EQ(typeid(Exception::last()), typeid(Exception));
}

// The equal addresses show that a second init leaves the entries in place, so pointers obtained
// earlier stay valid.
TEST_F(ExceptionTest, InitTwiceBuildsThePrototypesOnce) {
  Exception *first = Exception::getException(5);
  Exception::init(true);
  EXPECT_EQ(Exception::getException(5), first);
}

TEST_F(ExceptionTest, ClearEmptiesEverythingAndInitBuildsAgain) {
  Exception::clear();
  for (unsigned short code = 0; code <= EXCEPTION_MAX_CODE; ++code) EXPECT_EQ(Exception::getException(code), nullptr);
  // Both reading and recording need the slot that init creates. The pattern is a regular
  // expression, hence the escaped parentheses.
  EXPECT_DEATH(Exception::last(), "last_ != \\(0\\)");
  EXPECT_DEATH(Exception::last(NoIndexes()), "last_ != \\(0\\)");

  // Without all, only the code-0 entry.
  Exception::init(false);
  EXPECT_EQ(Exception::last().code(), 0);
  EXPECT_EQ(Exception::getException(0)->code(), 0);
  EXPECT_EQ(Exception::getException(1), nullptr);
  // A later call with all completes it.
  Exception *zero = Exception::getException(0);
  Exception::init(true);
  // Completing the table must not replace the code-0 entry already handed out.
  EXPECT_EQ(Exception::getException(0), zero);
  ASSERT_NE(Exception::getException(33), nullptr);
  EXPECT_EQ(Exception::getException(33)->code(), 33);

  Exception::clear();
  Exception::init(true);
  EXPECT_EQ(Exception::getException(36)->code(), 36);
}

// A ModLocked takes its owner from a Locked but is not one, so getLocked gives null for it.
// Numbers left out at construction read as -1.
TEST_F(ExceptionTest, KindsOfExceptionAnswerTheirQueries) {
  Locked locked(String("ann"));
  EXPECT_EQ(locked.getLocked(), &locked);
  EXPECT_EQ(text(locked.owner()), "ann");
  ModLocked mod(locked);
  EXPECT_EQ(mod.getLocked(), nullptr);
  EXPECT_EQ(text(mod.owner()), "ann");
  PendNotification pend(21);
  EXPECT_TRUE(pend.isPendNotification());
  std::unique_ptr<Exception> copy(pend.clone());
  EXPECT_TRUE(copy->isPendNotification());
  EXPECT_EQ(copy->code(), 21);
  EXPECT_EQ(InvalidIndexNum().value(), -1);
  EXPECT_EQ(TooManyClients().value(), -1);
}

// raise is a fatal error whose text is the message, as an argument: the
// directives in a peer's text reach the output untouched.
TEST_F(ExceptionTest, RaiseIsAFatalErrorWithTheMessageAsItsText) {
  // If raise returned, exit(0) would end the child with success, which EXPECT_DEATH counts as a
  // failure.
  EXPECT_DEATH(
      {
        ShadowError(String("peer says 50%d %s")).raise();
        std::exit(0);
      },
      "peer says 50%d %s");
}

}  // namespace
