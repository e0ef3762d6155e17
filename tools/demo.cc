// zeldemo: a walk through one query-server session on a private directory.
// It builds the test environment (a private mount namespace with a fixture
// user, so the machine's own accounts and files are never touched), starts
// its own database server mrqsrv named "zelsrv" on a private data
// directory, then zelsrv in launcher mode, logs the fixture user in with a
// password, and runs a short ZEL batch through a session and a command,
// printing each statement's answer and, for a refused one, its error text;
// it makes a table with an index and prints the column descriptions and
// rows of SHOW for its schema and table; then it inserts rows into two
// tables and prints the rows of a query that joins them, groups and
// orders.
// Exit code 0 when every step did what it should. Needs root, as the
// servers do (zelsrv takes on the user's identity at login).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/mrqsrv_env.h"
#include "e2e/zelclient.h"
#include "e2e/zelsrv_env.h"

namespace {

int fail(const std::string &what) {
  std::fprintf(stderr, "zeldemo: %s\n", what.c_str());
  return 1;
}

// The statements of the batch and whether each is to be accepted.
struct Step {
  const char *text;
  bool accepted;
};

}  // namespace

int main() {
  if (geteuid() != 0) return fail("must run as root (the servers do; scripts/demo uses sudo)");
  if (!TestEnv::available()) return fail("cannot make a private mount namespace here");
  TestEnv env;
  if (!env.ok()) return fail("the test environment could not be built");
  // zelsrv's pass-through reaches the database server named "zelsrv"; the
  // library finds its schemas through SERVERS.
  setenv("SERVERS", "zelsrv", 1);
  MrqsrvProcess database(env, "zelsrv", env.ipcBase() + 1);
  if (!database.start()) return fail("mrqsrv did not start");
  std::printf("started mrqsrv \"zelsrv\" pid %d\n", database.pid());
  ZelsrvEnv zel(env, "zeldemo");

  const pid_t pid = zel.startLauncher();
  RawClient raw;
  if (pid <= 0 || !raw.connectUnix(pid) || !raw.handshake(false)) return fail("zelsrv did not start");
  std::printf("started zelsrv pid %d\n", pid);
  LoginRequest login;
  login.password = TestEnv::kPassword;
  std::optional<Reply> r;
  if (!raw.send(kServerObject, kConnectOp, connectBody(login)) || !(r = raw.receive()) || r->code != 0)
    return fail("login refused");
  std::printf("logged in as %s\n", TestEnv::kUser);

  ZelClient client(raw);
  const int32_t session = client.session();
  const int32_t command = session == -1 ? -1 : client.command(session);
  if (command == -1) return fail("no session or command");

  const Step batch[] = {
      {"CREATE SCHEMA demo;", true}, {"USE demo AS d;", true},    {"BEGIN WORK;", true},
      {"BEGIN WORK;", false},        {"COMMIT WORK;", true},      {"COMMIT WORK;", false},
      {"CLOSE d;", true},            {"DROP SCHEMA nosuch;", false},
      {"USE demo;", true},
      {"CREATE TABLE item (id int, name char(20), price num(8,2) default 0, primary key (id));", true},
      {"CREATE INDEX byname ON item (name);", true},
      {"CREATE INDEX byname ON item (price);", false},
  };
  bool asExpected = true;
  for (const Step &s : batch) {
    const std::string answer = client.runAll(command, s.text);
    std::printf("%-24s %s", s.text, answer.c_str());
    if (answer != "ok") std::printf("  %s", client.errorText(command).c_str());
    std::printf("\n");
    if ((answer == "ok") != s.accepted) asExpected = false;
  }
  // The catalogue as SHOW lists it: headings, then each row.
  for (const char *show : {"SHOW demo;", "SHOW demo.item;", "SHOW demo.item STATISTICS;"}) {
    const ZelClient::Listing l = client.output(command, show);
    std::printf("%s %s\n", show, l.failure.empty() ? "ok" : l.failure.c_str());
    if (!l.failure.empty()) asExpected = false;
    for (const std::string &c : l.columns) std::printf("  column %s\n", c.c_str());
    for (const std::string &row : l.rows) std::printf("  row    %s\n", row.c_str());
  }
  // Rows, and a query that joins, groups and orders them.
  const Step rows[] = {
      {"CREATE TABLE sale (id int, item int, qty int, primary key (id));", true},
      {"CREATE INDEX byitem ON sale (item);", true},
      {"INSERT INTO item VALUES (1, 'bolt', 0.25);", true},
      {"INSERT INTO item VALUES (2, 'nut', 0.10);", true},
      {"INSERT INTO item VALUES (3, 'washer', 0.05);", true},
      {"INSERT INTO item VALUES (3, 'pin', 0.05);", false},
      {"INSERT INTO sale VALUES (1, 1, 100);", true},
      {"INSERT INTO sale VALUES (2, 2, 50);", true},
      {"INSERT INTO sale VALUES (3, 1, 20);", true},
      {"INSERT INTO sale VALUES (4, 3, 500);", true},
      {"INSERT INTO sale VALUES (5, 2, 5);", true},
  };
  for (const Step &s : rows) {
    const std::string answer = client.runAll(command, s.text);
    std::printf("%-48s %s", s.text, answer.c_str());
    if (answer != "ok") std::printf("  %s", client.errorText(command).c_str());
    std::printf("\n");
    if ((answer == "ok") != s.accepted) asExpected = false;
  }
  const char *query =
      "SELECT i.name, SUM(s.qty) 'sold', MAX(s.qty) 'largest' FROM item i, sale s WHERE s.item = i.id "
      "GROUP BY i.name ORDER BY i.name DESC;";
  const ZelClient::Listing sold = client.output(command, query);
  std::printf("%s %s\n", query, sold.failure.empty() ? "ok" : sold.failure.c_str());
  if (!sold.failure.empty() || sold.rows.size() != 3) asExpected = false;
  for (const std::string &c : sold.columns) std::printf("  column %s\n", c.c_str());
  for (const std::string &row : sold.rows) std::printf("  row    %s\n", row.c_str());
  std::optional<Reply> schemas = client.method(session, kSesGetSchemas);
  if (schemas) std::printf("getSchemas: %d \"%s\"\n", schemas->value, schemas->text().c_str());

  raw.send(kServerObject, kDisconnectOp);
  const int status = env.waitChild(pid, 30);
  std::printf("disconnected; zelsrv exited with %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  database.stop();
  if (!asExpected) return fail("a statement was not answered as it should be");
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
