#include "conn/blocksort.h"

#include <algorithm>

namespace {

// Gives each group of equal keys in sorted[0..n) the rank 1 + the index where
// it starts, and the group of key 0 (all-zero context so far) the rank 0.
// Keys are read before the rank of their position is overwritten. Returns
// whether the order is final, the keys having covered h context symbols:
// every non-zero group is one position, and the zero group holds only
// positions p <= h, whose whole context is then zero.
template <typename Key>
bool assignRanks(const int32_t *sorted, int32_t n, int32_t *rank, Key key, int32_t h) {
  bool final = true;
  int32_t groupStart = 0;
  uint64_t previous = 0;
  uint64_t current = key(sorted[0]);
  for (int32_t i = 0; i < n; ++i) {
    int32_t p = sorted[i];
    bool hasNext = i + 1 < n;
    uint64_t following = hasNext ? key(sorted[i + 1]) : 0;
    if (i > 0 && current != previous) groupStart = i;
    if (current == 0) {
      rank[p] = 0;
      if (p > h) final = false;
    } else {
      rank[p] = groupStart + 1;
      if (i > groupStart || (hasNext && following == current)) final = false;
    }
    previous = current;
    current = following;
  }
  return final;
}

}  // namespace

// Prefix doubling. rank[p] numbers the groups of positions whose first h
// context symbols agree, in context order; the group whose first h symbols
// are all zero has rank 0, which is also the rank of every position <= 0
// (whose context is all zeros). The pair (rank[p], rank[p-h]) then orders the
// first 2h symbols. The first round uses four symbols in one 32-bit key,
// compared as an unsigned number. Ties are always broken by position, which
// orders the all-zero contexts as required.
void blockSort(const uint8_t *s, int32_t n, int32_t *order, int32_t *scratch) {
  order[0] = 0;
  if (n == 0) return;
  int32_t *sorted = order + 1;  // positions 1..n in context order
  int32_t *rank = scratch;      // by position
  uint32_t *key = reinterpret_cast<uint32_t *>(scratch + n + 1);  // by position
  auto symbol = [s](int32_t p) -> uint32_t { return p >= 1 ? s[p] : 0; };

  for (int32_t p = 1; p <= n; ++p) {
    sorted[p - 1] = p;
    key[p] = symbol(p) << 24 | symbol(p - 1) << 16 | symbol(p - 2) << 8 | symbol(p - 3);
  }
  auto byKey = [key](int32_t a, int32_t b) { return key[a] != key[b] ? key[a] < key[b] : a < b; };
  std::sort(sorted, sorted + n, byKey);
  bool final = assignRanks(sorted, n, rank, [key](int32_t p) { return uint64_t(key[p]); }, 4);

  for (int32_t h = 4; !final && h < n; h *= 2) {
    // key[p] becomes the rank h positions back; (rank, key) orders 2h symbols.
    for (int32_t p = 1; p <= n; ++p) key[p] = uint32_t(p > h ? rank[p - h] : 0);
    std::sort(sorted, sorted + n, [rank, key](int32_t a, int32_t b) {
      if (rank[a] != rank[b]) return rank[a] < rank[b];
      return key[a] != key[b] ? key[a] < key[b] : a < b;
    });
    auto pair = [rank, key](int32_t p) { return uint64_t(uint32_t(rank[p])) << 32 | key[p]; };
    final = assignRanks(sorted, n, rank, pair, 2 * h);
  }
}
