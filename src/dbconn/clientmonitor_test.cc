#include "dbconn/clientmonitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dbconn/dbconnection_testutil.h"
#include "misc/handlers.h"
#include "testenv/startup.h"

namespace {

// One client record of a GetClientsInfo reply: the process id, six texts
// the monitor skips, the count of method calls.
FakeWords clientRecord(int32_t pid, int32_t count) {
  return FakeWords{pid} + fakeText("prog") + fakeText("-a b") + fakeText("node") +
         fakeText("/dev/pts/1") + fakeText(nullptr) + fakeText("secondary text") +
         FakeWords{count};
}

const int32_t kSelf = static_cast<int32_t>(getpid());
const int32_t kOther = kSelf + 1;

// Warnings given while it lives, as "title|text" lines.
class WarningCapture {
 public:
  WarningCapture() {
    startTestProcess("dbconn_test");
    texts().clear();
    previousDisplay_ = displayHandler(&WarningCapture::handle);
    previousError_ = displayErrorHandler(&WarningCapture::handle);
  }
  ~WarningCapture() {
    displayHandler(previousDisplay_);
    displayErrorHandler(previousError_);
  }
  const std::vector<std::string> &seen() const { return texts(); }

 private:
  static std::vector<std::string> &texts() {
    static std::vector<std::string> t;
    return t;
  }
  static int handle(int, const char *title, const char *text) {
    texts().push_back(std::string(title) + "|" + text);
    return 0;
  }
  OutputHandler previousDisplay_;
  OutputHandler previousError_;
};

// The fake transport as a connection to a remote server.
class RemoteFake : public FakeDbConnection {
 public:
  explicit RemoteFake(const String &name) : FakeDbConnection(name) { type_ = 'r'; }
};

TEST(ClientMonitor, RequestIsGetClientsInfoWithWordOne) {
  WarningCapture warnings;
  FakeDbConnection conn("alpha");
  conn.script(fakeReply(1, clientRecord(kSelf, 42)));
  EXPECT_EQ(ClientMonitor::nMethods(&conn), 42);
  ASSERT_EQ(conn.sent.size(), 1u);
  EXPECT_EQ(conn.sent[0], fakeRequest(SvMessage::GetClientsInfo, {1}));
  EXPECT_TRUE(warnings.seen().empty());
}

// This process listed second of three, the reply in two buffers: the count
// is the second record's, and the third record is read to the end, so that
// the next request gets its own reply.
TEST(ClientMonitor, ReadsTheWholeReplyAfterFindingThisProcess) {
  WarningCapture warnings;
  FakeDbConnection conn("alpha");
  const FakeWords body = clientRecord(kOther, 11) + clientRecord(kSelf, 42) +
                         clientRecord(kSelf, 99) + clientRecord(kOther + 1, 7);
  const size_t firstPiece = body.size() / 2;
  conn.script(fakeReply(4, FakeWords(body.begin(), body.begin() + firstPiece), 0, MSG_CONT));
  conn.script(fakeReply(4, FakeWords(body.begin() + firstPiece, body.end())));
  conn.script(fakeReply(1, clientRecord(kSelf, 43)));
  EXPECT_EQ(ClientMonitor::nMethods(&conn), 42);
  EXPECT_EQ(conn.replies.size(), 1u);
  EXPECT_EQ(ClientMonitor::nMethods(&conn), 43);
  EXPECT_TRUE(warnings.seen().empty());
  EXPECT_EQ(conn.unexpectedFills, 0);
}

// A list without this process gives -1 and the warning, on a remote and on a
// local server alike; the process goes on.
TEST(ClientMonitor, ProcessNotListedWarns) {
  for (char type : {'i', 'r'}) {
    WarningCapture warnings;
    RemoteFake remote("remote-sv");
    FakeDbConnection local("local-sv");
    FakeDbConnection &conn = type == 'r' ? remote : local;
    ASSERT_EQ(conn.getType(), type);
    for (const FakeWords &reply : {fakeReply(2, clientRecord(kOther, 5) + clientRecord(kOther, 6)),
                                   fakeReply(0)}) {
      conn.script(reply);
      EXPECT_EQ(ClientMonitor::nMethods(&conn), -1) << type;
    }
    ASSERT_EQ(warnings.seen().size(), 2u) << type;
    const std::string name = toCharPtr(conn.serverName());
    EXPECT_EQ(warnings.seen()[0],
              "Warning|The server " + name + " keeps no method count for this process.");
    // Still in step: the next request is answered.
    conn.script(fakeReply(1, clientRecord(kSelf, 3)));
    EXPECT_EQ(ClientMonitor::nMethods(&conn), 3) << type;
  }
}

// A count from the peer is bounded before any record is read: a refused
// count gives -1 and a failed stream without touching the records, even
// where they would go on in a further buffer.
TEST(ClientMonitor, RefusedCountReadsNoRecord) {
  for (int32_t count : {-1, ClientMonitor::kMaxClients + 1, INT32_MAX}) {
    WarningCapture warnings;
    FakeDbConnection conn("alpha");
    conn.script(fakeReply(count, clientRecord(kSelf, 42), 0, MSG_CONT));
    conn.script(fakeReply(count, clientRecord(kSelf, 43)));
    EXPECT_EQ(ClientMonitor::nMethods(&conn), -1) << count;
    EXPECT_TRUE(conn.failed()) << count;
    EXPECT_EQ(conn.fills, 1) << count;
    EXPECT_TRUE(warnings.seen().empty()) << count;
  }
}

// A reply that does not hold what it announces gives -1 and a failed stream,
// never a stop.
TEST(ClientMonitor, MalformedRepliesFail) {
  const struct {
    const char *what;
    FakeWords reply;
  } cases[] = {
      {"fewer records than announced", fakeReply(2, clientRecord(kOther, 42))},
      {"record cut short", fakeReply(1, FakeWords{kSelf} + fakeText("prog"))},
      {"text length out of bounds", fakeReply(1, FakeWords{kSelf, 70000})},
  };
  for (const auto &c : cases) {
    WarningCapture warnings;
    FakeDbConnection conn("alpha");
    conn.script(c.reply);
    EXPECT_EQ(ClientMonitor::nMethods(&conn), -1) << c.what;
    EXPECT_TRUE(conn.failed()) << c.what;
    EXPECT_TRUE(warnings.seen().empty()) << c.what;
  }
}

TEST(ClientMonitorDeathTest, NullConnectionIsAnAssertion) {
  EXPECT_DEATH(
      {
        startTestProcess("dbconn_test");
        ClientMonitor::nMethods(nullptr);
      },
      "conn != nullptr");
}

TEST(ClientMonitor, ReportNamesEachServerWithItsCount) {
  WarningCapture warnings;
  FakeDbConnection alpha("alpha");
  FakeDbConnection beta("beta");
  FakeDbConnection alpha2("alpha", 253, 2);
  ClientMonitor monitor;
  ASSERT_EQ(monitor.first(), &alpha2);  // the newest connection heads the list

  alpha2.script(fakeReply(1, clientRecord(kSelf, 7)));
  alpha.script(fakeReply(1, clientRecord(kSelf, 12)));
  EXPECT_STREQ(toCharPtr(monitor.nMethods("alpha")), "alpha:7\talpha:12\t");
  EXPECT_TRUE(beta.sent.empty());

  alpha2.script(fakeReply(1, clientRecord(kSelf, 8)));
  beta.script(fakeReply(0));
  alpha.script(fakeReply(1, clientRecord(kSelf, 13)));
  EXPECT_STREQ(toCharPtr(monitor.nMethods(String())), "alpha:8\tbeta:-1\talpha:13\t");
  EXPECT_EQ(warnings.seen().size(), 1u);  // beta's list lacks this process
  EXPECT_EQ(monitor.text(), "alpha:8\tbeta:-1\talpha:13\t");

  EXPECT_TRUE(monitor.nMethods("gamma").isNull());
}

}  // namespace
