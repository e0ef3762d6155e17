// Row numbers by key in memory: open addressing over the keys' hashes.
#include "engine/rowbuckets.h"

#include <cstring>

uint64_t KeyHash(std::string_view key) {
  // The length goes into the start value because the last block is padded with zero bytes: "a" and
  // "a\0" give the same w and differ here alone.
  uint64_t h = 0x9e3779b97f4a7c15ull ^ key.size();
  size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, key.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  uint64_t w = 0;
  std::memcpy(&w, key.data() + i, key.size() - i);
  h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 29);
}

size_t RowBuckets::locate(std::string_view key, uint64_t hash) const {
  // Masking needs a non-empty power of two: add sizes slots_ first and find returns early. The
  // half-full limit leaves a free slot to end the probe.
  const size_t mask = slots_.size() - 1;
  const Slot *slots = slots_.data();
  const size_t *start = keyStart_.data();
  size_t i = static_cast<size_t>(hash) & mask;
  for (; slots[i].bucket != 0; i = (i + 1) & mask) {
    if (slots[i].hash != hash) continue;
    const uint32_t b = slots[i].bucket - 1;
    if (start[b + 1] - start[b] == key.size() && std::memcmp(keyBytes_.data() + start[b], key.data(), key.size()) == 0)
      break;
  }
  return i;
}

void RowBuckets::add(std::string_view key, uint32_t row) {
  if (slots_.empty()) slots_.resize(64);
  const uint64_t hash = KeyHash(key);
  const size_t i = locate(key, hash);
  if (slots_[i].bucket != 0) {
    rows_[slots_[i].bucket - 1].push_back(row);
    return;
  }
  keyBytes_.append(key);
  keyStart_.push_back(keyBytes_.size());
  rows_.push_back({row});
  // rows_ already holds the new list, so its size is the bucket's number + 1: the first key stores
  // 1.
  slots_[i] = Slot{hash, static_cast<uint32_t>(rows_.size())};
  // With 64 slots the 33rd key gives 66 > 64 and doubles them.
  if (2 * rows_.size() > slots_.size()) grow();
}

const std::vector<uint32_t> *RowBuckets::find(std::string_view key) const {
  if (slots_.empty()) return nullptr;
  const size_t i = locate(key, KeyHash(key));
  // Points into rows_, so a later add of a new key or a clear can invalidate it.
  return slots_[i].bucket != 0 ? &rows_[slots_[i].bucket - 1] : nullptr;
}

void RowBuckets::clear() {
  slots_.clear();
  keyBytes_.clear();
  keyStart_.assign(1, 0);
  rows_.clear();
}

void RowBuckets::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  // The keys are distinct and keep their hashes, so no key is hashed or compared again.
  for (const Slot &s : old) {
    if (s.bucket == 0) continue;
    size_t i = static_cast<size_t>(s.hash) & mask;
    while (slots_[i].bucket != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}
