// ZelCommand's row fetching over the in-memory transport: getAllFields, which
// asks for the next piece before it hands out the rows of the one it holds,
// sends what the getFields loop sends, gives the same rows, and never pairs
// a reply with the wrong request, also when a reply is malformed.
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

TEST_F(ZelSessionTest, AllRowsComeInTheirOrderWithTheRequestsOfTheGetFieldsLoop) {
  // Pieces of two rows, of none (a statement without rows), a reply
  // continued in a second buffer (a row longer than a buffer), nulls.
  const std::string longText(60, 'x');
  const FakeWords five = row(5, longText.c_str());
  struct Case {
    const char *name;
    std::vector<FakeWords> replies;
    std::vector<std::string> rows;
  } cases[] = {
      {"no rows", {fakeReply(0)}, {}},
      {"one row", {fakeReply(1, row(7, "a")), fakeReply(0)}, {"7|a"}},
      {"pieces",
       {fakeReply(2, row(1, "one") + row(INT32_MIN, nullptr)), fakeReply(1, row(3, "c")), fakeReply(0)},
       {"1|one", "null|null", "3|c"}},
      {"continued",
       {fakeReply(1, row(4, "four")), fakeReply(2, FakeWords(five.begin(), five.begin() + 10), 0, MSG_CONT),
        fakeReply(2, FakeWords(five.begin() + 10, five.end()) + row(6, "six")), fakeReply(1, row(8, "eight")),
        fakeReply(0)},
       {"4|four", "5|" + longText, "6|six", "8|eight"}},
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
      std::vector<std::string> rows;
      const auto take = [&](const std::vector<ZelField> &f) { rows.push_back(show(f)); };
      if (all) {
        int64_t requests = 0;
        EXPECT_EQ(cmd->getAllFields(header, take, &requests), static_cast<int64_t>(k.rows.size()));
        EXPECT_EQ(requests, static_cast<int64_t>(conn->sent.size()));
      } else {
        while (cmd->getFields(header, take) > 0) {
        }
      }
      EXPECT_TRUE(conn->replies.empty());
      EXPECT_EQ(conn->unexpectedFills, 0);
      got.push_back(rows);
      sent.push_back(conn->sent);
    }
    EXPECT_EQ(got[0], k.rows);
    EXPECT_EQ(got[1], k.rows);
    EXPECT_EQ(sent[1], sent[0]);
  }
}

TEST_F(ZelSessionTest, AMalformedPieceFailsTheFetchAndTheNextRequestGetsItsOwnReply) {
  struct Case {
    const char *name;
    std::vector<FakeWords> bad;
    bool askedAhead;  // the next getRow went out before the piece was read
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
    if (k.askedAhead) conn->script(fakeReply(1, row(10, "ten")));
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
  conn->script(fakeReply(7));                   // rowCount's, from the callback
  std::vector<int32_t> counts;
  const auto take = [&](const std::vector<ZelField> &) {
    if (counts.empty()) counts.push_back(cmd->rowCount());
  };
  EXPECT_EQ(cmd->getAllFields(header, take), -1);
  EXPECT_EQ(counts, std::vector<int32_t>{7});
  EXPECT_TRUE(conn->replies.empty());
}

}  // namespace
