#include "engine/stringpool.h"

#include <algorithm>
#include <cstring>

#include "misc/assertion.h"

StringPool::StringPool(int32_t size) : capacity_(size) {
  OB_PRECOND(size > 0);
  blocks_.emplace_back(new char[static_cast<size_t>(size)]);
  next_ = blocks_.back().get();
  end_ = next_ + size;
}

char *StringPool::newString(int32_t len) {
  OB_PRECOND(len >= 0);
  const size_t need = static_cast<size_t>(len) + 1;
  if (static_cast<size_t>(end_ - next_) < need) {
    // Doubling keeps the number of blocks logarithmic in the texts' total;
    // a text larger than the doubled block gets a block of its own size.
    const size_t size = std::max(need, static_cast<size_t>(capacity_) * 2);
    blocks_.emplace_back(new char[size]);
    capacity_ = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX / 2));
    next_ = blocks_.back().get();
    end_ = next_ + size;
  }
  char *s = next_;
  next_ += need;
  return s;
}

char *StringPool::newString(const char *text) {
  const size_t len = std::strlen(text);
  char *s = newString(static_cast<int32_t>(len));
  std::memcpy(s, text, len + 1);
  return s;
}
