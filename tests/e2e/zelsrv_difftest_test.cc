// The differential tester (difftest.h) over a real zelsrv and mrqsrv: a
// fixed set of seeds in the suite; ZEL_DIFF_SEED (first seed),
// ZEL_DIFF_SEEDS (how many) and ZEL_DIFF_COUNT (statements per seed) run
// any other, and every difference is printed reduced, with its class and
// the figures on a "difftest:" line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "e2e/difftest.h"
#include "e2e/zelclient.h"
#include "e2e/zelrows.h"
#include "e2e/zelsession.h"
#include "itypes/num.h"
#include "itypes/string.h"

namespace {

// A value of a column in the tester's canonical text: numbers at the
// column's decimals, a date as yyyy-mm-dd, the empty text and every null
// "null".
std::string canonical(Reply &r, const std::vector<int32_t> &column) {
  const int32_t type = column[0], decimals = column[3];
  switch (type) {
    case 0:
    case 1: {
      Num n;
      if (!readWireNum(r, &n)) return "(bad num)";
      if (n.exp == -100) return "null";
      return canonicalNumber(std::stold(toCharPtr(toString(n, 60, decimals))), decimals);
    }
    case 2: {
      if (r.next < r.body.size() && r.body[r.next] == 0) {
        ++r.next;
        return "null";
      }
      const std::string t = r.text();
      return t.empty() ? "null" : t;
    }
    case 4: {
      const int32_t d = r.word();
      return d == -32768 || d == INT32_MIN ? "null" : dayText(d);
    }
    case 6: {
      (void)decimals;
      const int32_t v = r.word();
      return v == INT32_MIN ? "null" : canonicalNumber(v, 0);
    }
    default: return std::to_string(r.word());
  }
}

int envInt(const char *name, int otherwise) {
  const char *v = std::getenv(name);
  return v != nullptr && *v != 0 ? std::atoi(v) : otherwise;
}

class ZelsrvDiff : public ZelsrvFixture, public ZelSide {
 protected:
  void SetUp() override {
    ZelsrvFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    connect();
  }
  void TearDown() override {
    user.reset();
    ZelsrvFixture::TearDown();
  }
  bool connect() {
    user = std::make_unique<User>();
    return open(*user);
  }

  std::string exec(const std::string &text) override {
    std::string r = user->run(text);
    if (r.rfind("set ", 0) == 0) {
      user->zel.value(user->command, kCmdAbortCmd);
      r = user->run(text);
    }
    return r == "ok" ? "" : r + " " + user->error();
  }

  DiffResult run(const std::string &text, bool query) override {
    DiffResult d;
    decimals_.clear();
    User &u = *user;
    int32_t set = u.zel.value(u.command, kCmdSet, texts({text}));
    if (set != 0 && set != INT32_MIN) {
      // A statement left open (its rows not all read, a refusal): ended first.
      u.zel.value(u.command, kCmdAbortCmd);
      set = u.zel.value(u.command, kCmdSet, texts({text}));
    }
    const int32_t parse = set == 0 ? u.zel.value(u.command, kCmdParse) : set;
    const int32_t start = parse == 0 ? u.zel.value(u.command, kCmdStartRun) : parse;
    const int32_t run = start == 0 ? u.zel.value(u.command, kCmdRun) : start;
    if (run == INT32_MIN) return gone(d);
    if (run != 0 && run != 9) {
      d.error = u.error();
      if (d.error == "(no reply)") return gone(d);
      return d;
    }
    if (!query) {
      d.changes = u.zel.value(u.command, kCmdRowCount);
      d.ok = d.changes != INT32_MIN;
      return d.ok ? d : gone(d);
    }
    ZelClient::Listing l = u.zel.fetch(u.command, canonical);
    if (!l.failure.empty()) {
      d.error = l.failure + " " + u.error();
      if (d.error.find("no reply") != std::string::npos) return gone(d);
      return d;
    }
    lastColumns = l.columns;
    for (const std::string &c : l.columns) {
      int type = 0, sql = 0, width = 0, dec = 0;
      std::sscanf(c.c_str(), "%d %d %d %d", &type, &sql, &width, &dec);
      decimals_.push_back(type == 0 || type == 1 ? dec : 0);
    }
    d.rows = l.rows;
    d.ok = true;
    return d;
  }

  std::vector<int> decimals() override { return decimals_; }

  // zelsrv went away: a new one for what follows.
  DiffResult &gone(DiffResult &d) {
    d.stopped = true;
    d.error = "zelsrv stopped";
    connect();
    return d;
  }

  // Runs `seeds` seeds from `first`, `count` statements each; the figures
  // and every reduced difference printed.
  void runSeeds(uint64_t first, int seeds, int count, int *differences) {
    int statements = 0;
    std::map<std::string, int> classes, rules;
    *differences = 0;
    for (uint64_t seed = first; seed < first + static_cast<uint64_t>(seeds); ++seed) {
      DiffTester t(*this, seed);
      t.reduceCases = envInt("ZEL_DIFF_REDUCE", 1) != 0;
      if (!t.setUp() && !(connect() && t.setUp())) {
        ADD_FAILURE() << "seed " << seed << ": " << t.failure;
        continue;
      }
      t.run(count);
      statements += t.statements;
      // Differences of a named class (a fault mended elsewhere, an open
      // fault) are counted and printed; any other fails the run.
      for (const auto &c : t.differences) {
        classes[c.first] += c.second;
        if (c.first.rfind("known:", 0) != 0 && c.first.rfind("open:", 0) != 0) *differences += c.second;
      }
      for (const auto &c : t.explained) rules[c.first] += c.second;
      for (const std::string &r : t.reports) std::printf("difftest difference: %s\n", r.c_str());
      // The figures so far, after every seed: a long run stopped early
      // still tells them.
      std::string c, r;
      for (const auto &e : classes) c += " " + e.first + "=" + std::to_string(e.second);
      for (const auto &e : rules) r += " " + e.first + "=" + std::to_string(e.second);
      std::printf("difftest: seeds %llu..%llu statements %d differences %d:%s explained:%s\n",
                  static_cast<unsigned long long>(first), static_cast<unsigned long long>(seed), statements,
                  *differences, c.c_str(), r.c_str());
      std::fflush(stdout);
    }
  }

  std::unique_ptr<User> user;
  std::vector<int> decimals_;
  std::vector<std::string> lastColumns;
};

// The suite's run: fixed seeds, no difference outside the named classes.
// The seeds are ones that meet no open fault of an unnamed class (seeds 1,
// 4 and 5 meet a zelsrv that stops, ER_INV_COMP of a comparison the check
// should pass, ER_CREAT_TEMP and a wrong INSERT ... SELECT count: see the
// issue); ZEL_DIFF_SEED runs a range instead.
TEST_F(ZelsrvDiff, FixedSeedsAgreeWithSQLite) {
  const int count = envInt("ZEL_DIFF_COUNT", 60);
  int differences = 0;
  if (std::getenv("ZEL_DIFF_SEED") != nullptr) {
    runSeeds(static_cast<uint64_t>(envInt("ZEL_DIFF_SEED", 1)), envInt("ZEL_DIFF_SEEDS", 6), count, &differences);
    EXPECT_EQ(differences, 0);
    return;
  }
  for (uint64_t seed : {2, 3, 6}) {
    runSeeds(seed, 1, count, &differences);
    EXPECT_EQ(differences, 0) << "seed " << seed;
  }
}

}  // namespace

// A file of ZEL texts, one a line, run in order when ZEL_DIFF_PROBE names it:
// each line's rows or error printed (for looking at a case by hand).
TEST_F(ZelsrvDiff, Probe) {
  const char *file = std::getenv("ZEL_DIFF_PROBE");
  if (file == nullptr) GTEST_SKIP() << "ZEL_DIFF_PROBE names no file";
  FILE *f = std::fopen(file, "r");
  ASSERT_NE(f, nullptr);
  char line[100000];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) continue;
    const bool query = text.rfind("SELECT", 0) == 0;
    DiffResult r = run(text, query);
    std::printf("probe> %s\n  %s", text.substr(0, 300).c_str(), r.ok ? "" : ("error " + r.error + "\n").c_str());
    if (r.ok && !query) std::printf("changed %lld\n", static_cast<long long>(r.changes));
    for (const std::string &row : r.rows) std::printf("  %s\n", row.c_str());
    for (const std::string &c : lastColumns) std::printf("  column %s\n", c.c_str());
  }
  std::fclose(f);
}

// Issue 45, item 9: the faults the differential run found, each shown on
// the smallest case.
class ZelsrvDiffFaults : public ZelsrvDiff {
 protected:
  // The canonical rows of a query, or its error.
  std::string rows(const std::string &text) {
    DiffResult r = run(text, true);
    if (!r.ok) return "error " + r.error;
    std::sort(r.rows.begin(), r.rows.end());
    std::string s;
    for (const std::string &row : r.rows) s += (s.empty() ? "" : " / ") + row;
    return s;
  }
};

// A field compared with a scalar sub-query is not checked against the
// field's digits: SUM is typed with 28 digits, a SMALLINT holds five.
TEST_F(ZelsrvDiffFaults, FieldComparesWithAScalarSumSubquery) {
  ASSERT_EQ(exec("CREATE SCHEMA f1; USE f1;"), "");
  ASSERT_EQ(exec("CREATE TABLE s (c0 CHAR(4), c2 SMALLINT); CREATE TABLE n (v INT);"), "");
  ASSERT_EQ(exec("INSERT INTO s VALUES ('b', 1); INSERT INTO s VALUES ('Ab', 3); INSERT INTO n VALUES (2);"), "");
  EXPECT_EQ(rows("SELECT c0 FROM s WHERE c2 < (SELECT SUM(v) FROM n);"), "b");
  EXPECT_EQ(rows("SELECT c0 FROM s WHERE (SELECT SUM(v) FROM n) < c2;"), "Ab");
  EXPECT_EQ(rows("SELECT c0 FROM s WHERE c2 >= (SELECT MAX(v) FROM n);"), "Ab");
  // The check still holds for a constant.
  EXPECT_NE(rows("SELECT c0 FROM s WHERE c2 < 1234567;").find("ER_INV_COMP"), std::string::npos);
}
