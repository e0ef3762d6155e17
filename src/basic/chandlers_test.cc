/*
 * Exercises the handlers by installing recording replacements and restoring the previous handler
 * at the end of each test. Whatever stops the process, changes its directory or opens the trace
 * runs inside EXPECT_EXIT, in a child process, so the environment, umask and trace state of the
 * test program stay as they were. There the child's exit status carries the result back.
 */
#include "basic/chandlers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "basic/cmsg.h"

namespace {

unsigned lastSize = 0;
int handlerCalls = 0;
void countingAllocHandler(const char *, int, unsigned size) {
  lastSize = size;
  ++handlerCalls;
}

std::string lastEnvName;
void recordingEnvHandler(const char *name, const char *, int) { lastEnvName = name; }

std::string lastConv;
// Joins both arguments so that one comparison checks their values and their order.
void recordingConvHandler(const char *text, const char *type) { lastConv = std::string(text) + "/" + type; }

TEST(CHandlers, AllocZeroFillsAndCountsZeroAsOne) {
  char *p = static_cast<char *>(def_Alloc(64, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  def_Free(p, __FILE__, __LINE__);
  void *one = def_Alloc(0, __FILE__, __LINE__);
  EXPECT_NE(one, nullptr);
  def_Free(one, __FILE__, __LINE__);
  // Releasing NULL must do nothing.
  def_Free(nullptr, __FILE__, __LINE__);
}

TEST(CHandlers, AllocFailureGoesToHandler) {
  AllocHandler old = SetAllocHandler(countingAllocHandler);
  EXPECT_EQ(old, alloc_default);
  handlerCalls = 0;
  // A negative size never reaches calloc; the handler returns here, so the caller gets NULL.
  EXPECT_EQ(def_Alloc(-5, "f.c", 7), nullptr);
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_EQ(SetAllocHandler(old), countingAllocHandler);
}

TEST(CHandlers, ReadEnvCallsHandlerOnlyWhenMissing) {
  ReadEnvHandler old = SetReadEnvHandler(recordingEnvHandler);
  setenv("CAPI_TEST_VAR", "v", 1);
  EXPECT_STREQ(def_ReadEnv("CAPI_TEST_VAR", __FILE__, __LINE__), "v");
  // Cleared so that a name found afterwards can only come from the failing lookup.
  lastEnvName.clear();
  unsetenv("CAPI_TEST_VAR");
  EXPECT_EQ(def_ReadEnv("CAPI_TEST_VAR", __FILE__, __LINE__), nullptr);
  EXPECT_EQ(lastEnvName, "CAPI_TEST_VAR");
  SetReadEnvHandler(nullptr);
  // With no handler installed a missing variable simply gives NULL.
  EXPECT_EQ(def_ReadEnv("CAPI_TEST_VAR", __FILE__, __LINE__), nullptr);
  SetReadEnvHandler(old);
}

TEST(CHandlers, ConversionHandler) {
  ConvHandler old = SetConvHandler(recordingConvHandler);
  EXPECT_EQ(old, conv_default);
  _ConvHandler("x1", "long");
  EXPECT_EQ(lastConv, "x1/long");
  SetConvHandler(nullptr);
  _ConvHandler("x2", "long");
  // Still the earlier text: with no handler the second conversion error is dropped.
  EXPECT_EQ(lastConv, "x1/long");
  SetConvHandler(old);
}

// The default handler reports and stops without waiting for the terminal:
// with standard input open and silent, it must still end at once.
TEST(CHandlersDeathTest, AllocDefaultNeverReadsInput) {
  // The write end of the pipe stays open and nothing is written, so a read from standard input
  // would block and the child would never exit. The pattern is matched against its standard error.
  EXPECT_EXIT(
      {
        setenv("DATADIR", ZEL_SHARE_DIR, 1);
        int fds[2];
        if (pipe(fds) != 0) exit(3);
        dup2(fds[0], STDIN_FILENO);
        alloc_default("prog.c", 12, 4096);
      },
      testing::ExitedWithCode(1), "prog.c\\(12\\) : No more memory.  Need 4096 bytes");
}

TEST(CHandlersDeathTest, MessagesByFamily) {
  // The first text and nine further lookups fill all ten ring slots. The \"db\" lookup is the
  // eleventh and reuses the first slot, so it comes after the last use of that text.
  EXPECT_EXIT(
      {
        setenv("DATADIR", ZEL_SHARE_DIR, 1);
        const char *first = __GnErrmsg("NOMEM");
        bool ok = strcmp(first, "%s(%d) : No more memory.  Need %d bytes") == 0;
        // A text stays valid for the next nine lookups.
        for (int i = 0; i < 9; ++i) __GnErrmsg("NOENV");
        ok = ok && strcmp(first, "%s(%d) : No more memory.  Need %d bytes") == 0;
        ok = ok && strcmp(__DbErrmsg("NO_SUCH_KEY"), "") != 0;
        exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The trace file is created owner-only and a planted symbolic link is never
// followed.
TEST(CHandlersDeathTest, TraceFileRefusesLinks) {
  char dir[] = "/tmp/capi_trace_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string target = std::string(dir) + "/target";
  // The link points at a file that does not exist. If opening followed it, the target would be
  // created, lstat would find it and the child would exit with 1.
  EXPECT_EXIT(
      {
        if (chdir(dir) != 0) exit(3);
        if (symlink(target.c_str(), "alloc.log") != 0) exit(3);
        SetAlloc(true);
        def_Free(def_Alloc(8, "x.c", 1), "x.c", 2);
        struct stat st;
        exit(lstat(target.c_str(), &st) == 0 ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
  // The link made by the first child is still in the directory and must be removed first. With
  // umask 0 the mode 0600 can only come from the open call, and a size above 0 shows that the
  // trace lines were written.
  EXPECT_EXIT(
      {
        if (chdir(dir) != 0) exit(3);
        unlink("alloc.log");
        umask(0);
        SetAlloc(true);
        def_Free(def_Alloc(8, "x.c", 1), "x.c", 2);
        struct stat st;
        if (stat("alloc.log", &st) != 0 || (st.st_mode & 0777) != 0600 || st.st_size == 0) exit(1);
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  // The directory must be empty before rmdir can remove it.
  unlink((std::string(dir) + "/alloc.log").c_str());
  rmdir(dir);
}

}  // namespace
