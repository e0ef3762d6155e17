/*
 * Keeps nodes in buckets of singly linked chains sorted by key. Adding, deleting and finding all
 * go through seek, which asserts the bucket number, walks the chain and hands back the link to
 * change together with the last comparison. Because it returns a link and not a node, the head of
 * a chain needs no case of its own.
 */
#include "hash/hash.h"

#include <cstdlib>

#include "misc/assertion.h"

namespace {

// The key of a typed node lies right after its link.
const void *keyOf(const HashNode *node) { return node + 1; }

int32_t bucketsFor(int32_t n) {
  // The sum is made in 64 bits, as n + n / 2 passes INT32_MAX for large n. For n = 2 it is 3, and
  // the search goes 3, 5, 7, 9, 11.
  int64_t m = n < 0 ? 0 : static_cast<int64_t>(n) + n / 2;
  if (m > INT32_MAX) m = INT32_MAX;
  if (m % 2 == 0) ++m;
  // INT32_MAX is prime, so the search stops at the latest there.
  while (m % 3 == 0 || m % 5 == 0 || m % 7 == 0) m += 2;
  return static_cast<int32_t>(m);
}

}  // namespace

BaseHashTab::BaseHashTab(int32_t n, Hash hash, Compare cmp, Delete del)
    : buckets_(nullptr), modulo_(bucketsFor(n)), cmp_(cmp), hash_(hash), del_(del) {
  buckets_ = static_cast<HashNode **>(std::calloc(modulo_, sizeof(HashNode *)));
  OB_ASSERT(buckets_ != nullptr);
}

BaseHashTab::~BaseHashTab() {
  for (int32_t i = 0; i < modulo_; ++i) {
    HashNode *node = buckets_[i];
    while (node != nullptr) {
      // Read before del_, which may free the node.
      HashNode *next = node->next;
      del_(node);
      node = next;
    }
  }
  std::free(buckets_);
}

HashNode **BaseHashTab::seek(const void *key, int *order) const {
  int32_t hash_value = hash_(key, modulo_);
  OB_ASSERT_TEXT(hash_value >= 0 && hash_value < modulo_, "hash_value >= 0 && hash_value < modulo");
  HashNode **link = &buckets_[hash_value];
  *order = 1;
  while (*link != nullptr && (*order = cmp_(keyOf(*link), key)) < 0) link = &(*link)->next;
  if (*link == nullptr) *order = 1;
  return link;
}

void BaseHashTab::addNode(HashNode *node) {
  int order;
  HashNode **link = seek(keyOf(node), &order);
  HashNode *found = *link;
  *link = node;
  if (order == 0) {
    node->next = found->next;
    del_(found);
  } else {
    node->next = found;
  }
}

void BaseHashTab::delNode(const HashNode &probe) {
  int order;
  HashNode **link = seek(keyOf(&probe), &order);
  if (order != 0) return;
  HashNode *found = *link;
  *link = found->next;
  del_(found);
}

HashNode *BaseHashTab::findNode(const void *key) const {
  int order;
  HashNode *found = *seek(key, &order);
  return order == 0 ? found : nullptr;
}
