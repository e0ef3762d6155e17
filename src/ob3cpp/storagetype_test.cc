// The storage-type numbers are stored (a field's attribute reply, a schema's
// check sum) and sent by both ends: every name keeps its number for ever.
#include "ob3cpp/storagetype.h"

#include <gtest/gtest.h>

namespace {

TEST(StorageTypeTest, EveryNameKeepsItsStoredNumber) {
  const struct {
    const char *name;
    int16_t itype;
    int16_t number;
  } cases[] = {
      {"kChar", itype::kChar, 0},     {"kByte", itype::kByte, 1},     {"kShort", itype::kShort, 2},
      {"kLong", itype::kLong, 3},     {"kDouble", itype::kDouble, 4}, {"kDate", itype::kDate, 5},
      {"kTime", itype::kTime, 6},     {"kUnused", itype::kUnused, 7}, {"kNum", itype::kNum, 8},
      {"kBinary", itype::kBinary, 9}, {"kObject", itype::kObject, 10}, {"kRecno", itype::kRecno, 10},
  };
  for (const auto &c : cases) EXPECT_EQ(c.itype, c.number) << c.name;
}

}  // namespace
