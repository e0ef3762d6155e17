// Lookups in the user and group databases. Ids are uid_t/gid_t throughout;
// an unknown id comes back as UNKNOWN_UID or UNKNOWN_GID ((uid_t)-1 and
// (gid_t)-1, the values POSIX itself reserves for "no id"). Each text result
// lives in a static buffer of its own function, overwritten by that
// function's next call only.
#pragma once

#include <sys/types.h>

constexpr uid_t UNKNOWN_UID = static_cast<uid_t>(-1);
constexpr gid_t UNKNOWN_GID = static_cast<gid_t>(-1);

uid_t userId(const char *name);
// The login name; the id in decimal when it has no entry.
const char *userName(uid_t uid);
// The home directory; the empty text when the id has no entry.
const char *userHomeDir(uid_t uid);
// The comment field of the password entry; the empty text when none.
const char *fullUserName(uid_t uid);
// The user's primary group.
gid_t userGid(uid_t uid);
gid_t groupId(const char *name);
// The group name; the id in decimal when it has no entry.
const char *groupName(gid_t gid);
