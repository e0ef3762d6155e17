// MsgTable: lookups in one section of a shared message file.
#include "msgtable/msgtable.h"

#include "misc/assertion.h"

// The initialisers run in declaration order: section gets a placeholder of -1, then file is set.
// The section number is looked up in the body because sectionOf reads file.
MsgTable::MsgTable(const String &fileName, const String &sectionName, bool isQuiet)
    : section(-1), file(MsgFile::find(fileName)), quiet(isQuiet) {
  section = sectionOf(sectionName.isNull() ? String("main") : sectionName);
}

MsgTable::~MsgTable() { MsgFile::dispose(file); }

// Every named lookup goes through here, so asking for an unknown section changes the shared file:
// its number is -1, and addSection then supplies the number to use.
int32_t MsgTable::sectionOf(const String &name) {
  OB_ASSERT_TEXT(file != nullptr, "file != (0)");
  int32_t n = file->sectionNumber(name);
  return n >= 0 ? n : file->addSection(name);
}

String MsgTable::find(const String &key) { return find(key, quiet); }

String MsgTable::find(const String &key, bool isQuiet) {
  OB_ASSERT_TEXT(file != nullptr, "file != (0)");
  return file->search(section, key, isQuiet);
}

String MsgTable::find(const String &sectionName, const String &key) { return find(sectionName, key, quiet); }

// The table's own section stays as it was. The null check on file is the one inside sectionOf.
String MsgTable::find(const String &sectionName, const String &key, bool isQuiet) {
  return file->search(sectionOf(sectionName), key, isQuiet);
}

Message MsgTable::operator()(const String &key) { return Message(find(key, quiet)); }

Message MsgTable::operator()(const String &sectionName, const String &key) {
  return Message(find(sectionName, key, quiet));
}

Message MsgTable::dMsg(const String &key, const char *def) { return dMsg(key, String(def)); }

// The lookup is forced quiet even on a table that is not, since the "Message not found." text
// could not be told from a stored one. Only the high value selects def; an empty stored text is
// returned as it is.
Message MsgTable::dMsg(const String &key, const String &def) {
  String text = find(key, true);
  return Message(text.length() == String::HIGH_LENGTH ? def : text);
}

Message MsgTable::dMsg(const String &sectionName, const String &key, const char *def) {
  String text = find(sectionName, key, true);
  return Message(text.length() == String::HIGH_LENGTH ? String(def) : text);
}
