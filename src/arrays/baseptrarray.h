// BasePtrArray: the growable array of untyped pointers under every typed
// pointer array. Slots 0..dim-1 are in use; a NULL slot is a hole that add()
// fills before the array grows. The array owns its slot storage only, never
// what the slots point to. Storage grows and shrinks in whole blocks.
#pragma once

#include <cstdint>

class BasePtrArray {
 public:
  // Orders two slots (or a key and a slot) given their addresses: negative,
  // 0 or positive. The same function serves sort() and the binary find().
  using Compare = int (*)(const void *a, const void *b);

  // dim NULL slots; storage grows in steps of block slots (block > 0).
  BasePtrArray(int32_t dim, int32_t block);
  ~BasePtrArray();
  BasePtrArray(const BasePtrArray &) = delete;
  BasePtrArray &operator=(const BasePtrArray &) = delete;

  // dim becomes n: the first min(dim, n) pointers are kept, the rest NULL.
  // New storage is taken only when the block-rounded capacity changes.
  // Returns 0, or -1 (array unchanged) for a negative n or when the storage
  // cannot be had.
  int32_t reAlloc(int32_t n);

  // The address of slot i. An index outside 0..dim-1 is reported with the
  // message "OUTOFBOUNDS" (i, 0, dim) and stops the process.
  void **elemTest(int32_t i);

  // Stores p in the first hole, or in a new last slot when there is none;
  // the index used, or -1 (array unchanged) when the array cannot grow.
  int32_t add(const void *p);
  // The first hole, dim when there is none.
  int32_t nextFree() const;
  // Inserts p at i (0 <= i <= dim), moving the slots from i up by one;
  // 0, or -1 (array unchanged) when the array cannot grow.
  int32_t ins(int32_t i, const void *p);
  // Removes slot i (0 <= i < dim), moving the slots after it down by one.
  void del(int32_t i);
  // Makes the slot holding p a hole; its index, or -1 when p is not held.
  int32_t del(const void *p);
  // The first index holding p, or -1.
  int32_t find(const void *p) const;
  // Binary search of an array sorted by cmp; cmp gets the address of key
  // (a pointer like the slots hold) and a slot's address. The index found,
  // else -(insertion index) - 1; -1 for an array without storage.
  int32_t find(const void *key, Compare cmp) const;
  // Sorts the slots in use; cmp gets two slot addresses.
  void sort(Compare cmp);
  // Every slot becomes a hole (dim unchanged).
  void clear();

  bool isInRange(int32_t i) const { return i >= 0 && i < dim_; }
  bool isValid(int32_t i) const { return isInRange(i) && items_[i] != nullptr; }
  int32_t dim() const { return dim_; }
  // Slots the storage holds (dim rounded up to the block).
  int32_t capacity() const { return capacity_; }
  // The capacity that n slots need with the given block: n rounded up to a
  // multiple of block, but never more than INT32_MAX.
  static int32_t capacityFor(int32_t n, int32_t block);
  // The slot storage; NULL while the capacity is 0. Any change of dim may
  // move it.
  void **slots() const { return items_; }

 private:
  int32_t dim_;
  int32_t block_;
  int32_t capacity_;
  void **items_;
};
