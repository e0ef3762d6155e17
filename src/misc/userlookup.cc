#include "misc/userlookup.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// A password or group entry; its strings point into buf, whose storage a
// move keeps.
template <typename Entry>
struct Found {
  Entry entry;
  std::vector<char> buf;
  bool ok = false;
};

// Runs a reentrant lookup (getpwnam_r and its kin) with a buffer that grows
// until the entry fits.
template <typename Entry, typename Lookup>
Found<Entry> lookUp(Lookup lookup) {
  Found<Entry> f;
  f.buf.resize(1024);
  for (;;) {
    Entry *result = nullptr;
    int rc = lookup(&f.entry, f.buf.data(), f.buf.size(), &result);
    if (rc == ERANGE && f.buf.size() < (1u << 20)) {
      f.buf.resize(f.buf.size() * 2);
      continue;
    }
    f.ok = rc == 0 && result != nullptr;
    return f;
  }
}

Found<passwd> passwdOf(uid_t uid) {
  return lookUp<passwd>([uid](passwd *e, char *b, size_t n, passwd **r) { return getpwuid_r(uid, e, b, n, r); });
}

Found<passwd> passwdOf(const char *name) {
  if (name == nullptr) return {};
  return lookUp<passwd>([name](passwd *e, char *b, size_t n, passwd **r) { return getpwnam_r(name, e, b, n, r); });
}

Found<group> groupOf(gid_t gid) {
  return lookUp<group>([gid](group *e, char *b, size_t n, group **r) { return getgrgid_r(gid, e, b, n, r); });
}

Found<group> groupOf(const char *name) {
  if (name == nullptr) return {};
  return lookUp<group>([name](group *e, char *b, size_t n, group **r) { return getgrnam_r(name, e, b, n, r); });
}

// Keeps text in the caller's static slot and gives its characters.
const char *keep(std::string &slot, const char *text) {
  slot = text;
  return slot.c_str();
}

// The name when there is one, else the id in decimal.
const char *keepNameOrId(std::string &slot, const char *name, unsigned long id) {
  slot = name != nullptr ? std::string(name) : std::to_string(id);
  return slot.c_str();
}

}  // namespace

uid_t userId(const char *name) {
  Found<passwd> p = passwdOf(name);
  return p.ok ? p.entry.pw_uid : UNKNOWN_UID;
}

const char *userName(uid_t uid) {
  static std::string text;
  Found<passwd> p = passwdOf(uid);
  return keepNameOrId(text, p.ok ? p.entry.pw_name : nullptr, uid);
}

const char *userHomeDir(uid_t uid) {
  static std::string text;
  Found<passwd> p = passwdOf(uid);
  return keep(text, p.ok && p.entry.pw_dir ? p.entry.pw_dir : "");
}

const char *fullUserName(uid_t uid) {
  static std::string text;
  Found<passwd> p = passwdOf(uid);
  return keep(text, p.ok && p.entry.pw_gecos ? p.entry.pw_gecos : "");
}

gid_t userGid(uid_t uid) {
  Found<passwd> p = passwdOf(uid);
  return p.ok ? p.entry.pw_gid : UNKNOWN_GID;
}

gid_t groupId(const char *name) {
  Found<group> g = groupOf(name);
  return g.ok ? g.entry.gr_gid : UNKNOWN_GID;
}

const char *groupName(gid_t gid) {
  static std::string text;
  Found<group> g = groupOf(gid);
  return keepNameOrId(text, g.ok ? g.entry.gr_name : nullptr, gid);
}
