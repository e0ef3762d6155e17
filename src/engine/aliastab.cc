/*
 * Keeps a bounded list of named alias handles and enters each AliasTab in a process-wide set,
 * through which the static release calls reach them all. The release calls only drop entries,
 * while clear also hands each handle back to the library.
 */
#include "engine/aliastab.h"

#include "dbm/dbm.h"
#include "engine/errmsg.h"
#include "engine/tableaccess.h"

AliasTab::AliasTab(int size) : size_(size > 0 ? static_cast<size_t>(size) : 0) {
  entries_.reserve(size_);
  live().insert(this);
}

AliasTab::~AliasTab() {
  clear();
  live().erase(this);
}

std::set<AliasTab *> &AliasTab::live() {
  static std::set<AliasTab *> tables;
  return tables;
}

void AliasTab::releaseSchema(int32_t schema) {
  // Only bits 16 to 23 are compared, so handle 0x10203 matches schema 0x10000 whatever its table
  // bits.
  for (AliasTab *t : live())
    std::erase_if(t->entries_, [schema](const Alias &a) { return ((a.handle ^ schema) & 0xff0000) == 0; });
}

void AliasTab::releaseTable(int32_t table) {
  for (AliasTab *t : live())
    std::erase_if(t->entries_, [table](const Alias &a) { return sameUnderlyingTable(a.handle, table); });
}

int32_t AliasTab::add(int32_t table, const String &name) {
  const char *text = name.isNull() ? "" : toCharPtr(name);
  if (find(name) != -1) return RunMsg("ER_ALIAS_REDEF", text);
  if (FindDbTable(table & 0xff0000, text) >= 0) return RunMsg("ER_CANT_CR_ALIAS", text);
  if (entries_.size() >= size_) return RunMsg("ER_TMANY_ALIAS", text);
  // Created after the other checks, so a refused name or a full table leaves no handle to delete.
  const int32_t handle = CreateAlias(table);
  if (handle < 0) return RunMsg("ER_CANT_CR_ALIAS", text);
  entries_.push_back({handle, text});
  return handle;
}

int32_t AliasTab::find(const String &name) const {
  const char *text = name.isNull() ? "" : toCharPtr(name);
  for (const Alias &a : entries_)
    if (a.name == text) return a.handle;
  return -1;
}

void AliasTab::clear() {
  for (const Alias &a : entries_) DeleteAlias(a.handle);
  entries_.clear();
}
