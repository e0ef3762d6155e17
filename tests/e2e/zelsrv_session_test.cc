// End-to-end: sessions and commands of the real zelsrv against the real
// mrqsrv (named "zelsrv", as the pass-through requires), through the ZEL
// client below: the method and state rules of a command, each command's own
// error text, the schema and transaction statements beside the session's
// methods, and the one user transaction that the sessions of a process
// share.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbrecords.h"
#include "e2e/mrqsrv_env.h"
#include "e2e/zelclient.h"
#include "e2e/zelsrv_env.h"
#include "e2e/zelsrv_fixture.h"

namespace {

#define SKIP_UNLESS_AVAILABLE() \
  if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace"

// What the library itself says of the fixture schema, as the child that
// made it read it back: the catalog texts that zelsrv must send unchanged.
struct ShopTexts {
  std::string schemas, tables, fields, indices, indexFields;
};

// Writes a text to fd as a length word and its bytes.
void putText(int fd, const char *t) {
  const std::string s = t != nullptr ? t : "";
  const uint32_t n = static_cast<uint32_t>(s.size());
  (void)!write(fd, &n, 4);
  (void)!write(fd, s.data(), n);
}

std::string getText(int fd) {
  uint32_t n = 0;
  if (read(fd, &n, 4) != 4 || n > 65535) return "(none)";
  std::string s(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, s.data() + got, n - got);
    if (r <= 0) return "(short)";
    got += static_cast<size_t>(r);
  }
  return s;
}

// The schema "shop" with the tables "orders" (id, name, price; the index
// "byname") and "items", made through the library by the fixture user.
int makeShop(int out) {
  const int32_t s = CreateSchema("shop", "Shop");
  if (s < 0) return 1;
  const int32_t t = CreateTable(s, "orders", "Orders", 0, 0, 3);
  if (t < 0 || AddTabField(t, "id", nullptr, 0, 10, 0, 9, 0, FLD_NOT_NULL, nullptr, nullptr) < 0 ||
      AddTabField(t, "name", nullptr, 0, 1, 0, 20, 0, 0, nullptr, nullptr) < 0 ||
      AddTabField(t, "price", nullptr, 0, 0, 0, 9, 2, 0, nullptr, nullptr) < 0)
    return 2;
  const int32_t ix = CreateIndex(t, "byname", 0);
  if (ix < 0 || AddIndField(ix, t | 2, 0, 0, 0) != 0 || CompleteIndex(ix) != 0) return 3;
  const int32_t items = CreateTable(s, "items", "Items", 0, 0, 1);
  if (items < 0 || AddTabField(items, "n", nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr) < 0) return 4;
  putText(out, GetSchemas());
  putText(out, GetTables(s));
  putText(out, GetTabFlds(t));
  putText(out, GetIndices(t));
  putText(out, GetIndFlds(FindDbIndex(t, "byname")));
  CloseSchema(s);
  return 0;
}

// The tables "orders", "items" and "extra" of the schema "store" (which
// zelsrv created), "items" dropped again so that "extra" lies after a free
// slot; made through the library by the schema's owner.
int makeStoreTables() {
  const int32_t s = OpenSchema("store", 0);
  if (s < 0) return 1;
  for (const char *name : {"orders", "items", "extra"}) {
    const int32_t t = CreateTable(s, name, name, 0, 0, 1);
    if (t < 0 || AddTabField(t, "n", nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr) < 0) return 2;
  }
  if (DropTable(FindDbTable(s, "items")) != 0) return 3;
  CloseSchema(s);
  return 0;
}

// What a user holds, read through the library in a child of that user:
// the rights on each table of "store" (orders, extra) and the schema level.
struct Rights {
  int32_t orders = -1, extra = -1, schema = -1;
};

class ZelsrvSession : public ZelsrvFixture {
 protected:
  // The fixture schema and two clients that have opened it.
  bool twoOnShop(User &a, User &b) {
    ShopTexts texts;
    return shop(texts) && open(a) && open(b) && a.run("USE shop;") == "ok" && b.run("USE shop;") == "ok";
  }

  // Makes the fixture schema through the library; false when that failed.
  bool shop(ShopTexts &texts) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const int rc = runClient(TestEnv::kUid, TestEnv::kGid, [&] { return makeShop(fds[1]); });
    close(fds[1]);
    if (rc == 0) {
      texts.schemas = getText(fds[0]);
      texts.tables = getText(fds[0]);
      texts.fields = getText(fds[0]);
      texts.indices = getText(fds[0]);
      texts.indexFields = getText(fds[0]);
    }
    close(fds[0]);
    return rc == 0;
  }

  static Rights rightsOf(uid_t uid, gid_t gid) {
    int fds[2];
    Rights r;
    if (pipe(fds) != 0) return r;
    const int rc = runClient(uid, gid, [&] {
      const int32_t s = OpenSchema("store", 0);
      Rights got;
      if (s >= 0) {
        got.orders = TabUserPrivg(FindDbTable(s, "orders"));
        got.extra = TabUserPrivg(FindDbTable(s, "extra"));
        got.schema = _GetSchPtr(s)->user_privg;
      }
      (void)!write(fds[1], &got, sizeof got);
      return 0;
    });
    close(fds[1]);
    if (rc != 0 || read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = Rights();
    close(fds[0]);
    return r;
  }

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

  // Parameters: numbers 0 and one past the count are refused; a start
  // without a value is "ER_PARAM_UNSET"; with one, the start succeeds.
  EXPECT_EQ(c.value(cmd, 1, texts({"SELECT a FROM t WHERE a = ?;"})), 0);
  EXPECT_EQ(c.value(cmd, 2), 0);
  EXPECT_EQ(c.value(cmd, 12), 1);
  EXPECT_EQ(c.value(cmd, 3), -1);
  EXPECT_EQ(c.errorText(cmd), "(ER_PARAM_UNSET): Parameter 1 has no value.");
  RequestBody zero;
  zero.word(0).word(6).word(5);
  EXPECT_EQ(c.value(cmd, 7, zero), -1);
  RequestBody past;
  past.word(2).word(6).word(5);
  EXPECT_EQ(c.value(cmd, 7, past), -1);
  RequestBody first;
  first.word(1).word(6).word(5);
  EXPECT_EQ(c.value(cmd, 7, first), 0);
  EXPECT_EQ(c.value(cmd, 3), 0);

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
  User u;
  ASSERT_TRUE(open(u));
  ZelClient &c = u.zel;
  const int32_t s = u.session, cmd = u.command;

  EXPECT_EQ(c.runAll(cmd, "CREATE SCHEMA shop;"), "ok") << c.errorText(cmd);
  EXPECT_EQ(c.runAll(cmd, "CREATE SCHEMA shop;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd), "(ER_SCH_EXIST): The schema shop exists already.");
  std::optional<Reply> list = c.method(s, 4);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->value, 0);
  EXPECT_NE(list->text().find("shop"), std::string::npos);

  // CREATE SCHEMA of an existing schema changes nothing: the current
  // schema stays, and the one opened for the test is closed again.
  EXPECT_EQ(c.runAll(cmd, "CREATE SCHEMA other; CLOSE other;"), "ok") << c.errorText(cmd);
  EXPECT_EQ(c.runAll(cmd, "USE shop;"), "ok") << c.errorText(cmd);
  std::optional<Reply> current = c.method(s, kSesGetTables, RequestBody().nullText());
  ASSERT_TRUE(current);
  EXPECT_EQ(c.runAll(cmd, "CREATE SCHEMA other;"), "startRun -1");
  std::optional<Reply> still = c.method(s, kSesGetTables, RequestBody().nullText());
  ASSERT_TRUE(still);
  EXPECT_EQ(still->value, current->value);
  EXPECT_EQ(still->body, current->body);
  EXPECT_EQ(c.runAll(cmd, "CLOSE other;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd), "(ER_SCH_NOTF): The schema other is not found.");
  EXPECT_EQ(c.runAll(cmd, "CLOSE shop;"), "ok") << c.errorText(cmd);

  EXPECT_EQ(c.runAll(cmd, "USE shop AS a, shop AS b; CLOSE a;"), "ok") << c.errorText(cmd);
  EXPECT_EQ(c.runAll(cmd, "CLOSE nosuch;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd), "(ER_SCH_NOTF): The schema nosuch is not found.");
  EXPECT_EQ(c.runAll(cmd, "CLOSE b;"), "ok");
  EXPECT_EQ(c.runAll(cmd, "USE nosuch;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd), "(ER_SCH_OPEN): The schema nosuch cannot be opened.");

  // Two schemas may be open at a time: a third CREATE SCHEMA is refused
  // with the reason and the remedy, and nothing of the third is made.
  EXPECT_EQ(c.runAll(cmd, "USE shop; USE other;"), "ok") << c.errorText(cmd);
  EXPECT_EQ(c.runAll(cmd, "CREATE SCHEMA third;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd),
            "(ER_SCH_CREATE): The schema third cannot be created: two schemas are open already; CLOSE one of "
            "them first.");
  EXPECT_EQ(c.runAll(cmd, "CLOSE other; CREATE SCHEMA third; CLOSE third;"), "ok") << c.errorText(cmd);
  EXPECT_EQ(c.runAll(cmd, "CLOSE shop;"), "ok") << c.errorText(cmd);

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
  User u;
  ASSERT_TRUE(open(u));
  ZelClient &c = u.zel;
  const int32_t s = u.session, cmd = u.command;
  EXPECT_EQ(c.value(s, 2, word(0)), 0);  // selectModeIs
  EXPECT_EQ(c.value(s, 1, word(1)), 0);  // warningsAre
  EXPECT_EQ(c.runAll(cmd, "SET LOCK MODE TO WAIT 5;"), "ok");
  EXPECT_EQ(c.runAll(cmd, "SET LOCK MODE TO NOT WAIT;"), "ok");
  EXPECT_EQ(c.runAll(cmd, "DROP VIEW v;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd), "(ER_NOT_BUILT): DROP VIEW is not available in this server.");
}

TEST_F(ZelsrvSession, CatalogMethodsSendTheLibrarysTextsUnchanged) {
  ShopTexts want;
  ASSERT_TRUE(shop(want));
  User u;
  ASSERT_TRUE(open(u));
  ZelClient &c = u.zel;
  const int32_t s = u.session, cmd = u.command;
  ASSERT_EQ(c.runAll(cmd, "USE shop;"), "ok") << c.errorText(cmd);

  struct Case {
    const char *what;
    int32_t method;
    RequestBody args;
    std::string body;
  } cases[] = {
      {"getSchemas", kSesGetSchemas, RequestBody(), want.schemas},
      {"getTables", kSesGetTables, texts({"shop"}), want.tables},
      {"getTables of the current schema", kSesGetTables, RequestBody().nullText(), want.tables},
      {"getFields", kSesGetFields, texts({"shop", "orders"}), want.fields},
      {"getIndices", kSesGetIndices, texts({"shop", "orders"}), want.indices},
      {"getIndexFields", kSesGetIndexFields, texts({"shop", "orders", "byname"}), want.indexFields},
  };
  for (Case &k : cases) {
    std::optional<Reply> r = c.method(s, k.method, k.args);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->value, 0) << k.what;
    EXPECT_EQ(r->text(), k.body) << k.what;
    EXPECT_TRUE(r->done()) << k.what;
  }
  EXPECT_NE(want.fields.find("price"), std::string::npos);

  // An unknown name: -1 with no body.
  Case unknown[] = {
      {"getTables", kSesGetTables, texts({"nosuch"}), ""},
      {"getFields", kSesGetFields, texts({"shop", "nosuch"}), ""},
      {"getIndices", kSesGetIndices, texts({"nosuch", "orders"}), ""},
      {"getIndexFields", kSesGetIndexFields, texts({"shop", "orders", "nosuch"}), ""},
  };
  for (Case &k : unknown) {
    std::optional<Reply> r = c.method(s, k.method, k.args);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->value, -1) << k.what;
    EXPECT_TRUE(r->body.empty()) << k.what;
  }
  EXPECT_EQ(c.value(s, kSesSchemaIs, texts({"shop"})), 0);
  EXPECT_EQ(c.value(s, kSesSchemaIs, texts({"nosuch"})), -1);
}

TEST_F(ZelsrvSession, RenameTableChecksTheNewNameInTheTablesOwnSchema) {
  ShopTexts want;
  ASSERT_TRUE(shop(want));
  User u;
  ASSERT_TRUE(open(u));
  ZelClient &c = u.zel;
  const int32_t s = u.session, cmd = u.command;
  ASSERT_EQ(c.runAll(cmd, "USE shop AS a;"), "ok") << c.errorText(cmd);
  EXPECT_EQ(c.runAll(cmd, "RENAME TABLE a::orders TO orders;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd), "(ER_EQUAL): Rename table: the new name orders is the table's own.");
  EXPECT_EQ(c.runAll(cmd, "RENAME TABLE a::orders TO items;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd), "(ER_EXIST): Rename table: a table items exists already.");
  EXPECT_EQ(c.runAll(cmd, "RENAME TABLE a::nosuch TO x;"), "startRun -1");
  EXPECT_EQ(c.errorText(cmd), "(ER_TAB_NOTF): The table nosuch is not found.");
  EXPECT_EQ(c.runAll(cmd, "RENAME TABLE a::orders TO sales;"), "ok") << c.errorText(cmd);
  std::optional<Reply> r = c.method(s, kSesGetTables, texts({"shop"}));
  ASSERT_TRUE(r);
  EXPECT_NE(r->text().find("sales"), std::string::npos) << r->text();
  EXPECT_EQ(r->text().find("orders"), std::string::npos) << r->text();
}

TEST_F(ZelsrvSession, ASchemaLockedByOneClientIsRefusedToAnother) {
  User a, b;
  ASSERT_TRUE(twoOnShop(a, b));
  ASSERT_EQ(a.run("LOCK SCHEMA shop;"), "ok") << a.error();
  EXPECT_EQ(b.run("LOCK SCHEMA shop;"), "startRun -1");
  EXPECT_EQ(b.error(), "(ER_SCH_LOCK): The schema shop is locked.");
  EXPECT_EQ(a.run("UNLOCK SCHEMA shop;"), "ok") << a.error();
  EXPECT_EQ(b.run("LOCK SCHEMA shop; UNLOCK SCHEMA shop;"), "ok") << b.error();
  EXPECT_EQ(b.run("LOCK SCHEMA nosuch;"), "startRun -1");
  EXPECT_EQ(b.error(), "(ER_SCH_NOTOPEN): The schema nosuch is not open.");
}

TEST_F(ZelsrvSession, ATableLockedByOneClientIsRefusedToAnother) {
  User a, b;
  ASSERT_TRUE(twoOnShop(a, b));
  ASSERT_EQ(a.run("LOCK TABLE shop::orders IN EXCLUSIVE MODE;"), "ok") << a.error();
  EXPECT_EQ(b.run("LOCK TABLE shop::orders IN SHARE MODE;"), "startRun -1");
  EXPECT_EQ(b.error(), "(ER_TAB_LOCK): The table orders is locked.");
  EXPECT_EQ(b.run("LOCK TABLE shop::items IN SHARE MODE; UNLOCK TABLE shop::items;"), "ok")
      << b.error();
  EXPECT_EQ(a.run("UNLOCK TABLE shop::orders;"), "ok") << a.error();
  EXPECT_EQ(b.run("LOCK TABLE shop::orders IN SHARE MODE;"), "ok") << b.error();
  EXPECT_EQ(b.run("LOCK TABLE shop::nosuch IN SHARE MODE;"), "startRun -1");
  EXPECT_EQ(b.error(), "(ER_TAB_NOTF): The table nosuch is not found.");
}

TEST_F(ZelsrvSession, TheUserServerOptionTracesTheSessionAndCommandMethods) {
  const std::string trace = env->root() + "/trace.out";
  RawClient raw;
  ASSERT_TRUE(login(raw, TestEnv::kUser, {"-u", "3", "-f", trace}));
  ZelClient c(raw);
  const int32_t s = c.session();
  const int32_t cmd = c.command(s);
  ASSERT_EQ(c.runAll(cmd, "  BEGIN WORK;  "), "ok");
  ASSERT_EQ(c.value(s, kSesInTransaction), 0);
  ASSERT_EQ(c.runAll(cmd, "ROLLBACK WORK;"), "ok");
  std::ifstream in(trace);
  std::stringstream text;
  text << in.rdbuf();
  const std::string t = text.str();
  const std::string sid = std::to_string(s & 0xffffff);
  const std::string both = "(" + sid + "," + std::to_string(cmd & 0xffffff) + ")";
  for (const std::string &line : std::vector<std::string>{">== CONNECT == zeltest@", "<>1: oId(" + sid + ").Attach\n",
                                  "oId" + both + ".Set - \"BEGIN WORK;\"\n", "oId" + both + ".Parse\n",
                                  "oId" + both + ".StartRun\n", "oId" + both + ".Run\n",
                                  "oId(" + sid + ").InTransaction\n"})
    EXPECT_NE(t.find(line), std::string::npos) << line << " in\n" << t;
}

TEST_F(ZelsrvSession, DetachingASessionDeletesItsCommands) {
  User u;
  ASSERT_TRUE(open(u));
  ZelClient &c = u.zel;
  const int32_t s = u.session, cmd = u.command;
  ASSERT_EQ(c.value(cmd, kCmdState), 0);
  std::optional<Reply> r = c.detach(kServerObject, s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 0);
  // The command went with its session: a request to it is a protocol error.
  ASSERT_TRUE(u.raw.send(cmd, kMethodOp, word(kCmdState)));
  std::optional<Reply> refused = u.raw.receive();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, kShadowErrorCode);
}

TEST_F(ZelsrvSession, GrantAndRevokeAsTheOtherUserThenHoldsThem) {
  User owner;
  ASSERT_TRUE(open(owner));
  // Closed before the tables come: a schema handle knows the tables it had
  // at its open.
  ASSERT_EQ(owner.run("CREATE SCHEMA store; CLOSE store;"), "ok") << owner.error();
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, makeStoreTables), 0);
  const Rights before = rightsOf(TestEnv::kSecondUid, TestEnv::kSecondGid);
  // The other user opens the schema by the MANIP that CREATE SCHEMA grants
  // everybody.
  ASSERT_GE(before.orders, 0) << "the other user cannot open the new schema";
  EXPECT_EQ(before.schema, 4) << "every user holds MANIP on a new schema";

  // USE, GRANT and CLOSE in one text act in text order.
  EXPECT_EQ(owner.run("USE store; GRANT SELECT ON store::orders TO zelother; CLOSE store;"), "ok")
      << owner.error();
  Rights r = rightsOf(TestEnv::kSecondUid, TestEnv::kSecondGid);
  EXPECT_EQ(r.orders & 8, 8);
  EXPECT_EQ(r.orders & (8 << 6), 0);

  // "*" reaches the table after the dropped one.
  ASSERT_EQ(owner.run("USE store;"), "ok");
  EXPECT_EQ(owner.run("GRANT INSERT ON store::* TO zelother;"), "ok") << owner.error();
  r = rightsOf(TestEnv::kSecondUid, TestEnv::kSecondGid);
  EXPECT_EQ(r.orders & 1, 1);
  EXPECT_EQ(r.extra & 1, 1);

  EXPECT_EQ(owner.run("GRANT UPDATE ON store::orders TO zelother WITH GRANT OPTION;"), "ok")
      << owner.error();
  r = rightsOf(TestEnv::kSecondUid, TestEnv::kSecondGid);
  EXPECT_EQ(r.orders & (4 | 4 << 6), 4 | 4 << 6);

  // The other user may grant what it holds with the grant option only.
  User other;
  ASSERT_TRUE(open(other, TestEnv::kSecondUser));
  ASSERT_EQ(other.run("USE store;"), "ok") << other.error();
  EXPECT_EQ(other.run("GRANT UPDATE ON store::orders TO PUBLIC;"), "ok") << other.error();
  EXPECT_EQ(other.run("GRANT DELETE ON store::orders TO PUBLIC;"), "run 1 -1");
  EXPECT_EQ(other.error().rfind("(ER_NO_PERM): GRANT on store::orders is refused", 0), 0u)
      << other.error();
  EXPECT_EQ(other.run("GRANT USE ON SCHEMA store TO PUBLIC;"), "run 1 -1");
  EXPECT_EQ(other.error().rfind("(ER_NO_PERM): GRANT SCHEMA on store::", 0), 0u) << other.error();

  // A revocation takes the right with the right to grant it.
  EXPECT_EQ(owner.run("REVOKE UPDATE ON store::orders FROM zelother;"), "ok") << owner.error();
  r = rightsOf(TestEnv::kSecondUid, TestEnv::kSecondGid);
  EXPECT_EQ(r.orders & (4 << 6), 0);
  // The other's session still holds the list it read at its USE, grant bit
  // and all: its library lets a grant to a new grantee go, and mrqsrv,
  // which checks the stored list, refuses it.
  EXPECT_EQ(other.run("GRANT UPDATE ON store::orders TO zellocked;"), "run 1 -1");
  EXPECT_EQ(other.error().rfind("(ER_PRIV_REFUSED): The server refused the privileges: ", 0), 0u)
      << other.error();
  // Read again, the list refuses it in the library already.
  ASSERT_EQ(other.run("CLOSE store; USE store;"), "ok") << other.error();
  EXPECT_EQ(other.run("GRANT UPDATE ON store::orders TO zellocked;"), "run 1 -1");
  EXPECT_EQ(other.error().rfind("(ER_NO_PERM): GRANT on store::orders is refused", 0), 0u) << other.error();

  // Schema levels: REVOKE lowers to the halved level; USE cannot go.
  EXPECT_EQ(owner.run("REVOKE USE ON SCHEMA store FROM zelother;"), "run 1 -1");
  EXPECT_EQ(owner.error().rfind("(ER_REVOKE_USE)", 0), 0u) << owner.error();
  EXPECT_EQ(owner.run("REVOKE MANIP ON SCHEMA store FROM zelother;"), "ok") << owner.error();
  r = rightsOf(TestEnv::kSecondUid, TestEnv::kSecondGid);
  EXPECT_EQ(r.schema, 2);
  EXPECT_EQ(owner.run("GRANT ALTER ON SCHEMA store TO zelother;"), "ok") << owner.error();
  EXPECT_EQ(rightsOf(TestEnv::kSecondUid, TestEnv::kSecondGid).schema, 8);
}

}  // namespace
