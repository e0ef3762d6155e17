// End-to-end: zelsrv's next getRow piece made ahead (from the rows it
// already holds, while the client reads the piece it has) never changes
// what the client receives. One scripted client session runs twice, each
// time on a fresh database loaded identically: once against zelsrv
// processes started with ZEL_FETCH_AHEAD=0 (nothing made ahead) and once
// with the variable unset (the default). Every reply of every request
// (value, code, the last piece's flags, the body words) goes into a
// transcript, and the two transcripts must be equal element by element.
//
// The script scans empty, one-row and large tables, texts of every length
// up to a piece's room, orders read from an index backwards, from a
// temporary index and sorted in memory, and, as controls that are never
// made ahead, a scan with a condition, a join and a locking read. Between
// two getRows of a running scan it asks the same command for its error
// text, output, row count and state; writes the scanned table on a second
// command of the same session (rows behind the position, in the block the
// scan holds, and past it), inside and outside the session's transaction;
// lets another client commit to the table; and abandons the scan by
// abortStm, by a set of a new text and by detaching the command.
//
// Where the pieces and the database server's blocks fall: a row of `big`
// (four INT columns) is 16 wire bytes, so a full piece is 4,084 / 16 = 255
// rows. zelsrv reads the table in cursor blocks that the database server
// sizes: the first after a range holds 1024 / (record length + 4) + 1
// records (the record with its 32-byte prefix: 19 here), each further one
// twice as many (zelsrv's replies come through its shared segment, so the
// reply's bytes do not bound them first), so the blocks end after rows 19,
// 57, 133, 285, 589, 1197 and 2413 of the 3,000: three inside the first
// piece, the next ones inside pieces 2, 3, 5 and 10, none on a piece's end.
// The big scan counts the database requests of each getRow (1 in exactly
// those pieces) and checks that every full piece holds 255 rows: a piece
// made ahead that stopped at the end of the block it held, and was not
// filled up by the real getRow, would show there. The steps that act
// between getRows act after pieces 1 to 5, so that the piece the default
// run holds ahead is one cut short by a block end (pieces 2, 3 and 5) or a
// whole one (piece 4). `txt` rows are 12 wire bytes and their text, from empty to
// 4,000 bytes: its records are long, so its blocks hold 1, 2, 4, ...
// records up to the reply's megabyte (about 260), while a piece holds from
// one row (the long texts) to some 200, so block ends fall inside its
// pieces too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/mrqsrv_env.h"
#include "e2e/zelclient.h"
#include "e2e/zelsrv_env.h"
#include "e2e/zelsrv_fixture.h"

namespace {

// One request of the script and its reply as the client received it.
struct Entry {
  std::string step;  // the script's step and the request ("big/getRow 4")
  bool replied = false;
  int32_t value = 0;
  int16_t code = 0;
  uint16_t lastFlags = 0;
  std::vector<int32_t> body;

  bool operator==(const Entry &o) const {
    return step == o.step && replied == o.replied && value == o.value && code == o.code &&
           lastFlags == o.lastFlags && body == o.body;
  }
};
using Transcript = std::vector<Entry>;

std::string describe(const Entry &e) {
  if (!e.replied) return e.step + ": no reply";
  return e.step + ": value " + std::to_string(e.value) + " code " + std::to_string(e.code) + " flags " +
         std::to_string(e.lastFlags) + " body " + std::to_string(e.body.size()) + " words";
}
// Where two entries of the same step part: the first body word that
// differs, when the rest is alike.
std::string firstDifference(const Entry &x, const Entry &y) {
  for (size_t i = 0; i < x.body.size() && i < y.body.size(); ++i)
    if (x.body[i] != y.body[i])
      return "body word " + std::to_string(i) + ": " + std::to_string(x.body[i]) + " / " + std::to_string(y.body[i]);
  return "";
}

constexpr int32_t kBigRows = 3000;
constexpr int32_t kTxtRows = 1200;
// A full piece of `big`: 4,084 body bytes over four INT columns of 4 bytes.
constexpr int32_t kBigPieceRows = 4084 / 16;

class ZelsrvFetchAheadTest : public ZelsrvFixture {
 protected:
  // The fixture torn down and built again: a new mrqsrv on an empty
  // database for the next run.
  void fresh() {
    a.reset();
    b.reset();
    TearDown();
    SetUp();
  }

  // ---- the transcript -------------------------------------------------

  std::optional<Reply> record(const std::string &what, std::optional<Reply> r) {
    Entry e;
    e.step = step + "/" + what;
    if (r) {
      e.replied = true;
      e.value = r->value;
      e.code = r->code;
      e.lastFlags = r->lastFlags;
      e.body = r->body;
    }
    log->push_back(std::move(e));
    return r;
  }
  int32_t call(User &u, int32_t object, int32_t method, const std::string &what,
               const RequestBody &args = RequestBody()) {
    const std::optional<Reply> r = record(what, u.zel.method(object, method, args));
    return r ? r->value : INT32_MIN;
  }

  // set, parse, startRun and run of a one-statement text on `cmd`; for a
  // statement without output, run again until it tells that none is left.
  // Each step must be taken: a script that fails alike in both runs would
  // prove nothing.
  void statement(User &u, int32_t cmd, const std::string &text, bool output) {
    EXPECT_EQ(call(u, cmd, kCmdSet, "set", texts({text})), 0) << step << ": " << text;
    EXPECT_EQ(call(u, cmd, kCmdParse, "parse"), 0) << step << ": " << text << " " << u.zel.errorText(cmd);
    EXPECT_EQ(call(u, cmd, kCmdStartRun, "startRun"), 0) << step << ": " << text << " " << u.zel.errorText(cmd);
    int32_t v = call(u, cmd, kCmdRun, "run");
    EXPECT_EQ(v, 0) << step << ": " << text << " " << u.zel.errorText(cmd);
    if (output) {
      EXPECT_EQ(call(u, cmd, kCmdHasOutput, "hasOutput"), 1) << step << ": " << text;
      return;
    }
    for (int i = 0; v == 0 && i < 8; ++i) v = call(u, cmd, kCmdRun, "run");
    EXPECT_EQ(v, 9) << step << ": " << text;
  }
  // n getRows (fewer when the rows end first); the row counts.
  std::vector<int32_t> pieces(User &u, int32_t cmd, int n) {
    std::vector<int32_t> counts;
    for (int i = 0; i < n; ++i) {
      counts.push_back(call(u, cmd, kCmdGetRow, "getRow " + std::to_string(++getRows)));
      if (counts.back() <= 0) break;
    }
    return counts;
  }
  // getRow until it answers no row (or fails), then once more.
  std::vector<int32_t> drain(User &u, int32_t cmd) {
    std::vector<int32_t> counts;
    for (int i = 0; i < 100000; ++i) {
      counts.push_back(call(u, cmd, kCmdGetRow, "getRow " + std::to_string(++getRows)));
      if (counts.back() <= 0) break;
    }
    call(u, cmd, kCmdGetRow, "getRow after the end");
    return counts;
  }
  // A SELECT on `cmd` read in whole.
  std::vector<int32_t> query(User &u, int32_t cmd, const std::string &text) {
    getRows = 0;
    statement(u, cmd, text, true);
    return drain(u, cmd);
  }
  // A SELECT on the first command: `before` getRows, the step `between`,
  // then the rest of the rows. The row counts of all its getRows.
  std::vector<int32_t> scan(const std::string &text, int before, const std::function<void()> &between = {}) {
    getRows = 0;
    statement(*a, a->command, text, true);
    std::vector<int32_t> counts = pieces(*a, a->command, before);
    if (between) {
      const std::string outer = step;
      step += "/between";
      between();
      step = outer;
    }
    if (counts.empty() || counts.back() > 0)
      for (const int32_t n : drain(*a, a->command)) counts.push_back(n);
    return counts;
  }
  void write(const std::string &text) { statement(*a, second, text, false); }

  // ---- the data -------------------------------------------------------

  // Runs a long load in texts that a set takes, each its own transaction.
  void load(const std::vector<std::string> &inserts) {
    std::string text;
    for (size_t i = 0; i < inserts.size(); ++i) {
      text += inserts[i];
      if (text.size() > 50000 || i + 1 == inserts.size()) {
        ASSERT_EQ(a->run("BEGIN WORK;" + text + "COMMIT WORK;"), "ok") << a->error();
        text.clear();
      }
    }
  }
  static std::string intOrNull(int32_t v, bool null) { return null ? "NULL" : std::to_string(v); }
  void makeData() {
    ASSERT_EQ(a->run("CREATE SCHEMA ahead; USE ahead;"
                     "CREATE TABLE empty (id INT NOT NULL PRIMARY KEY, a INT, b INT);"
                     "CREATE TABLE one (id INT NOT NULL PRIMARY KEY, a INT, b INT);"
                     "CREATE TABLE big (id INT NOT NULL PRIMARY KEY, a INT, b INT, c INT);"
                     "CREATE TABLE txt (id INT NOT NULL PRIMARY KEY, n INT, note CHAR(4000));"
                     "CREATE TABLE small (k INT NOT NULL PRIMARY KEY, v CHAR(10));"
                     "INSERT INTO one VALUES (7, NULL, -3);"),
              "ok")
        << a->error();
    // big: even ids 2 .. 6000, so that rows can be put between them;
    // duplicates in a, b and c, nulls in each.
    std::vector<std::string> rows;
    for (int32_t i = 1; i <= kBigRows; ++i)
      rows.push_back("INSERT INTO big VALUES (" + std::to_string(2 * i) + ", " + intOrNull(i % 7, i % 11 == 0) + ", " +
                     intOrNull((i * 37) % 101, i % 13 == 0) + ", " + intOrNull(i % 3, i % 5 == 0) + ");");
    ASSERT_NO_FATAL_FAILURE(load(rows));
    // txt: null, empty, short texts of every length up to 40 and, every
    // 97th row, a text of 3,950 to 3,999 bytes that fills a piece alone.
    rows.clear();
    for (int32_t i = 1; i <= kTxtRows; ++i) {
      std::string note;
      if (i % 9 == 0) note = "NULL";
      else if (i % 9 == 1) note = "''";
      else if (i % 97 == 0) note = "'" + std::string(static_cast<size_t>(3950 + i % 50), static_cast<char>('a' + i % 26)) + "'";
      else note = "'" + std::string(static_cast<size_t>(i % 41), static_cast<char>('A' + i % 26)) + "'";
      rows.push_back("INSERT INTO txt VALUES (" + std::to_string(i) + ", " + intOrNull(i % 4, i % 6 == 0) + ", " + note +
                     ");");
    }
    ASSERT_NO_FATAL_FAILURE(load(rows));
    rows.clear();
    for (int32_t k = 0; k < 7; k += 2) rows.push_back("INSERT INTO small VALUES (" + std::to_string(k) + ", 'v" + std::to_string(k) + "');");
    ASSERT_NO_FATAL_FAILURE(load(rows));
  }

  // The big scan with writes of the second command after `at` pieces
  // (shift keeps the rows of two calls apart). After 3 pieces (765 rows,
  // id 1530) the scan holds the block of rows 590 .. 1197 (ids up to
  // 2394) whole; after 4 (id 2040) the same block, of which the next piece
  // takes the rest before it must read on. Writes 70 to 270 ids past the
  // position fall in the held block, those 2,500 ids past it beyond it, and
  // those of ids below 100 behind the position.
  void ownWrites(int at, int32_t shift) {
    const int32_t pos = 2 * kBigPieceRows * at + shift;
    const auto id = [&](int32_t offset) { return std::to_string(pos + offset); };
    const std::string behind = std::to_string(20 * at + shift);
    const std::string behindOdd = std::to_string(20 * at + shift + 1);
    const std::string behindOther = std::to_string(20 * at + shift + 4);
    scan("SELECT id, a, b, c FROM big;", at, [&] {
      write("INSERT INTO big VALUES (" + id(71) + ", 1, 1, 1);");
      write("INSERT INTO big VALUES (" + id(2501) + ", 2, 2, 2);");
      write("INSERT INTO big VALUES (" + behindOdd + ", 3, 3, 3);");
      write("UPDATE big SET a = 100, c = NULL WHERE id = " + id(170) + " OR id = " + id(2600) + " OR id = " + behind + ";");
      write("DELETE FROM big WHERE id = " + id(270) + " OR id = " + id(2700) + " OR id = " + behindOther + ";");
      query(*a, second, "SELECT id, a, b, c FROM big WHERE id > " + id(0) + " AND id < " + id(300) + ";");
    });
  }

  // ---- the script -----------------------------------------------------

  struct Step {
    const char *name;
    std::function<void()> run;
  };

  // One run: the two clients, the data, every step; the transcript in *into.
  void session(Transcript *into) {
    log = into;
    a = std::make_unique<User>();
    b = std::make_unique<User>();
    ASSERT_TRUE(open(*a));
    ASSERT_TRUE(open(*b));
    second = a->zel.command(a->session);
    ASSERT_NE(second, -1);
    ASSERT_NO_FATAL_FAILURE(makeData());
    ASSERT_EQ(b->run("USE ahead;"), "ok") << b->error();
    ASSERT_EQ(a->zel.runAll(second, "USE ahead;"), "ok");

    const std::string bigScan = "SELECT id, a, b, c FROM big;";
    const std::vector<Step> steps = {
        {"empty", [&] { scan("SELECT id, a, b FROM empty;", 1); }},
        {"one row", [&] { scan("SELECT id, a, b FROM one;", 1); }},
        {"big",
         [&] {
           // Every piece but the last one with rows carries a full piece,
           // also where a block of the database server ends inside it;
           // and the scan does cross blocks: the getRows that asked the
           // database server for one (counted by the server, per client).
           mrqsrv_test::RawClient counter(db->serverId());
           ASSERT_TRUE(counter.ok());
           ASSERT_GT(counter.connect(), 0);
           getRows = 0;
           statement(*a, a->command, bigScan, true);
           std::vector<int32_t> counts;
           std::string asked;
           int blocks = 0;
           for (;;) {
             const int32_t before = requestsOf(counter, a->pid);
             counts.push_back(call(*a, a->command, kCmdGetRow, "getRow " + std::to_string(++getRows)));
             const int32_t requests = requestsOf(counter, a->pid) - before;
             asked += " " + std::to_string(requests);
             if (requests > 0 && counts.back() == kBigPieceRows) ++blocks;
             if (counts.back() <= 0) break;
           }
           call(*a, a->command, kCmdGetRow, "getRow after the end");
           ASSERT_EQ(counts.size(), static_cast<size_t>((kBigRows + kBigPieceRows - 1) / kBigPieceRows + 1));
           for (size_t i = 0; i + 2 < counts.size(); ++i) EXPECT_EQ(counts[i], kBigPieceRows) << "getRow " << i + 1;
           EXPECT_EQ(counts[counts.size() - 2], kBigRows % kBigPieceRows);
           EXPECT_EQ(counts.back(), 0);
           EXPECT_GE(blocks, 4) << "database requests per getRow:" << asked;
           std::fprintf(stderr, "database requests per getRow of the big scan:%s\n", asked.c_str());
         }},
        {"texts", [&] { scan("SELECT id, n, note FROM txt;", 0); }},
        {"texts backwards", [&] { scan("SELECT id, note, n FROM txt ORDER BY id DESC;", 0); }},
        {"order by a temporary index", [&] { scan("SELECT id, a, b, c FROM big ORDER BY b;", 0); }},
        {"order sorted in memory", [&] { scan("SELECT id, a, b, c FROM big ORDER BY c * 1000 + a;", 0); }},
        {"backwards on the key", [&] { scan("SELECT id, a, b, c FROM big ORDER BY id DESC;", 0); }},
        {"with a condition", [&] { scan("SELECT id, a, b, c FROM big WHERE a = 3 OR b > 50;", 0); }},
        {"join", [&] { scan("SELECT big.id, small.v, big.b FROM big, small WHERE big.a = small.k;", 0); }},
        {"the command asked between getRows",
         [&] {
           scan(bigScan, 3, [&] {
             call(*a, a->command, kCmdErrorDesc, "errorDesc");
             call(*a, a->command, kCmdHasOutput, "hasOutput");
             call(*a, a->command, kCmdRowCount, "rowCount");
             call(*a, a->command, kCmdState, "state");
           });
         }},
        {"own writes on a second command after a whole held piece", [&] { ownWrites(3, 0); }},
        {"own writes on a second command after a cut held piece", [&] { ownWrites(4, 0); }},
        {"another client commits",
         [&] {
           scan(bigScan, 2, [&] {
             statement(*b, b->command, "INSERT INTO big VALUES (1003, 9, 9, 9);", false);
             statement(*b, b->command, "INSERT INTO big VALUES (5001, 9, 9, 9);", false);
             statement(*b, b->command, "UPDATE big SET b = -7 WHERE id = 900 OR id = 5000 OR id = 10;", false);
           });
         }},
        {"texts written between getRows",
         [&] {
           scan("SELECT id, n, note FROM txt;", 2, [&] {
             write("UPDATE txt SET note = 'changed' WHERE id = 300 OR id = 1000 OR id = 3;");
             write("INSERT INTO txt VALUES (5000, 1, '" + std::string(3990, 'z') + "');");
           });
         }},
        {"abortStm, then a new statement",
         [&] {
           scan(bigScan, 2, [&] {
             call(*a, a->command, kCmdAbortStm, "abortStm");
             call(*a, a->command, kCmdGetRow, "getRow after abortStm");
             call(*a, a->command, kCmdState, "state");
             query(*a, a->command, "SELECT id, note FROM txt WHERE id > 1000 ORDER BY id;");
           });
         }},
        // A set, parse, startRun or run while the rows are fetched is
        // refused (8) and the scan goes on where it was.
        {"set refused while fetching",
         [&] {
           scan(bigScan, 4, [&] {
             call(*a, a->command, kCmdSet, "set", texts({"SELECT id, a FROM big ORDER BY id DESC;"}));
             call(*a, a->command, kCmdRun, "run");
           });
         }},
        // After hasOutput the command takes a new text: the rest of the
        // scan is dropped and the new statement's rows come.
        {"set of a new text after hasOutput",
         [&] {
           scan(bigScan, 4, [&] {
             call(*a, a->command, kCmdHasOutput, "hasOutput");
             query(*a, a->command, "SELECT id, a FROM big ORDER BY id DESC;");
           });
         }},
        // ... or runs the text's next statement.
        {"run of the next statement after hasOutput",
         [&] {
           getRows = 0;
           statement(*a, a->command, bigScan + " SELECT id, note, n FROM txt;", true);
           pieces(*a, a->command, 3);
           call(*a, a->command, kCmdHasOutput, "hasOutput");
           EXPECT_EQ(call(*a, a->command, kCmdRun, "run"), 0);
           call(*a, a->command, kCmdHasOutput, "hasOutput");
           drain(*a, a->command);
           call(*a, a->command, kCmdRun, "run");
         }},
        // abortCmd takes the command back to its parsed text: run again,
        // the scan starts over.
        {"abortCmd, then the statement run again",
         [&] {
           scan(bigScan, 3, [&] {
             call(*a, a->command, kCmdAbortCmd, "abortCmd");
             call(*a, a->command, kCmdGetRow, "getRow after abortCmd");
             call(*a, a->command, kCmdState, "state");
             getRows = 0;
             call(*a, a->command, kCmdStartRun, "startRun");
             call(*a, a->command, kCmdRun, "run");
             call(*a, a->command, kCmdHasOutput, "hasOutput");
           });
         }},
        {"the command detached",
         [&] {
           scan(bigScan, 5, [&] {
             record("detach", a->zel.detach(a->session, a->command));
             std::optional<Reply> r = record("attach", a->zel.request(a->session, kAttachOp, RequestBody()));
             ASSERT_TRUE(r && r->code == 0 && !r->body.empty());
             a->command = r->body[0];
             query(*a, a->command, bigScan);
           });
         }},
        {"the session's transaction after a whole held piece",
         [&] {
           call(*a, a->session, kSesBeginTransaction, "beginTransaction");
           ownWrites(3, 2);
           call(*a, a->session, kSesInTransaction, "inTransaction");
           call(*a, a->session, kSesEndTransaction, "endTransaction", word(0));
         }},
        {"the session's transaction after a cut held piece",
         [&] {
           call(*a, a->session, kSesBeginTransaction, "beginTransaction");
           ownWrites(4, 2);
           call(*a, a->session, kSesEndTransaction, "endTransaction", word(0));
         }},
        {"BEGIN WORK, scan, ROLLBACK WORK",
         [&] {
           write("BEGIN WORK;");
           scan("SELECT id, n, note FROM txt;", 1, [&] {
             write("DELETE FROM txt WHERE id > 500 AND id < 600;");
             write("INSERT INTO txt VALUES (1300, 0, 'x');");
           });
           write("ROLLBACK WORK;");
           scan("SELECT id, n, note FROM txt;", 0);
         }},
        {"a locking read",
         [&] {
           call(*a, a->session, kSesSelectModeIs, "selectModeIs 2", word(2));
           scan("SELECT id, n, note FROM txt;", 2, [&] { call(*a, a->command, kCmdRowCount, "rowCount"); });
           call(*a, a->session, kSesSelectModeIs, "selectModeIs 0", word(0));
         }},
        // The scanned table dropped by the session's other command: the
        // scan's rows end there (none held back is sent).
        {"the scanned table dropped",
         [&] {
           write("CREATE TABLE gone (id int, a int, primary key (id));");
           write("INSERT INTO gone SELECT id, a FROM big;");
           scan("SELECT id, a FROM gone;", 2, [&] { write("DROP TABLE gone;"); });
         }},
        {"the end", [&] { scan(bigScan, 0); }},
    };
    for (const Step &s : steps) {
      step = s.name;
      SCOPED_TRACE(step);
      ASSERT_NO_FATAL_FAILURE(s.run());
    }
  }

  std::unique_ptr<User> a;  // the scanning client
  std::unique_ptr<User> b;  // another client of the same database
  int32_t second = -1;      // a second command of a's session
  Transcript *log = nullptr;
  std::string step;
  int getRows = 0;
};

TEST_F(ZelsrvFetchAheadTest, EveryReplyIsTheSameWithAndWithoutTheNextPieceMadeAhead) {
  Transcript off;
  Transcript on;
  {
    const ScopedEnv e("ZEL_FETCH_AHEAD", "0");
    ASSERT_NO_FATAL_FAILURE(session(&off));
  }
  ASSERT_NO_FATAL_FAILURE(fresh());
  {
    const ScopedEnv e("ZEL_FETCH_AHEAD", nullptr);
    ASSERT_NO_FATAL_FAILURE(session(&on));
  }
  for (size_t i = 0; i < off.size() && i < on.size(); ++i)
    ASSERT_TRUE(off[i] == on[i]) << "request " << i << " differs:\n  with ZEL_FETCH_AHEAD=0: " << describe(off[i])
                                 << "\n  by default:            " << describe(on[i]) << "\n  " << firstDifference(off[i], on[i]);
  EXPECT_EQ(off.size(), on.size());
  // The scans did run: rows came in every scan step.
  size_t rows = 0;
  for (const Entry &e : off)
    if (e.step.find("/getRow") != std::string::npos && e.value > 0) rows += static_cast<size_t>(e.value);
  EXPECT_GT(rows, static_cast<size_t>(10 * kBigRows));
}

}  // namespace
