// The name mapping of statements against the library's scripted server: a
// field without a table resolves to the first table of the from-list that
// has it, a table outside the from-list is "ER_TAB_NOTP", schema 0 carries
// the current schema's slot, and field-name cells are replaced in place.
#include "engine/statement.h"

#include <gtest/gtest.h>

#include <string>

#include "dbm/dbm_testutil.h"
#include "engine/aliastab.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/gramcells.h"
#include "engine/list.h"

namespace {

using dbm_test::DbmPeerTest;
using dbm_test::fieldWords;

// Two scripted tables, orders (id, name) and extra (name, qty), and a from-list naming both in
// that order. The field name is in both and the other two in one each, so a wrong search order or
// a missed table shows in the handle.
class MappingTest : public DbmPeerTest {
 protected:
  void SetUp() override {
    DbmPeerTest::SetUp();
    // A skip in the base SetUp only ends that function, so the rest has to be left out here.
    if (IsSkipped()) return;
    setenv("DATADIR", ZEL_SHARE_DIR, 1);
    currentErrorSlot().clear();
    schema = openSales("orders:10\textra:12", 2);
    orders = FindDbTable(schema, "orders");
    extra = FindDbTable(schema, "extra");
    // Each table is attached at its first use: orders first, then extra.
    reply(0x301, dbm_test::attachBody(10, {fieldWords("id", 10, 9), fieldWords("name", 1, 20)}, {}));
    reply(0x302, dbm_test::attachBody(12, {fieldWords("name", 1, 20), fieldWords("qty", 10, 9)}, {}));
    from = cat(cList(list(cell::Pair{orders})), cList(list(cell::Pair{extra})));
  }
  void TearDown() override {
    list_free(from);
    takeRequests();
    DbmPeerTest::TearDown();
  }
  std::string error() { return toCharPtr(currentErrorSlot().error); }

  int32_t schema = -1, orders = -1, extra = -1;
  Node *from = nullptr;
  Environ session;
  // Statement is abstract, so a concrete class is needed to reach the mapping it inherits; run is
  // not called.
  StBeginWk st{nullptr};
};

// mapFldName reads the field cell without changing it, so qty can serve for two lookups with
// different from-lists.
TEST_F(MappingTest, FieldsResolveThroughTheFromList) {
  Node *name = cField(nullptr, nullptr, "name");
  EXPECT_EQ(st.mapFldName(name, from, session), orders | 2);  // the first table listed
  Node *qty = cField(nullptr, "extra", "qty");
  EXPECT_EQ(st.mapFldName(qty, from, session), extra | 2);
  // id is a field of orders only, so the search in extra fails although the from-list holds a
  // table that has it.
  Node *missing = cField(nullptr, "extra", "id");
  EXPECT_EQ(st.mapFldName(missing, from, session), -1);
  EXPECT_EQ(error(), "(ER_FLD_NOTF): The field id is not found.");
  Node *only = cList(list(cell::Pair{orders}));
  EXPECT_EQ(st.mapFldName(qty, only, session), -1);
  EXPECT_EQ(error(), "(ER_TAB_NOTP): The table extra is not in the FROM list.");
  EXPECT_EQ(st.mapTabName(0, "orders"), orders | CurrentSchema());
  for (Node *l : {name, qty, missing, only}) list_free(l);
}

TEST_F(MappingTest, FieldNameCellsAreReplacedInPlaceAndTablesExpand) {
  // The shape is (EQ qty (ADD orders.id)): one field beside the operator and one a level down, so
  // the walk must enter the sub-list.
  Node *condition = cat(cOper(OP_EQ), cat(cField(nullptr, nullptr, "qty"), cList(cat(cOper(OP_ADD), cField(nullptr, "orders", "id")))));
  ASSERT_EQ(st.mapFldNames(condition, from, session), 0) << error();
  EXPECT_EQ(condition->cdr->vtype, N_HANDLE);
  EXPECT_EQ(condition->cdr->car.ival, extra | 2);
  // The third cell holds the sub-list; past its ADD operator comes the replaced field.
  Node *inner = condition->cdr->cdr->car.listval->cdr;
  EXPECT_EQ(inner->vtype, N_HANDLE);
  EXPECT_EQ(inner->car.ival, orders | 1);
  list_free(condition);

  Node *all = st.expandAllFlds(from);
  ASSERT_EQ(count_nodes(all), 4);
  // Tables come in from-list order, and within each the fields by number from 1.
  const int32_t want[] = {orders | 1, orders | 2, extra | 1, extra | 2};
  int i = 0;
  for (Node *c = all; c != nullptr; c = c->cdr, ++i) {
    EXPECT_EQ(c->vtype, N_HANDLE);
    EXPECT_EQ(c->car.ival, want[i]);
  }
  list_free(all);
}

}  // namespace

namespace {

TEST_F(MappingTest, AliasesAreSecondHandlesUnderTheirNames) {
  AliasTab aliases(16);
  const int32_t a = aliases.add(orders, String("o"));
  ASSERT_GE(a, 0) << error();
  EXPECT_NE(a, orders);
  EXPECT_EQ(aliases.find(String("o")), a);
  EXPECT_EQ(aliases.find(String("x")), -1);
  // A second use of the name is refused even for the same table.
  EXPECT_EQ(aliases.add(orders, String("o")), -1);
  EXPECT_EQ(error(), "(ER_ALIAS_REDEF): The alias o is given twice.");
  EXPECT_EQ(aliases.add(orders, String("extra")), -1);  // a table's name
  EXPECT_EQ(error().rfind("(ER_CANT_CR_ALIAS): ", 0), 0u);
  // Together with o these fifteen fill the sixteen places, which also shows that the two refused
  // aliases took none.
  for (int i = 1; i < 16; ++i) ASSERT_GE(aliases.add(orders, String(("a" + std::to_string(i)).c_str())), 0) << i;
  EXPECT_EQ(aliases.add(orders, String("a16")), -1);  // the 17th
  EXPECT_EQ(error().rfind("(ER_TMANY_ALIAS): ", 0), 0u);
  aliases.clear();
  EXPECT_EQ(aliases.count(), 0);
  EXPECT_EQ(aliases.find(String("o")), -1);
}

}  // namespace
