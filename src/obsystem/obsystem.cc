#include "obsystem/obsystem.h"

#include <cstdio>

#include "basic/cproc.h"
#include "misc/byteenc.h"
#include "misc/environ.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "misc/userlookup.h"
#include "msgtable/msgtable.h"

namespace {

// The high value of a member list: the String FILE form's 0xFFFF length.
bool isHigh(const String &s) { return s.length() == String::HIGH_LENGTH; }

// A load ran past the end of the file (or failed): what was read is not
// part of the file.
bool cut(FILE *f) { return feof(f) != 0 || ferror(f) != 0; }

MsgTable &table() {
  static MsgTable *t = new MsgTable(String("lib"), String("obsystem"), false);
  return *t;
}

void warnDamaged(const String &file) { warning(ObSystem::msg("BADPERMFILE"), toCharPtr(file)); }

String joined(const String &dir, const String &name, const char *suffix) {
  String s = dir;
  s += "/";
  s += name;
  if (suffix != nullptr) s += suffix;
  return s;
}

// Reads the groups until the user's group. Returns true when the user was
// found (the group's name in group); false when the list ended first.
bool findGroup(FILE *f, const String &file, const String &user, String &group, int32_t &groupWord) {
  for (;;) {
    String name = ldString(f);
    if (!name) return false;  // an empty name, the high value or the end of the file
    const int32_t word = ldInt(f);
    if (cut(f)) {
      warnDamaged(file);
      return false;
    }
    groupWord = word;
    for (;;) {
      String member = ldString(f);
      if (cut(f)) {
        warnDamaged(file);
        return false;
      }
      if (isHigh(member)) break;
      if (member == user) {
        group = name;
        return true;
      }
    }
  }
}

}  // namespace

bool isSinglePathName(const String &name) {
  if (!name) return false;
  if (name.index('/') >= 0) return false;
  return !(name == "." || name == "..");
}

String ObSystem::msg(const char *key) { return table().find(String(key)); }

String ObSystem::authDir(bool required) {
  const char *v = readEnvVar("AUTHDIR");
  String dir(v);
  if (!dir && required) error(msg("ENVVARNOTSET"), "AUTHDIR");
  return dir;
}

String ObSystem::groupsFile(const String &dir) {
  if (!dir) return String();
  return joined(dir, String("groups"), nullptr);
}

String ObSystem::unitsFile(const String &dir) {
  if (!dir) return String();
  return joined(dir, String("units"), nullptr);
}

String ObSystem::groupDir(const String &dir, const String &group) {
  if (!dir || !isSinglePathName(group)) return String();
  return joined(dir, group, nullptr);
}

String ObSystem::fullCMenuName(const String &dir, const String &name) {
  if (!dir || !isSinglePathName(name)) return String();
  return joined(dir, name, ".mno");
}

String ObSystem::compGroupInfo(int32_t &groupWord, bool required) {
  const String dir = authDir(required);
  if (!dir) return String();
  const String file = groupsFile(dir);
  FILE *f = fopen(toCharPtr(file), "rbe");
  if (f == nullptr) return String();
  const String user(userName(procUserId()));
  String group;
  const bool found = findGroup(f, file, user, group, groupWord);
  fclose(f);
  if (!found) return String();
  const String result = groupDir(dir, group);
  if (!result) warnDamaged(file);
  return result;
}

bool ObSystem::readPermission(const String &app) {
  int32_t groupWord = 0;
  const String dir = compGroupInfo(groupWord, false);
  if (!dir) return true;
  const String file = unitsFile(dir);
  FILE *f = fopen(toCharPtr(file), "rbe");
  if (f == nullptr) return true;
  bool answer = groupWord != 0;
  for (;;) {
    String name = ldString(f);
    if (!name) break;  // an empty name, the high value or the end of the file
    const uint32_t flags = static_cast<uint32_t>(ldInt(f));
    if (cut(f)) {
      warnDamaged(file);
      break;
    }
    if (!(name == app)) continue;
    if (flags == UNIT_REFUSED) {
      answer = false;
    } else {
      answer = true;
      if (flags != UNIT_UNRESTRICTED) {
        if (flags & UNIT_NO_ADD) SetAddPerm(false);
        if (flags & UNIT_NO_DELETE) SetDelPerm(false);
        if (flags & UNIT_NO_UPDATE) SetUpdatePerm(false);
      }
    }
    break;
  }
  fclose(f);
  return answer;
}

String ObSystem::mnoFullName(const String &name) {
  int32_t groupWord = 0;
  const String dir = compGroupInfo(groupWord, true);
  return fullCMenuName(dir, name);
}
