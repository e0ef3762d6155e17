// Message lookup of the C layer: the texts of the library's message file
// "lib" by family section, kept in a ring of ten Strings so that a returned
// C text stays valid for the next nine lookups. The tables are made on first
// use and live for the process.
#pragma once

class MsgTable;
class String;

// The next slot of the ring (its previous text is dropped).
String &msgTab();
// The text of key in table, kept in the next slot of the ring.
const char *getMsg(MsgTable *table, const String &key);

extern "C" {

// The text of key in the section "db", "fm", "gn", "rp", "st" or "wi" of the
// message file "lib"; a missing key gives the table's "not found" text.
const char *__DbErrmsg(const char *key);
const char *__FmErrmsg(const char *key);
const char *__GnErrmsg(const char *key);
const char *__RpErrmsg(const char *key);
const char *__StErrmsg(const char *key);
const char *__WiErrmsg(const char *key);

}  // extern "C"
