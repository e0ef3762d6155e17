// BoolArray: a growable array of dim bits, all 0 at first, packed 32 to a
// word (bit i in word i / 32 at position i % 32). Invariant: the bits of the
// last word beyond dim are always 0, so that any(), & and intersects() may
// work on whole words. Reads outside 0..dim-1 give 0; writes there are
// ignored.
#pragma once

#include <cstdint>

class BoolArray {
 public:
  // One bit of an array, as operator[] gives it. It reads as an int (1 set,
  // 0 clear or outside the array); assigning sets or clears the bit and
  // yields the value assigned, or 0 when the index is outside the array.
  // Several of them may be used in one expression: a[1] = a[2] && a[3].
  class Bit {
   public:
    Bit(BoolArray *array, int32_t i) : array_(array), i_(i) {}
    Bit(const Bit &) = default;
    operator int() const { return array_->get(i_); }
    int operator=(int v) { return array_->set(i_, v); }
    int operator=(const Bit &other) { return *this = static_cast<int>(other); }

   private:
    BoolArray *array_;
    int32_t i_;
  };

  // n bits (a negative n counts as 0).
  explicit BoolArray(int32_t n);
  BoolArray(const BoolArray &other);
  BoolArray &operator=(const BoolArray &other);
  ~BoolArray();

  Bit operator[](int32_t i) { return Bit(this, i); }
  int operator[](int32_t i) const { return get(i); }

  // n bits (a negative n counts as 0): existing bits kept, new bits 0.
  // Returns 0, or -1 (array unchanged) when the storage cannot be had.
  int32_t realloc(int32_t n);

  // A copy of this array whose first min(dim, b.dim) bits are ANDed with
  // b's; the bits after them keep this array's values.
  BoolArray operator&(const BoolArray &b) const;
  BoolArray &operator&=(const BoolArray &b);

  bool any() const;
  // Some bit is set in both arrays (within the shorter one).
  bool intersects(const BoolArray &b) const;
  void setAll(bool v);
  int32_t dim() const { return dim_; }

 private:
  int get(int32_t i) const;
  int set(int32_t i, int v);
  int32_t words() const;
  void clearTail();

  uint32_t *bits_;
  int32_t dim_;
};
