// The identity check of an IPC connect. A connect's pid (in its message
// type) and its uid and gid (in its body) are the client's own claims; the
// server accepts them only when the kernel confirms them: the request queue
// must show the claimed pid as the sender of the connect (no message behind
// it, its last-sender pid the claimed one), and that process's real and
// effective uid and gid must be the claimed ones. Ids that do not fit the
// 16-bit wire fields are never accepted.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "itypes/string.h"

// The ids of a process as /proc/<pid>/status gives them.
struct ProcIds {
  uid_t ruid = 0;
  uid_t euid = 0;
  gid_t rgid = 0;
  gid_t egid = 0;
};

// Parses the "Uid:" and "Gid:" lines of a status text; false when either is
// missing or malformed.
bool parseProcStatus(const char *text, size_t n, ProcIds &ids);
// The ids of process pid; false when it cannot be read (no such process).
bool readProcIds(pid_t pid, ProcIds &ids);

enum class IdentityVerdict { Accepted, UnverifiedSender, IdentityMismatch };

// senderProven: the queue state showed the claimed pid as the connect's
// sender. claimedUid/claimedGid: the words the connect carried.
IdentityVerdict checkIdentity(bool senderProven, pid_t pid, int32_t claimedUid, int32_t claimedGid);

// The reason text of a refusal ("Unverified sender", "Identity mismatch").
const char *identityReason(IdentityVerdict v);
// The user of a refusal or a client record: the login name of uid, or the
// uid in decimal.
String userText(int32_t uid);
