/*
 * Walks cursors over pointer arrays with NULL slots, which a cursor must skip in both directions.
 * Tests compare the index as well as the validity, because a cursor that has run off an end still
 * reports on which side it stopped. Arrays without elements and cursors without an array are
 * covered too.
 */
#include "arrays/ptrarraycursor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Item {
  int value;
};

Item items[6] = {{0}, {1}, {2}, {3}, {4}, {5}};

// Slots 0..5 with holes at 0, 2, 3 and 5: elements at 1 and 4.
struct ArrayWithHoles {
  // The array starts with six NULL slots; those not filled below remain holes.
  PtrArray<Item> array{6, 4};
  ArrayWithHoles() {
    array[1] = &items[1];
    array[4] = &items[4];
  }
};

}  // namespace

TEST(PtrArrayCursor, WalksForwardOverHoles) {
  PtrArray<Item> a(0, 4);
  for (Item &i : items) a.add(&i);
  // Deletion by pointer leaves a hole in place, so the dim stays 6 and the loop meets NULL at
  // slots 0 and 3.
  a.del(static_cast<const Item *>(&items[0]));
  a.del(static_cast<const Item *>(&items[3]));
  std::vector<int> seen;
  for (PtrArrayCursor<Item> c(a); c; ++c) seen.push_back(c->value);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 4, 5}));
}

TEST(PtrArrayCursor, WalksBackwardFromTheLast) {
  ArrayWithHoles a;
  std::vector<int32_t> seen;
  for (PtrArrayCursor<Item> c(a.array, GoToLast()); c; --c) seen.push_back(c.index());
  EXPECT_EQ(seen, (std::vector<int32_t>{4, 1}));
}

// The steps share one cursor, so each starts where the one before it stopped and their order
// matters. Off the array, the index is -1 before the first element and 6, the dim, past the last.
// The huge += starts at index 1, where a plain 32-bit sum with INT32_MAX would overflow.
TEST(PtrArrayCursor, MovesAndStopsOutsideTheEnds) {
  ArrayWithHoles a;
  PtrArrayCursor<Item> c(a.array);
  struct Step {
    const char *what;
    void (*move)(PtrArrayCursor<Item> &);
    bool valid;
    int32_t index;
  } steps[] = {
      {"goTo(2) goes forward to 4", [](PtrArrayCursor<Item> &c) { c.goTo(2); }, true, 4},
      {"-= 2 goes back to 1", [](PtrArrayCursor<Item> &c) { c -= 2; }, true, 1},
      {"-- passes the first", [](PtrArrayCursor<Item> &c) { --c; }, false, -1},
      {"goToFirst", [](PtrArrayCursor<Item> &c) { c.goToFirst(); }, true, 1},
      {"+= a huge step passes the end", [](PtrArrayCursor<Item> &c) { c += INT32_MAX; }, false, 6},
      {"-= a huge step passes the first", [](PtrArrayCursor<Item> &c) { c -= INT32_MAX; }, false, -1},
      {"goToLast", [](PtrArrayCursor<Item> &c) { c.goToLast(); }, true, 4},
      {"++ passes the end over the hole at 5", [](PtrArrayCursor<Item> &c) { ++c; }, false, 6},
      {"goTo(5) is past the last element", [](PtrArrayCursor<Item> &c) { c.goTo(5); }, false, 6},
  };
  for (const Step &s : steps) {
    s.move(c);
    EXPECT_EQ(static_cast<bool>(c), s.valid) << s.what;
    // operator! is checked beside the conversion to bool, so that the two cannot disagree.
    EXPECT_EQ(!c, !s.valid) << s.what;
    EXPECT_EQ(c.index(), s.index) << s.what;
    EXPECT_EQ(c.current() != nullptr, s.valid) << s.what;
  }
}

TEST(PtrArrayCursor, WithoutElementsNeverMoves) {
  PtrArray<Item> empty(0, 4);
  PtrArray<Item> holes(3, 4);
  PtrArrayCursor<Item> unset;
  PtrArrayCursor<Item> overEmpty(empty);
  PtrArrayCursor<Item> overHoles(holes);
  EXPECT_FALSE(unset);
  EXPECT_FALSE(overEmpty);
  EXPECT_FALSE(overHoles);
  // Moving a cursor that was never assigned must do nothing: it has no array to step through, and
  // its index stays 0.
  ++unset;
  unset.goToLast();
  EXPECT_FALSE(unset);
  EXPECT_EQ(unset.index(), 0);
  overHoles.goToLast();
  EXPECT_FALSE(overHoles);
}

TEST(PtrArrayCursor, AssignAndReset) {
  ArrayWithHoles a;
  PtrArrayCursor<Item> c;
  c.assign(a.array);
  ASSERT_TRUE(c);
  // Slot 0 is a hole, so assign lands on slot 1.
  EXPECT_EQ(c.current(), &items[1]);
  EXPECT_EQ((*c).value, 1);
  c.reset();
  EXPECT_FALSE(c);
  EXPECT_EQ(c.current(), nullptr);
}
