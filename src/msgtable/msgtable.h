// MsgTable: a handle on one section of one message file. It holds one
// reference to the shared MsgFile for its whole life. A table that is not
// quiet answers a missing key with the "Message not found." text, a quiet
// one with the high value.
#pragma once

#include <cstdint>

#include "itypes/string.h"
#include "msgtable/message.h"
#include "msgtable/msgfile.h"

class MsgTable {
 public:
  // A null section name means "main". A section the file lacks is added to
  // it as a new, empty section.
  MsgTable(const String &file, const String &section, bool quiet);
  ~MsgTable();
  MsgTable(const MsgTable &) = delete;
  MsgTable &operator=(const MsgTable &) = delete;

  String find(const String &key);
  String find(const String &key, bool quiet);
  // In another section of the same file (added when absent). The const
  // char * form keeps a literal key from converting to the bool above.
  String find(const String &section, const String &key);
  String find(const String &section, const char *key) { return find(section, String(key)); }
  String find(const String &section, const String &key, bool quiet);

  Message operator()(const String &key);
  Message operator()(const String &section, const String &key);

  // Quiet lookups; a missing key gives the default text.
  Message dMsg(const String &key, const char *def);
  Message dMsg(const String &key, const String &def);
  Message dMsg(const String &section, const String &key, const char *def);

  int32_t sectionNumber() const { return section; }
  MsgFile *msgFile() const { return file; }
  bool isQuiet() const { return quiet; }

 private:
  int32_t sectionOf(const String &name);

  int32_t section;
  MsgFile *file;
  bool quiet;
};
