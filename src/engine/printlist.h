// PrintList: the debug printer of lists, to standard error (flushed after
// each cell). A cell met a second time (a shared tail, a cycle) is shown
// after " <- " and ends its list there. IntIntHashTab, keyed by cell
// addresses, remembers the cells already printed.
#pragma once

#include <cstdint>

#include "engine/node.h"
#include "hash/keyvaluehashtab.h"

struct IntIntKeyOps {
  // The unsigned remainder, and the order of the keys (never a difference,
  // which would overflow for addresses).
  static int32_t hash(const uintptr_t &key, int32_t modulo) {
    return static_cast<int32_t>(key % static_cast<uintptr_t>(modulo));
  }
  static int cmp(const uintptr_t &a, const uintptr_t &b) { return a < b ? -1 : (a > b ? 1 : 0); }
};

using IntIntHashTab = KeyValueHashTab<uintptr_t, int32_t, IntIntKeyOps>;

void PrintList(Node *list);
