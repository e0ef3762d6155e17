// The differential tester: seeded random schemas, rows and statements run
// through a real zelsrv and mrqsrv and through SQLite 3, their results
// compared after the named dialect rules of difftest.cc have turned each
// statement into its SQLite spelling and each value into one canonical text.
// A difference is reduced (rows dropped, the statement simplified while it
// still differs) and reported with its class. zelsrv_difftest_test.cc runs
// it; the data and the generator live here so that a reduced case can be
// rebuilt from nothing.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

// A column kind of the generated tables and expressions.
enum class Kind { Int, Num, Char, Date, Bool };

struct DiffColumn {
  std::string name;
  Kind kind = Kind::Int;
  int width = 9;     // digits of an int or num, characters of a char
  int decimals = 0;  // num only
  bool smallint = false;
  bool notNull = false;
};

struct DiffIndex {
  std::string name;
  bool unique = false;
  std::vector<int> columns;  // column numbers
  std::vector<bool> desc;
};

// A value as both systems write it: its ZEL literal and its SQLite literal
// ("NULL" in both for the null; an empty text is the null text in ZEL).
struct DiffValue {
  bool null = true;
  std::string zel = "NULL";
  std::string sql = "NULL";
  double number = 0;  // int and num values
  std::string text;   // char values; a date as yyyy-mm-dd
};

struct DiffTable {
  std::string name;
  std::vector<DiffColumn> columns;
  std::vector<DiffIndex> indexes;  // the primary key first, nameless
  bool primary = false;            // column 0 is the primary key
  std::vector<std::vector<DiffValue>> rows;
};

// One statement in both spellings, with what the comparison needs.
struct DiffStatement {
  std::string zel;
  std::string sql;
  bool query = true;       // SELECT; else a change of `table` read back after it
  std::string table;       // the changed table
  bool ordered = false;    // ORDER BY: the order keys' sequence must agree
  std::vector<int> orderColumns;  // output columns whose sequence ORDER BY fixes
  bool unsupported = false;       // the rule that ZEL refuses it names itself in `rule`
  std::string expectError = "ER_UNS_OPER";  // the key of that refusal
  std::string rule;               // a dialect rule that decides the expected outcome
  std::vector<std::string> features;  // what the statement uses, for the class of a difference
};

// What one run of a statement gave in one system: rows as canonical texts
// (the values of a row joined by " | "), or a failure.
struct DiffResult {
  bool ok = false;
  bool stopped = false;  // zelsrv went away
  std::string error;
  int64_t changes = -1;  // rows a change counted
  std::vector<std::string> rows;
  std::vector<std::string> tableRows;  // the changed table read back after a change
};

// The ZEL side the tester drives: a schema of its own per case. The
// implementation (the fixture's client) lives in the test.
class ZelSide {
 public:
  virtual ~ZelSide() = default;
  // Runs a batch of statements without output: "" or the error text.
  virtual std::string exec(const std::string &text) = 0;
  // Runs one statement; a query's rows decoded by the column kinds.
  virtual DiffResult run(const std::string &text, bool query) = 0;
  // The decimals of each output column of the query run last.
  virtual std::vector<int> decimals() = 0;
};

// The generator, the comparison and the reduction of one seed's case.
class DiffTester {
 public:
  DiffTester(ZelSide &zel, uint64_t seed);
  ~DiffTester();

  // Makes the schema and its rows in both systems; false when that failed
  // (the reason in `failure`).
  bool setUp();
  // Generates and runs `count` statements; each difference is reduced and
  // counted by class.
  void run(int count);

  int statements = 0;
  std::map<std::string, int> differences;  // by class
  std::map<std::string, int> explained;    // by rule
  std::vector<std::string> reports;        // each difference, reduced
  std::string failure;
  bool reduceCases = true;  // reduce each difference to its fewest rows

 private:
  struct Gen;
  bool build(const std::vector<DiffTable> &tables, const std::string &schema, sqlite3 **db);
  std::string compare(const DiffStatement &s, const DiffResult &z, const DiffResult &q, const std::vector<int> &dec,
                      std::string *rule);
  bool differs(const std::vector<DiffTable> &tables, const DiffStatement &s, std::string *detail);
  std::string reduce(std::vector<DiffTable> tables, DiffStatement s, const std::string &detail);
  void resync(const std::string &table);
  void reopen();
  DiffResult runSqlite(sqlite3 *db, const DiffStatement &s, const std::vector<int> &dec);

  ZelSide &zel_;
  uint64_t seed_;
  std::mt19937_64 rng_;
  std::vector<DiffTable> tables_;
  sqlite3 *db_ = nullptr;
  std::string schema_;
  int schemas_ = 0;
  std::unique_ptr<Gen> gen_;
};

// The canonical text of a value that SQLite gives for an output column with
// `decimals` decimals (numbers rounded half away from zero there).
std::string canonicalNumber(long double v, int decimals);
// Day number 0 is 1 January 1984; the text is yyyy-mm-dd.
std::string dayText(int32_t day);
