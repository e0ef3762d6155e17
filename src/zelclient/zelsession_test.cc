// ZelCommand's row fetching over the in-memory transport: getAllFields, which
// asks for the next pieces before it hands out the rows of the one it holds,
// sends what the getFields loop sends and at most two getRows more, gives
// the same rows, and never pairs a reply with the wrong request, also when a
// reply is malformed.
#include "zelclient/zelsession.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "dbconn/dbconnection_testutil.h"
#include "except/exception.h"
#include "testenv/startup.h"

namespace {

class ZelSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startTestProcess("zelsession_test");
    Exception::clear();
    Exception::init(true);
    header.columns = {column(CT_INT), column(CT_STRING)};
  }
  void TearDown() override {
    for (FakeDbConnection *c : conns) DbConnection::dispose(c);
  }

  static ZelColumn column(int32_t type) {
    ZelColumn c;
    c.type = type;
    return c;
  }

  // A command on a fresh connection, the attach replies consumed; its
  // buffers sent so far are dropped.
  std::unique_ptr<ZelCommand> command(FakeDbConnection *&conn, int32_t capacity = 253) {
    conn = new FakeDbConnection("zel", capacity);
    conns.push_back(conn);
    conn->script(fakeReply(INT32_MIN | 1));
    conn->script(fakeReply(0, {INT32_MIN | 2}));
    session = ZelSession::attach(*conn);
    EXPECT_TRUE(session);
    std::unique_ptr<ZelCommand> cmd = session ? session->command() : nullptr;
    EXPECT_TRUE(cmd);
    conn->sent.clear();
    return cmd;
  }

  // A row's words: the int (null as INT32_MIN), then the text.
  static FakeWords row(int32_t id, const char *text) { return FakeWords{id} + fakeText(text); }

  // Each row as "id|text" ("null" for a null id).
  static std::string show(const std::vector<ZelField> &f) {
    return (f[0].null ? std::string("null") : std::to_string(f[0].word)) + "|" + (f[1].null ? "null" : f[1].text);
  }

  ZelRowHeader header;
  std::unique_ptr<ZelSession> session;
  std::vector<FakeDbConnection *> conns;
};

TEST_F(ZelSessionTest, AllRowsComeInTheirOrderWithTheRequestsOfTheGetFieldsLoopAndAtMostTwoMore) {
  // Pieces of two rows, of none (a statement without rows), a reply
  // continued in a second buffer (a row longer than a buffer), nulls, and
  // enough pieces for three getRows in flight. `extra`: the getRows still
  // on their way when the piece of no rows came, each answered by another
  // piece of none.
  const std::string longText(60, 'x');
  const FakeWords five = row(5, longText.c_str());
  struct Case {
    const char *name;
    std::vector<FakeWords> replies;
    std::vector<std::string> rows;
    int extra;
  } cases[] = {
      {"no rows", {fakeReply(0)}, {}, 0},
      {"one row", {fakeReply(1, row(7, "a")), fakeReply(0)}, {"7|a"}, 0},
      {"pieces",
       {fakeReply(2, row(1, "one") + row(INT32_MIN, nullptr)), fakeReply(1, row(3, "c")), fakeReply(0)},
       {"1|one", "null|null", "3|c"},
       1},
      {"continued",
       {fakeReply(1, row(4, "four")), fakeReply(2, FakeWords(five.begin(), five.begin() + 10), 0, MSG_CONT),
        fakeReply(2, FakeWords(five.begin() + 10, five.end()) + row(6, "six")), fakeReply(1, row(8, "eight")),
        fakeReply(0)},
       {"4|four", "5|" + longText, "6|six", "8|eight"},
       2},
      {"many pieces",
       {fakeReply(1, row(1, "a")), fakeReply(1, row(2, "b")), fakeReply(1, row(3, "c")), fakeReply(1, row(4, "d")),
        fakeReply(1, row(5, "e")), fakeReply(0)},
       {"1|a", "2|b", "3|c", "4|d", "5|e"},
       2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::vector<FakeWords>> sent;
    std::vector<std::vector<std::string>> got;
    for (const bool all : {false, true}) {
      FakeDbConnection *conn = nullptr;
      std::unique_ptr<ZelCommand> cmd = command(conn);
      ASSERT_TRUE(cmd);
      for (const FakeWords &r : k.replies) conn->script(r);
      if (all)
        for (int i = 0; i < k.extra; ++i) conn->script(fakeReply(0));
      std::vector<std::string> rows;
      const auto take = [&](const std::vector<ZelField> &f) { rows.push_back(show(f)); };
      if (all) {
        int64_t requests = 0;
        EXPECT_EQ(cmd->getAllFields(header, take, &requests), static_cast<int64_t>(k.rows.size()));
        EXPECT_EQ(requests, static_cast<int64_t>(conn->sent.size()));
        EXPECT_EQ(conn->repliesInFlight(), 0);
      } else {
        while (cmd->getFields(header, take) > 0) {
        }
      }
      // Every reply was read, and the next request gets its own.
      EXPECT_TRUE(conn->replies.empty());
      conn->script(fakeReply(42));
      EXPECT_EQ(cmd->rowCount(), 42);
      conn->sent.pop_back();
      EXPECT_EQ(conn->unexpectedFills, 0);
      got.push_back(rows);
      sent.push_back(conn->sent);
    }
    EXPECT_EQ(got[0], k.rows);
    EXPECT_EQ(got[1], k.rows);
    // The same getRows, and the extra ones are getRows too.
    ASSERT_EQ(sent[1].size(), sent[0].size() + static_cast<size_t>(k.extra));
    for (size_t i = 0; i < sent[1].size(); ++i) EXPECT_EQ(sent[1][i], sent[0][0]) << i;
  }
}

TEST_F(ZelSessionTest, FromTheSecondPieceOnUpToThreeGetRowsAreInFlightWhileTheRowsAreHandedOut) {
  // Requests sent by the time each piece's row is handed out: the first
  // piece's one ahead, then one more a piece up to three on their way.
  FakeDbConnection *conn = nullptr;
  std::unique_ptr<ZelCommand> cmd = command(conn);
  ASSERT_TRUE(cmd);
  const int pieces = 6;
  for (int i = 1; i <= pieces; ++i) conn->script(fakeReply(1, row(i, "r")));
  for (int i = 0; i < 3; ++i) conn->script(fakeReply(0));
  std::vector<size_t> sentAt;
  std::vector<int32_t> inFlightAt;
  EXPECT_EQ(cmd->getAllFields(header,
                              [&](const std::vector<ZelField> &) {
                                sentAt.push_back(conn->sent.size());
                                inFlightAt.push_back(conn->repliesInFlight());
                              }),
            pieces);
  EXPECT_EQ(sentAt, (std::vector<size_t>{2, 4, 6, 7, 8, 9}));
  EXPECT_EQ(inFlightAt, (std::vector<int32_t>{1, 2, 3, 3, 3, 3}));
  EXPECT_TRUE(conn->replies.empty());
  EXPECT_EQ(conn->repliesInFlight(), 0);
}

TEST_F(ZelSessionTest, AMalformedPieceFailsTheFetchAndTheNextRequestGetsItsOwnReply) {
  // The bad piece is the second: when it arrived whole, the two next
  // getRows went out before its rows were read.
  struct Case {
    const char *name;
    std::vector<FakeWords> bad;
    bool askedAhead;  // the next getRows went out before the piece was read
  } cases[] = {
      {"fewer rows than it says", {fakeReply(2, row(1, "one"))}, true},
      {"a text longer than the piece", {fakeReply(1, FakeWords{1, 40, 0x41414141})}, true},
      {"more rows than a piece can hold", {fakeReply(1022, row(1, "one"))}, false},
      {"a negative count", {fakeReply(-5)}, false},
      {"a continued piece cut short", {fakeReply(2, row(1, "one") + FakeWords{2}, 0, MSG_CONT), fakeReply(0)}, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    FakeDbConnection *conn = nullptr;
    std::unique_ptr<ZelCommand> cmd = command(conn);
    ASSERT_TRUE(cmd);
    conn->script(fakeReply(1, row(9, "nine")));
    for (const FakeWords &r : k.bad) conn->script(r);
    if (k.askedAhead) {
      conn->script(fakeReply(1, row(10, "ten")));
      conn->script(fakeReply(1, row(11, "eleven")));
    }
    conn->script(fakeReply(42));  // rowCount's
    std::vector<std::string> rows;
    EXPECT_EQ(cmd->getAllFields(header, [&](const std::vector<ZelField> &f) { rows.push_back(show(f)); }), -1);
    EXPECT_GE(rows.size(), 1u);
    EXPECT_EQ(rows[0], "9|nine");
    EXPECT_EQ(cmd->rowCount(), 42);
    EXPECT_TRUE(conn->replies.empty());
  }
}

TEST_F(ZelSessionTest, ARequestSentFromTheRowCallbackFailsTheFetchInsteadOfLosingRowsUnseen) {
  FakeDbConnection *conn = nullptr;
  std::unique_ptr<ZelCommand> cmd = command(conn);
  ASSERT_TRUE(cmd);
  conn->script(fakeReply(2, row(1, "one") + row(2, "two")));
  conn->script(fakeReply(1, row(3, "three")));  // the getRow sent ahead: dropped
  // rowCount's, from the callback: 0, which a fetch that went on would
  // take for the piece of no rows and end as if nothing was lost.
  conn->script(fakeReply(0));
  std::vector<int32_t> counts;
  const auto take = [&](const std::vector<ZelField> &) {
    if (counts.empty()) counts.push_back(cmd->rowCount());
  };
  EXPECT_EQ(cmd->getAllFields(header, take), -1);
  EXPECT_EQ(counts, std::vector<int32_t>{0});
  EXPECT_TRUE(conn->replies.empty());

  // The same from a piece read where it arrived (continued in a second
  // buffer) while a getRow sent earlier is still on its way.
  std::unique_ptr<ZelCommand> again = command(conn);
  ASSERT_TRUE(again);
  const std::string longText(60, 'x');
  const FakeWords five = row(5, longText.c_str());
  conn->script(fakeReply(1, row(1, "one")));
  conn->script(fakeReply(1, row(2, "two")));
  conn->script(fakeReply(2, row(3, "three") + FakeWords(five.begin(), five.begin() + 10), 0, MSG_CONT));
  conn->script(fakeReply(0, FakeWords(five.begin() + 10, five.end())));
  conn->script(fakeReply(1, row(6, "six")));  // on its way: dropped
  conn->script(fakeReply(7));                 // rowCount's, from the callback
  conn->script(fakeReply(0));  // what a fetch that went on would take for its end
  std::vector<int32_t> seen;
  const auto takeLong = [&](const std::vector<ZelField> &f) {
    if (f[0].word == 5) seen.push_back(again->rowCount());
  };
  EXPECT_EQ(again->getAllFields(header, takeLong), -1);
  EXPECT_EQ(seen, std::vector<int32_t>{7});
  EXPECT_EQ(conn->replies.size(), 1u);
}

}  // namespace
