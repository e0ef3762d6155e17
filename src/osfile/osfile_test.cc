#include "osfile/osfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "misc/handlers.h"
#include "osfile/filelock.h"
#include "osfile/osfile_testutil.h"
#include "osfile/tempname.h"

namespace {

using filetest::readAll;
using filetest::TempDir;

constexpr int32_t RW_CREATE = OsFile::READ | OsFile::WRITE | OsFile::CREATE | OsFile::TRUNCATE;

}  // namespace

TEST(OsFile, ModeBitsGiveOpenFlags) {
  struct Case {
    int32_t mode;
    int flags;
  } cases[] = {
      {OsFile::READ, O_RDONLY},
      {OsFile::WRITE, O_WRONLY},
      {OsFile::READ | OsFile::WRITE, O_RDWR},
      {0x032, O_WRONLY | O_CREAT | O_TRUNC},
      {0x212, O_WRONLY | O_CREAT | O_APPEND},
      {OsFile::WRITE | OsFile::CREATE | OsFile::EXCLUSIVE | OsFile::SYNC, O_WRONLY | O_CREAT | O_EXCL | O_SYNC},
      {OsFile::WRITE | OsFile::EXCLUSIVE, O_WRONLY},  // exclusive only with create
  };
  for (const Case &c : cases) EXPECT_EQ(OsFile::openFlags(c.mode), c.flags) << std::hex << c.mode;
}

TEST(OsFile, NamesAndPhysicalName) {
  OsFile a(String("/tmp"), String("data"), String("txt"), OsFile::READ);
  EXPECT_EQ(a.fullName(), "/tmp/data.txt");
  EXPECT_EQ(a.nameExt(), "data.txt");
  EXPECT_EQ(a.nparts(), 1);
  EXPECT_TRUE(a.logicalName().isNull());
  OsFile b(String("plain"), OsFile::READ);
  EXPECT_EQ(b.fullName(), "plain");
  EXPECT_EQ(b.nameExt(), "plain");
}

TEST(OsFile, WriteReadSizeAndCreationMode) {
  TempDir d;
  mode_t old = umask(0);
  OsFile f(d.dir(), String("f"), String("dat"), RW_CREATE | OsFile::OPEN_NOW);
  umask(old);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.write("hello world", 0, 11), 11);
  EXPECT_EQ(f.write("W", 6, 1), 1);
  char b[32] = {};
  EXPECT_EQ(f.read(b, 0, sizeof b), 11);  // a short read gives the count
  EXPECT_STREQ(b, "hello World");
  EXPECT_EQ(f.size(), 11);
  EXPECT_EQ(f.owner(), getuid());
  EXPECT_FALSE(f.mtime().isNull());
  EXPECT_EQ(f.nObjReads(), 1);
  EXPECT_EQ(f.nObjWrites(), 2);
  struct stat st;
  ASSERT_EQ(statFile(f.fullName(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // never writable by others, whatever the umask
  EXPECT_EQ(statFile(String(), nullptr), -1);
  // Large offsets are not cut to 32 bits.
  const off_t far = off_t(5) << 32;
  EXPECT_EQ(f.write("z", far, 1), 1);
  EXPECT_EQ(f.size(), far + 1);
  EXPECT_NE(fcntl(f.getFd(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(OsFile, ReopenAfterCloseKeepsData) {
  TempDir d;
  OsFile f(d.dir(), String("keep"), String(), OsFile::WRITE | OsFile::CREATE | OsFile::TRUNCATE | OsFile::EXCLUSIVE);
  EXPECT_EQ(f.write("abc", 0, 3), 3);
  f.close();
  EXPECT_FALSE(f.isOpen());
  // Reopening neither fails on O_EXCL nor empties the file on O_TRUNC.
  EXPECT_EQ(f.write("def", 3, 3), 3);
  EXPECT_TRUE(f.ok());
  EXPECT_EQ(readAll(d.path + "/keep"), "abcdef");
}

TEST(OsFile, OpenNowReportsAMissingFileAtOnce) {
  OsFile f(String("/nonexistent-dir"), String("x"), String(), OsFile::READ | OsFile::OPEN_NOW);
  EXPECT_FALSE(f.ok());
  EXPECT_EQ(f.errNo(), ENOENT);
  EXPECT_FALSE(f.isOpen());
  OsFile lazy(String("/nonexistent-dir"), String("x"), String(), OsFile::READ);
  EXPECT_TRUE(lazy.ok());  // without open-now the failure waits for the first use
}

namespace {
std::vector<std::string> shown;
int recordDisplayError(int, const char *, const char *text) {
  shown.push_back(text);
  return 0;
}
int asked = 0;
int recordAri(int, const char *, const char *) {
  ++asked;
  return 1;  // would ask for a retry
}
}  // namespace

// With no handler the error routine shows the failure, asks nobody and the
// call fails: no retry loop, standard input untouched.
TEST(OsFile, ErrorWithoutHandlerEndsTheCallWithFailure) {
  shown.clear();
  asked = 0;
  OutputHandler oldShow = displayErrorHandler(recordDisplayError);
  OutputHandler oldAri = ariErrorHandler(recordAri);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(write(pipeFds[1], "r\n", 2), 2);
  int savedIn = dup(0);
  dup2(pipeFds[0], 0);

  OsFile f(String("/nonexistent-dir"), String("x"), String("y"), OsFile::READ);
  char b[4];
  EXPECT_EQ(f.read(b, 0, 4), -1);
  EXPECT_EQ(f.errNo(), ENOENT);

  char left[4] = {};
  fcntl(0, F_SETFL, O_NONBLOCK);
  EXPECT_EQ(read(0, left, sizeof left), 2);  // nothing was read from standard input
  dup2(savedIn, 0);
  close(savedIn);
  close(pipeFds[0]);
  close(pipeFds[1]);
  displayErrorHandler(oldShow);
  ariErrorHandler(oldAri);
  EXPECT_EQ(asked, 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "read: \x20(2)\n\tOsFile: /nonexistent-dir/x.y\n");
}

namespace {
std::string handlerDir;
int handlerCalls = 0;
// Asks for retries; on the second call makes the directory, so the retry works.
int retryHandler(const char *, int err) {
  ++handlerCalls;
  if (err != ENOENT) return 1;
  if (handlerCalls == 2) mkdir(handlerDir.c_str(), 0755);
  return 0;
}
int declineHandler(const char *text, int) {
  std::fputs(text, stderr);
  return 1;
}
}  // namespace

TEST(OsFile, InstalledHandlerRetriesUntilItSucceeds) {
  TempDir d;
  handlerDir = d.path + "/late";
  handlerCalls = 0;
  OsFile::setHandler(retryHandler);
  OsFile f(String(handlerDir.c_str()), String("f"), String(), OsFile::WRITE | OsFile::CREATE);
  EXPECT_EQ(f.write("ok", 0, 2), 2);
  OsFile::setHandler(nullptr);
  EXPECT_EQ(handlerCalls, 2);
  EXPECT_EQ(readAll(handlerDir + "/f"), "ok");
}

TEST(OsFileDeathTest, HandlerThatDeclinesStopsTheProcess) {
  EXPECT_EXIT(
      {
        OsFile::setHandler(declineHandler);
        OsFile f(String("/nonexistent-dir"), String("x"), String(), OsFile::READ);
        char b[1];
        f.read(b, 0, 1);
        std::exit(0);
      },
      testing::ExitedWithCode(255), "read:  \\(2\\)\n\tOsFile: /nonexistent-dir/x\n");
}

TEST(OsFile, SyncOnlyAfterWrites) {
  TempDir d;
  OsFile f(d.dir(), String("s"), String(), RW_CREATE);
  PhysFile *part = f.path();
  EXPECT_EQ(f.write("x", 0, 1), 1);
  EXPECT_EQ(part->nWrites(), 1);
  EXPECT_EQ(f.sync(), 0);
  EXPECT_EQ(part->nWrites(), 0);
  f.close();
  EXPECT_EQ(f.sync(), 0);
  EXPECT_FALSE(f.isOpen());  // a second sync had nothing to do and opened nothing
}

namespace {
void useMoreFilesThanDescriptors(const TempDir &d) {
    struct rlimit lim = {40, 40};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) std::exit(90);
    constexpr int N = 120;
    std::vector<OsFile *> files;
    for (int i = 0; i < N; ++i) {
      files.push_back(new OsFile(d.dir(), String(std::to_string(i).c_str()), String("f"), RW_CREATE));
      std::string t = "file " + std::to_string(i);
      if (files[i]->write(t.data(), 0, static_cast<int32_t>(t.size())) != static_cast<int32_t>(t.size()))
        std::exit(91);
    }
    if (PhysFile::maxFiles() <= 0 || PhysFile::openFiles() > PhysFile::maxFiles()) std::exit(92);
    for (int round = 0; round < 2; ++round) {
      for (int i = N - 1; i >= 0; --i) {
        std::string t = "file " + std::to_string(i);
        char b[32] = {};
        if (files[i]->read(b, 0, sizeof b - 1) != static_cast<int32_t>(t.size()) + round || t + std::string(static_cast<size_t>(round), '!') != b)
          std::exit(93);
        if (files[i]->write("!", static_cast<off_t>(t.size()) + round, 1) != 1) std::exit(94);
      }
    }
    if (readAll(d.path + "/7.f") != "file 7!!") std::exit(95);
    // The ring keeps the most recently used parts open.
    if (!files[0]->isOpen() || files[N - 1]->isOpen()) std::exit(96);
    for (OsFile *f : files) delete f;
    if (PhysFile::openFiles() != 0) std::exit(97);
    std::exit(0);
}
}  // namespace

// More files than the process may hold descriptors: every one stays usable,
// the cache learns the limit from EMFILE, and files created with truncate
// keep their data over the reopenings.
TEST(OsFileDeathTest, MoreFilesThanDescriptors) {
  TempDir d;
  EXPECT_EXIT(useMoreFilesThanDescriptors(d), testing::ExitedWithCode(0), "");
}

namespace {
void lockThenCrowdTheCache(const TempDir &d) {
    struct rlimit lim = {30, 30};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) std::exit(90);
    OsFile locked(d.dir(), String("lock"), String(), RW_CREATE);
    if (locked.write("data", 0, 4) != 4) std::exit(91);
    if (lockFile(locked.getFd(), true, true, 0, 0) != 0) std::exit(92);
    OsFile same(d.dir(), String("lock"), String(), OsFile::READ);
    char b[4];
    if (same.read(b, 0, 4) != 4) std::exit(93);
    std::vector<OsFile *> others;
    for (int i = 0; i < 80; ++i) {
      others.push_back(new OsFile(d.dir(), String(std::to_string(i).c_str()), String(), RW_CREATE));
      if (others.back()->write("x", 0, 1) != 1) std::exit(94);
    }
    if (!locked.isOpen() || !same.isOpen()) std::exit(95);
    pid_t child = fork();
    if (child == 0) {
      int fd = open((d.path + "/lock").c_str(), O_RDWR);
      _exit(fdLockOwner(fd, 0, 0) == getppid() && lockFile(fd, true, true, 0, 0) == -1 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(96);
    for (OsFile *f : others) delete f;
    std::exit(0);
}
}  // namespace

// The cache never closes a descriptor of a file that we hold a record lock
// on, even one of another OsFile on the same file: closing it would drop
// the lock.
TEST(OsFileDeathTest, RecordLockSurvivesTheCache) {
  TempDir d;
  EXPECT_EXIT(lockThenCrowdTheCache(d), testing::ExitedWithCode(0), "");
}

TEST(FileLock, TestWaitAndRelease) {
  TempDir d;
  OsFile f(d.dir(), String("l"), String(), RW_CREATE);
  const int fd = f.getFd();
  EXPECT_EQ(lockFile(fd, false, false, 0, 0), 0);  // neither lock nor test
  EXPECT_EQ(lockFile(fd, false, true, 0, 0), 0);   // free
  EXPECT_EQ(fdLockOwner(fd, 0, 0), 0);
  EXPECT_TRUE(holdsRecordLock(fd) == false);
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int cfd = open((d.path + "/l").c_str(), O_RDWR);
    char c;
    if (lockFile(cfd, true, false, 0, 0) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(2);
    if (read(release[0], &c, 1) != 1) _exit(3);
    _exit(freeFile(cfd, 0, 0) == 0 ? 0 : 4);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(fdLockOwner(fd, 0, 0), holder);
  errno = 0;
  EXPECT_EQ(lockFile(fd, false, true, 0, 0), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(lockFile(fd, true, true, 0, 0), -1);
  ASSERT_EQ(write(release[1], "x", 1), 1);
  // Waits until the holder lets go of the whole file.
  EXPECT_EQ(lockFile(fd, true, false, 0, 0), 0);
  EXPECT_TRUE(holdsRecordLock(fd));
  EXPECT_EQ(freeFile(fd, 0, 0), 0);
  EXPECT_FALSE(holdsRecordLock(fd));
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int p : {ready[0], ready[1], release[0], release[1]}) close(p);
}

TEST(TempName, NamesAreNewAndNumbered) {
  TempDir d;
  char *a = ob::tempnam(d.path.c_str(), "zq");
  char *b = ob::tempnam(d.path.c_str(), "zq");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(std::string(a).rfind(d.path + "/zq", 0), 0u);
  // The name after b, made to exist, is skipped.
  std::string next = d.path + "/zq" + std::to_string(std::atol(b + d.path.size() + 3) + 1);
  close(open(next.c_str(), O_CREAT | O_WRONLY, 0600));
  char *c = ob::tempnam(d.path.c_str(), "zq");
  EXPECT_NE(next, c);
  struct stat st;
  EXPECT_NE(lstat(c, &st), 0);  // only a name: nothing was created
  free(a);
  free(b);
  free(c);
  char buf[L_tmpnam];
  EXPECT_EQ(ob::tmpnam(buf), buf);
  EXPECT_EQ(std::string(buf).rfind("/tmp/", 0), 0u);
  EXPECT_EQ(std::string(buf).find_first_not_of("0123456789", 5), std::string::npos);
}

TEST(TempName, TmpfileIsPrivateAndNameless) {
  FILE *f = ob::tmpfile();
  ASSERT_NE(f, nullptr);
  struct stat st;
  ASSERT_EQ(fstat(fileno(f), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 0u);  // its name is gone
  ASSERT_GE(std::fputs("abc", f), 0);
  std::rewind(f);
  char b[4] = {};
  EXPECT_EQ(std::fread(b, 1, 3, f), 3u);
  EXPECT_STREQ(b, "abc");
  std::fclose(f);
}

TEST(OsFileDeathTest, MessageKeysOfFilesAndStreamsAreShipped) {
  filetest::expectShippedKeys({"OSFOPERNOTALLOWED", "TRYLOCK", "HITANY"});
}

namespace {

// Bytes whose value tells their logical offset apart (mod 251, a prime, so
// no stripe or range size lines up with it).
std::string pattern(off_t from, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((from + static_cast<off_t>(i)) % 251 + 1);
  return s;
}

// A layout file in d naming subdirectories of d, which are made.
String makeLayout(const TempDir &d, const std::string &body, std::initializer_list<const char *> dirs) {
  for (const char *sub : dirs) mkdir((d.path + "/" + sub).c_str(), 0755);
  EXPECT_TRUE(filetest::writeFile(d.path + "/layout", body));
  return d.file("layout");
}

}  // namespace

// Three directories striped by 2K (block size 1K): logical 0-2047 in a,
// 2048-4095 in b, 4096-6143 in c, 6144-8191 in a at its offset 2048.
TEST(OsFileMultiPart, RoundRobinReadsAndWritesSpanParts) {
  TempDir d;
  const std::string p = d.path;
  PhysLayout layout(makeLayout(d, "*.dat\tROUNDROBIN\t2K\t" + p + "/a," + p + "/b," + p + "/c\n", {"a", "b", "c"}));
  OsFile f(&layout, String("t.dat"), String(), RW_CREATE, 1024, String());
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f.nparts(), 3);
  EXPECT_FALSE(f.isPacked());
  EXPECT_EQ(f.name(), "t.dat");
  EXPECT_EQ(f.logicalName(), "t.dat");
  EXPECT_EQ(f.fullName(1), String((p + "/b/t.dat").c_str()));

  // One write over four stripes: a, b, c and a again.
  const std::string data = pattern(1000, 7144);
  EXPECT_EQ(f.write(data.data(), 1000, static_cast<int32_t>(data.size())), 7144);
  EXPECT_EQ(f.nObjWrites(), 1);
  EXPECT_EQ(readAll(p + "/a/t.dat"), std::string(1000, '\0') + pattern(1000, 1048) + pattern(6144, 2000));
  EXPECT_EQ(readAll(p + "/b/t.dat"), pattern(2048, 2048));
  EXPECT_EQ(readAll(p + "/c/t.dat"), pattern(4096, 2048));

  // Reads spanning two and three parts.
  std::string got(3000, '\0');
  EXPECT_EQ(f.read(got.data(), 1500, 1000), 1000);
  EXPECT_EQ(got.substr(0, 1000), pattern(1500, 1000));
  EXPECT_EQ(f.read(got.data(), 1500, 3000), 3000);
  EXPECT_EQ(got, pattern(1500, 3000));
  // A read past the end stops where the data stops.
  std::string all(20000, '\0');
  EXPECT_EQ(f.read(all.data(), 1000, 20000), 7144);
  EXPECT_EQ(all.substr(0, 7144), data);
  // Part by part, at offsets inside the part.
  char b[4] = {};
  EXPECT_EQ(f.read(2, b, 0, 4), 4);
  EXPECT_EQ(std::string(b, 4), pattern(4096, 4));
  f.close();

  // Reopened through the layout, the data is where it was.
  OsFile again(&layout, String("t.dat"), String(), OsFile::READ, 1024, String());
  std::string back(7144, '\0');
  EXPECT_EQ(again.read(back.data(), 1000, 7144), 7144);
  EXPECT_EQ(back, data);
}

TEST(OsFileMultiPart, RangedFileGrowsIntoItsLaterParts) {
  TempDir d;
  const std::string p = d.path;
  // Block size 512: x holds 0-1023, y 1024-2047, z the rest.
  PhysLayout layout(makeLayout(d, "r*\tRANGED\t" + p + "/x:1," + p + "/y:1," + p + "/z\n", {"x", "y", "z"}));
  {
    OsFile f(&layout, String("r1"), String("db"), RW_CREATE | OsFile::OPEN_NOW, 512, String("table"));
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f.name(), "table");
    EXPECT_EQ(f.write(pattern(0, 1500).data(), 0, 1500), 1500);
    EXPECT_EQ(readAll(p + "/x/table.db"), pattern(0, 1024));
    EXPECT_EQ(readAll(p + "/y/table.db"), pattern(1024, 476));
    EXPECT_EQ(readAll(p + "/z/table.db"), "");  // created by open-now, still empty
    // Growing: from inside y well into z.
    EXPECT_EQ(f.write(pattern(1500, 4000).data(), 1500, 4000), 4000);
    EXPECT_EQ(readAll(p + "/y/table.db"), pattern(1024, 1024));
    EXPECT_EQ(readAll(p + "/z/table.db"), pattern(2048, 3452));
  }
  OsFile f(&layout, String("r1"), String("db"), OsFile::READ, 512, String("table"));
  std::string back(5500, '\0');
  EXPECT_EQ(f.read(back.data(), 0, 5500), 5500);
  EXPECT_EQ(back, pattern(0, 5500));
}

// A packed entry is one part: offsets stay as they are and the
// single-part operations are allowed. The file keeps its own copy of the
// entry, so the layout may go first.
TEST(OsFileMultiPart, PackedIsOnePartAndOutlivesItsLayout) {
  TempDir d;
  mkdir((d.path + "/base").c_str(), 0755);
  mkdir((d.path + "/base/sub").c_str(), 0755);
  auto layout = std::make_unique<PhysLayout>(d.file("layout"));
  ASSERT_EQ(layout->addPackedEntry(String("*"), d.file("base"), String("sub")), 0);
  OsFile f(layout.get(), String("p"), String(), RW_CREATE, 0, String());  // no block size needed
  ASSERT_TRUE(f.ok());
  layout.reset();
  EXPECT_TRUE(f.isPacked());
  EXPECT_EQ(f.nparts(), 1);
  EXPECT_EQ(f.write("abcdef", 70000, 6), 6);
  EXPECT_EQ(f.size(), 70006);
  EXPECT_EQ(f.fullName(), String((d.path + "/base/sub/p").c_str()));
  OsFile single(String(), String(), String(), OsFile::READ);
  EXPECT_FALSE(single.isPacked());
}

TEST(OsFileMultiPart, OffsetsOutsideTheFileAreRefused) {
  TempDir d;
  const std::string p = d.path;
  PhysLayout layout(makeLayout(d, "*\tROUNDROBIN\t1K\t" + p + "/a," + p + "/b\n", {"a", "b"}));
  OsFile f(&layout, String("n"), String(), RW_CREATE, 512, String());
  char b[8] = {};
  EXPECT_EQ(f.read(b, -1, 8), -1);
  EXPECT_EQ(f.errNo(), EINVAL);
  EXPECT_EQ(f.write(b, INT64_MAX - 4, 8), -1);
  EXPECT_EQ(readAll(p + "/a/n") + readAll(p + "/b/n"), "");
}

TEST(OsFileMultiPartDeathTest, OpenErrorsAreFatal) {
  TempDir d;
  const std::string p = d.path;
  const String name = makeLayout(d, "*.x\tPACKED\t" + p + "\n\n*\tRANGED\t" + p + "/a:1M," + p + "/b\n", {});
  const struct {
    const char *logical;
    int32_t bs;
    const char *fatal;
  } cases[] = {
      {"t.dat", 0, "layout: line 3: the parts of t.dat need a block size above 0"},
      {"t.dat", -1, "bz >= 0"},
  };
  for (const auto &c : cases) {
    EXPECT_EXIT(
        {
          filetest::startInChild();
          PhysLayout layout(name);
          OsFile f(&layout, String(c.logical), String(), OsFile::READ, c.bs, String());
        },
        filetest::abnormalExit, c.fatal);
  }
  EXPECT_EXIT(
      {
        filetest::startInChild();
        PhysLayout layout(d.file("empty"));
        OsFile f(&layout, String("t"), String("dat"), OsFile::READ, 1024, String());
      },
      filetest::abnormalExit, "t \\(extension \"dat\"\\): no entry of the layout .*/empty matches the file");
  EXPECT_EXIT(
      {
        filetest::startInChild();
        PhysLayout layout(name);
        OsFile f(&layout, String("t"), String(), OsFile::READ, 1024, String());
        f.size();
      },
      filetest::abnormalExit, "size: operation not allowed on the multi-part file t");
}
