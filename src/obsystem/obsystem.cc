#include "obsystem/obsystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A program whose real and effective ids differ (installed set-user-id or
// set-group-id) acts for a user who chose AUTHDIR: it trusts only what that
// user cannot have made, a directory or file owned by root or the effective
// user and not writable by others.
bool changedIds() { return getuid() != geteuid() || getgid() != getegid(); }
bool trusted(const struct stat &st) {
  return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & S_IWOTH) == 0;
}
// Whether path (a directory of AUTHDIR) may be used; warns when not.
bool trustedPath(const String &path) {
  if (!changedIds()) return true;
  struct stat st {};
  if (stat(toCharPtr(path), &st) == 0 && trusted(st)) return true;
  warning(ObSystem::msg("UNTRUSTEDAUTH"), toCharPtr(path));
  return false;
}

enum class Opened { FILE_OK, MISSING, NOT_REGULAR, UNTRUSTED };

// Opens a permission file without waiting (a FIFO would block the open) and
// only when it is a regular file (a directory would read as an empty list).
// Warns for a file that is no regular file or cannot be trusted.
FILE *openPermissionFile(const String &file, Opened &how) {
  how = Opened::MISSING;
  const int fd = open(toCharPtr(file), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    how = Opened::NOT_REGULAR;
    warnDamaged(file);
  } else if (changedIds() && !trusted(st)) {
    how = Opened::UNTRUSTED;
    warning(ObSystem::msg("UNTRUSTEDAUTH"), toCharPtr(file));
  } else if (FILE *f = fdopen(fd, "rb")) {
    how = Opened::FILE_OK;
    return f;
  }
  close(fd);
  return nullptr;
}

// Reads the name that starts a group or a units entry. False when the list
// ends: an empty name, the high value, or the end of the file; an end that
// falls inside the name or its length is a damaged file (warned).
bool readName(FILE *f, const String &file, String &name) {
  const int first = fgetc(f);
  if (first == EOF) {
    if (ferror(f) != 0) warnDamaged(file);
    return false;
  }
  ungetc(first, f);
  name = ldString(f);
  if (cut(f)) {
    warnDamaged(file);
    return false;
  }
  return !!name;
}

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
    String name;
    if (!readName(f, file, name)) return false;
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
  // A NUL byte would end the name where the C library reads it: "\0x"
  // would name the directory itself.
  if (name.index('/') >= 0 || name.index('\0') >= 0) return false;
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

namespace {

// The user's group directory as compGroupInfo gives it; refused when, with
// changed ids, a directory or file on the way cannot be trusted (then the
// directory is null and nothing is permitted).
String findGroupDir(int32_t &groupWord, bool required, bool &refused) {
  refused = false;
  const String dir = ObSystem::authDir(required);
  if (!dir) return String();
  if (!trustedPath(dir)) {
    refused = true;
    return String();
  }
  const String file = ObSystem::groupsFile(dir);
  Opened how;
  FILE *f = openPermissionFile(file, how);
  refused = how == Opened::UNTRUSTED;
  if (f == nullptr) return String();
  const String user(userName(procUserId()));
  String group;
  const bool found = findGroup(f, file, user, group, groupWord);
  fclose(f);
  if (!found) return String();
  const String result = ObSystem::groupDir(dir, group);
  if (!result) {
    warnDamaged(file);
  } else if (!trustedPath(result)) {
    refused = true;
    return String();
  }
  return result;
}

}  // namespace

String ObSystem::compGroupInfo(int32_t &groupWord, bool required) {
  bool refused = false;
  return findGroupDir(groupWord, required, refused);
}

bool ObSystem::readPermission(const String &app) {
  int32_t groupWord = 0;
  bool refused = false;
  const String dir = findGroupDir(groupWord, false, refused);
  if (refused) return false;
  if (!dir) return true;
  const String file = unitsFile(dir);
  Opened how;
  FILE *f = openPermissionFile(file, how);
  if (how == Opened::UNTRUSTED) return false;
  // A units file that is no regular file reads as an empty list: the
  // group's word decides, as for an application it does not list.
  if (how == Opened::NOT_REGULAR) return groupWord != 0;
  if (f == nullptr) return true;
  bool answer = groupWord != 0;
  for (;;) {
    String name;
    if (!readName(f, file, name)) break;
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
  bool refused = false;
  const String dir = findGroupDir(groupWord, true, refused);
  // With changed ids and an AUTHDIR that cannot be trusted no menu opens.
  if (refused) error(msg("UNTRUSTEDAUTH"), toCharPtr(authDir(true)));
  return fullCMenuName(dir, name);
}

bool ObSystem::trustedFile(int fd) {
  if (!changedIds()) return true;
  struct stat st {};
  return fstat(fd, &st) == 0 && trusted(st);
}
