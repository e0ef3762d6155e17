#pragma once
// Support of the end-to-end tests of the database server: the real mrqsrv
// program on a private server id and data directory inside a TestEnv
// (MrqsrvProcess, tests/mrqsrvproc, the benchmarks' way too), and client
// processes, forked children of the test that take on a user's identity
// before they reach the server. Every process is a child of the test
// process; the TestEnv stops what is left of them.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "mrqsrv/mrqsrv_testutil.h"
#include "mrqsrvproc/mrqsrvprocess.h"
#include "testenv/testenv.h"

// The requests that the database server has counted for the client of
// process pid (its GetClientsInfo answer: per client its pid, six texts and
// its request count), asked over raw; -1 when it is not listed.
int32_t requestsOf(mrqsrv_test::RawClient &raw, pid_t pid);

// Runs body in a forked child that first takes on uid and gid (stays root
// for uid 0); the child's exit status is body's result (100 when the
// identity could not be taken).
pid_t startClient(uid_t uid, gid_t gid, const std::function<int()> &body);
// The client's exit code, or -1 when it did not exit normally within
// timeoutSeconds (it is then killed).
int awaitClient(pid_t pid, int timeoutSeconds = 60);
inline int runClient(uid_t uid, gid_t gid, const std::function<int()> &body, int timeoutSeconds = 60) {
  return awaitClient(startClient(uid, gid, body), timeoutSeconds);
}
// A client that holds what body set up until it is killed: body runs in a
// child as startClient's does; once it returned 0 the child tells the
// parent and waits for its end. The pid once the child is ready, or -1
// (the child reaped) when body failed or the child ended first.
pid_t startHeldClient(uid_t uid, gid_t gid, const std::function<int()> &body);

// The pids that the server lists in its GetClientsInfo answer to raw (a
// connected raw client); empty when there is no answer.
std::vector<int32_t> listedPids(mrqsrv_test::RawClient &raw);
// A raw client (mrqsrv_testutil.h) that addresses any object.
struct MrqsrvPeer {
  explicit MrqsrvPeer(int32_t serverId) : raw(serverId) {}
  bool connect() { return raw.ok() && raw.connect() > 0; }
  // Sends a request without waiting for a reply (void, or one read later).
  void tell(int32_t object, SvMessage op, const std::vector<int32_t> &data) {
    if (raw.send(raw.requestQueue, mrqsrv_test::message(raw.type(), object, op, data)) < 0) ADD_FAILURE() << "not sent";
  }
  // The next reply (or notification); code -1 when none came in time.
  mrqsrv_test::Reply next(int timeoutMs = 5000) {
    mrqsrv_test::Reply r;
    r.value = INT32_MIN;
    if (!raw.receive(r, timeoutMs)) r.code = -1;
    return r;
  }
  // A request and its reply. The wait is long: a commit of 100,000 records
  // under the sanitizers on a loaded machine takes seconds, and only a
  // server that never answers should fail here.
  mrqsrv_test::Reply ask(int32_t object, SvMessage op, const std::vector<int32_t> &data) {
    tell(object, op, data);
    mrqsrv_test::Reply r = next(60000);
    if (r.code == -1) ADD_FAILURE() << "no reply";
    return r;
  }
  int32_t createSchema(const std::string &name) {
    return ask(SV_SERVER_OBJECT, SvMessage::Attach, mrqsrv_test::join({{16, 0, 1}, mrqsrv_test::stringWords(name), mrqsrv_test::stringWords("")})).value;
  }
  mrqsrv_test::Reply open(const std::string &name) {
    return ask(SV_SERVER_OBJECT, SvMessage::Attach, mrqsrv_test::join({{16, 1, 0}, mrqsrv_test::stringWords(name)}));
  }
  mrqsrv_test::Reply attach(int32_t schema, const std::string &table) {
    return ask(schema, SvMessage::Attach, mrqsrv_test::join({{32, 1, 0}, mrqsrv_test::stringWords(table), {0}}));
  }
  mrqsrv_test::Reply tables(int32_t schema) { return ask(schema, SvMessage::GetTables, {}); }
  mrqsrv_test::RawClient raw;
};

// The fixture of the end-to-end tests of one mrqsrv: a TestEnv and the
// server NAME on server id ipcBase() + offset, with the extra lines of its
// server file, started before each test.
class MrqsrvServerTest : public ::testing::Test {
 protected:
  MrqsrvServerTest(std::string name, int32_t offset, std::string extraLines = {})
      : name_(std::move(name)), offset_(offset), extra_(std::move(extraLines)) {}
  void SetUp() override;
  void TearDown() override {
    server.reset();
    env.reset();
  }
  template <class P = MrqsrvPeer>
  std::unique_ptr<P> peer() {
    auto p = std::make_unique<P>(server->serverId());
    EXPECT_TRUE(p->connect());
    return p;
  }
  std::string serverFile() const { return env->marquena() + "/servers/" + name_ + ".sv"; }

  std::unique_ptr<TestEnv> env;
  std::unique_ptr<MrqsrvProcess> server;

 private:
  std::string name_;
  int32_t offset_;
  std::string extra_;
};
