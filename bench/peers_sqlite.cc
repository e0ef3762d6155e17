// The side-by-side workloads on SQLite 3 in process (bench/peers.h): the
// file DIR/sqlite.db, its rollback journal and synchronous = FULL (durable
// commits), every statement prepared once and re-run with new parameters.
// With --cli, the queries through the sqlite3 program instead (its printed
// rows read back and checksummed like the others), on the file that the
// in-process system loads: a reference of a whole client's cost.
// Usage: peers_sqlite [--cli] DIR
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "peers.h"

namespace {

using peers::Sum;

// synchronous is a setting of the connection and is not kept in the file, so every connection has
// to come through here to get durable commits; point8 opens its own this way.
sqlite3 *openDb(const std::string &file) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return nullptr;
  sqlite3_exec(db, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL;", nullptr, nullptr, nullptr);
  return db;
}

// why is written only on failure. The message is SQLite's own allocation, hence the copy before
// sqlite3_free.
bool exec(sqlite3 *db, const std::string &text, std::string &why) {
  char *err = nullptr;
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return true;
  why = err != nullptr ? err : "error";
  sqlite3_free(err);
  return false;
}

struct Stmt {
  sqlite3_stmt *st = nullptr;
  // A text that does not prepare leaves st null; finalizing null does nothing, so the destructor
  // needs no test.
  Stmt(sqlite3 *db, const std::string &text) { sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr); }
  ~Stmt() { sqlite3_finalize(st); }
  // Steps to the end, every row into rows; false on an error.
  bool rows(Sum &rows) {
    int rc;
    const int n = sqlite3_column_count(st);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      peers::RowHash h;
      for (int c = 0; c < n; ++c) {
        // The type is asked first because sqlite3_column_int64 gives 0 for a null, which would
        // make null and 0 hash alike.
        if (sqlite3_column_type(st, c) == SQLITE_NULL) h.addNull();
        else h.add(sqlite3_column_int64(st, c));
      }
      rows.add(h);
    }
    // The reset lets the caller bind the next parameters, which SQLite refuses on a statement
    // still in mid-run. rc already holds the outcome of the last step.
    sqlite3_reset(st);
    return rc == SQLITE_DONE;
  }
};

// Rows 1..n of the n-row table through the prepared INSERT of table.
bool insertRows(sqlite3 *db, const std::string &table, int64_t n, std::string &why) {
  Stmt ins(db, "INSERT INTO " + table + " VALUES (?, ?, ?, ?)");
  // The caller opens the transaction: outside one, each INSERT would be a durable commit of its
  // own.
  for (int64_t i = 1; i <= n; ++i) {
    const peers::Row r = peers::row(i, n);
    sqlite3_bind_int(ins.st, 1, r.id);
    sqlite3_bind_int(ins.st, 2, r.k);
    sqlite3_bind_int(ins.st, 3, r.g);
    sqlite3_bind_int(ins.st, 4, r.v);
    if (sqlite3_step(ins.st) != SQLITE_DONE) return why = sqlite3_errmsg(db), false;
    sqlite3_reset(ins.st);
  }
  return true;
}

bool load(sqlite3 *db, std::string &why) {
  // One transaction spans all tables and rows, so the load pays for one commit rather than one for
  // each row.
  if (!exec(db, "BEGIN", why)) return false;
  for (int32_t n : peers::kSizes) {
    const std::string t = peers::tableName(n);
    // An INTEGER PRIMARY KEY is SQLite's rowid itself, so a lookup by id needs no second index; k
    // gets its own below.
    if (!exec(db, "CREATE TABLE " + t + " (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, g INTEGER, v INTEGER)", why) ||
        !exec(db, "CREATE INDEX " + t + "_k ON " + t + " (k)", why))
      return false;
    if (!insertRows(db, t, n, why)) return false;
  }
  if (!exec(db, "CREATE TABLE dim (id INTEGER NOT NULL PRIMARY KEY, cat INTEGER, w INTEGER)", why)) return false;
  Stmt ins(db, "INSERT INTO dim VALUES (?, ?, ?)");
  // Counted from 0, unlike the rows of insertRows, which start at 1.
  for (int32_t i = 0; i < peers::kDimRows; ++i) {
    const peers::DimRow r = peers::dimRow(i);
    sqlite3_bind_int(ins.st, 1, r.id);
    sqlite3_bind_int(ins.st, 2, r.cat);
    sqlite3_bind_int(ins.st, 3, r.w);
    if (sqlite3_step(ins.st) != SQLITE_DONE) return why = sqlite3_errmsg(db), false;
    sqlite3_reset(ins.st);
  }
  for (const std::string &text : peers::joinTablesText())
    if (!exec(db, text, why)) return false;
  // ANALYZE comes after the rows are in, since it gathers the planner's statistics from what the
  // tables hold.
  return exec(db, "COMMIT", why) && exec(db, "ANALYZE", why);
}

// One statement serves all keys. A key without a row adds nothing and is no error.
bool points(sqlite3 *db, const std::vector<int32_t> &keys, Sum &rows) {
  Stmt q(db, peers::kPointText);
  for (int32_t key : keys) {
    sqlite3_bind_int(q.st, 1, key);
    if (!q.rows(rows)) return false;
  }
  return true;
}

// Each run starts from an empty table, with the index already there, so the inserts pay for its
// upkeep.
bool freshIns(sqlite3 *db, std::string &why) {
  return exec(db, "DROP TABLE IF EXISTS ins", why) &&
         exec(db, "CREATE TABLE ins (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, g INTEGER, v INTEGER)", why) &&
         exec(db, "CREATE INDEX ins_k ON ins (k)", why);
}

bool checkIns(sqlite3 *db, Sum &rows) { return Stmt(db, peers::kInsCheckText).rows(rows); }

}  // namespace

// The rows that the sqlite3 program prints for text: one row a line, the
// values separated by blanks, null as NULL.
bool cliRows(const std::string &file, const std::string &text, Sum &rows, std::string &why) {
  int out[2];
  if (pipe(out) != 0) return why = "pipe", false;
  const pid_t pid = fork();
  if (pid == 0) {
    // The program's standard output becomes the pipe. If execlp fails, exit code 127 reaches the
    // parent as a failed run.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execlp("sqlite3", "sqlite3", "-batch", "-noheader", "-list", "-separator", " ", "-nullvalue", "NULL",
           file.c_str(), (text + ";").c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // While the parent held this end open, getline would never see the end of the output.
  close(out[1]);
  FILE *in = fdopen(out[0], "r");
  char *line = nullptr;
  size_t size = 0;
  while (getline(&line, &size, in) > 0) {
    peers::RowHash h;
    // A line "3 NULL 42" is hashed as 3, a null, 42, the same calls that Stmt::rows makes for such
    // a row.
    for (char *v = std::strtok(line, " \n"); v != nullptr; v = std::strtok(nullptr, " \n")) {
      if (std::strcmp(v, "NULL") == 0) h.addNull();
      else h.add(std::strtoll(v, nullptr, 10));
    }
    rows.add(h);
  }
  std::free(line);
  std::fclose(in);
  int status = 0;
  // Waited for only after all output is read: a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return why = "sqlite3 failed", false;
  return true;
}

// The queries of every system through the sqlite3 program.
int cli(const std::string &file) {
  peers::Program program;
  const auto query = [&](const std::string &text) {
    // file and text are captured by copy, as the function runs later, from serve().
    return [file, text](Sum &rows, std::string &w, double &) { return cliRows(file, text, rows, w); };
  };
  peers::addQueries(program, query);
  return program.serve();
}

int main(int argc, char **argv) {
  const bool viaCli = argc == 3 && std::strcmp(argv[1], "--cli") == 0;
  if (argc != 2 && !viaCli) {
    std::fprintf(stderr, "usage: peers_sqlite [--cli] DIR\n");
    return 2;
  }
  const std::string file = std::string(argv[argc - 1]) + "/sqlite.db";
  // Returns before the remove below, because this mode reads the file that an earlier in-process
  // run loaded.
  if (viaCli) return cli(file);
  // A file left from an earlier run would make the CREATE TABLE statements of load fail.
  std::remove(file.c_str());
  sqlite3 *db = openDb(file);
  std::string why;
  if (db == nullptr || !load(db, why)) {
    std::fprintf(stderr, "peers_sqlite: load: %s\n", why.c_str());
    return 1;
  }
  peers::Program program;
  const std::vector<int32_t> keys = peers::pointKeys();
  program.add("point1", [&](Sum &rows, std::string &, double &) { return points(db, keys, rows); });
  peers::Parallel par;
  sqlite3 *mine = nullptr;
  par.prepare = [&](int) { return (mine = openDb(file)) != nullptr; };
  // Reads through mine, which prepare must have opened first.
  par.body = [&](int p, Sum &rows) { return points(mine, peers::shareOf(keys, p), rows); };
  program.add("point8", [&](Sum &rows, std::string &w, double &s) { return par.run(rows, w, s); });

  program.add("insert", [&](Sum &rows, std::string &w, double &s) {
    if (!freshIns(db, w)) return false;
    // The clock starts after the table is made and stops after COMMIT, so the durable commit is
    // timed and the check query is not.
    const double t0 = peers::now();
    if (!exec(db, "BEGIN", w) || !insertRows(db, "ins", peers::kInsertRows, w) || !exec(db, "COMMIT", w)) return false;
    s = peers::now() - t0;
    return checkIns(db, rows);
  });
  program.add("insertselect", [&](Sum &rows, std::string &w, double &s) {
    if (!freshIns(db, w)) return false;
    const double t0 = peers::now();
    // No BEGIN here: the single statement commits by itself, within the timed span.
    if (!exec(db, peers::kInsertSelectText, w)) return false;
    s = peers::now() - t0;
    return checkIns(db, rows);
  });
  const auto query = [&](const std::string &text) {
    return [&db, text](Sum &rows, std::string &w, double &) {
      Stmt q(db, text);
      // Tested here so that the refusal carries SQLite's message; rows() reports only true or
      // false.
      if (q.st == nullptr) return w = sqlite3_errmsg(db), false;
      return q.rows(rows);
    };
  };
  program.add("range", query(peers::rangeText()));
  peers::addQueries(program, query);
  const int rc = program.serve();
  // The workloads hold db by reference, so it closes only after serve() returns; their statements
  // are finalized by then, as sqlite3_close requires.
  sqlite3_close(db);
  return rc;
}
