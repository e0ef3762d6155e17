// PtrArray<T>: the typed pointer array over BasePtrArray for one element
// type (a ColumnDefPtrArray is a PtrArray<ColumnDef>). Every operation casts
// and forwards; indexing asserts the index is in range. Like the base, it
// owns its slots only: an owner of the elements deletes them itself.
#pragma once

#include <cstdint>

#include "arrays/baseptrarray.h"
#include "misc/assertion.h"

template <class T>
class PtrArray : public BasePtrArray {
 public:
  // A slot of the array: reads as T*, and assigning a T* (or another slot)
  // stores the pointer in the slot.
  class Ref {
   public:
    explicit Ref(void *&slot) : slot_(slot) {}
    Ref(const Ref &) = default;
    operator T *() const { return static_cast<T *>(slot_); }
    T *operator->() const { return static_cast<T *>(slot_); }
    Ref &operator=(T *p) {
      slot_ = const_cast<void *>(static_cast<const void *>(p));
      return *this;
    }
    Ref &operator=(const Ref &other) { return *this = static_cast<T *>(other); }

   private:
    void *&slot_;
  };

  PtrArray(int32_t dim, int32_t block) : BasePtrArray(dim, block) {}

  Ref operator[](int32_t n) {
    OB_ASSERT_TEXT(isInRange(n), "isInRange(n)");
    return Ref(slots()[n]);
  }
  T *operator[](int32_t n) const { return elem(n); }
  T *elem(int32_t n) const {
    OB_ASSERT_TEXT(isInRange(n), "isInRange(n)");
    return static_cast<T *>(slots()[n]);
  }

  int32_t add(T *p) { return BasePtrArray::add(p); }
  int32_t ins(int32_t i, T *p) { return BasePtrArray::ins(i, p); }
  void del(int32_t i) { BasePtrArray::del(i); }
  int32_t del(const T *p) { return BasePtrArray::del(static_cast<const void *>(p)); }
  int32_t find(const T *p) const { return BasePtrArray::find(static_cast<const void *>(p)); }
  // cmp gets the address of key (a T*) and a slot's address (a T *const *).
  int32_t find(const T *key, Compare cmp) const { return BasePtrArray::find(key, cmp); }
};
