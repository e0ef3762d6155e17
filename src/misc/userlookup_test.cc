/*
 * Checks the lookups against the machine's own user and group databases, with root as the known
 * entry and ids found at run time as the unknown ones. The cases cover ids, names, the fallback
 * results and the separate static buffers.
 */
#include "misc/userlookup.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>

#include <string>

namespace {

// An id that the machine's databases have no entry for, found at run time so
// that the test assumes nothing about the machine's accounts but root's.
template <typename Id, typename Lookup>
Id idWithoutEntry(Lookup lookup) {
  // Starts below 4294967295, the 32-bit value of UNKNOWN_UID and UNKNOWN_GID, and steps down past
  // any id in use.
  for (Id id = 4000000000u;; --id)
    if (lookup(id) == nullptr) return id;
}

TEST(UserLookup, RootUser) {
  EXPECT_EQ(userId("root"), 0u);
  EXPECT_STREQ(userName(0), "root");
  EXPECT_EQ(userGid(0), 0u);
  EXPECT_STREQ(userHomeDir(0), getpwuid(0)->pw_dir);
  EXPECT_STREQ(fullUserName(0), getpwuid(0)->pw_gecos);
}

TEST(UserLookup, RootGroup) {
  EXPECT_EQ(groupId("root"), 0u);
  EXPECT_STREQ(groupName(0), "root");
}

TEST(UserLookup, UnknownIdsAndNames) {
  uid_t uid = idWithoutEntry<uid_t>([](uid_t id) { return getpwuid(id); });
  gid_t gid = idWithoutEntry<gid_t>([](gid_t id) { return getgrgid(id); });
  EXPECT_EQ(std::string(userName(uid)), std::to_string(uid));
  EXPECT_EQ(std::string(groupName(gid)), std::to_string(gid));
  EXPECT_STREQ(userHomeDir(uid), "");
  EXPECT_STREQ(fullUserName(uid), "");
  EXPECT_EQ(userGid(uid), UNKNOWN_GID);
  EXPECT_EQ(userId("no-such-user-zq9"), UNKNOWN_UID);
  EXPECT_EQ(groupId("no-such-group-zq9"), UNKNOWN_GID);
  EXPECT_EQ(userId(nullptr), UNKNOWN_UID);
  EXPECT_EQ(groupId(""), UNKNOWN_GID);
}

TEST(UserLookup, EachFunctionKeepsItsOwnBuffer) {
  uid_t uid = idWithoutEntry<uid_t>([](uid_t id) { return getpwuid(id); });
  const char *root = userName(0);
  const char *group = groupName(0);
  // With one buffer shared by the three functions, this last call would leave the empty text under
  // root and group too.
  const char *home = userHomeDir(uid);
  EXPECT_STREQ(root, "root");
  EXPECT_STREQ(group, "root");
  EXPECT_STREQ(home, "");
}

}  // namespace
