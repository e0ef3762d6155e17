// The faults that the differential tester (difftest.h) found in its long
// runs, each on the reduced case it printed, with the rows SQLite gives.
#include <gtest/gtest.h>

#include <string>

#include "e2e/difftest_fixture.h"

// A HAVING or ORDER BY of a grouped join goes through a grouping table: an
// expression of constants only ("-0", "-1") was made a column of that table,
// typed as a 28-digit number, and the comparison check then refused the
// condition against the aggregate of a NUM(4,2) field with ER_INV_COMP.
TEST_F(ZelsrvDiffFaults, ConstantExpressionsOfAGroupedJoinStayConstants) {
  ASSERT_EQ(exec("CREATE SCHEMA f2; USE f2;"), "");
  ASSERT_EQ(exec("CREATE TABLE t3 (c0 NUM(8,1), c1 DATE, c2 NUM(5,0) NOT NULL);"
                 " CREATE TABLE t4 (d0 INT NOT NULL PRIMARY KEY, d1 NUM(4,2), d2 CHAR(2));"
                 " CREATE INDEX t4i0 ON t4 (d2);"),
            "");
  ASSERT_EQ(exec("INSERT INTO t4 VALUES (1, 1.50, 'a'); INSERT INTO t4 VALUES (2, 2.00, 'b');"
                 " INSERT INTO t4 VALUES (3, -0.50, 'a');"
                 " INSERT INTO t3 VALUES (1.5, '01/01/2000', 3); INSERT INTO t3 VALUES (2.0, '01/01/2000', 4);"
                 " INSERT INTO t3 VALUES (-0.5, '02/01/2000', 5);"),
            "");
  // The tester's case, as it printed it (no rows needed for the refusal).
  EXPECT_EQ(rows("SELECT t3.c1, COUNT(*) FROM t4, t3 WHERE t3.c0 = t4.d1 GROUP BY t3.c1 HAVING MIN(t4.d1) > -0;"),
            "2000-01-01 | 2");
  EXPECT_EQ(rows("SELECT t3.c1, SUM((t3.c2 * t3.c2)), COUNT(*) FROM t4, t3 WHERE t3.c0 = t4.d1 GROUP BY t3.c1 "
                 "HAVING MIN(t4.d1) > -1;"),
            "2000-01-01 | 25 | 2 / 2000-01-02 | 25 | 1");
  EXPECT_EQ(rows("SELECT t3.c1, MAX(t4.d1) FROM t4, t3 WHERE t3.c0 = t4.d1 GROUP BY t3.c1 HAVING MAX(t4.d1) < (1 - 2);"),
            "");
  // A constant select item beside the aggregates keeps its value.
  EXPECT_EQ(rows("SELECT t3.c1, -7, COUNT(*) FROM t4, t3 WHERE t3.c0 = t4.d1 GROUP BY t3.c1;"),
            "2000-01-01 | -7 | 2 / 2000-01-02 | -7 | 1");
}
