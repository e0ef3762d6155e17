/*
 * Turns a message key into a C text in two steps: the family's table is created if needed, then
 * the text found is copied into a shared ring of Strings. All families and direct callers of
 * msgTab use the same ring, so each lookup by any of them brings the oldest text nearer to being
 * replaced.
 */
#include "basic/cmsg.h"

#include "itypes/string.h"
#include "msgtable/msgtable.h"

namespace {

constexpr int RING_SIZE = 10;

// One table per family section, made on first use.
MsgTable *familyTable(MsgTable *&slot, const char *section) {
  // slot refers to the family's own global pointer, so the new table is remembered for later
  // calls.
  if (slot == nullptr) slot = new MsgTable(String("lib"), String(section), false);
  return slot;
}

const char *familyMsg(MsgTable *&slot, const char *section, const char *key) {
  return getMsg(familyTable(slot, section), String(key));
}

MsgTable *dbTable = nullptr;
MsgTable *fmTable = nullptr;
MsgTable *gnTable = nullptr;
MsgTable *rpTable = nullptr;
MsgTable *stTable = nullptr;
MsgTable *wiTable = nullptr;

}  // namespace

String &msgTab() {
  // Allocated and never deleted, so returned texts are not destroyed by static cleanup at exit.
  static String *ring = new String[RING_SIZE];
  static int next = 0;
  String &slot = ring[next];
  next = (next + 1) % RING_SIZE;
  return slot;
}

const char *getMsg(MsgTable *table, const String &key) {
  String &slot = msgTab();
  // The text must be stored in the ring before its pointer is taken; a pointer into a local String
  // would dangle on return.
  slot = table->find(key);
  return toCharPtr(slot);
}

extern "C" {

const char *__DbErrmsg(const char *key) { return familyMsg(dbTable, "db", key); }
const char *__FmErrmsg(const char *key) { return familyMsg(fmTable, "fm", key); }
const char *__GnErrmsg(const char *key) { return familyMsg(gnTable, "gn", key); }
const char *__RpErrmsg(const char *key) { return familyMsg(rpTable, "rp", key); }
const char *__StErrmsg(const char *key) { return familyMsg(stTable, "st", key); }
const char *__WiErrmsg(const char *key) { return familyMsg(wiTable, "wi", key); }

}  // extern "C"
