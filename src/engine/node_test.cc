#include "engine/node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "engine/iterator.h"
#include "engine/list.h"
#include "engine/printlist.h"
#include "engine/value.h"

namespace {

MManagerNode &pool() { return Node::mm(); }

// A statement stand-in: owns an argument list, counts its destructions and
// markings.
class CountingStatement : public CellStatement {
 public:
  explicit CountingStatement(const char *name, Node *args = nullptr) : name_(name), args_(args) {}
  // Also runs inside a collection, when the argument cells may be free already or still marked;
  // list_free leaves both kinds alone, so the order of reclaiming does not matter.
  ~CountingStatement() override {
    ++destroyed;
    list_free(args_);
  }
  void mark() override {
    ++marked;
    pool().mark_list(args_);
  }
  void print() const override { fprintf(stderr, "<%s>", name_); }

  // Static because the objects are gone when the tests read it; SetUp sets it back to zero.
  static int destroyed;
  int marked = 0;

 private:
  const char *name_;
  Node *args_;
};
int CountingStatement::destroyed = 0;

// A root stand-in: a command holding one list.
class CountingRoot : public NodeRoot {
 public:
  // The list is set before the root is registered, so a collection never marks through an unset
  // pointer.
  explicit CountingRoot(Node *l = nullptr) : list(l) { pool().addRoot(this); }
  // Unregisters while mark() is still this class's own; the list is not freed here, so each test
  // frees it or leaves it as garbage.
  ~CountingRoot() override { pool().removeRoot(this); }
  void mark() override {
    ++marks;
    pool().mark_list(list);
  }
  Node *list;
  int marks = 0;
};

// Allocates unreachable cells until the pool has collected once more; the
// cell taken right after the collection.
Node *allocateUntilCollection() {
  // A collection starts only when the free list is empty, so with 100 free cells this makes 101
  // allocations. If that collection frees nothing, NodePoolExhausted leaves the function.
  const uint64_t before = pool().collections();
  Node *c = nullptr;
  while (pool().collections() == before) c = new Node;
  return c;
}

// With nothing kept, leaves garbage so that only `room` cells stay free.
void leaveGarbage(int32_t room) {
  // Without this the cells dropped below could count as kept and would survive the next
  // collection. The loop allocates only while a cell is free, so it never collects itself.
  pool().dropKeepPoint();
  while (pool().freeCount() > room) (void)new Node;
}

std::string printed(Node *l) {
  testing::internal::CaptureStderr();
  PrintList(l);
  return testing::internal::GetCapturedStderr();
}

class NodePoolTest : public testing::Test {
 protected:
  // Starts from a pool whose every cell is free (what earlier tests left
  // is garbage).
  void SetUp() override {
    pool().dropKeepPoint();
    // With no cell free, the very next allocation collects. That allocation keeps one cell, so a
    // test starts with size() - 1 free cells.
    leaveGarbage(0);
    allocateUntilCollection();
    // Reset last, since the collection above may destroy statements that earlier tests left
    // behind.
    CountingStatement::destroyed = 0;
  }
  void TearDown() override { pool().dropKeepPoint(); }
};

TEST_F(NodePoolTest, ListBuilderMakesOneCellPerArgumentWithItsOwnCopies) {
  const char *abc = "abc";
  Node *l = list(cell::Text{abc}, cell::Int{7});
  ASSERT_EQ(count_nodes(l), 2);
  EXPECT_EQ(l->vtype, N_TEXT);
  EXPECT_NE(l->car.text, abc);
  EXPECT_STREQ(l->car.text, "abc");
  EXPECT_EQ(l->cdr->vtype, N_INT);
  EXPECT_EQ(l->cdr->car.ival, 7);
  EXPECT_EQ(l->cdr->cdr, nullptr);

  Value v;
  v.setInt(42);
  // Each Copy takes a single cell without its successors, so the text lands at index 2 and the 7
  // at index 3.
  Node *c = list(cell::Val{&v}, cell::Val{nullptr}, cell::Copy{l}, cell::Copy{l->cdr});
  EXPECT_NE(c->car.value, &v);
  EXPECT_EQ(c->car.value->integer(), 42);
  EXPECT_EQ(c->cdr->car.value, nullptr);
  Node *copied = nth(c, 2);
  EXPECT_EQ(copied->vtype, N_TEXT);
  EXPECT_NE(copied->car.text, l->car.text);
  EXPECT_STREQ(copied->car.text, "abc");
  EXPECT_EQ(nth(c, 3)->vtype, N_INT);
  EXPECT_EQ(nth(c, 3)->car.ival, 7);
  list_free(c);
  list_free(l);
}

TEST_F(NodePoolTest, WalkingFunctions) {
  Node *l = list(cell::Int{0}, cell::Int{1}, cell::Int{2});
  EXPECT_EQ(count_nodes(l), 3);
  EXPECT_EQ(count_nodes(nullptr), 0);
  EXPECT_EQ(nth(l, 0), l);
  EXPECT_EQ(nth(l, 2)->car.ival, 2);
  EXPECT_EQ(nth(l, 3), nullptr);
  EXPECT_EQ(nth_cdr(l, 1), l->cdr);
  EXPECT_EQ(last(l)->car.ival, 2);
  EXPECT_EQ(last(nullptr), nullptr);
  Node *m = list(cell::Int{3});
  EXPECT_EQ(append(nullptr, m), m);
  // append links m behind l without copying, so freeing l at the end frees m's cell too.
  EXPECT_EQ(append(l, m), l);
  EXPECT_EQ(count_nodes(l), 4);
  EXPECT_EQ(str_save(nullptr), nullptr);
  list_free(l);
}

TEST_F(NodePoolTest, Equality) {
  Value five;
  five.setInt(5);
  Value fiveNum;
  // The same number with another type, width and number of decimals: equality of value cells goes
  // by the compared value, not by the representation.
  fiveNum.setNum(Num(5), 3, 1);
  Value text;
  text = "5";
  struct Case {
    const char *what;
    Node *a;
    Node *b;
    bool equal;
  } cases[] = {
      {"null lists", nullptr, nullptr, true},
      {"differ only in length", list(cell::Int{1}, cell::Int{2}), list(cell::Int{1}), false},
      {"int 5 and num 5.0", list(cell::Val{&five}), list(cell::Val{&fiveNum}), true},
      {"values that do not compare", list(cell::Val{&five}), list(cell::Val{&text}), false},
      {"null values", list(cell::Val{nullptr}), list(cell::Val{nullptr}), true},
      {"null and non-null value", list(cell::Val{nullptr}), list(cell::Val{&five}), false},
      {"null texts", list(cell::Text{nullptr}), list(cell::Text{nullptr}), true},
      {"null and non-null text", list(cell::Text{nullptr}), list(cell::Text{"a"}), false},
      {"different tags", list(cell::Int{1}), list(cell::Long{1}), false},
      {"equal sublists", list(cell::Sub{list(cell::Oper{5}, cell::Text{"x"})}),
       list(cell::Sub{list(cell::Oper{5}, cell::Text{"x"})}), true},
      {"sublist with a longer one", list(cell::Sub{list(cell::Oper{5}, cell::Int{1})}),
       list(cell::Sub{list(cell::Oper{5}, cell::Int{1}, cell::Int{2})}), false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(equal(c.a, c.b), c.equal) << c.what;
    list_free(c.a);
    list_free(c.b);
  }
}

TEST_F(NodePoolTest, CopyCopiesOwnedValuesAndSharesStatementsAndBindings) {
  Value binding;
  binding.setInt(9);
  auto *s = new CountingStatement("s", list(cell::Text{"arg"}));
  Node *l = list(cell::Sub{list(cell::Stmt{s}, cell::Text{"t"})}, cell::Int{1}, cell::Val{nullptr});
  // Turns the null value cell into a reference to the local binding, which the lists must never
  // delete.
  nth(l, 2)->setValueRef(&binding);
  Node *copy = list_copy(l);
  EXPECT_TRUE(equal(l, copy));
  EXPECT_NE(copy->car.listval, l->car.listval);
  EXPECT_EQ(copy->car.listval->car.statement, s);
  EXPECT_NE(copy->car.listval->cdr->car.text, l->car.listval->cdr->car.text);
  EXPECT_EQ(nth(copy, 2)->car.value, &binding);
  EXPECT_FALSE(nth(copy, 2)->ownsValue());

  // The original and its copy each have one cell holding s. Freeing the first list lowers the
  // count from 2 to 1, and only the second brings it to 0 and destroys s.
  list_free(l);
  EXPECT_EQ(CountingStatement::destroyed, 0);
  list_free(copy);
  EXPECT_EQ(CountingStatement::destroyed, 1);
  EXPECT_EQ(binding.integer(), 9);
}

TEST_F(NodePoolTest, TwentyThousandAllocationsAfterACollectionGiveDistinctCells) {
  std::set<Node *> cells{allocateUntilCollection()};
  const uint64_t collections = pool().collections();
  ASSERT_EQ(pool().freeCount(), pool().size() - 1);
  while (cells.size() < 20000) cells.insert(new Node);
  EXPECT_EQ(cells.size(), 20000u);
  // The set began with one cell and 19999 were free, so filling it uses up the free list exactly
  // and needs no collection.
  EXPECT_EQ(pool().collections(), collections);
  EXPECT_EQ(pool().freeCount(), 0);
  // Nothing reaches them: the next allocation collects and finds them all.
  EXPECT_EQ(cells.count(new Node), 1u);
  EXPECT_EQ(pool().collections(), collections + 1);
  // The collection reclaims all 20000 cells and the allocation that caused it takes one back.
  EXPECT_EQ(pool().freeCount(), 20000 - 1);
}

TEST_F(NodePoolTest, KeptCellsSurviveACollectionAfterAFreeInTheKeptPhase) {
  leaveGarbage(100);
  pool().moveKeepPoint();
  Node *a = list(cell::Text{"kept-a"}, cell::Int{1});
  // Returns two cells to the free list in the middle of the phase. Keeping goes by the phase in
  // which a cell was allocated, so this free must not cost a or b their protection.
  list_free(list(cell::Int{2}, cell::Int{3}));
  Node *b = list(cell::Sub{list(cell::Text{"kept-b"})});
  // The filler cells belong to the kept phase as well, so the collection can reclaim only the
  // 19900 cells taken before the keep point.
  allocateUntilCollection();
  ASSERT_TRUE(pool().isAllocated(a));
  ASSERT_TRUE(pool().isAllocated(b));
  EXPECT_STREQ(a->car.text, "kept-a");
  EXPECT_EQ(a->cdr->car.ival, 1);
  EXPECT_STREQ(b->car.listval->car.text, "kept-b");

  // Moving the keep point releases them to the normal rule.
  pool().moveKeepPoint();
  leaveGarbage(0);
  allocateUntilCollection();
  EXPECT_EQ(pool().freeCount(), pool().size() - 1);
}

TEST_F(NodePoolTest, KeptCellsProtectWhatTheyReach) {
  Node *older = list(cell::Text{"older"});
  leaveGarbage(50);
  pool().moveKeepPoint();
  // older was allocated before the keep point and has no root; only this kept cell's sublist link
  // saves it.
  Node *kept = list(cell::Sub{older});
  allocateUntilCollection();
  EXPECT_TRUE(pool().isAllocated(older));
  EXPECT_STREQ(older->car.text, "older");
  pool().dropKeepPoint();
  list_free(kept);
}

TEST_F(NodePoolTest, CollectionDestroysUnreachableStatementsOnce) {
  auto *lost = new CountingStatement("lost", list(cell::Text{"arg"}, cell::Sub{list(cell::Text{"deep"})}));
  // Together with the copy below, two unreachable cells hold the same statement, yet it must be
  // destroyed once.
  Node *l = list(cell::Sub{list(cell::Stmt{lost})});
  (void)list_copy(l);
  auto *held = new CountingStatement("held", list(cell::Text{"held-arg"}));
  CountingRoot root(list(cell::Sub{list(cell::Stmt{held})}));
  allocateUntilCollection();
  EXPECT_EQ(CountingStatement::destroyed, 1);
  EXPECT_EQ(root.marks, 1);
  EXPECT_EQ(held->marked, 1);

  // One reachable from the keep point is not destroyed either.
  leaveGarbage(50);
  pool().moveKeepPoint();
  auto *building = new CountingStatement("building", list(cell::Text{"b"}));
  Node *kept = list(cell::Sub{list(cell::Stmt{building})});
  allocateUntilCollection();
  EXPECT_EQ(CountingStatement::destroyed, 1);
  EXPECT_EQ(building->marked, 1);
  pool().dropKeepPoint();

  // The list is taken out of the root before it is freed, so the root never points at free cells.
  Node *rootList = root.list;
  root.list = nullptr;
  list_free(rootList);
  list_free(kept);
  // One destroyed by the first collection, then held and building, each freed with its last cell.
  EXPECT_EQ(CountingStatement::destroyed, 3);
}

TEST_F(NodePoolTest, TheCollectorReleasesOwnedValuesAndLeavesBindingsAlone) {
  Value binding;
  binding.setInt(11);
  Value owned = binding;
  Node *ref = list(cell::Val{nullptr});
  ref->setValueRef(&binding);
  (void)list_copy(list(cell::Val{&owned}, cell::Sub{ref}));
  // Reclaims both the list and its copy: their own Values go with the cells, while the two
  // references leave the local binding untouched.
  allocateUntilCollection();
  EXPECT_EQ(pool().freeCount(), pool().size() - 1);
  EXPECT_EQ(binding.integer(), 11);
}

TEST_F(NodePoolTest, AnUnreachableStatementNeverFreesReachableCells) {
  Node *shared = list(cell::Text{"shared"}, cell::Sub{list(cell::Int{4})});
  CountingRoot root(shared);
  // The doomed statement and the live root point at the same cells. When the collector destroys
  // the statement, its destructor calls list_free on them, and only their mark bits keep them
  // allocated.
  Node *lost = list(cell::Stmt{new CountingStatement("lost", shared)});
  leaveGarbage(0);
  (void)new Node;
  EXPECT_EQ(CountingStatement::destroyed, 1);
  EXPECT_FALSE(pool().isAllocated(lost));
  ASSERT_TRUE(pool().isAllocated(shared));
  EXPECT_STREQ(shared->car.text, "shared");
  EXPECT_EQ(shared->cdr->car.listval->car.ival, 4);
  root.list = nullptr;
  list_free(shared);
}

TEST_F(NodePoolTest, MarkingVisitsASharedListOnce) {
  auto *s = new CountingStatement("s");
  Node *shared = list(cell::Stmt{s}, cell::Int{1});
  CountingRoot root(list(cell::Sub{shared}, cell::Sub{shared}));
  leaveGarbage(0);
  (void)new Node;
  EXPECT_EQ(s->marked, 1);
  EXPECT_TRUE(pool().isAllocated(shared));
  // Cuts one of the two links, so that freeing the list reaches the shared cells by a single path.
  root.list->cdr->car.listval = nullptr;
  Node *l = root.list;
  root.list = nullptr;
  list_free(l);
  EXPECT_EQ(CountingStatement::destroyed, 1);
}

// Holds every cell of the pool but `room` through a root.
class ExhaustedPoolTest : public NodePoolTest {
 protected:
  // Every new cell is linked to the root at once, so a collection can reclaim only what was
  // garbage before. The loop ends when a collection frees nothing; then room cells are given back.
  void fillAllBut(int32_t room) {
    root_.list = nullptr;
    try {
      for (;;) {
        Node *c = new Node;
        c->cdr = root_.list;
        root_.list = c;
      }
    } catch (const NodePoolExhausted &) {
    }
    ASSERT_EQ(pool().freeCount(), 0);
    for (int32_t i = 0; i < room; ++i) {
      Node *c = root_.list;
      root_.list = c->cdr;
      // Cut off from the rest first, or list_free would release the whole remaining list.
      c->cdr = nullptr;
      list_free(c);
    }
  }
  void TearDown() override {
    list_free(root_.list);
    root_.list = nullptr;
    NodePoolTest::TearDown();
  }
  CountingRoot root_;
};

TEST_F(ExhaustedPoolTest, ExhaustionFailsAndAllocationWorksAgainOnceCellsAreReleased) {
  fillAllBut(0);
  EXPECT_THROW((void)new Node, NodePoolExhausted);
  EXPECT_THROW((void)list(cell::Int{1}), NodePoolExhausted);
  Node *l = root_.list;
  root_.list = nullptr;
  list_free(l);
  // Even the cell left over from SetUp is included, since filling the pool had collected and
  // reused it.
  EXPECT_EQ(pool().freeCount(), pool().size());
  Node *again = list(cell::Text{"again"});
  EXPECT_STREQ(again->car.text, "again");
  list_free(again);
}

TEST_F(ExhaustedPoolTest, ABuilderThatRunsDryTakesNothing) {
  fillAllBut(3);
  auto *s = new CountingStatement("s");
  root_.list = append(list(cell::Stmt{s}), root_.list);
  // mine is held by no root, and the failing calls below each run a collection; the keep point is
  // what preserves it.
  pool().moveKeepPoint();
  Node *mine = list(cell::Int{6});
  ASSERT_EQ(pool().freeCount(), 1);
  // The first cell is taken, the second finds the pool dry.
  EXPECT_THROW((void)list(cell::Text{"lost"}, cell::Stmt{s}, cell::Sub{mine}), NodePoolExhausted);
  // After the failure the builder has returned its first cell, dropped no share of s, and left the
  // sublist mine to the caller.
  EXPECT_EQ(pool().freeCount(), 1);
  EXPECT_EQ(CountingStatement::destroyed, 0);
  EXPECT_TRUE(pool().isAllocated(mine));
  EXPECT_EQ(mine->car.ival, 6);
  // The rooted list has 19998 cells and one is free. The copy takes a cell sharing s, runs dry at
  // the next, and must undo both.
  EXPECT_THROW((void)list_copy(root_.list), NodePoolExhausted);
  EXPECT_EQ(pool().freeCount(), 1);
  EXPECT_EQ(CountingStatement::destroyed, 0);
  list_free(mine);
  EXPECT_EQ(pool().freeCount(), 2);
}

TEST_F(NodePoolTest, IteratorSkipsNullStatements) {
  auto *s1 = new CountingStatement("1");
  auto *s3 = new CountingStatement("3");
  Node *l = list(cell::Sub{list(cell::Stmt{s1})}, cell::Sub{list(cell::Stmt{nullptr})},
                 cell::Sub{list(cell::Stmt{s3}, cell::Int{0})});
  // The iterator yields the statement at the head of each sublist: the null one is stepped over,
  // the trailing Int ignored, and the end is reported again on repeated calls.
  Iterator it(l);
  EXPECT_EQ(it.list(), l);
  EXPECT_EQ(it.next(), s1);
  EXPECT_EQ(it.next(), s3);
  EXPECT_EQ(it.next(), nullptr);
  EXPECT_EQ(it.next(), nullptr);
  it.reset();
  EXPECT_EQ(it.next(), s1);
  list_free(l);
  EXPECT_EQ(CountingStatement::destroyed, 2);
}

TEST_F(NodePoolTest, PrintListForms) {
  Value v;
  v.setInt(12);
  v.setWidth(4);
  auto *s = new CountingStatement("st");
  Node *l = list(cell::Stmt{s}, cell::Int{5}, cell::Long{-6}, cell::Text{"abc"}, cell::Text{"\x01p1"}, cell::Text{nullptr},
                 cell::Field{list(cell::Text{"s"}, cell::Text{nullptr}, cell::Text{"f"})},
                 cell::Table{list(cell::Text{"s"}, cell::Text{"t"})}, cell::Pair{0x010200},
                 cell::Handle{0x010203}, cell::Val{&v}, cell::Val{nullptr}, cell::Sub{list(cell::Int{1})});
  // The numbers come from the packed bytes: 0x010200 prints as 1.2 and 0x010203 as 1.2.3. A null
  // text prints as NULL inside a field but as (null) on its own.
  EXPECT_EQ(printed(l),
            "(  <st> 5 -6 \"abc\" $p1 (null) -s.NULL.f- -s.t- -1.2- -1.2.3- int(4,0,  12) Null (  1))");
  last(l)->vtype = 77;
  EXPECT_EQ(printed(nth(l, 11)), "(  Null -**TIPO NODO INV. 77**-)");
  // The tag decides what is freed with a cell, so it must be a list again before list_free can
  // reach the sublist.
  last(l)->vtype = N_LIST;
  list_free(l);
}

TEST(IntIntHashTabTest, AddressKeysHashInRangeAndCompareByOrder) {
  // Read as a signed number this key would be -3, which would sort below 1 and could give a
  // negative bucket.
  const uintptr_t far = UINTPTR_MAX - 2;
  EXPECT_EQ(IntIntKeyOps::cmp(far, 1), 1);
  EXPECT_EQ(IntIntKeyOps::cmp(1, far), -1);
  EXPECT_EQ(IntIntKeyOps::cmp(far, far), 0);
  EXPECT_GE(IntIntKeyOps::hash(far, 31), 0);
  EXPECT_LT(IntIntKeyOps::hash(far, 31), 31);
  IntIntHashTab table(31);
  table.add(far, 1);
  table.add(1, 2);
  ASSERT_NE(table.find(far), nullptr);
  EXPECT_EQ(*table.find(far), 1);
  EXPECT_EQ(*table.find(1), 2);
  EXPECT_EQ(table.find(2), nullptr);
}

TEST_F(NodePoolTest, PrintListMarksASharedTail) {
  Node *tail = list(cell::Int{7}, cell::Int{8});
  Node *l = list(cell::Sub{tail}, cell::Int{1});
  last(l)->cdr = tail;
  // A cell met a second time is printed as an arrow with its value, and the walk stops there.
  EXPECT_EQ(printed(l), "(  (  7 8) 1 <- 7)");
  // A cycle ends too.
  Node *eight = tail->cdr;
  eight->cdr = tail;
  EXPECT_EQ(printed(tail), "(  7 8 <- 7)");
  eight->cdr = nullptr;
  // With the cycle and the second path removed, list_free reaches the tail only through the
  // sublist.
  l->cdr->cdr = nullptr;
  list_free(l);
}

TEST_F(NodePoolTest, DeepListsSurviveEveryWalk) {
  allocateUntilCollection();
  Node *deep = list(cell::Int{0});
  for (int i = 0; i < 9000; ++i) deep = list(cell::Sub{deep});
  CountingRoot root(deep);
  // The original and the copy need 9001 cells each, 18002 of the 19999 free, so no collection runs
  // while either is being built.
  Node *copy = list_copy(deep);
  EXPECT_TRUE(equal(deep, copy));
  allocateUntilCollection();
  Node *innermost = deep;
  while (innermost->vtype == N_LIST) innermost = innermost->car.listval;
  EXPECT_TRUE(pool().isAllocated(innermost));
  EXPECT_EQ(innermost->car.ival, 0);
  const std::string text = printed(deep);
  // Each of the 9000 outer levels adds three characters in front and one behind; the innermost
  // list "(  0)" has five.
  EXPECT_EQ(text.size(), 9000u * 3 + 5 + 9000);
  root.list = nullptr;
  list_free(deep);
}

}  // namespace
