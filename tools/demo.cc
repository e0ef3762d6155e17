// zeldemo: the setting of the demo. It builds a private world (a TestEnv: a
// private mount namespace with the fixture user zeltest, so the machine's
// own accounts and files are never touched), starts its own database
// server mrqsrv named "zelsrv" on a private data directory, and serves
// zelsrv the super-server's way on a loopback TCP port: each connection
// gets a zelsrv of its own with the socket as its standard input. Then it
// runs the zel client against it, logged in as the fixture user with a
// password file of mode 0600: first on the demo's batch (tools/demo.zel),
// then, with --interactive, on the terminal with the demo's schema open.
//
//   zeldemo [--interactive]
//
// Exit code 0 when the batch ran as it should (every statement accepted
// but the one duplicate INSERT, so zel ends with 1). Needs root, as the
// servers do (zelsrv takes on the user's identity at login).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mrqsrvproc/mrqsrvprocess.h"
#include "testenv/testenv.h"

namespace {

int fail(const std::string &what) {
  std::fprintf(stderr, "zeldemo: %s\n", what.c_str());
  return 1;
}

std::string program(const char *name) { return std::string(ZEL_BIN_DIR) + "/" + name; }

// mrqsrv named "zelsrv" (the server zelsrv's pass-through reaches), its
// data in the environment's directory; true once its semaphore says alive.
bool startDatabase(TestEnv &env, int32_t serverId) {
  MrqsrvProcess server(env, "zelsrv", serverId);
  return server.start(30);
}

// Runs zel with the arguments, serving its one connection with a zelsrv
// of its own; zel's exit status, or -1.
int runZel(TestEnv &env, int listener, const std::vector<std::string> &args, int timeoutSeconds) {
  const pid_t zel = env.spawn(args);
  if (zel <= 0) return -1;
  if (env.acceptAndSpawn(listener, {program("zelsrv")}) <= 0) {
    env.waitChild(zel, 5);
    return -1;
  }
  const int status = env.waitChild(zel, timeoutSeconds);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char **argv) {
  const bool interactive = argc > 1 && std::strcmp(argv[1], "--interactive") == 0;
  if (argc > 2 || (argc == 2 && !interactive)) return fail("usage: zeldemo [--interactive]");
  if (geteuid() != 0) return fail("must run as root (the servers do; scripts/demo uses sudo)");
  if (!TestEnv::available()) return fail("cannot make a private mount namespace here");
  TestEnv env;
  if (!env.ok()) return fail("the private environment could not be built");
  // The servers find this build's message files first; the library finds
  // the schemas' server through SERVERS.
  setenv("DATADIR", (std::string(ZEL_SHARE_DIR) + ":" + env.root() + "/data").c_str(), 1);
  setenv("SERVERS", "zelsrv", 1);
  if (!startDatabase(env, env.ipcBase() + 1)) return fail("mrqsrv did not start");
  int port = 0;
  const int listener = TestEnv::listenLoopback(port);
  if (listener < 0) return fail("no loopback port to serve zelsrv on");
  // The password file: the fixture user's password, readable by its owner only.
  const std::string passwordFile = env.root() + "/demo.password";
  {
    const mode_t mask = umask(077);
    std::ofstream(passwordFile) << TestEnv::kPassword << "\n";
    umask(mask);
  }
  const std::vector<std::string> zel = {program("zel"), "--host", "127.0.0.1", "--port", std::to_string(port),
                                        "--user", TestEnv::kUser, "--password-file", passwordFile};

  std::printf("mrqsrv \"zelsrv\" runs on %s; zelsrv is served on 127.0.0.1:%d.\n", env.root().c_str(), port);
  std::printf("$ zel --host 127.0.0.1 --port %d --user %s --password-file FILE -f tools/demo.zel\n\n", port,
              TestEnv::kUser);
  std::fflush(stdout);
  std::vector<std::string> batch = zel;
  batch.insert(batch.end(), {"-f", std::string(ZEL_SOURCE_DIR) + "/tools/demo.zel"});
  const int batchStatus = runZel(env, listener, batch, 120);
  std::printf("\nzel exited with %d (1: a statement was refused, the duplicate INSERT).\n", batchStatus);
  if (batchStatus != 1) {
    close(listener);
    return fail("the batch did not run as it should");
  }

  if (interactive) {
    std::printf("\nThe zel prompt, on the schema demo (\\q or Ctrl-D to leave):\n");
    std::fflush(stdout);
    std::vector<std::string> session = zel;
    session.insert(session.end(), {"--schema", "demo"});
    // The terminal's interrupt key is zel's (it ends zel, not the demo).
    std::signal(SIGINT, SIG_IGN);
    runZel(env, listener, session, 24 * 3600);
  }
  close(listener);
  return 0;
}
