// ZELCmd driven over a socketpair: the statement order of a batch, the
// warning rule, and getRow's packing, with statements of the test's own.
#include "engine/zelcmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/gramcells.h"
#include "engine/rowheader.h"
#include "engine/statement.h"
#include "lib/shadow.h"
#include "lib/shadowconn_testutil.h"

namespace {

std::vector<std::string> &calls() {
  static std::vector<std::string> c;
  return c;
}

// Records each phase it is run in; acts (and may fail) in its own phase.
class Probe : public Statement {
 public:
  Probe(const char *name, int phase, bool warn = false) : name_(name), phase_(phase), warn_(warn) {}
  int run(int phase, Environ &) override {
    calls().push_back(name_ + std::to_string(phase));
    if (warn_ && phase == phase_) return WarnMsg("W_UNCLOSE_COMM");
    return 0;
  }
  const char *nameOf() const override { return "PROBE"; }
  int actsIn() const override { return phase_; }

 private:
  std::string name_;
  int phase_;
  bool warn_;
};

// How Rows makes its rows ahead: never, or from "blocks" of `block` rows
// that only its ordinary sendRow takes in (as a database cursor asks for
// its next block); row failAt (1-based, 0: none) fails either way.
struct AheadRows {
  bool on = false;
  int block = 1;
  int failAt = 0;
};

// n rows of one text column whose stored form is exactly `bytes` bytes,
// each text beginning with the row's number. A run starts them afresh.
class Rows : public OutputStatement {
 public:
  Rows(int n, int32_t bytes, AheadRows ahead = AheadRows()) : n_(n), bytes_(bytes), ahead_(ahead) {
    rowHeader_->addColumn(ColumnDef::CT_STRING, bytes - 4, 0, String("c"), bytes - 4, -1);
  }
  int run(int, Environ &) override {
    next_ = held_ = 0;
    return 0;
  }
  const char *nameOf() const override { return "ROWS"; }
  int actsIn() const override { return 2; }
  int sendRow(ShadowConnection *c) override {
    if (next_ == n_) return 0;
    if (next_ >= held_) held_ = next_ + ahead_.block;
    return pack(c);
  }
  bool sendsAhead() const override { return ahead_.on; }
  int sendRowAhead(ShadowConnection *c) override {
    ++madeAhead;
    if (next_ == n_) return 0;
    return next_ >= held_ ? 2 : pack(c);
  }
  int madeAhead = 0;

 private:
  int pack(ShadowConnection *c) {
    if (++next_ == ahead_.failAt) return RunMsg("ER_ROW_TOO_LONG", next_, 0);
    std::string text = std::to_string(next_);
    text.resize(static_cast<size_t>(bytes_ - 4), 'r');
    *c << String(text.c_str());
    return 1;
  }
  int n_;
  int32_t bytes_;
  AheadRows ahead_;
  int next_ = 0;
  int held_ = 0;
};

Node *statements(std::vector<Statement *> list) {
  Node *l = nullptr;
  for (Statement *s : list) l = cat(l, cList(cStmt(s)));
  return l;
}

// A text as the connection's native form carries it: its length, then the
// bytes in whole words.
std::vector<int32_t> textWords(const std::string &t) {
  std::vector<int32_t> w{static_cast<int32_t>(t.size())};
  std::vector<char> bytes(t.begin(), t.end());
  bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
  for (size_t i = 0; i < bytes.size(); i += 4) {
    int32_t word = 0;
    std::memcpy(&word, bytes.data() + i, 4);
    w.push_back(word);
  }
  return w;
}

class ZELCmdTest : public shadowtest::ConnFixture<ShadowConnection> {
 protected:
  void SetUp() override {
    ConnFixture::SetUp();
    setenv("DATADIR", ZEL_SHARE_DIR, 1);
    ShadowObject::scon = conn.get();
    session = new Environ();
    command = new ZELCmd(session);
    calls().clear();
  }
  void TearDown() override {
    delete command;
    delete session;
    ShadowObject::scon = nullptr;
    ConnFixture::TearDown();
  }
  // One method request to object; the reply's value and its body words.
  int32_t call(GServObj *object, int32_t method, std::vector<int32_t> args = {},
               std::vector<char> *reply = nullptr) {
    std::vector<int32_t> body{method};
    body.insert(body.end(), args.begin(), args.end());
    clientSends(shadowtest::request(object->getId(), 44, 0, body));
    EXPECT_EQ(conn->readHdr(), 0);
    object->execute(44, nullptr);
    std::vector<char> p = clientReceivesPiece();
    int32_t value = 0;
    if (p.size() >= 8) std::memcpy(&value, p.data() + 4, 4);
    if (reply != nullptr) *reply = p;
    return value;
  }

  // call, then what the request loop does before it waits for the next
  // request.
  int32_t serve(GServObj *object, int32_t method, std::vector<char> *reply = nullptr) {
    const int32_t v = call(object, method, {}, reply);
    if (Shadow::afterRequest != nullptr) Shadow::afterRequest();
    return v;
  }

  // set, parse, startRun and run of one statement: the first non-zero
  // reply, or 0.
  int32_t runText(const std::string &text) {
    for (int32_t rc : {call(command, 1, textWords(text)), call(command, 2), call(command, 3), call(command, 4)})
      if (rc != 0) return rc;
    return 0;
  }

  Environ *session = nullptr;
  ZELCmd *command = nullptr;
};

TEST_F(ZELCmdTest, StatementsTakeEffectInTextOrder) {
  command->adoptStatements(statements({new Probe("a", 1), new Probe("b", 2), new Probe("c", 1)}));
  EXPECT_EQ(call(command, 3), 0);  // startRun: phase 1 of the leading a only
  EXPECT_EQ(calls(), std::vector<std::string>({"a1"}));
  EXPECT_EQ(call(command, 4), 0);
  EXPECT_EQ(call(command, 4), 0);
  EXPECT_EQ(call(command, 4), 0);
  EXPECT_EQ(call(command, 4), 9);
  EXPECT_EQ(calls(), std::vector<std::string>({"a1", "a2", "b1", "b2", "c1", "c2"}));
  // A new start runs each phase 1 once again.
  calls().clear();
  EXPECT_EQ(call(command, 3), 0);
  EXPECT_EQ(calls(), std::vector<std::string>({"a1"}));
}

TEST_F(ZELCmdTest, AWarningRepliesOneUntilWarningsFailTheCommand) {
  command->adoptStatements(statements({new Probe("w", 1, true)}));
  EXPECT_EQ(call(command, 3), 1);
  std::vector<char> text;
  call(command, 8, {}, &text);
  EXPECT_NE(std::string(text.begin() + 16, text.end()).find("(W_UNCLOSE_COMM): "), std::string::npos);
  EXPECT_EQ(call(session, 1, {1}), 0);  // warningsAre
  EXPECT_EQ(call(command, 3), -1);
  EXPECT_EQ(call(command, 0), 2);
}

TEST_F(ZELCmdTest, GetRowPacksAsManyRowsAsFitIntoOnePiece) {
  command->adoptStatements(statements({new Rows(10, 1000)}));
  ASSERT_EQ(call(command, 3), 0);
  ASSERT_EQ(call(command, 4), 0);
  std::vector<char> header;
  EXPECT_EQ(call(command, 6, {}, &header), 1);
  std::vector<char> piece;
  for (int32_t expected : {4, 4, 2, 0}) {
    EXPECT_EQ(call(command, 5, {}, &piece), expected);
    EXPECT_EQ(piece.size(), 12u + 1000u * static_cast<size_t>(expected));
    if (expected == 4) {
      // While fetching, a new text, a new start and the next statement wait.
      EXPECT_EQ(call(command, 0), 6);
      EXPECT_EQ(call(command, 1, textWords("COMMIT WORK;")), 8);
      EXPECT_EQ(call(command, 3), 8);
      EXPECT_EQ(call(command, 4), 8);
    }
  }
  EXPECT_EQ(call(command, 0), 5);
  EXPECT_EQ(call(command, 4), 9);
}

// The replies that a client sees are the same bytes whether the next reply
// of rows was made ahead or not, whatever the client asks in between:
// replies cut short where the held rows end and filled on, a row that
// fails (its text only once its getRow came), the last row, the command
// aborted and its statement run afresh (the reply made ahead dropped).
TEST_F(ZELCmdTest, RepliesMadeAheadAreTheRepliesMadeOnRequest) {
  struct Case {
    int rows;
    int block;
    int failAt;
  } cases[] = {
      {1000, 7, 0},      // every reply made ahead is cut short and filled on
      {1000, 1000, 0},   // whole replies made ahead
      {1000, 250, 333},  // a row fails inside a reply made ahead
      {1000, 1000, 103}, // the first row of a reply made ahead fails
      {5, 1000, 0},      // fewer rows than a reply holds
      {204, 1000, 0},    // two whole replies: the one made ahead is empty
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("rows " + std::to_string(c.rows) + ", block " + std::to_string(c.block) + ", failing row " +
                 std::to_string(c.failAt));
    std::vector<std::string> transcripts[2];
    int madeAhead = 0;
    for (int on = 0; on < 2; ++on) {
      ZELCmd *cmd = new ZELCmd(session);
      auto *rows = new Rows(c.rows, 40, AheadRows{on == 1, c.block, c.failAt});
      cmd->adoptStatements(statements({rows}));
      std::vector<std::string> &t = transcripts[on];
      const auto step = [&](int32_t method) {
        std::vector<char> reply;
        serve(cmd, method, &reply);
        t.push_back(std::to_string(method) + ":" + std::string(reply.begin(), reply.end()));
      };
      for (int32_t m : {3, 4, 6}) step(m);
      int ends = 0;
      for (int k = 0; ends < 2 && k < 100; ++k) {
        std::vector<char> reply;
        const int32_t v = serve(cmd, 5, &reply);
        t.push_back("5:" + std::string(reply.begin(), reply.end()));
        if (v == 0) ++ends;
        // Between two replies: nothing, the error text, the row header,
        // the state and row count, an abort of the statement (its rows go
        // on after the next row header).
        switch (k % 5) {
          case 1: step(8); break;
          case 2: step(6); break;
          case 3:
            step(0);
            step(11);
            break;
          case 4:
            step(9);
            step(6);
            break;
          default: break;
        }
        // Once: the command aborted and its statement started afresh.
        if (k == 6)
          for (int32_t m : {10, 3, 4, 6}) step(m);
      }
      step(8);
      if (on == 1) madeAhead = rows->madeAhead;
      delete cmd;
    }
    EXPECT_EQ(transcripts[0].size(), transcripts[1].size());
    for (size_t i = 0; i < std::min(transcripts[0].size(), transcripts[1].size()); ++i) {
      EXPECT_EQ(transcripts[0][i], transcripts[1][i]) << "request " << i;
    }
    if (c.rows > 102) {
      EXPECT_GT(madeAhead, 0);
    }
  }
}

TEST_F(ZELCmdTest, GetRowRefusesOutsideItsStatesAndRowsLongerThanAPiece) {
  command->adoptStatements(statements({new Rows(1, 5000)}));
  EXPECT_EQ(call(command, 5), -1);  // state 2
  ASSERT_EQ(call(command, 3), 0);
  ASSERT_EQ(call(command, 4), 0);
  EXPECT_EQ(call(command, 5), -1);  // state 4: no row header asked for
  EXPECT_EQ(call(command, 6), 1);
  EXPECT_EQ(call(command, 5), -1);  // 5000 bytes do not fit into one reply
  std::vector<char> text;
  call(command, 8, {}, &text);
  EXPECT_NE(std::string(text.begin() + 16, text.end()).find("(ER_ROW_TOO_LONG): "), std::string::npos);
}

TEST_F(ZELCmdTest, SetLockModeSetsTheLockBitsOfTheSelectMode) {
  struct Case {
    int32_t before;
    const char *text;
    int32_t after;
  } cases[] = {
      {0, "SET LOCK MODE TO WAIT;", 5},
      {2, "SET LOCK MODE TO WAIT 10;", 6},    // bit 1 set: bit 0 stays clear
      {7, "SET LOCK MODE TO NOT WAIT;", 3},
      {0x10, "SET LOCK MODE TO NOT WAIT;", 0x10},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(call(session, 2, {c.before}), 0);  // selectModeIs
    EXPECT_EQ(runText(c.text), 0) << c.text;
    EXPECT_EQ(session->selectmode(), c.after) << c.text;
  }
}

}  // namespace
