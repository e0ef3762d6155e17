// AliasTab: the table aliases of one query. Each alias is a second handle
// of the library (CreateAlias) over its table, with a record buffer of its
// own, entered under its name; the table owns the handles and deletes them
// when cleared or destroyed. Its capacity is fixed at construction.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "itypes/string.h"

class AliasTab {
 public:
  explicit AliasTab(int size);
  ~AliasTab();
  AliasTab(const AliasTab &) = delete;
  AliasTab &operator=(const AliasTab &) = delete;

  // A new alias handle over table under name; -1 with "ER_ALIAS_REDEF"
  // (the name is an alias already), "ER_CANT_CR_ALIAS" (the name is a table
  // of the schema, or the library refused) or "ER_TMANY_ALIAS" (full).
  int32_t add(int32_t table, const String &name);
  // The alias's handle, or -1 (exact comparison of names).
  int32_t find(const String &name) const;
  // Deletes every alias handle; the table is empty afterwards.
  void clear();
  int32_t count() const { return static_cast<int32_t>(entries_.size()); }

  // Before a schema is closed, dropped or read again (the library deletes
  // its alias slots then): every table forgets its aliases of that schema,
  // so that none later deletes a slot that another table may hold by then.
  static void releaseSchema(int32_t schema);
  // Before a table is dropped (the library deletes its alias slots): the
  // same for the aliases of that table.
  static void releaseTable(int32_t table);

 private:
  static std::set<AliasTab *> &live();

  struct Alias {
    int32_t handle;
    std::string name;
  };
  size_t size_;
  std::vector<Alias> entries_;
};
