// The differential tester (difftest.h) over a real zelsrv and mrqsrv: a
// fixed set of seeds in the suite; ZEL_DIFF_SEED (first seed),
// ZEL_DIFF_SEEDS (how many) and ZEL_DIFF_COUNT (statements per seed) run
// any other, and every difference is printed reduced, with its class and
// the figures on a "difftest:" line.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e/difftest_fixture.h"

// The suite's run: fixed seeds, no difference outside the named classes:
// seeds 1 to 150, 60 statements each (about 40 s with the sanitizers);
// ZEL_DIFF_SEED runs a range instead.
TEST_F(ZelsrvDiff, FixedSeedsAgreeWithSQLite) {
  const int count = envInt("ZEL_DIFF_COUNT", 60);
  int differences = 0;
  if (std::getenv("ZEL_DIFF_SEED") != nullptr) {
    runSeeds(static_cast<uint64_t>(envInt("ZEL_DIFF_SEED", 1)), envInt("ZEL_DIFF_SEEDS", 6), count, &differences);
    EXPECT_EQ(differences, 0);
    return;
  }
  runSeeds(1, 150, count, &differences);
  EXPECT_EQ(differences, 0) << "the differences are printed above, each with its seed";
}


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
