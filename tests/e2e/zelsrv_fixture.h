// The fixture of the end-to-end tests of zelsrv's sessions and statements:
// its own mrqsrv named "zelsrv" (the name the pass-through reaches, found
// through SERVERS) with a lock wait of one second, and logged-in clients of
// zelsrv in launcher mode, each with one session and one command.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/mrqsrv_env.h"
#include "e2e/zelclient.h"
#include "e2e/zelsrv_env.h"

class ZelsrvFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
    env = std::make_unique<TestEnv>();
    ASSERT_TRUE(env->ok());
    servers = std::make_unique<ScopedEnv>("SERVERS", "zelsrv");
    zel = std::make_unique<ZelsrvEnv>(*env);
    db = std::make_unique<MrqsrvProcess>(*env, "zelsrv", env->ipcBase() + 1, serverSettings());
    ASSERT_TRUE(db->start()) << "mrqsrv did not come up";
  }
  void TearDown() override {
    db.reset();
    zel.reset();
    servers.reset();
    env.reset();
  }
  // The lines of the server file: a lock wait of one second, so that a
  // refused lock is answered soon.
  virtual std::string serverSettings() const { return "lockwait\t1\n"; }

  // A zelsrv in launcher mode (with options) with the fixture user (or
  // user) logged in; its pid in *started when asked.
  bool login(RawClient &client, const char *user = TestEnv::kUser, const std::vector<std::string> &options = {},
             pid_t *started = nullptr) {
    const pid_t pid = zel->startLauncher(options);
    if (started != nullptr) *started = pid;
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
    pid_t pid = -1;  // its zelsrv
    std::string run(const std::string &text) { return zel.runAll(command, text); }
    std::string error() { return zel.errorText(command); }
    ZelClient::Listing show(const std::string &text) { return zel.output(command, text); }
    // Runs a text of one statement: the run's reply value (INT32_MIN when
    // set, parse or startRun refused), and the row count that the command
    // tells afterwards.
    int32_t runOne(const std::string &text, int32_t *rows) {
      if (zel.value(command, kCmdSet, texts({text})) != 0 || zel.value(command, kCmdParse) != 0) return INT32_MIN;
      return runAgain(rows);
    }
    // The statement parsed last, run again (startRun, run).
    int32_t runAgain(int32_t *rows) {
      if (zel.value(command, kCmdStartRun) != 0) return INT32_MIN;
      const int32_t v = zel.value(command, kCmdRun);
      *rows = zel.value(command, kCmdRowCount);
      return v;
    }
  };
  bool open(User &u, const char *user = TestEnv::kUser) {
    if (!login(u.raw, user, {}, &u.pid)) return false;
    u.session = u.zel.session();
    u.command = u.session == -1 ? -1 : u.zel.command(u.session);
    return u.command != -1;
  }

  std::unique_ptr<TestEnv> env;
  std::unique_ptr<ScopedEnv> servers;
  std::unique_ptr<ZelsrvEnv> zel;
  std::unique_ptr<MrqsrvProcess> db;
};
