#include "arrays/baseptrarrayscanner.h"

#include "arrays/baseptrarray.h"

void BasePtrArrayScanner::assign(const BasePtrArray &array) {
  if (array.slots() == nullptr || array.dim() == 0) {
    reset();
    return;
  }
  begin_ = array.slots();
  size_ = array.dim();
  goToFirst();
}

void BasePtrArrayScanner::reset() {
  begin_ = nullptr;
  cur_ = 0;
  size_ = 0;
}

void BasePtrArrayScanner::moveTo(int64_t target, int step) {
  if (begin_ == nullptr) return;
  if (target < -1) target = -1;
  if (target > size_) target = size_;
  cur_ = target;
  while (cur_ >= 0 && cur_ < size_ && begin_[cur_] == nullptr) cur_ += step;
}

void BasePtrArrayScanner::goToFirst() { moveTo(0, 1); }

void BasePtrArrayScanner::goToLast() { moveTo(size_ - 1, -1); }

void BasePtrArrayScanner::goTo(int32_t i) { moveTo(i, 1); }

BasePtrArrayScanner &BasePtrArrayScanner::operator++() {
  moveTo(cur_ + 1, 1);
  return *this;
}

BasePtrArrayScanner &BasePtrArrayScanner::operator+=(int32_t n) {
  moveTo(cur_ + n, 1);
  return *this;
}

BasePtrArrayScanner &BasePtrArrayScanner::operator--() {
  moveTo(cur_ - 1, -1);
  return *this;
}

BasePtrArrayScanner &BasePtrArrayScanner::operator-=(int32_t n) {
  moveTo(cur_ - n, -1);
  return *this;
}
