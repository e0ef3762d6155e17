// zeldemo: a walk through one zelsrv session on a private directory. It
// builds the test environment (a private mount namespace with a fixture
// user, so the machine's own accounts and files are never touched), starts
// zelsrv in its foreground TCP mode on a private service, logs the fixture
// user in with a password through the client library, sends the echo
// request, disconnects and waits for the server to end. One line per step;
// exit code 0 when every step did what it should. Needs root, as the server
// does (it takes on the user's identity at login).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "dbconn/remoteconnection.h"
#include "e2e/zelsrv_env.h"
#include "except/exception.h"

namespace {

int fail(const std::string &what) {
  std::fprintf(stderr, "zeldemo: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main() {
  if (geteuid() != 0) return fail("must run as root (zelsrv does; scripts/demo uses sudo)");
  if (!TestEnv::available()) return fail("cannot make a private mount namespace here");
  TestEnv env;
  if (!env.ok()) return fail("the test environment could not be built");
  ZelsrvEnv zel(env, "zeldemo");

  Zelsrv server = zel.startForeground("remoteCli");
  if (server.pid <= 0) return fail("zelsrv did not start");
  std::printf("started zelsrv pid %d\n", server.pid);

  PasswordAction action(TestEnv::kUser, TestEnv::kPassword);
  RemoteConnection *c = zel.connectForeground("remoteCli", &action);
  if (ZelsrvEnv::login(c) != 0) {
    std::string reason = toCharPtr(Exception::last().message());
    delete c;
    return fail("login refused: " + reason);
  }
  std::printf("logged in as %s\n", TestEnv::kUser);

  std::string back;
  if (ZelsrvEnv::echo(c, "hello", back) != 0 || back != "hello") {
    delete c;
    return fail("the echo request failed");
  }
  std::printf("echo: %s\n", back.c_str());

  ZelsrvEnv::disconnect(c);
  int status = env.waitChild(server.pid, 30);
  if (!WIFEXITED(status)) return fail("zelsrv did not end after the disconnect: " + describeStatus(status));
  std::printf("disconnected; zelsrv exited with %d\n", WEXITSTATUS(status));
  return WEXITSTATUS(status) == 0 ? 0 : 1;
}
