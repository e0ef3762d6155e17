#include "arrays/baseptrarray.h"

#include <cstdlib>
#include <cstring>

#include "expr/anyvalue.h"
#include "misc/assertion.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "msgtable/message.h"
#include "misc/utils.h"

// Counts are 32-bit, so the byte size of the largest storage always fits.
static_assert(static_cast<uint64_t>(INT32_MAX) * sizeof(void *) <= SIZE_MAX,
              "slot storage size must fit size_t");

namespace {

// The comparison of the binary search under way (see find()).
thread_local BasePtrArray::Compare searchCompare = nullptr;

int compareForLocate(const char *key, const char *element) { return searchCompare(key, element); }

}  // namespace

int32_t BasePtrArray::capacityFor(int32_t n, int32_t block) {
  int64_t rounded = (static_cast<int64_t>(n) + block - 1) / block * block;
  return rounded > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rounded);
}

BasePtrArray::BasePtrArray(int32_t dim, int32_t block)
    : dim_(0), block_(block), capacity_(0), items_(nullptr) {
  OB_ASSERT(dim >= 0 && block > 0);
  int32_t status = reAlloc(dim);
  OB_ASSERT(status == 0);
}

BasePtrArray::~BasePtrArray() { std::free(items_); }

int32_t BasePtrArray::reAlloc(int32_t n) {
  if (n < 0) return -1;
  int32_t capacity = capacityFor(n, block_);
  if (capacity == capacity_) {
    if (n < dim_) std::memset(items_ + n, 0, sizeof(void *) * (dim_ - n));
    dim_ = n;
    return 0;
  }
  void **items = nullptr;
  if (capacity > 0) {
    items = static_cast<void **>(std::calloc(capacity, sizeof(void *)));
    if (items == nullptr) return -1;
    int32_t kept = n < dim_ ? n : dim_;
    if (kept > 0) std::memcpy(items, items_, sizeof(void *) * kept);
  }
  std::free(items_);
  items_ = items;
  capacity_ = capacity;
  dim_ = n;
  return 0;
}

void **BasePtrArray::elemTest(int32_t i) {
  if (isInRange(i)) return items_ + i;
  // The message "OUTOFBOUNDS" (the library table's text after start-up, else
  // the built-in one) goes to the error handler. Should the handler return,
  // the assertion stops the process: no caller ever gets an address outside
  // the slots.
  const char *builtIn = "Index #0 is out of bounds (#1 - #2).";
  const Message mask = processStarted() ? libMsg("OUTOFBOUNDS", builtIn) : Message(builtIn);
  const Message text = mask(AnyValue(i), AnyValue(int32_t{0}), AnyValue(dim_), AnyValue(), AnyValue());
  if (handlersInstalled()) errorText(text);
  _assert(toCharPtr(text), OB_SOURCE_NAME, __LINE__);
  return nullptr;
}

int32_t BasePtrArray::add(const void *p) {
  int32_t i = nextFree();
  if (i == dim_) {
    if (dim_ == INT32_MAX || reAlloc(dim_ + 1) != 0) return -1;
  }
  items_[i] = const_cast<void *>(p);
  return i;
}

int32_t BasePtrArray::nextFree() const {
  for (int32_t i = 0; i < dim_; ++i) {
    if (items_[i] == nullptr) return i;
  }
  return dim_;
}

int32_t BasePtrArray::ins(int32_t i, const void *p) {
  OB_ASSERT(i >= 0 && i <= dim_);
  if (dim_ == INT32_MAX || reAlloc(dim_ + 1) != 0) return -1;
  std::memmove(items_ + i + 1, items_ + i, sizeof(void *) * (dim_ - 1 - i));
  items_[i] = const_cast<void *>(p);
  return 0;
}

void BasePtrArray::del(int32_t i) {
  OB_ASSERT(isInRange(i));
  std::memmove(items_ + i, items_ + i + 1, sizeof(void *) * (dim_ - 1 - i));
  items_[dim_ - 1] = nullptr;
  // Shrinking keeps the present storage when a smaller block cannot be had;
  // the slots beyond dim stay NULL either way.
  if (reAlloc(dim_ - 1) != 0) --dim_;
}

int32_t BasePtrArray::del(const void *p) {
  int32_t i = find(p);
  if (i >= 0) items_[i] = nullptr;
  return i;
}

int32_t BasePtrArray::find(const void *p) const {
  for (int32_t i = 0; i < dim_; ++i) {
    if (items_[i] == p) return i;
  }
  return -1;
}

int32_t BasePtrArray::find(const void *key, Compare cmp) const {
  if (items_ == nullptr) return -1;
  // locate's comparison takes no context: the array's comparison is handed
  // over in a slot that nested searches save and restore.
  Compare outer = searchCompare;
  searchCompare = cmp;
  int32_t found = locate(reinterpret_cast<const char *>(&key), reinterpret_cast<const char *>(items_),
                         static_cast<uint32_t>(dim_), sizeof(void *), compareForLocate);
  searchCompare = outer;
  return found;
}

void BasePtrArray::sort(Compare cmp) {
  if (dim_ > 1) std::qsort(items_, dim_, sizeof(void *), cmp);
}

void BasePtrArray::clear() {
  if (dim_ > 0) std::memset(items_, 0, sizeof(void *) * dim_);
}
