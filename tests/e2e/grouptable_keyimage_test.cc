// The key image of the grouping in memory (AppendKeyImage) against the
// database server's own (RecordForm::keyImage): byte for byte, for every
// storage type a key part can have, ascending and descending, over random
// record bytes and over the null and high values, so that groups sorted by
// memcmp of their images come out in the order of the server's index.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/grouptable.h"
#include "mrqsrv/definitions.h"
#include "mrqsrv/recordform.h"

namespace {

struct Column {
  int32_t typeClass, length;
};

// Every storage type: NUM of 2, 4, 9, 12 and 20 digits (byte, short, long,
// double, NUM image), text, date, time, float, boolean, object, integer.
const Column kColumns[] = {{0, 2}, {0, 4}, {0, 9}, {0, 12}, {0, 20}, {1, 6}, {2, 0},
                           {3, 0}, {4, 0}, {5, 0}, {8, 0}, {10, 0}};

TableDef tableOfEveryType() {
  TableDef t;
  for (const Column &c : kColumns) {
    FieldDef f;
    f.typeClass = c.typeClass;
    f.length = c.length;
    t.fields.push_back(f);
  }
  return t;
}

std::string ourImage(const RecordForm &form, const std::string &rec, int32_t field, bool descending) {
  const int32_t itype = form.itypeOf(field);
  const int32_t width = itype == itype::kChar ? form.table().fields[static_cast<size_t>(field)].length : form.elementSize(field);
  std::string image;
  AppendKeyImage(image, rec.data() + form.offset(field), itype, width, descending);
  return image;
}

std::string serverImage(const RecordForm &form, const std::string &rec, int32_t field, bool descending) {
  IndexDef ix;
  KeyPart part;
  part.field = field;
  part.flags = descending ? kPartDescending : 0;
  ix.parts.push_back(part);
  return form.keyImage(ix, rec, 0);
}

TEST(GroupKeyImage, IsTheDatabaseServersImageOfEveryStorageType) {
  const TableDef t = tableOfEveryType();
  const RecordForm form(t);
  std::mt19937 random(42);
  std::vector<std::string> records{form.nullRecord()};
  for (int i = 0; i < 2000; ++i) {
    std::string rec(static_cast<size_t>(form.length()), '\0');
    for (char &c : rec) c = static_cast<char>(random() & 0xff);
    // Texts of every length, NUL-terminated inside the field or not.
    const int32_t text = 5;
    const size_t at = static_cast<size_t>(form.offset(text));
    const size_t len = random() % static_cast<size_t>(form.elementSize(text));
    rec[at + len] = '\0';
    records.push_back(rec);
  }
  // Zero of both signs and the high values of a double.
  for (double d : {0.0, -0.0, 1e50, -1e50}) {
    std::string rec = form.nullRecord();
    std::memcpy(rec.data() + form.offset(3), &d, sizeof d);
    std::memcpy(rec.data() + form.offset(8), &d, sizeof d);
    records.push_back(rec);
  }
  for (const std::string &rec : records) {
    for (int32_t f = 0; f < static_cast<int32_t>(t.fields.size()); ++f) {
      ASSERT_TRUE(KeyImageType(form.itypeOf(f))) << f;
      for (bool descending : {false, true})
        ASSERT_EQ(ourImage(form, rec, f, descending), serverImage(form, rec, f, descending))
            << "field " << f << (descending ? " descending" : "");
    }
  }
}

TEST(GroupKeyImage, BinaryFieldsHaveNoKey) { EXPECT_FALSE(KeyImageType(9)); }

}  // namespace
