// BasePtrArrayScanner: walks the slots of a pointer array in either
// direction, stepping over holes (NULL slots). It reads the array's storage
// in place, so any change of the array's dim invalidates it; typed cursors
// set it from their array. A scanner without storage never moves.
#pragma once

#include <cstdint>

class BasePtrArray;

// Tag that makes a typed cursor start at the last element. It carries no
// state: copying and assigning it do nothing.
struct GoToLast {
  GoToLast() = default;
  GoToLast(const GoToLast &) {}
  GoToLast &operator=(const GoToLast &) { return *this; }
};

class BasePtrArrayScanner {
 public:
  BasePtrArrayScanner() = default;

  // First element at or after slot 0.
  void goToFirst();
  // Last element at or before slot dim - 1.
  void goToLast();
  // First element at or after slot i.
  void goTo(int32_t i);

  // Forward by one or n slots, then forward over holes.
  BasePtrArrayScanner &operator++();
  BasePtrArrayScanner &operator+=(int32_t n);
  // Backward by one or n slots, then backward over holes.
  BasePtrArrayScanner &operator--();
  BasePtrArrayScanner &operator-=(int32_t n);

  // Whether the scanner stands on a slot of the array.
  explicit operator bool() const { return begin_ != nullptr && cur_ >= 0 && cur_ < size_; }
  bool operator!() const { return !static_cast<bool>(*this); }
  // Position of the current slot from the array's first slot.
  int32_t index() const { return static_cast<int32_t>(cur_); }

 protected:
  // Over the slots of array, at its first element; reset() when it has none.
  void assign(const BasePtrArray &array);
  // Over no storage.
  void reset();
  // The pointer in the current slot; NULL when the scanner is off the array.
  void *currentSlot() const { return *this ? begin_[cur_] : nullptr; }

 private:
  // Moves to slot target (clamped to one step outside either end), then on
  // in direction step (+1 or -1) past holes.
  void moveTo(int64_t target, int step);

  void *const *begin_ = nullptr;
  // The current slot as an offset from begin_, -1..size_: kept as an offset
  // so that stepping off either end never forms an address outside the
  // storage.
  int64_t cur_ = 0;
  int64_t size_ = 0;
};
