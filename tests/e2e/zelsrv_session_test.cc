// End-to-end: sessions and commands of the real zelsrv against the real
// mrqsrv (named "zelsrv", as the pass-through requires), through the ZEL
// client below: the method and state rules of a command, each command's own
// error text, the schema and transaction statements beside the session's
// methods, and the one user transaction that the sessions of a process
// share.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/mrqsrv_env.h"
#include "e2e/zelsrv_env.h"

namespace {

#define SKIP_UNLESS_AVAILABLE() \
  if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace"

constexpr int16_t kAttachOp = 0;
constexpr int16_t kDetachOp = 1;
constexpr int16_t kMethodOp = 44;

// A client of zelsrv's sessions and commands over the wire: each call
// sends one request and returns its reply (nullopt when none came).
class ZelClient {
 public:
  explicit ZelClient(RawClient &raw) : raw_(raw) {}

  // attach of the name space "Environ": the session's id.
  int32_t session() {
    RequestBody b;
    b.word(16).word(1).word(0).text("Environ");
    std::optional<Reply> r = request(kServerObject, kAttachOp, b);
    return r && r->code == 0 ? r->value : -1;
  }
  // attach addressed to a session: the new command's id.
  int32_t command(int32_t session) {
    std::optional<Reply> r = request(session, kAttachOp, RequestBody());
    return r && r->code == 0 && r->value == 0 && !r->body.empty() ? r->body[0] : -1;
  }
  std::optional<Reply> detach(int32_t owner, int32_t id) {
    RequestBody b;
    b.word(id);
    return request(owner, kDetachOp, b);
  }
  // A numbered method with its arguments (words and texts in order).
  std::optional<Reply> method(int32_t object, int32_t n, RequestBody args = RequestBody()) {
    RequestBody b;
    b.word(n);
    for (int32_t w : args.words()) b.word(w);
    return request(object, kMethodOp, b);
  }
  int32_t value(int32_t object, int32_t n, RequestBody args = RequestBody()) {
    std::optional<Reply> r = method(object, n, args);
    return r ? r->value : INT32_MIN;
  }
  // set, parse, startRun and run of every statement: the first failing
  // reply ("run N", "startRun" ...), or "ok".
  std::string runAll(int32_t command, const std::string &text) {
    RequestBody t;
    t.text(text);
    if (int32_t v = value(command, 1, t); v != 0) return "set " + std::to_string(v);
    if (int32_t v = value(command, 2); v != 0) return "parse " + std::to_string(v);
    if (int32_t v = value(command, 3); v != 0) return "startRun " + std::to_string(v);
    for (int i = 1;; ++i) {
      const int32_t v = value(command, 4);
      if (v == 9) return "ok";
      if (v != 0) return "run " + std::to_string(i) + " " + std::to_string(v);
    }
  }
  std::string errorText(int32_t command) {
    std::optional<Reply> r = method(command, 8);
    return r ? r->text() : std::string("(no reply)");
  }
  std::optional<Reply> request(int32_t object, int16_t op, const RequestBody &b) {
    if (!raw_.send(object, op, b)) return std::nullopt;
    return raw_.receive();
  }

 private:
  RawClient &raw_;
};

RequestBody texts(std::vector<std::string> t) {
  RequestBody b;
  for (const std::string &s : t) b.text(s);
  return b;
}
RequestBody word(int32_t w) {
  RequestBody b;
  b.word(w);
  return b;
}

class ZelsrvSession : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_AVAILABLE();
    env = std::make_unique<TestEnv>();
    ASSERT_TRUE(env->ok());
    servers = std::make_unique<ScopedEnv>("SERVERS", "zelsrv");
    zel = std::make_unique<ZelsrvEnv>(*env);
    db = std::make_unique<MrqsrvProcess>(*env, "zelsrv", env->ipcBase() + 1);
    ASSERT_TRUE(db->start()) << "mrqsrv did not come up";
  }
  void TearDown() override {
    db.reset();
    zel.reset();
    servers.reset();
    env.reset();
  }
  // A zelsrv in launcher mode with the fixture user logged in.
  bool login(RawClient &client) {
    const pid_t pid = zel->startLauncher();
    if (pid <= 0 || !client.connectUnix(pid) || !client.handshake(false)) return false;
    LoginRequest l;
    l.password = TestEnv::kPassword;
    if (!client.send(kServerObject, kConnectOp, connectBody(l))) return false;
    std::optional<Reply> r = client.receive();
    return r && r->code == 0 && r->value == kServerObject;
  }

  std::unique_ptr<TestEnv> env;
  std::unique_ptr<ScopedEnv> servers;
  std::unique_ptr<ZelsrvEnv> zel;
  std::unique_ptr<MrqsrvProcess> db;
};

TEST_F(ZelsrvSession, CommandMethodsFollowTheStateRules) {
  RawClient raw;
  ASSERT_TRUE(login(raw));
  ZelClient c(raw);
  const int32_t s = c.session();
  ASSERT_LT(s, 0) << "a session id has bit 31 set";
  const int32_t cmd = c.command(s);
  ASSERT_LT(cmd, 0);

  EXPECT_EQ(c.value(cmd, 0), 0);   // state: new
  EXPECT_EQ(c.value(cmd, 2), 2);   // parse before set
  EXPECT_EQ(c.value(cmd, 3), 3);   // startRun before parse
  EXPECT_EQ(c.value(cmd, 4), 4);   // run before startRun
  EXPECT_EQ(c.value(cmd, 9), 6);   // abortStm before anything ran
  EXPECT_EQ(c.value(cmd, 11), -1); // rowCount
  EXPECT_EQ(c.value(cmd, 12), -1); // parameterNbr before parse
  RequestBody p;
  p.word(1).word(6).word(5);
  EXPECT_EQ(c.value(cmd, 7, p), -1);  // parameterIs before set
  RequestBody badKind;
  badKind.word(1).word(8);
  EXPECT_EQ(c.value(cmd, 7, badKind), -1);  // a kind above 7

  EXPECT_EQ(c.value(cmd, 1, texts({"ROLLBACK WORK;"})), 0);
  EXPECT_EQ(c.value(cmd, 0), 1);
  EXPECT_EQ(c.value(cmd, 2), 0);
  EXPECT_EQ(c.value(cmd, 2), 0);   // parsed already
  EXPECT_EQ(c.value(cmd, 12), 0);
  EXPECT_EQ(c.value(cmd, 3), -1);  // phase 1 fails: no transaction
  EXPECT_EQ(c.errorText(cmd), "(ER_TRN_NO): No transaction is open.");
  EXPECT_EQ(c.value(cmd, 0), 2);   // the state is unchanged

  EXPECT_EQ(c.value(cmd, 1, texts({"SET LOCK MODE TO WAIT;"})), 0);
  EXPECT_EQ(c.value(cmd, 2), 0);
  EXPECT_EQ(c.value(cmd, 3), 0);
  EXPECT_EQ(c.value(cmd, 2), 7);   // parse once started
  EXPECT_EQ(c.value(cmd, 4), 0);
  EXPECT_EQ(c.value(cmd, 0), 4);
  EXPECT_EQ(c.value(cmd, 6), 0);   // no output
  EXPECT_EQ(c.value(cmd, 0), 5);
  std::optional<Reply> rows = c.method(cmd, 5);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->value, 0);       // no rows after a statement without output
  EXPECT_TRUE(rows->body.empty());
  EXPECT_EQ(c.value(cmd, 10), 0);  // abortCmd: back to parsed
  EXPECT_EQ(c.value(cmd, 0), 2);
  EXPECT_EQ(c.value(cmd, 3), 0);
  EXPECT_EQ(c.value(cmd, 4), 0);
  EXPECT_EQ(c.value(cmd, 4), 9);   // no statement left
  EXPECT_EQ(c.value(cmd, 0), 3);
  std::optional<Reply> explain = c.method(cmd, 13);
  ASSERT_TRUE(explain);
  EXPECT_EQ(explain->text(), "");
}

TEST_F(ZelsrvSession, EachCommandKeepsItsOwnErrorText) {
  RawClient raw;
  ASSERT_TRUE(login(raw));
  ZelClient c(raw);
  const int32_t s = c.session();
  const int32_t a = c.command(s);
  const int32_t b = c.command(s);
  EXPECT_EQ(c.runAll(a, "COMMIT WORK;"), "startRun -1");
  EXPECT_EQ(c.runAll(b, "SELEC x;"), "parse -1");
  EXPECT_EQ(c.errorText(a), "(ER_TRN_NO): No transaction is open.");
  EXPECT_EQ(c.errorText(b).rfind("(E_SYNTAX): ", 0), 0u) << c.errorText(b);

  // Detaching a command that is not the session's is refused; its own goes.
  std::optional<Reply> r = c.detach(s, s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kShadowErrorCode);
  r = c.detach(s, b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 0);
  EXPECT_EQ(c.value(a, 0), 2);  // a failed start leaves the command parsed
}

TEST_F(ZelsrvSession, SchemasAndTransactionsBesideTheSessionMethods) {
  RawClient raw;
  ASSERT_TRUE(login(raw));
  ZelClient c(raw);
  const int32_t s = c.session();
  const int32_t cmd = c.command(s);

  EXPECT_EQ(c.runAll(cmd, "CREATE SCHEMA shop;"), "ok") << c.errorText(cmd);
  EXPECT_EQ(c.runAll(cmd, "CREATE SCHEMA shop;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd), "(ER_SCH_EXIST): The schema shop exists already.");
  std::optional<Reply> list = c.method(s, 4);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->value, 0);
  EXPECT_NE(list->text().find("shop"), std::string::npos);

  EXPECT_EQ(c.runAll(cmd, "USE shop AS a, shop AS b; CLOSE a;"), "ok") << c.errorText(cmd);
  EXPECT_EQ(c.runAll(cmd, "CLOSE nosuch;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd), "(ER_SCH_NOTF): The schema nosuch is not found.");
  EXPECT_EQ(c.runAll(cmd, "CLOSE b;"), "ok");
  EXPECT_EQ(c.runAll(cmd, "USE nosuch;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd), "(ER_SCH_OPEN): The schema nosuch cannot be opened.");

  // BEGIN and COMMIT in one text act in phase 1, in order.
  EXPECT_EQ(c.runAll(cmd, "BEGIN WORK; COMMIT WORK;"), "ok") << c.errorText(cmd);
  EXPECT_EQ(c.value(s, 11), -1);
  EXPECT_EQ(c.value(s, 9), 0);   // beginTransaction
  EXPECT_EQ(c.value(s, 9), -1);
  EXPECT_EQ(c.value(s, 11), 0);
  EXPECT_EQ(c.runAll(cmd, "BEGIN WORK;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd), "(ER_TRN_IN): A transaction is already open.");

  // A second session of the process shares the one transaction.
  const int32_t s2 = c.session();
  const int32_t cmd2 = c.command(s2);
  EXPECT_EQ(c.value(s2, 11), 0);
  EXPECT_EQ(c.runAll(cmd2, "BEGIN WORK;"), "startRun -1");
  EXPECT_EQ(c.runAll(cmd2, "COMMIT WORK;"), "ok") << c.errorText(cmd2);
  EXPECT_EQ(c.value(s, 11), -1);
  EXPECT_EQ(c.value(s, 10, word(0)), -1);  // endTransaction without one
  EXPECT_EQ(c.value(s, 10, word(2)), -1);
  EXPECT_EQ(c.runAll(cmd, "ROLLBACK WORK;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd), "(ER_TRN_NO): No transaction is open.");

  EXPECT_EQ(c.runAll(cmd, "DROP SCHEMA shop;"), "ok") << c.errorText(cmd);
  EXPECT_EQ(c.runAll(cmd, "DROP SCHEMA shop;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd), "(ER_SCH_OPEN): The schema shop cannot be opened.");
}

TEST_F(ZelsrvSession, SetLockModeAndTheSelectModeAndUnbuiltStatements) {
  RawClient raw;
  ASSERT_TRUE(login(raw));
  ZelClient c(raw);
  const int32_t s = c.session();
  const int32_t cmd = c.command(s);
  EXPECT_EQ(c.value(s, 2, word(0)), 0);  // selectModeIs
  EXPECT_EQ(c.value(s, 1, word(1)), 0);  // warningsAre
  EXPECT_EQ(c.runAll(cmd, "SET LOCK MODE TO WAIT 5;"), "ok");
  EXPECT_EQ(c.runAll(cmd, "SET LOCK MODE TO NOT WAIT;"), "ok");
  EXPECT_EQ(c.runAll(cmd, "DROP VIEW v;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd), "(ER_NOT_BUILT): DROP VIEW is not available in this server.");
}

}  // namespace
