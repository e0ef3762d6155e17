// What the end-to-end tests of the database access library share: a
// library client is a forked child of the test (runClient, startClient)
// that reports each failed check on standard error and ends with status 1
// (REQUIRE); children that take turns wait for each other over pipes.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "dbm/dbm.h"
#include "e2e/mrqsrv_env.h"
#include "except/exception.h"
#include "testenv/startup.h"

namespace dbm_e2e {

inline int32_t lastCode() {
  Exception::init(false);
  return Exception::last().code();
}

// One direction of a turn between two children: post() lets the other go
// on, wait() blocks until it may (false after the timeout).
class Turn {
 public:
  Turn() {
    if (pipe(fd_) != 0) fd_[0] = fd_[1] = -1;
  }
  ~Turn() {
    close(fd_[0]);
    close(fd_[1]);
  }
  Turn(const Turn &) = delete;
  Turn &operator=(const Turn &) = delete;
  void post() const { (void)!write(fd_[1], "x", 1); }
  bool wait(int seconds = 60) const {
    pollfd p{fd_[0], POLLIN, 0};
    char c;
    return poll(&p, 1, seconds * 1000) == 1 && read(fd_[0], &c, 1) == 1;
  }

 private:
  int fd_[2];
};

// An index of table t over one field part: 0, or -1 when a step failed.
inline int32_t indexOn(int32_t t, const char *name, int16_t flags, int32_t field, int16_t partFlags = 0) {
  const int32_t ix = CreateIndex(t, name, flags);
  if (ix < 0 || AddIndField(ix, field, partFlags, 0, 0) != 0) return -1;
  return CompleteIndex(ix);
}

// A test with its own mrqsrv of server name `name` (further lines of its
// server file in `settings`), which the library's clients find through
// SERVERS.
class LibraryServerTest : public ::testing::Test {
 protected:
  explicit LibraryServerTest(const char *name, const char *settings = "") : name_(name), settings_(settings) {}
  void SetUp() override {
    if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
    startTestProcess("dbm_e2e");
    env = std::make_unique<TestEnv>();
    ASSERT_TRUE(env->ok());
    setenv("SERVERS", name_, 1);
    server = std::make_unique<MrqsrvProcess>(*env, name_, env->ipcBase() + 1, settings_);
    ASSERT_TRUE(server->start()) << "mrqsrv did not come up";
  }
  void TearDown() override {
    server.reset();
    env.reset();
    unsetenv("SERVERS");
  }

  std::unique_ptr<TestEnv> env;
  std::unique_ptr<MrqsrvProcess> server;

 private:
  const char *name_;
  const char *settings_;
};

}  // namespace dbm_e2e

// A failed check in a client child: reported with the library's error and
// the last exception, and the child's body returns 1.
#define REQUIRE(c)                                                                                         \
  do {                                                                                                     \
    if (!(c)) {                                                                                            \
      std::fprintf(stderr, "%s:%d: %s (_io_errno_ %d, exception %d)\n", __FILE__, __LINE__, #c, _io_errno_, \
                   dbm_e2e::lastCode());                                                                   \
      return 1;                                                                                            \
    }                                                                                                      \
  } while (0)
