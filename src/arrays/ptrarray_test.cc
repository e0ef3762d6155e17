/*
 * Checks that PtrArray's typed layer passes pointers, indexes and results through to the untyped
 * base unchanged. The elements are locals of each test, because the array holds pointers and does
 * not delete what they point to.
 */
#include "arrays/ptrarray.h"

#include <gtest/gtest.h>

namespace {

struct Item {
  int value;
};

// Each argument is the address of a pointer to an Item, for the key as well as for the slot, hence
// the double indirection.
int compareItems(const void *a, const void *b) {
  const Item *x = *static_cast<const Item *const *>(a);
  const Item *y = *static_cast<const Item *const *>(b);
  return x->value - y->value;
}

}  // namespace

TEST(PtrArray, IndexReadsAndWritesSlots) {
  Item one{1}, two{2};
  PtrArray<Item> a(2, 8);
  a[0] = &one;
  a[1] = &two;
  EXPECT_EQ(a[0]->value, 1);
  EXPECT_EQ(a.elem(1), &two);
  // Two slots in one expression: the value moves, not the slot reference.
  a[0] = a[1];
  EXPECT_EQ(a.elem(0), &two);
  EXPECT_EQ(a.elem(1), &two);
  const PtrArray<Item> &view = a;
  EXPECT_EQ(view[1], &two);
}

TEST(PtrArray, IndexOutsideTheArrayStops) {
  PtrArray<Item> a(2, 8);
  EXPECT_DEATH(a[2], "Assertion failed \\(isInRange\\(n\\)\\)\\.\narrays/ptrarray:");
  EXPECT_DEATH(a.elem(-1), "Assertion failed \\(isInRange\\(n\\)\\)");
}

TEST(PtrArray, TypedOperationsForward) {
  Item items[] = {{10}, {20}, {30}};
  PtrArray<Item> a(0, 8);
  EXPECT_EQ(a.add(&items[0]), 0);
  EXPECT_EQ(a.add(&items[2]), 1);
  Item key{20};
  int32_t at = a.find(&key, compareItems);
  // A failed search encodes the insertion point i as -i - 1: 20 belongs at index 1, which gives
  // -2, and -at - 1 turns it back into 1.
  EXPECT_EQ(at, -2);
  EXPECT_EQ(a.ins(-at - 1, &items[1]), 0);
  EXPECT_EQ(a.find(&items[1]), 1);
  EXPECT_EQ(a.find(&key, compareItems), 1);
  EXPECT_EQ(a.del(&items[1]), 1);
  // Deleting by pointer empties the slot but keeps the dim; deleting by index then closes the gap.
  EXPECT_EQ(a.elem(1), nullptr);
  a.del(1);
  EXPECT_EQ(a.dim(), 2);
  EXPECT_EQ(a.elem(1), &items[2]);
}
