// SortTable: the rows of an ordering table held in memory instead of being
// written to the database server: each row's key image (the bytes the
// table's index files it under) and its record image (the table's record
// buffer as the fill built it), sorted by key image with equal keys in the
// order the rows came, as the index's sequence column orders them. It
// counts the bytes it holds against a bound; past the bound the caller
// writes the rows into the table after all. Owns its bytes; refers to no
// cell or handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The setting of the bound: the environment variable ZEL_SORT_MEMORY, a
// count of bytes (0 keeps every ordering on the temporary table); unset,
// empty or not a count of bytes, the default of 64 MiB.
constexpr const char *kSortMemoryVariable = "ZEL_SORT_MEMORY";
constexpr int64_t kDefaultSortMemory = int64_t{64} << 20;
int64_t SortMemoryBound();

class SortTable {
 public:
  // Rows of keyBytes of key image and rowBytes of record image.
  SortTable(size_t keyBytes, size_t rowBytes, int64_t bound);
  SortTable(const SortTable &) = delete;
  SortTable &operator=(const SortTable &) = delete;

  // Holds one row (key keyBytes long); false once the rows held pass the
  // bound (the row is held all the same).
  bool add(const std::string &key, const char *row);
  // Puts the rows in key image order (memcmp), equal keys in arrival order.
  void sort();

  size_t size() const { return order_.size(); }
  // The record image of the n-th row: in arrival order before sort(), in
  // key order after.
  const char *row(size_t n) const { return at(order_[n]) + keyBytes_; }
  int64_t bytes() const { return bytes_; }
  size_t rowBytes() const { return rowBytes_; }

  // Delivery: the next row to hand out.
  size_t next = 0;

 private:
  static constexpr size_t kChunkRows = 4096;
  const char *at(uint32_t n) const { return chunks_[n / kChunkRows].get() + (n % kChunkRows) * stride_; }

  size_t keyBytes_, rowBytes_, stride_;
  int64_t bound_;
  int64_t bytes_ = 0;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<uint32_t> order_;
};
