// Storage types, field sizes and the ObField class of each type class, and
// the in-check transfer between the server's and the library's form.
#include "dbm/obfield.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "dbconn/privilege.h"
#include "dbm/dbm.h"
#include "dbm/obincheck.h"
#include "expr/anyvalue.h"
#include "itypes/test_connection.h"
#include "misc/processconfig.h"
#include "testenv/startup.h"

namespace {

// Each row runs the whole chain: CalcItype sets the storage type, FieldSize reads it, and
// BuildObField picks the class from it. The number rows sit on the upper limit of each storage
// type, so a shifted limit shows up here.
TEST(ObFieldTest, StorageTypeSizeAndClassOfEachTypeClass) {
  struct Case {
    int16_t cls, length, itype;
    int32_t size;
    const std::type_info &type;
    int32_t ilength;  // of a request for 3 bytes
  } cases[] = {
      {0, 2, 1, 1, typeid(ObByteField), 1},     {0, 4, 2, 2, typeid(ObShortField), 2},
      {0, 9, 3, 4, typeid(ObLongField), 4},     {0, 15, 4, 8, typeid(ObDoubleField), 8},
      {0, 28, 8, 16, typeid(ObNumField), 16},   {1, 10, 0, 11, typeid(ObStringField), 3},
      {2, 0, 5, 2, typeid(ObDateField), 2},     {3, 0, 6, 2, typeid(ObTimeField), 2},
      {4, 0, 4, 8, typeid(ObDoubleField), 8},   {5, 1, 1, 1, typeid(ObBoolField), 1},
      {8, 0, 10, 8, typeid(ObObjectField), 8},  {9, 0, 9, 12, typeid(ObBinaryField), 12},
      {10, 9, 3, 4, typeid(ObIntegerField), 4},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "class " << k.cls << " length " << k.length);
    s_field f;
    f.type = k.cls;
    f.length = k.length;
    f.d.f_itype = CalcItype(k.cls, k.length);
    EXPECT_EQ(f.d.f_itype, k.itype);
    EXPECT_EQ(FieldSize(f), k.size);
    // The same field becomes an array of four, so a 16-byte number now takes 64 bytes. The ilength
    // check below runs with this dim and still expects the size of one element.
    f.d.dim = 4;
    EXPECT_EQ(FieldSize(f), 4 * k.size);
    std::unique_ptr<ObField> o(BuildObField(&f));
    // ObField is polymorphic, so typeid on the dereferenced pointer gives the class that was
    // built, not the base.
    EXPECT_EQ(typeid(*o), k.type);
    EXPECT_EQ(o->field, &f);
    EXPECT_EQ(o->ilength(3), k.ilength);
  }
  // A character transfer covers at most the field.
  s_field f;
  f.type = 1;
  f.length = 4;
  EXPECT_EQ(ObStringField(&f).ilength(10), 4);
}

// Two tables of an open schema (class ids 40 and 50) without a server.
class InCheckTransferTest : public ::testing::Test {
 protected:
  // Puts tables in slots 1 and 2 and registers each class id with its handle, which holds the
  // schema number from bit 16 and the slot from bit 8. Class id 50 thus maps to 0x10200.
  void SetUp() override {
    sp_.t.resize(4);
    for (int32_t s : {1, 2}) {
      auto *tp = new s_table();
      tp->schema = &sp_;
      tp->d.len = 40;
      tp->classId = s == 1 ? 40 : 50;
      tp->slot = s;
      sp_.t[static_cast<size_t>(s)].table = tp;
      addDbTable(tp->classId, 1 << 16 | s << 8);
    }
    opened_schemas[1] = opened_schemas[0] = &sp_;
  }
  void TearDown() override {
    for (int32_t s : {1, 2}) {
      // The class id is read from the table, so it has to be unregistered before the table is
      // deleted.
      delDbTable(sp_.t[static_cast<size_t>(s)].table->classId);
      delete sp_.t[static_cast<size_t>(s)].table;
    }
    // sp_ dies with the fixture, so the global entries are cleared to leave no dangling pointer
    // for later tests.
    opened_schemas[1] = opened_schemas[0] = nullptr;
  }
  s_schema sp_;
};

TEST_F(InCheckTransferTest, ServerFormAndLibraryFormConvertBothWays) {
  ObIntegrity check;
  check.setNegation(true);
  check.addKeyVal(AnyValue(ObjectId(50, 2)));
  check.addKeyVal(AnyValue(String("x")));
  check.addDspFld(AnyValue(ObjectId(40, 0)));
  check.setIndex(ObjectId(50, 1));
  ASSERT_TRUE(convertOb(check, &sp_));
  // Field numbers count from 0 in the server form and from 1 in a handle: field 2 of class 50
  // becomes 0x10203, and field 0 of class 40 becomes 0x10101.
  EXPECT_EQ(toObjectId(*check.keyValue(0)), ObjectId(0, 1 << 16 | 2 << 8 | 3));
  EXPECT_EQ(toObjectId(*check.dspField(0)), ObjectId(0, 1 << 16 | 1 << 8 | 1));
  // Index numbers are not shifted: index 1 of class 50 stays 1 in the low byte, giving 0x10201.
  EXPECT_EQ(check.index(), ObjectId(0, 1 << 16 | 2 << 8 | 1));

  TestConnection c(64);
  // Sending converts the handles back, so the words carry class ids 50 and 40 with field numbers 2
  // and 0 again.
  check.send(c);
  c.flushBuff();
  // kind, negation, counts, the values (ObjectId tag 8, String tag 1), the
  // index: every ObjectId back in the server form.
  EXPECT_EQ(c.words(), (std::vector<int32_t>{0, 1, 2, 1, 8, 50, 2, 1, 1, 'x', 8, 40, 0, 50, 1}));

  // A default-constructed ObInList goes out as the single word 2, without negation, counts or
  // index.
  ObInList none;
  TestConnection e(8);
  none.send(e);
  e.flushBuff();
  EXPECT_EQ(e.words(), (std::vector<int32_t>{2}));
}

// SetUp registers only class ids 40 and 50, so 99 in a key value and 77 in the integrity check
// cannot be resolved. A null schema gives false too.
TEST_F(InCheckTransferTest, UnknownClassIdIsRefused) {
  ObInList check(false);
  check.addKeyVal(AnyValue(ObjectId(99, 1)));
  EXPECT_FALSE(convertOb(check, &sp_));
  ObIntegrity integrity(false, ObjectId(77, 0));
  EXPECT_FALSE(convertOb(integrity, &sp_));
  EXPECT_FALSE(convertOb(integrity, nullptr));
}

// On the wire a schema right is a cumulative mask, in the list a single level: 15 becomes 8 and 3
// becomes 2, and converting back restores the masks.
TEST(PrivilegeTest, ListsConvertBySchemaAndTableRule) {
  Privilege wire;
  wire.add(0xFFFF, 2, 1);
  wire.add(7, 1, 15);
  wire.add(8, 0, 3);
  std::vector<dbprivg> list;
  mrqToObPrivileges(wire, list, true);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].bits(), 1);
  EXPECT_EQ(list[1].bits(), 8);
  EXPECT_EQ(list[1].kind(), 1);
  EXPECT_EQ(list[2].bits(), 2);
  Privilege back;
  obToMrqPrivilege(back, list, true);
  uint16_t id, kind, priv;
  ASSERT_TRUE(back.elem(1, id, kind, priv));
  EXPECT_EQ(priv, 15);
  ASSERT_TRUE(back.elem(2, id, kind, priv));
  EXPECT_EQ(priv, 3);

  // The table rule keeps the rights and their grant bits only.
  Privilege table;
  table.add(0xFFFF, 2, 0);
  table.add(9, 1, 0x3fff);
  mrqToObPrivileges(table, list, false);
  // Of 0x3fff, bits 0 to 3 (0xf) and bits 6 to 9 (0x3c0) remain, which gives 0x3cf; the bits
  // between and above them are dropped.
  EXPECT_EQ(list[1].bits(), 0x3cf);
  // Free entries (id 0, group) do not travel.
  list.push_back(dbprivg{0, 0});
  obToMrqPrivilege(back, list, false);
  // back held three entries from the schema conversion, so a size of 2 also shows that its old
  // content is replaced.
  EXPECT_EQ(back.size(), 2);
}

TEST(PrivilegeTest, CallersRightsFollowTheEntries) {
  startTestProcess("dbm_test");
  // The ids are process-wide and every case overwrites them, so they are saved here and restored
  // at the end. The loop uses EXPECT, not ASSERT, so that a failed case does not skip the restore.
  const uid_t uid = procUserId();
  const gid_t gid = procUserGid();
  s_schema sp;
  sp.owner = 4242;
  // The kind sits in the low two bits with the rights above it: kind 1 with rights 4 packs to 1 |
  // 4 << 2 = 17.
  auto entry = [](uint16_t id, uint16_t kind, uint16_t bits) { return dbprivg{id, static_cast<uint16_t>(kind | bits << 2)}; };
  s_table tp;
  // The table gets its owner through its schema, which is how uid 4242 reaches 1023 in the second
  // case.
  tp.schema = &sp;
  struct Case {
    uid_t uid;
    gid_t gid;
    std::vector<dbprivg> list;
    int16_t schema;
    uint16_t table;
  } cases[] = {
      {0, 0, {}, 8, 1023},                                                       // root
      {4242, 100, {}, 8, 1023},                                                  // the owner
      {7, 100, {}, 0, 0},                                                        // no list
      {7, 100, {entry(0xFFFF, 2, 1)}, 1, 1},                                     // the default entry
      {7, 100, {entry(0xFFFF, 2, 1), entry(7, 1, 4), entry(100, 0, 2)}, 4, 6},   // user first; groups or'ed
      {7, 100, {entry(0xFFFF, 2, 1), entry(100, 0, 2), entry(100, 2, 8)}, 8, 10},  // the last group entry
      {8, 101, {entry(0xFFFF, 2, 2), entry(7, 1, 4)}, 2, 2},                     // no match: the default
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "uid " << k.uid);
    setProcUserId(k.uid);
    setProcUserGid(k.gid);
    // Both lookups get the same list, so each case shows where the rules differ. For uid 7 with
    // user right 4 and group right 2, the schema takes the user's 4 alone, while the table
    // combines them to 6. The default's 1 is left out once an entry matches.
    sp.privg = k.list;
    tp.privg = k.list;
    EXPECT_EQ(_FindSchPrivg(&sp), k.schema);
    EXPECT_EQ(_FindUserPrivg(&tp), k.table);
  }
  setProcUserId(uid);
  setProcUserGid(gid);
}

}  // namespace
