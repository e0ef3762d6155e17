// The client library (src/zelclient) and the command-line client zel
// against the real zelsrv and mrqsrv. zel runs as a child process served
// the super-server's way (a loopback listener, one zelsrv per connection);
// its standard output, standard error and exit status are checked whole.
// The library is checked against the raw wire client, the independent
// reading of the same replies.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "conn/socketconn.h"
#include "e2e/zelrows.h"
#include "e2e/zelsrv_fixture.h"
#include "zelclient/zellink.h"
#include "zelclient/zelsession.h"

namespace {

struct ZelRun {
  int status = -1;  // the exit code, -1 when zel did not exit normally
  std::string out;
  std::string err;
};

std::string readAll(int fd) {
  std::string s;
  char b[4096];
  ssize_t n;
  while ((n = read(fd, b, sizeof b)) > 0) s.append(b, static_cast<size_t>(n));
  return s;
}

class ZelClientTest : public ZelsrvFixture {
 protected:
  void SetUp() override {
    ZelsrvFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    passwordFile = env->root() + "/zel.password";
    writePassword(passwordFile, TestEnv::kPassword, 0600);
  }

  static void writePassword(const std::string &path, const std::string &password, mode_t mode) {
    std::ofstream(path) << password << "\n";
    chmod(path.c_str(), mode);
  }

  // zel with the login options and `args`, its standard input from `input`.
  ZelRun runZel(const std::vector<std::string> &args, const std::string &input = "",
             const std::string &password = "") {
    ZelRun run;
    int port = 0;
    const int listener = TestEnv::listenLoopback(port);
    if (listener < 0) return run;
    std::vector<std::string> argv = {std::string(ZEL_BIN_DIR) + "/zel", "--port", std::to_string(port),
                                     "--user", TestEnv::kUser,
                                     "--password-file", password.empty() ? passwordFile : password};
    argv.insert(argv.end(), args.begin(), args.end());
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      close_range(3, ~0U, 0);
      std::vector<char *> a;
      for (std::string &s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    // zel connects only once it has its options and password; one that
    // ends before (refused options or file) makes no connection.
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < 20000 && !ended; waited += 50) {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 50) == 1) {
        env->acceptAndSpawn(listener, {zelsrvProgram()});
        break;
      }
      ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    close(listener);
    run.out = readAll(out[0]);
    run.err = readAll(err[0]);
    close(out[0]);
    close(err[0]);
    if (!ended) ended = waitpid(pid, &status, 0) == pid;
    if (ended && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
  }

  // The fixture user logged in through the client library on a zelsrv of
  // its own, with a session and a command.
  struct Library {
    std::unique_ptr<ZelLink> link;
    std::unique_ptr<ZelSession> session;
    std::unique_ptr<ZelCommand> cmd;
  };
  void openLibrary(Library &l) {
    const pid_t pid = zel->startLauncher();
    ASSERT_GT(pid, 0);
    std::string error;
    l.link = ZelLink::open(ZelEndpoint{svSockName(pid)}, TestEnv::kUser, TestEnv::kPassword, error);
    ASSERT_TRUE(l.link) << error;
    l.session = ZelSession::attach(*l.link);
    ASSERT_TRUE(l.session);
    l.cmd = l.session->command();
    ASSERT_TRUE(l.cmd);
  }

  std::string passwordFile;
};

constexpr const char *kTable =
    "CREATE SCHEMA shop; USE shop;"
    "CREATE TABLE part (id int, name char(8), price num(6,2), primary key (id));";
constexpr const char *kRows =
    "INSERT INTO part VALUES (1, 'bolt', 0.25);"
    "INSERT INTO part (id, price) VALUES (2, 12.5);"
    "INSERT INTO part VALUES (3, 'washer', NULL);";

TEST_F(ZelClientTest, PrintsEachResultAsATableWithItsRowCount) {
  const ZelRun r = runZel({"-c", std::string(kTable) + kRows, "-c", "SELECT * FROM part; SELECT id FROM part WHERE id = 9;"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "CREATE SCHEMA\nUSE\nCREATE TABLE\nINSERT 1\nINSERT 1\nINSERT 1\n"
            " id |  name  | price\n"
            "----+--------+-------\n"
            "  1 | bolt   |  0.25\n"
            "  2 |        | 12.50\n"
            "  3 | washer |\n"
            "3 rows\n\n"
            " id\n"
            "----\n"
            "0 rows\n\n");
}

TEST_F(ZelClientTest, TabSeparatedOutputHasNoHeadingsAndShowsTheNullMarker) {
  ASSERT_EQ(runZel({"-c", std::string(kTable) + kRows}).status, 0);
  const ZelRun r = runZel({"-t", "--null", "NULL", "-d", "shop"}, "SELECT id, name, price\n FROM part\n WHERE id < 3;\n"
                                                                "SELECT name FROM part WHERE id = 3;");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\tbolt\t0.25\n2\tNULL\t12.50\nwasher\n");
}

TEST_F(ZelClientTest, ARefusedStatementPrintsTheKeyedTextWhereItBeganAndExitsWithOne) {
  ASSERT_EQ(runZel({"-c", std::string(kTable) + kRows}).status, 0);
  const std::string script =
      "USE shop;\n"
      "INSERT INTO part VALUES (1, 'again', 1);\n"
      "/* a comment; with a semicolon */ INSERT INTO part VALUES (4, 'a\\'b;c', 2);\n"
      "SELECT name FROM part WHERE id = 4;\n";
  const std::string file = env->root() + "/script.zel";
  std::ofstream(file) << script;
  const ZelRun r = runZel({"-t", "-f", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, file + ":2: error: (ER_INS_EXISTS): A record with this primary key exists already.\n");
  EXPECT_EQ(r.out, "a'b;c\n");  // the statements after the refused one ran

  const ZelRun stop = runZel({"-t", "--stop-on-error", "-f", file});
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.out, "");  // nothing ran after the refusal

  // The third schema of a session: the library's reason and its remedy.
  const ZelRun third = runZel({"-t", "-c", "CREATE SCHEMA a; CREATE SCHEMA b; USE a; USE b; CREATE SCHEMA c;"});
  EXPECT_EQ(third.status, 1);
  EXPECT_EQ(third.err,
            "<command>:1: error: (ER_SCH_CREATE): The schema c cannot be created: two schemas are open already; "
            "CLOSE one of them first.\n");
}

TEST_F(ZelClientTest, ThePasswordFileMustBeTheOwnersAlone) {
  EXPECT_EQ(runZel({"-c", "CREATE SCHEMA p;"}).status, 0);
  for (const mode_t mode : {0644, 0640, 0604, 0660}) {
    const std::string loose = env->root() + "/loose.password";
    writePassword(loose, TestEnv::kPassword, mode);
    const ZelRun r = runZel({"-c", "CREATE SCHEMA q;"}, "", loose);
    EXPECT_EQ(r.status, 2) << std::oct << mode;
    EXPECT_NE(r.err.find("it must be 0600"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const std::string wrong = env->root() + "/wrong.password";
  writePassword(wrong, "not-the-password", 0600);
  const ZelRun r = runZel({"-c", "CREATE SCHEMA q;"}, "", wrong);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("login refused"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Invalid password"), std::string::npos) << r.err;
}

TEST_F(ZelClientTest, OptionsOutOfOrderAreRefusedWithStatusTwo) {
  EXPECT_EQ(runZel({"--bogus"}).status, 2);
  EXPECT_EQ(runZel({"extra"}).status, 2);
  const ZelRun help = runZel({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char *said : {"--password-file", "--tab", "--null", "--stop-on-error", "--socket", "Exit status"})
    EXPECT_NE(help.out.find(said), std::string::npos) << said;
}

// The library reads the same header and rows as the raw wire client.
TEST_F(ZelClientTest, TheLibraryReadsWhatTheRawClientReads) {
  User u;
  ASSERT_TRUE(open(u));
  ASSERT_EQ(u.run(std::string(kTable) + kRows), "ok") << u.error();
  const std::string query = "SELECT id, name, price FROM part;";
  const std::vector<std::string> raw = selectRows(u.zel, u.command, query, "isn");
  const ZelClient::Listing rawHeader = u.show(query);

  Library lib;
  ASSERT_NO_FATAL_FAILURE(openLibrary(lib));
  ZelCommand *cmd = lib.cmd.get();
  ASSERT_EQ(cmd->set("USE shop;"), ZEL_OK);
  ASSERT_EQ(cmd->parse(), ZEL_OK);
  ASSERT_EQ(cmd->startRun(), ZEL_OK);
  ASSERT_EQ(cmd->run(), ZEL_OK);
  ASSERT_EQ(cmd->set(query), ZEL_OK);
  ASSERT_EQ(cmd->parse(), ZEL_OK);
  ASSERT_EQ(cmd->startRun(), ZEL_OK);
  ASSERT_EQ(cmd->run(), ZEL_OK);
  ZelRowHeader h;
  ASSERT_TRUE(cmd->hasOutput(h));
  std::vector<std::string> columns;
  for (const ZelColumn &c : h.columns)
    columns.push_back(std::to_string(c.type) + " " + std::to_string(c.sqlType) + " " + std::to_string(c.width) + " " +
                      std::to_string(c.decimals) + " '" + c.name + "' " + std::to_string(c.length));
  EXPECT_EQ(columns, rawHeader.columns);
  std::vector<std::string> rows;
  while (cmd->getRows(h, [&](const ZelRow &r) {
    std::string s;
    for (size_t i = 0; i < r.size(); ++i)
      s += (i ? "|" : "") + (r[i] ? *r[i] : std::string(i == 1 ? "" : "null"));
    rows.push_back(s);
  }) > 0) {
  }
  EXPECT_EQ(rows, raw);
  EXPECT_EQ(cmd->run(), ZEL_NO_STATEMENT_LEFT);

  // A parsed statement re-run with parameters; the values as they travelled
  // (the Num of price, null for washer's).
  ASSERT_EQ(cmd->set("SELECT id, price FROM part WHERE id = ? OR name = ?;"), ZEL_OK);
  ASSERT_EQ(cmd->parse(), ZEL_OK);
  std::vector<std::string> fields;
  for (const auto &[id, name] : std::vector<std::pair<int32_t, std::string>>{{2, "none"}, {0, "washer"}, {1, "bolt"}}) {
    ASSERT_EQ(cmd->parameterIs(1, id), ZEL_OK);
    ASSERT_EQ(cmd->parameterIs(2, name), ZEL_OK);
    ASSERT_EQ(cmd->startRun(), ZEL_OK);
    ASSERT_EQ(cmd->run(), ZEL_OK);
    ASSERT_TRUE(cmd->hasOutput(h));
    ASSERT_EQ(h.columns.size(), 2u);
    EXPECT_EQ(h.columns[0].type, CT_INT);
    EXPECT_EQ(h.columns[1].type, CT_NUM);
    while (cmd->getFields(h, [&](const std::vector<ZelField> &f) {
      fields.push_back(std::to_string(f[0].word) + " " +
                       (f[1].null ? std::string("null") : zelNumText(f[1].num, 2)));
    }) > 0) {
    }
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"2 12.50", "3 null", "1 0.25"}));

  // A refusal's text comes through errorText.
  ASSERT_EQ(cmd->set("INSERT INTO part VALUES (1, 'again', 1);"), ZEL_OK);
  ASSERT_EQ(cmd->parse(), ZEL_OK);
  ASSERT_EQ(cmd->startRun(), ZEL_OK);
  EXPECT_EQ(cmd->run(), ZEL_FAILED);
  EXPECT_EQ(cmd->errorText(), "(ER_INS_EXISTS): A record with this primary key exists already.");
}

// getAllFields asks for each next piece before it hands out the rows of the
// one it holds: over many pieces, rows that fill a piece almost alone,
// nulls, and results of no row and of one, it gives the raw client's rows,
// and the command goes on as after the getFields loop; a refusal met on the
// way is the command's, with no reply left behind.
TEST_F(ZelClientTest, AllRowsAskedAheadAreTheRawClientsRows) {
  User u;
  ASSERT_TRUE(open(u));
  ASSERT_EQ(u.run("CREATE SCHEMA shop; USE shop; CREATE TABLE item (id int, note char(4000), primary key (id));"
                  " CREATE TABLE wide (id int, note char(5000), primary key (id));"
                  " INSERT INTO wide VALUES (1, 'one'); INSERT INTO wide VALUES (2, NULL);"),
            "ok")
      << u.error();
  std::string load;
  for (int32_t i = 1; i <= 1500; ++i) {
    std::string note = i % 7 == 0 ? "NULL" : "'n" + std::to_string(i) + "'";
    // Rows that fill a reply of 4,084 bytes almost alone.
    if (i % 250 == 0) note = "'" + std::string(static_cast<size_t>(3900 + i / 10), static_cast<char>('a' + i % 26)) + "'";
    load += " INSERT INTO item VALUES (" + std::to_string(i) + ", " + note + ");";
    if (load.size() > 40000 || i == 1500) {
      ASSERT_EQ(u.run(load), "ok") << u.error();
      load.clear();
    }
  }

  Library lib;
  ASSERT_NO_FATAL_FAILURE(openLibrary(lib));
  ZelCommand *cmd = lib.cmd.get();
  const auto step = [&](const std::string &text) {
    return cmd->set(text) == ZEL_OK && cmd->parse() == ZEL_OK && cmd->startRun() == ZEL_OK && cmd->run() == ZEL_OK;
  };
  ASSERT_TRUE(step("USE shop;"));
  const std::pair<const char *, size_t> cases[] = {
      {"", 1500}, {" WHERE id < 0", 0}, {" WHERE id = 250", 1}, {" WHERE id > 1400", 100}};
  for (const auto &[where, count] : cases) {
    const std::string query = std::string("SELECT id, note FROM item") + where + " ORDER BY id;";
    SCOPED_TRACE(query);
    const std::vector<std::string> raw = selectRows(u.zel, u.command, query, "is");
    ASSERT_TRUE(step(query)) << cmd->errorText();
    ZelRowHeader h;
    ASSERT_TRUE(cmd->hasOutput(h));
    std::vector<std::string> rows;
    int64_t requests = 0;
    const int64_t n = cmd->getAllFields(
        h,
        [&](const std::vector<ZelField> &f) {
          rows.push_back((f[0].null ? std::string("null") : std::to_string(f[0].word)) + "|" +
                         (f[1].null ? std::string() : f[1].text));
        },
        &requests);
    EXPECT_EQ(n, static_cast<int64_t>(rows.size()));
    EXPECT_EQ(rows, raw);
    EXPECT_EQ(rows.size(), count);
    EXPECT_GE(requests, 1);
    EXPECT_EQ(cmd->run(), ZEL_NO_STATEMENT_LEFT);
  }
  // Rows that no reply can carry are refused by the piece that would carry
  // them; the refusal's text is the command's and the link goes on.
  const std::string query = "SELECT id, note FROM wide ORDER BY id;";
  std::vector<std::string> raw = selectRows(u.zel, u.command, query, "is");
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw.back().rfind("error: (ER_ROW_TOO_LONG)", 0), 0u) << raw.back();
  raw.pop_back();
  ASSERT_TRUE(step(query)) << cmd->errorText();
  ZelRowHeader h;
  ASSERT_TRUE(cmd->hasOutput(h));
  std::vector<std::string> rows;
  EXPECT_EQ(cmd->getAllFields(h, [&](const std::vector<ZelField> &f) { rows.push_back(std::to_string(f[0].word) + "|" + f[1].text); }), -1);
  EXPECT_EQ(rows, raw);
  EXPECT_EQ(cmd->errorText().rfind("(ER_ROW_TOO_LONG)", 0), 0u);
  EXPECT_TRUE(step("SELECT id FROM item WHERE id = 1;")) << cmd->errorText();
  EXPECT_TRUE(lib.link->usable());
}

}  // namespace
