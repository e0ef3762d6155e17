#include "engine/sorttable.h"

#include <algorithm>
#include <cstring>

#include "engine/stsupport.h"

int64_t SortMemoryBound() { return ByteSetting(kSortMemoryVariable, kDefaultSortMemory); }

SortTable::SortTable(size_t keyBytes, size_t rowBytes, int64_t bound)
    : keyBytes_(keyBytes), rowBytes_(rowBytes), stride_(keyBytes + rowBytes), bound_(bound) {}

bool SortTable::add(const std::string &key, const char *row) {
  const size_t n = order_.size();
  // A chunk's pages are taken as rows fill them (not zeroed first), so
  // the rows are charged, not the chunk.
  if (n % kChunkRows == 0) chunks_.push_back(std::unique_ptr<char[]>(new char[kChunkRows * stride_]));
  char *place = chunks_.back().get() + (n % kChunkRows) * stride_;
  std::memcpy(place, key.data(), keyBytes_);
  std::memcpy(place + keyBytes_, row, rowBytes_);
  order_.push_back(static_cast<uint32_t>(n));
  bytes_ += static_cast<int64_t>(stride_ + sizeof(uint32_t));
  // A row count past 32 bits is past any bound too.
  return bytes_ <= bound_ && n < UINT32_MAX - 1;
}

void SortTable::sort() {
  std::sort(order_.begin(), order_.end(), [this](uint32_t a, uint32_t b) {
    const int c = std::memcmp(at(a), at(b), keyBytes_);
    return c < 0 || (c == 0 && a < b);
  });
}
