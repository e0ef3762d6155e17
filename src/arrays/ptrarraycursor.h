// PtrArrayCursor<T>: the typed scanner of a PtrArray<T>, giving the current
// element as a T*. It is invalidated by any change of its array's dim.
#pragma once

#include "arrays/baseptrarrayscanner.h"
#include "arrays/ptrarray.h"

template <class T>
class PtrArrayCursor : public BasePtrArrayScanner {
 public:
  PtrArrayCursor() = default;
  explicit PtrArrayCursor(const PtrArray<T> &array) { assign(array); }
  PtrArrayCursor(const PtrArray<T> &array, GoToLast) {
    assign(array);
    goToLast();
  }

  // Points the cursor at the array's first element, or resets it for an
  // array without elements.
  void assign(const PtrArray<T> &array) { BasePtrArrayScanner::assign(array); }
  void reset() { BasePtrArrayScanner::reset(); }

  // The current element; NULL when the cursor is off the array.
  T *current() const { return static_cast<T *>(currentSlot()); }
  T *operator->() const { return current(); }
  T &operator*() const { return *current(); }
};
