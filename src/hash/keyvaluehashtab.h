// KeyValueHashTab<K, V, KeyOps>: the typed hash table from a key K to a value
// V over BaseHashTab, with its cursor. KeyOps supplies
//   static int32_t hash(const K &key, int32_t modulo)   // 0..modulo - 1
//   static int cmp(const K &a, const K &b)              // key order
// The table owns its nodes, and through them a copy of each key and value;
// a value that is a pointer is not deleted with its node.
#pragma once

#include <cstdint>

#include "hash/basehashtabcursor.h"
#include "hash/hash.h"

// A node that carries only a key: what delNode needs as a probe.
template <class K>
struct KeyNode : HashNode {
  explicit KeyNode(const K &k) : key(k) {}
  K key;
};

template <class K, class V>
struct KeyValueNode : KeyNode<K> {
  KeyValueNode(const K &k, const V &v) : KeyNode<K>(k), value(v) {}
  V value;
};

template <class K, class V, class KeyOps>
class KeyValueHashTab : public BaseHashTab {
  // The table finds a node's key right after its link; a key that needs a
  // stricter alignment than the link would be placed further on.
  static_assert(alignof(K) <= alignof(HashNode), "the key must follow the link directly");

 public:
  using Node = KeyValueNode<K, V>;

  // Sized for about n keys (see BaseHashTab).
  explicit KeyValueHashTab(int32_t n) : BaseHashTab(n, &hashKey, &compareKeys, &deleteNode) {}

  // Maps key to value, replacing the value of an equal key.
  void add(const K &key, const V &value) { addNode(new Node(key, value)); }
  // Removes the key; nothing when it is not in the table.
  void del(const K &key) { delNode(KeyNode<K>(key)); }
  // The stored value of the key, or NULL.
  V *find(const K &key) const {
    Node *node = static_cast<Node *>(findNode(&key));
    return node != nullptr ? &node->value : nullptr;
  }

 private:
  static int32_t hashKey(const void *key, int32_t modulo) {
    return KeyOps::hash(*static_cast<const K *>(key), modulo);
  }
  static int compareKeys(const void *a, const void *b) {
    return KeyOps::cmp(*static_cast<const K *>(a), *static_cast<const K *>(b));
  }
  static void deleteNode(HashNode *node) { delete static_cast<Node *>(node); }
};

template <class K, class V, class KeyOps>
class KeyValueHashTabCursor : public BaseHashTabCursor {
 public:
  explicit KeyValueHashTabCursor(KeyValueHashTab<K, V, KeyOps> *table) : BaseHashTabCursor(table) {}

  // The current node's key and value; only while the cursor is not finished.
  const K &key() const { return node()->key; }
  V &value() const { return node()->value; }

 private:
  using Node = typename KeyValueHashTab<K, V, KeyOps>::Node;
  Node *node() const { return static_cast<Node *>(current()); }
};
