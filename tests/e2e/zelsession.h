// ZelSessionTest: the fixture of the end-to-end tests that talk to the real
// zelsrv (launcher mode) over the ZEL client, against a real mrqsrv named
// "zelsrv" (the name the pass-through always reaches) with SERVERS=zelsrv
// and a lock wait of one second. A User is one logged-in client with one
// session and one command; `sales` gives one on the schema "sales" whose
// table "parts" makeSalesParts makes through the library.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbrecords.h"
#include "e2e/mrqsrv_env.h"
#include "e2e/zelclient.h"
#include "e2e/zelsrv_env.h"

// The table "parts" of the schema "sales": id INT NOT NULL (the unique
// primary index "pk"), name CHAR(8) (the unique index "byname"), price
// NUM(7,2), qty INT with the default 5. Made through the library by the
// fixture user.
inline int makeSalesParts() {
  const int32_t s = CreateSchema("sales", "Sales");
  if (s < 0) return 1;
  const int32_t t = CreateTable(s, "parts", "Parts", 0, 0, 4);
  if (t < 0 || AddTabField(t, "id", nullptr, 0, 10, 0, 9, 0, FLD_NOT_NULL, nullptr, nullptr) < 0 ||
      AddTabField(t, "name", nullptr, 0, 1, 0, 8, 0, 0, nullptr, nullptr) < 0 ||
      AddTabField(t, "price", nullptr, 0, 0, 0, 7, 2, 0, nullptr, nullptr) < 0 ||
      AddTabField(t, "qty", nullptr, 0, 10, 0, 9, 0, 0, "5", nullptr) < 0)
    return 2;
  const int32_t pk = CreateIndex(t, "pk", IND_UNIQUE);
  if (pk < 0 || AddIndField(pk, t | 1, 0, 0, 0) != 0 || CompleteIndex(pk) != 0) return 3;
  const int32_t byName = CreateIndex(t, "byname", IND_UNIQUE);
  if (byName < 0 || AddIndField(byName, t | 2, 0, 0, 0) != 0 || CompleteIndex(byName) != 0) return 4;
  CloseSchema(s);
  return 0;
}

class ZelSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
    env = std::make_unique<TestEnv>();
    ASSERT_TRUE(env->ok());
    servers = std::make_unique<ScopedEnv>("SERVERS", "zelsrv");
    zel = std::make_unique<ZelsrvEnv>(*env);
    // A lock wait of one second, so that a refused lock is answered soon.
    db = std::make_unique<MrqsrvProcess>(*env, "zelsrv", env->ipcBase() + 1, "lockwait\t1\n");
    ASSERT_TRUE(db->start()) << "mrqsrv did not come up";
  }
  void TearDown() override {
    db.reset();
    zel.reset();
    servers.reset();
    env.reset();
  }
  // A zelsrv in launcher mode (with options) with the fixture user (or
  // user) logged in.
  bool login(RawClient &client, const char *user = TestEnv::kUser, const std::vector<std::string> &options = {}) {
    const pid_t pid = zel->startLauncher(options);
    if (pid <= 0 || !client.connectUnix(pid) || !client.handshake(false)) return false;
    LoginRequest l;
    l.user = user;
    l.password = TestEnv::kPassword;
    if (!client.send(kServerObject, kConnectOp, connectBody(l))) return false;
    std::optional<Reply> r = client.receive();
    return r && r->code == 0 && r->value == kServerObject;
  }

  // A logged-in client with one session and one command.
  struct User {
    RawClient raw;
    ZelClient zel{raw};
    int32_t session = -1;
    int32_t command = -1;
    std::string run(const std::string &text) { return zel.runAll(command, text); }
    std::string error() { return zel.errorText(command); }
  };
  bool open(User &u, const char *user = TestEnv::kUser) {
    if (!login(u.raw, user)) return false;
    u.session = u.zel.session();
    u.command = u.session == -1 ? -1 : u.zel.command(u.session);
    return u.command != -1;
  }

  // One client on the schema "sales" with the table "parts".
  bool sales(User &u) {
    return runClient(TestEnv::kUid, TestEnv::kGid, makeSalesParts) == 0 && open(u) && u.run("USE sales;") == "ok";
  }

  std::unique_ptr<TestEnv> env;
  std::unique_ptr<ScopedEnv> servers;
  std::unique_ptr<ZelsrvEnv> zel;
  std::unique_ptr<MrqsrvProcess> db;
};
