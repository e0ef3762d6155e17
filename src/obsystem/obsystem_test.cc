#include "obsystem/obsystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "basic/c_start.h"
#include "misc/processconfig.h"
#include "misc/userlookup.h"

namespace {

// The stored forms of the permission files, byte by byte: a string is a
// 16-bit big-endian length (0 null, 0xFFFF the high value) and its bytes, a
// long 4 bytes big-endian.
struct Stored {
  std::string bytes;
  Stored &str(const std::string &s) {
    bytes += static_cast<char>(s.size() >> 8);
    bytes += static_cast<char>(s.size() & 0xff);
    bytes += s;
    return *this;
  }
  Stored &high() {
    bytes += "\xff\xff";
    return *this;
  }
  Stored &lng(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((v >> shift) & 0xff);
    return *this;
  }
  Stored &end() { return str(""); }
};

std::string me() { return userName(geteuid()); }

// An AUTHDIR of its own for each test, removed at the end.
class AuthDir {
 public:
  AuthDir() {
    char templ[] = "/tmp/obsystem_testXXXXXX";
    dir_ = mkdtemp(templ);
  }
  ~AuthDir() {
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", dir_.c_str());
  }
  const std::string &path() const { return dir_; }
  void write(const std::string &relative, const Stored &content) const {
    const std::string file = dir_ + "/" + relative;
    const size_t slash = file.rfind('/');
    mkdir(file.substr(0, slash).c_str(), 0755);
    FILE *f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.bytes.data(), 1, content.bytes.size(), f);
    std::fclose(f);
  }
  // A groups file with the current user in group "staff" with the word.
  void groups(uint32_t word) const { write("groups", Stored().str("other").lng(1).str("nobody-x").high().str("staff").lng(word).str("someone").str(me()).high().end()); }

 private:
  std::string dir_;
};

// Start-up happens once per process: each case runs in a child, starts as
// the program "permprog" with AUTHDIR (unset when dir is empty) and exits 0
// when check holds.
// With realUid >= 0 the child first takes it as its real user id, root
// staying effective (as a set-user-id program started by that user).
void inChild(const std::string &dir, const std::function<bool()> &check, int realUid = -1) {
  if (realUid >= 0 && setresuid(static_cast<uid_t>(realUid), 0, 0) != 0) std::exit(3);
  setenv("DATADIR", ZEL_SHARE_DIR, 1);
  if (dir.empty()) {
    unsetenv("AUTHDIR");
  } else {
    setenv("AUTHDIR", dir.c_str(), 1);
  }
  char prog[] = "/usr/bin/permprog";
  char *argv[] = {prog, nullptr};
  int argc = 1;
  Start(&argc, argv);
  std::exit(check() ? 0 : 1);
}

#define EXPECT_IN_CHILD(dir, check, stderrPattern) \
  EXPECT_EXIT(inChild(dir, check), testing::ExitedWithCode(0), stderrPattern)

// add, delete, update
bool perms(bool add, bool del, bool upd) { return procAddPerm() == add && procDelPerm() == del && procUpdatePerm() == upd; }

TEST(ObSystemDeathTest, StartAsksTheUnitsFile) {
  struct Case {
    const char *what;
    uint32_t groupWord;
    bool writeUnits;
    uint32_t flags;  // of the entry "permprog"; other entries always come first
    bool listed;
    bool permitted;
    bool add, del, upd;
  } cases[] = {
      {"flags 0x6 keep add, withdraw delete and update", 0, true, 0x6, true, true, true, false, false},
      {"flags 0x1 withdraw add", 0, true, 0x1, true, true, false, true, true},
      {"flags 0 refuse", 1, true, 0, true, false, true, true, true},
      {"flags 0x80000000 allow all", 0, true, 0x80000000u, true, true, true, true, true},
      {"unlisted with word 0 is refused", 0, true, 0, false, false, true, true, true},
      {"unlisted with word 1 is permitted", 1, true, 0, false, true, true, true, true},
      {"no units file with word 0 is permitted", 0, false, 0, false, true, true, true, true},
      {"no units file with word 1 is permitted", 1, false, 0, false, true, true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AuthDir auth;
    auth.groups(c.groupWord);
    if (c.writeUnits) {
      Stored units;
      units.str("otherprog").lng(0).str("permprogx").lng(0);
      if (c.listed) units.str("permprog").lng(c.flags).str("permprog").lng(0x7);  // only the first entry counts
      units.end();
      auth.write("staff/units", units);
    }
    const Case k = c;
    EXPECT_IN_CHILD(auth.path(), [k] { return (procSig() == (k.permitted ? 0 : -1)) && perms(k.add, k.del, k.upd); }, "");
  }
}

TEST(ObSystemDeathTest, WithoutAuthDirOrGroupEverythingIsPermitted) {
  // AUTHDIR unset.
  EXPECT_IN_CHILD("", [] { return procSig() == 0 && perms(true, true, true) && !ObSystem::authDir(false); }, "");
  // A groups file that cannot be opened.
  AuthDir none;
  EXPECT_IN_CHILD(none.path(), [] {
    int32_t word = 7;
    return procSig() == 0 && !ObSystem::compGroupInfo(word, false) && word == 7;
  }, "");
  // A user in no group: the refusing units file of "staff" is never read.
  AuthDir other;
  other.write("groups", Stored().str("staff").lng(0).str("someone").high().end());
  other.write("staff/units", Stored().str("permprog").lng(0).end());
  EXPECT_IN_CHILD(other.path(), [] { return procSig() == 0 && perms(true, true, true); }, "");
}

TEST(ObSystemDeathTest, GroupDirectoryAndWord) {
  AuthDir auth;
  auth.groups(5);
  const std::string expected = auth.path() + "/staff";
  EXPECT_IN_CHILD(auth.path(), [expected] {
    int32_t word = 0;
    const String dir = ObSystem::compGroupInfo(word, true);
    return dir == expected.c_str() && word == 5 &&
           ObSystem::mnoFullName(String("main")) == (expected + "/main.mno").c_str();
  }, "");
}

TEST(ObSystemDeathTest, CutFilesEndTheirListsWithAWarning) {
  // Cut inside the user's member list: no group, and the search ends.
  AuthDir members;
  members.write("groups", Stored().str("staff").lng(0).str("someone"));
  const std::string membersFile = members.path() + "/groups";
  EXPECT_IN_CHILD(members.path(), [] {
    int32_t word = 0;
    return !ObSystem::compGroupInfo(word, false) && procSig() == 0;
  }, membersFile);
  // Cut inside a length.
  AuthDir half;
  Stored cutLength = Stored().str("staff").lng(0);
  cutLength.bytes += '\0';
  half.write("groups", cutLength);
  EXPECT_IN_CHILD(half.path(), [] { return procSig() == 0; }, half.path() + "/groups");
  // Units cut inside the application's own entry: the group word decides.
  for (uint32_t word : {0u, 1u}) {
    AuthDir units;
    units.groups(word);
    Stored u = Stored().str("permprog").lng(0x80000000u);
    u.bytes.resize(u.bytes.size() - 2);
    units.write("staff/units", u);
    const int32_t sig = word == 0 ? -1 : 0;
    EXPECT_IN_CHILD(units.path(), [sig] { return procSig() == sig && perms(true, true, true); }, units.path() + "/staff/units");
  }
}

TEST(ObSystemDeathTest, CutNamesAndTheirLengthsWarnToo) {
  struct Case {
    const char *what;
    bool inGroups;    // cut the groups file (else the units file)
    std::string tail;  // the bytes where the next name would start
  } cases[] = {
      {"groups: one byte of a name's length", true, std::string(1, '\0')},
      {"groups: a name shorter than its length", true, std::string("\x00\x05st", 4)},
      {"units: one byte of a name's length", false, std::string(1, '\0')},
      {"units: a name shorter than its length", false, std::string("\x00\x08perm", 6)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AuthDir auth;
    std::string file;
    if (c.inGroups) {
      Stored g = Stored().str("other").lng(1).str("nobody-x").high();
      g.bytes += c.tail;
      auth.write("groups", g);
      file = auth.path() + "/groups";
      // No group: everything is permitted, with the warning.
      EXPECT_IN_CHILD(auth.path(), [] { return procSig() == 0; }, file);
    } else {
      auth.groups(0);
      Stored u = Stored().str("otherprog").lng(0);
      u.bytes += c.tail;
      auth.write("staff/units", u);
      file = auth.path() + "/staff/units";
      // The list ends: the group's word 0 refuses the unlisted program.
      EXPECT_IN_CHILD(auth.path(), [] { return procSig() == -1; }, file);
    }
  }
  // A file that ends cleanly where a name would start is no damage.
  AuthDir clean;
  clean.write("groups", Stored().str("staff").lng(1).str(me()).high());
  EXPECT_IN_CHILD(clean.path(), [] {
    int32_t word = 0;
    return !!ObSystem::compGroupInfo(word, false) && word == 1;
  }, testing::Not(testing::HasSubstr("damaged")));
}

TEST(ObSystemDeathTest, PermissionFilesThatAreNoRegularFiles) {
  // A units "file" that is a directory or a FIFO reads as empty with the
  // warning (never blocking): the group's word decides.
  for (bool fifo : {false, true}) {
    for (uint32_t word : {0u, 1u}) {
      SCOPED_TRACE(std::string(fifo ? "fifo" : "directory") + " word " + std::to_string(word));
      AuthDir auth;
      auth.groups(word);
      const std::string units = auth.path() + "/staff/units";
      mkdir((auth.path() + "/staff").c_str(), 0755);
      ASSERT_EQ(fifo ? mkfifo(units.c_str(), 0644) : mkdir(units.c_str(), 0755), 0);
      const int32_t sig = word == 0 ? -1 : 0;
      EXPECT_IN_CHILD(auth.path(), [sig] { return procSig() == sig; }, units + ": the permission file is damaged");
    }
  }
  // A groups "file" that is a FIFO: no group, the warning, no wait.
  AuthDir groups;
  ASSERT_EQ(mkfifo((groups.path() + "/groups").c_str(), 0644), 0);
  EXPECT_IN_CHILD(groups.path(), [] {
    int32_t word = 0;
    return !ObSystem::compGroupInfo(word, false) && procSig() == 0;
  }, groups.path() + "/groups");
}

TEST(ObSystemDeathTest, ChangedIdsTrustOnlyRootsOrTheirOwnFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change the real user id";
  const int user = 4242;
  auto refusing = [](AuthDir &auth) {
    auth.groups(1);
    auth.write("staff/units", Stored().str("permprog").lng(0x80000000u).end());
    chmod(auth.path().c_str(), 0755);
  };
  // Trusted: owned by root, not writable by others; the units entry permits.
  {
    AuthDir auth;
    refusing(auth);
    EXPECT_EXIT(inChild(auth.path(), [] { return procSig() == 0; }, user), testing::ExitedWithCode(0), "");
  }
  struct Case {
    const char *what;
    std::function<void(const std::string &)> spoil;
    std::string named;  // relative path the warning names
    bool onMenuPath;    // the menu files' directory is refused too
  } cases[] = {
      {"AUTHDIR writable by others", [](const std::string &d) { chmod(d.c_str(), 0777); }, "", true},
      {"AUTHDIR owned by the real user", [user](const std::string &d) { ASSERT_EQ(chown(d.c_str(), user, 0), 0); }, "", true},
      {"groups writable by others", [](const std::string &d) { chmod((d + "/groups").c_str(), 0666); }, "/groups", true},
      {"group directory owned by the real user",
       [user](const std::string &d) { ASSERT_EQ(chown((d + "/staff").c_str(), user, 0), 0); }, "/staff", true},
      {"units owned by the real user",
       [user](const std::string &d) { ASSERT_EQ(chown((d + "/staff/units").c_str(), user, 0), 0); }, "/staff/units", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AuthDir auth;
    refusing(auth);
    c.spoil(auth.path());
    // Refused (signal value -1) with the warning, although the entry would
    // permit; the same files without changed ids still permit.
    EXPECT_EXIT(inChild(auth.path(), [] { return procSig() == -1; }, user), testing::ExitedWithCode(0),
                auth.path() + c.named + ": the permissions of a program with changed");
    EXPECT_IN_CHILD(auth.path(), [] { return procSig() == 0; }, "");
    // No menu opens.
    if (c.onMenuPath) {
      EXPECT_EXIT(inChild(auth.path(), [] {
        ObSystem::mnoFullName(String("main"));
        return true;
      }, user), testing::ExitedWithCode(1), "changed user or group ids");
    }
  }
}

TEST(ObSystemDeathTest, GroupNameMustBeOnePathComponent) {
  for (const char *bad : {"../staff", "a/b", ".", ".."}) {
    SCOPED_TRACE(bad);
    AuthDir auth;
    auth.write("groups", Stored().str(bad).lng(0).str(me()).high().end());
    EXPECT_IN_CHILD(auth.path(), [] {
      int32_t word = 1;
      return !ObSystem::compGroupInfo(word, false) && word == 0 && procSig() == 0 && !ObSystem::mnoFullName(String("main"));
    }, auth.path() + "/groups");
  }
}

TEST(ObSystem, NameBuilders) {
  const String d("/auth");
  EXPECT_EQ(ObSystem::groupsFile(d), "/auth/groups");
  EXPECT_EQ(ObSystem::unitsFile(d), "/auth/units");
  EXPECT_EQ(ObSystem::groupDir(d, String("staff")), "/auth/staff");
  EXPECT_EQ(ObSystem::fullCMenuName(d, String("main")), "/auth/main.mno");
  EXPECT_TRUE(!ObSystem::groupsFile(String()));
  EXPECT_TRUE(!ObSystem::unitsFile(String()));
  for (const char *bad : {"", "/", "a/b", ".", ".."}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(!ObSystem::groupDir(d, String(bad)));
    EXPECT_TRUE(!ObSystem::fullCMenuName(d, String(bad)));
  }
  EXPECT_TRUE(!ObSystem::groupDir(String(), String("staff")));
  EXPECT_TRUE(!ObSystem::fullCMenuName(String(), String("main")));
  EXPECT_TRUE(isSinglePathName(String("..a")));
}

TEST(ObSystemDeathTest, MenuNameWithoutAuthDirIsFatal) {
  EXPECT_EXIT(inChild("", [] {
    ObSystem::mnoFullName(String("main"));
    return true;
  }), testing::ExitedWithCode(1), "The environment variable AUTHDIR is not set");
}

}  // namespace
