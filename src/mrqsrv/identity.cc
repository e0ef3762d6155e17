#include "mrqsrv/identity.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "misc/userlookup.h"

namespace {

// The largest id a 16-bit wire field holds: a larger one would be cut and
// could become another user (65536 would read as root).
constexpr int64_t kMaxWireId = 65535;

// The four numbers after "key" at the start of a line (real, effective,
// saved, filesystem); the first two are kept.
bool parseIdLine(const char *text, size_t n, const char *key, uint32_t &real, uint32_t &effective) {
  size_t klen = strlen(key);
  size_t pos = 0;
  while (pos < n) {
    size_t end = pos;
    while (end < n && text[end] != '\n') ++end;
    if (end - pos > klen && memcmp(text + pos, key, klen) == 0) {
      char line[128];
      size_t len = std::min(end - pos - klen, sizeof line - 1);
      memcpy(line, text + pos + klen, len);
      line[len] = '\0';
      char *p = line;
      uint32_t v[2];
      for (uint32_t &x : v) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p < '0' || *p > '9') return false;
        errno = 0;
        char *stop = nullptr;
        unsigned long u = strtoul(p, &stop, 10);
        if (errno != 0 || u > UINT32_MAX) return false;
        x = static_cast<uint32_t>(u);
        p = stop;
      }
      real = v[0];
      effective = v[1];
      return true;
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace

bool parseProcStatus(const char *text, size_t n, ProcIds &ids) {
  uint32_t ru, eu, rg, eg;
  if (!parseIdLine(text, n, "Uid:", ru, eu) || !parseIdLine(text, n, "Gid:", rg, eg)) return false;
  ids.ruid = ru;
  ids.euid = eu;
  ids.rgid = rg;
  ids.egid = eg;
  return true;
}

bool readProcIds(pid_t pid, ProcIds &ids) {
  if (pid <= 0) return false;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  size_t n = 0;
  while (n < sizeof text) {
    ssize_t r = read(fd, text + n, sizeof text - n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += static_cast<size_t>(r);
  }
  close(fd);
  return parseProcStatus(text, n, ids);
}

IdentityVerdict checkIdentity(bool senderProven, pid_t pid, int32_t claimedUid, int32_t claimedGid) {
  if (!senderProven) return IdentityVerdict::UnverifiedSender;
  if (claimedUid < 0 || claimedUid > kMaxWireId || claimedGid < 0 || claimedGid > kMaxWireId)
    return IdentityVerdict::IdentityMismatch;
  ProcIds ids;
  // The sender was proven a moment ago; a process gone since cannot be
  // checked and is not admitted.
  if (!readProcIds(pid, ids)) return IdentityVerdict::UnverifiedSender;
  const uid_t uid = static_cast<uid_t>(claimedUid);
  const gid_t gid = static_cast<gid_t>(claimedGid);
  if (ids.ruid != uid || ids.euid != uid || ids.rgid != gid || ids.egid != gid)
    return IdentityVerdict::IdentityMismatch;
  return IdentityVerdict::Accepted;
}

const char *identityReason(IdentityVerdict v) {
  return v == IdentityVerdict::UnverifiedSender ? "Unverified sender" : "Identity mismatch";
}

String userText(int32_t uid) {
  if (uid < 0) return String(std::to_string(uid).c_str());
  return String(userName(static_cast<uid_t>(uid)));
}
