/*
 * Runs Password against the real user and group files, inside a test environment that supplies a
 * fixture user with uid and gid 4242. One test reaches that user by name, by uid and through a
 * process it owns; the other covers lookups that find nothing. The process itself must run as
 * root.
 */
#include "lib/password.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "lib/shadow_testutil.h"
#include "testenv/testenv.h"

namespace {


void expectFixtureUser(const Password &p, const TestEnv &env, const std::string &label) {
  EXPECT_TRUE(static_cast<bool>(p)) << label;
  EXPECT_FALSE(!p) << label;
  EXPECT_EQ(p.userId(), 4242) << label;
  EXPECT_EQ(p.groupId(), 4242) << label;
  EXPECT_EQ(p.userName(), TestEnv::kUser) << label;
  EXPECT_EQ(p.groupName(), TestEnv::kUser) << label;
  EXPECT_EQ(std::string(toCharPtr(p.homeDir())), env.home()) << label;
  EXPECT_EQ(p.loginShell(), "/bin/sh") << label;
}

TEST(Password, ReadsTheEntryByNameUidOrProcessOwner) {
  SHADOW_REQUIRE_TEST_ENV();
  expectFixtureUser(Password(String(TestEnv::kUser)), env, "by name");
  expectFixtureUser(Password(static_cast<int32_t>(TestEnv::kUid)), env, "by uid");

  // The child takes on the fixture uid and then sleeps, so that its "/proc" directory has an owner
  // to look up. It leaves through _exit, which skips the exit handlers inherited from the test
  // program.
  pid_t child = fork();
  if (child == 0) {
    if (setuid(TestEnv::kUid) != 0) _exit(1);
    pause();
    _exit(0);
  }
  // The child's owner is visible once it has changed its id.
  for (int i = 0; i < 200 && Password(child, 0).userId() != 4242; ++i) usleep(10000);
  // These checks do not return on failure, so the child is still killed and reaped below.
  expectFixtureUser(Password(child, 0), env, "by process");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  const Password self;
  EXPECT_EQ(self.userId(), static_cast<int32_t>(getuid()));
  EXPECT_EQ(self.userName(), "root");
  EXPECT_EQ(self.groupName(), "root");

  const Password copy = Password(String(TestEnv::kUser));
  Password assigned;
  assigned = copy;
  expectFixtureUser(assigned, env, "assigned");
}

TEST(Password, AnUnknownUserHasNoIds) {
  SHADOW_REQUIRE_TEST_ENV();
  // A null name returns before the file is read, and a name with a colon can never equal a field
  // split at colons.
  for (const Password &p : {Password(String("nosuchuser")), Password(String()), Password(String("zeltes")),
                            Password(String("zeltest:x"))}) {
    EXPECT_FALSE(static_cast<bool>(p));
    EXPECT_TRUE(!p);
    EXPECT_EQ(p.userId(), -1);
    EXPECT_EQ(p.groupId(), -1);
    EXPECT_TRUE(p.groupName().isNull());
  }
  const Password byUid(static_cast<int32_t>(54321));
  EXPECT_TRUE(!byUid);
  // A lookup by name keeps the name it was given, whereas one by uid has none to keep.
  EXPECT_TRUE(byUid.userName().isNull());
  // Without a "/proc" entry for the pid no lookup runs, and uid keeps its initial -1.
  EXPECT_TRUE(!Password(999999, 0));
}

}  // namespace
