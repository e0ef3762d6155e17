#include "conn/huffgen.h"

#include <vector>

#include "misc/assertion.h"

namespace {

// Weight of an internal slot that does not exist yet; above any real weight.
constexpr int32_t absentWeight = 0x7000000;

// Builds the tree over the listed symbols (ascending frequency) with the
// two-queue method and stores each listed symbol's depth in lengths.
// Returns the sum of the internal weights.
int64_t buildTree(const int32_t *freq, const int32_t *list, int32_t m, int32_t *lengths) {
  std::vector<int32_t> weight(size_t(2 * m - 1));
  std::vector<int32_t> parent(size_t(2 * m - 1));
  for (int32_t i = 0; i < m; ++i) weight[size_t(i)] = freq[list[i]];
  int32_t leaf = 0, waiting = m, created = m;
  int64_t total = 0;
  auto internalWeight = [&](int32_t node) {
    return node < created ? weight[size_t(node)] : absentWeight;
  };
  for (int32_t step = 0; step < m - 1; ++step) {
    int32_t a, b;
    if (leaf + 1 < m && weight[size_t(leaf + 1)] <= internalWeight(waiting)) {
      a = leaf++;
      b = leaf++;
    } else if (leaf >= m || internalWeight(waiting + 1) < weight[size_t(leaf)]) {
      a = waiting++;
      b = waiting++;
    } else {
      a = leaf++;
      b = waiting++;
    }
    weight[size_t(created)] = weight[size_t(a)] + weight[size_t(b)];
    total += weight[size_t(created)];
    parent[size_t(a)] = parent[size_t(b)] = created++;
  }
  // Children are created before their parents: hand depths down from the root.
  std::vector<int32_t> depth(size_t(2 * m - 1));
  depth[size_t(2 * m - 2)] = 0;
  for (int32_t node = 2 * m - 3; node >= 0; --node)
    depth[size_t(node)] = depth[size_t(parent[size_t(node)])] + 1;
  for (int32_t i = 0; i < m; ++i) lengths[list[i]] = depth[size_t(i)];
  return total;
}

// Raises the smallest frequencies towards the floor f = (total >> k) + 1,
// keeping their sum and their ascending order, so that the tree gets shallower.
void flatten(int32_t *freq, const int32_t *list, int32_t m, int32_t k) {
  int64_t total = 0;
  for (int32_t i = 0; i < m; ++i) total += freq[list[i]];
  int64_t floor = (total >> k) + 1;
  int64_t added = 0;
  for (int32_t i = 0; i < m; ++i) {
    int64_t next = added + floor - freq[list[i]];
    if (next < 0) {
      freq[list[i]] = int32_t(floor - next);
      return;
    }
    freq[list[i]] = int32_t(floor);
    added = next;
  }
}

}  // namespace

void shell(const int32_t *keys, int32_t *index, int32_t n) {
  for (int32_t h = (n + 3) / 5; h > 0; h = (h + 1) / 3) {
    for (int32_t i = h; i < n; ++i) {
      int32_t moving = index[i];
      int32_t j = i;
      for (; j >= h && keys[index[j - h]] > keys[moving]; j -= h) index[j] = index[j - h];
      index[j] = moving;
    }
  }
}

bool canonicalStarts(const int32_t *count, int32_t maxLen, int32_t *start) {
  start[maxLen] = 0;
  for (int32_t len = maxLen - 1; len >= 0; --len) {
    int32_t running = start[len + 1] + count[len + 1];
    if (running & 1) return false;
    start[len] = running / 2;
  }
  return start[0] == 1;
}

int32_t huffgen(int32_t *freq, int32_t *lengths, int32_t n) {
  std::vector<int32_t> list;
  for (int32_t s = n - 1; s >= 0; --s) {
    lengths[s] = 0;
    if (freq[s] != 0) list.push_back(s);
  }
  int32_t m = int32_t(list.size());
  OB_PRECOND(m >= 2);
  shell(freq, list.data(), m);

  int64_t bits = buildTree(freq, list.data(), m, lengths);
  for (int32_t k = 22; lengths[list[0]] > maxCodeLength; k = k > 0 ? k - 1 : 0) {
    flatten(freq, list.data(), m, k);
    bits = buildTree(freq, list.data(), m, lengths);
  }

  int32_t count[lengthSlots] = {};
  int32_t maxLen = 0;
  for (int32_t s = 0; s < n; ++s) {
    ++count[lengths[s]];
    if (lengths[s] > maxLen) maxLen = lengths[s];
  }
  int32_t next[lengthSlots];
  bool complete = canonicalStarts(count, maxLen, next);
  OB_ASSERT(complete);
  for (int32_t s = n - 1; s >= 0; --s) freq[s] = lengths[s] > 0 ? next[lengths[s]]++ : 0;
  return int32_t(bits);
}
