// Password: one user's entry of the password file ("/etc/passwd") with the
// name of the primary group from the group file ("/etc/group"), read by user
// name, by user id or by the owner of a process. A value type: copies are
// independent. An unknown user has uid and gid -1 and null texts.
#pragma once

#include <cstdint>

#include "itypes/string.h"

class Password {
 public:
  // The entry of the process's real user id.
  Password();
  explicit Password(int32_t uid);
  // The entry of the owner of process pid (the owner of "/proc/<pid>"); the
  // second argument only tells this form from the one by uid.
  Password(int32_t pid, int32_t);
  explicit Password(const String &name);
  Password(const Password &) = default;
  Password &operator=(const Password &) = default;

  explicit operator bool() const { return uid != -1; }
  bool operator!() const { return uid == -1; }

  int32_t userId() const { return uid; }
  const String &userName() const { return userName_; }
  int32_t groupId() const { return gid; }
  const String &groupName() const { return groupName_; }
  const String &homeDir() const { return homeDir_; }
  const String &loginShell() const { return loginShell_; }

  // Fill the fields from the password file: by the uid already set, or by
  // name; then the group name by the gid. An entry that is not found leaves
  // the ids -1 (by name) or the texts null (by uid).
  void parse_password();
  void parse_password(const String &name);
  void parse_group();

 private:
  void byUid(int32_t id);

  int32_t uid = -1;
  int32_t gid = -1;
  String userName_;
  String groupName_;
  String homeDir_;
  String loginShell_;
};
