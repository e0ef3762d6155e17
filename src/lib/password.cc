#include "lib/password.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *PASSWD_FILE = "/etc/passwd";
constexpr const char *GROUP_FILE = "/etc/group";

// The ":"-separated fields of one line, without its line feed.
std::vector<std::string> fieldsOf(const char *line) {
  std::vector<std::string> fields;
  std::string current;
  for (const char *p = line; *p != '\0' && *p != '\n'; ++p) {
    if (*p == ':') {
      fields.push_back(current);
      current.clear();
    } else {
      current += *p;
    }
  }
  fields.push_back(current);
  return fields;
}

// Calls take(fields) for each line of file until it returns true; false
// when no line did (or the file cannot be read).
template <class F>
bool firstLine(const char *file, F take) {
  FILE *f = std::fopen(file, "r");
  if (f == nullptr) return false;
  char *line = nullptr;
  size_t cap = 0;
  bool found = false;
  while (!found && getline(&line, &cap, f) >= 0) found = take(fieldsOf(line));
  std::free(line);
  std::fclose(f);
  return found;
}

// A decimal id field; -1 when it is not wholly a number of 0..INT32_MAX.
int32_t idField(const std::string &field) {
  if (field.empty() || field.size() > 10) return -1;
  int64_t v = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v > INT32_MAX ? -1 : static_cast<int32_t>(v);
}

String textOf(const std::string &s) { return String(s.c_str()); }

}  // namespace

Password::Password() { byUid(static_cast<int32_t>(getuid())); }

Password::Password(int32_t id) { byUid(id); }

Password::Password(int32_t pid, int32_t) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d", pid);
  struct stat st {};
  if (pid > 0 && stat(path, &st) == 0) byUid(static_cast<int32_t>(st.st_uid));
}

Password::Password(const String &name) {
  parse_password(name);
  parse_group();
}

void Password::byUid(int32_t id) {
  uid = id;
  parse_password();
  // A uid without an entry is an unknown user like a name without one.
  if (userName_.isNull()) uid = -1;
  parse_group();
}

void Password::parse_password() {
  const std::string wanted = std::to_string(uid);
  firstLine(PASSWD_FILE, [&](const std::vector<std::string> &f) {
    if (f.size() < 7 || f[2] != wanted) return false;
    userName_ = textOf(f[0]);
    gid = idField(f[3]);
    homeDir_ = textOf(f[5]);
    loginShell_ = textOf(f[6]);
    return true;
  });
}

void Password::parse_password(const String &name) {
  uid = -1;
  gid = -1;
  userName_ = name;
  if (name.isNull()) return;
  const std::string wanted = toCharPtr(name);
  firstLine(PASSWD_FILE, [&](const std::vector<std::string> &f) {
    if (f.size() < 7 || f[0] != wanted) return false;
    uid = idField(f[2]);
    gid = idField(f[3]);
    homeDir_ = textOf(f[5]);
    loginShell_ = textOf(f[6]);
    return true;
  });
}

void Password::parse_group() {
  if (gid == -1) return;
  const std::string wanted = std::to_string(gid);
  firstLine(GROUP_FILE, [&](const std::vector<std::string> &f) {
    if (f.size() < 3 || f[2] != wanted) return false;
    groupName_ = textOf(f[0]);
    return true;
  });
}
