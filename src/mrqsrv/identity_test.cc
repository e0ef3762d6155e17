/*
 * Checks the identity rules in two steps. Hand-written status texts exercise the parser without
 * /proc, then checkIdentity judges claims about the test process itself, whose ids the kernel
 * supplies.
 */
#include "mrqsrv/identity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

TEST(Identity, ParsesTheIdLinesOfAStatusText) {
  // Real and effective ids differ in both lines, so swapped columns or mixed-up lines would show.
  const char *status =
      "Name:\tzelsrv\nUmask:\t0022\nState:\tS (sleeping)\nPid:\t77\n"
      "Uid:\t4242\t0\t4242\t4242\nGid:\t100\t4243\t100\t100\nGroups:\t4244\n";
  ProcIds ids;
  ASSERT_TRUE(parseProcStatus(status, strlen(status), ids));
  EXPECT_EQ(ids.ruid, 4242u);
  EXPECT_EQ(ids.euid, 0u);
  EXPECT_EQ(ids.rgid, 100u);
  EXPECT_EQ(ids.egid, 4243u);
}

TEST(Identity, RefusesStatusTextsWithoutSoundIdLines) {
  const char *cases[] = {
      "Name:\tx\nGid:\t1\t1\t1\t1\n",             // no Uid line
      "Uid:\t1\t1\t1\t1\n",                       // no Gid line
      "Uid:\tabc\t1\t1\t1\nGid:\t1\t1\t1\t1\n",   // not a number
      "Uid:\t1\nGid:\t1\t1\t1\t1\n",              // one id only
      "Uid:\t99999999999\t1\t1\t1\nGid:\t1\t1\t1\t1\n",  // beyond 32 bits
  };
  for (const char *c : cases) {
    ProcIds ids;
    EXPECT_FALSE(parseProcStatus(c, strlen(c), ids)) << c;
  }
}

TEST(Identity, AcceptsOnlyAProvenSenderWithItsOwnIds) {
  const pid_t me = getpid();
  // checkIdentity compares the claim with both real and effective ids, so the matching case holds
  // only when the test runs with the two equal.
  const int32_t uid = static_cast<int32_t>(geteuid());
  const int32_t gid = static_cast<int32_t>(getegid());
  struct Case {
    const char *what;
    bool proven;
    pid_t pid;
    int32_t uid, gid;
    IdentityVerdict verdict;
  } cases[] = {
      {"matching", true, me, uid, gid, IdentityVerdict::Accepted},
      {"sender not proven", false, me, uid, gid, IdentityVerdict::UnverifiedSender},
      {"forged uid", true, me, uid + 1, gid, IdentityVerdict::IdentityMismatch},
      {"forged gid", true, me, uid, gid + 1, IdentityVerdict::IdentityMismatch},
      {"uid beyond 16 bits", true, me, uid + 65536, gid, IdentityVerdict::IdentityMismatch},
      {"negative gid", true, me, uid, -1, IdentityVerdict::IdentityMismatch},
      {"no such process", true, 0x3FFFFF + 1, uid, gid, IdentityVerdict::UnverifiedSender},
  };
  // The uid raised by 65536 is refused by the range check before /proc is read; cut to 16 bits it
  // would equal the true uid again. Pid 0x400000 lies beyond Linux's largest pid, so its status
  // file cannot be opened.
  for (const Case &c : cases) EXPECT_EQ(checkIdentity(c.proven, c.pid, c.uid, c.gid), c.verdict) << c.what;
  EXPECT_STREQ(identityReason(IdentityVerdict::UnverifiedSender), "Unverified sender");
  EXPECT_STREQ(identityReason(IdentityVerdict::IdentityMismatch), "Identity mismatch");
}
