// RowBuckets: row numbers filed by the bytes of a key, for the joins in
// memory, which look a key up for every row of the tables before: open
// addressing over the keys' hashes (a power of two of slots, at most half
// full), the keys' bytes in one block, so that a lookup follows no node.
// A key's rows keep the order they were added in. Owns its keys and lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A 64-bit hash of a key's bytes, eight at a time (the hash of every table
// of keys in memory: the groups, the joins' rows).
uint64_t KeyHash(std::string_view key);

class RowBuckets {
 public:
  // Files row under key, after the rows filed under it before.
  void add(std::string_view key, uint32_t row);
  // The rows filed under key, in the order added; null for none.
  const std::vector<uint32_t> *find(std::string_view key) const;
  void clear();
  // Keys filed.
  size_t keys() const { return rows_.size(); }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t bucket = 0;  // the bucket's number + 1; 0: a free slot
  };
  // The slot of key: its own, or the free one where it would go.
  size_t locate(std::string_view key, uint64_t hash) const;
  void grow();

  std::vector<Slot> slots_;
  std::string keyBytes_;
  // Per bucket the start of its key in keyBytes_, and one end more.
  std::vector<size_t> keyStart_{0};
  std::vector<std::vector<uint32_t>> rows_;
};
