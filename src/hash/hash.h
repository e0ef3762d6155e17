// BaseHashTab: the chained hash table under every typed hash table. It is
// driven by three functions that its typed layer supplies: hash (key ->
// bucket), compare (key order) and delete (disposes of a node). Each chain
// is kept in ascending key order and no two nodes have equal keys. The table
// owns its nodes: a node leaves it only through the delete function.
#pragma once

#include <cstdint>

// A link of a chain. A typed node derives from it and puts its key first,
// right after next (then its value); the table hands the key's address, the
// word after next, to the hash and compare functions.
struct HashNode {
  HashNode *next = nullptr;
};

class BaseHashTab {
 public:
  // Key addresses in, negative / 0 / positive out.
  using Compare = int (*)(const void *keyA, const void *keyB);
  // A bucket number 0..modulo - 1 for the key at the address.
  using Hash = int32_t (*)(const void *key, int32_t modulo);
  // Disposes of a node taken out of the table.
  using Delete = void (*)(HashNode *node);

  // Buckets for about n keys: n + n / 2, made odd, then raised by 2 while
  // divisible by 3, 5 or 7 (a negative n counts as 0).
  BaseHashTab(int32_t n, Hash hash, Compare cmp, Delete del);
  // Every node to the delete function.
  ~BaseHashTab();
  BaseHashTab(const BaseHashTab &) = delete;
  BaseHashTab &operator=(const BaseHashTab &) = delete;

  // Adds node in its chain; a node with an equal key is replaced in place
  // and goes to the delete function.
  void addNode(HashNode *node);
  // Unlinks the node whose key equals probe's and passes it to the delete
  // function; nothing when there is none. The probe need only carry a key.
  void delNode(const HashNode &probe);
  // The node whose key equals the one at key, or NULL.
  HashNode *findNode(const void *key) const;

  int32_t modulo() const { return modulo_; }
  // Head of bucket i (0 <= i < modulo), NULL for an empty bucket.
  HashNode *bucket(int32_t i) const { return buckets_[i]; }

 private:
  // The link that points at the first node of key's chain whose key is not
  // below key (or the chain's terminating NULL link); *order is that node's
  // comparison with key (0 equal, positive above or no node), so that the
  // caller needs no second comparison.
  HashNode **seek(const void *key, int *order) const;

  HashNode **buckets_;
  int32_t modulo_;
  Compare cmp_;
  Hash hash_;
  Delete del_;
};
