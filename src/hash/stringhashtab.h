// StringHashTab<V>: the hash table from a String key to a value V (a schema
// handle, a cursor pointer, ...), with its cursor. Keys hash with hashVal and
// order by String comparison (null below every text, the high value above).
#pragma once

#include <cstdint>

#include "hash/keyvaluehashtab.h"
#include "itypes/string.h"

struct StringKey {
  static int32_t hash(const String &key, int32_t modulo) { return hashVal(key, modulo); }
  static int cmp(const String &a, const String &b) { return ::cmp(a, b); }
};

template <class V>
using StringHashTab = KeyValueHashTab<String, V, StringKey>;

template <class V>
using StringHashTabCursor = KeyValueHashTabCursor<String, V, StringKey>;
