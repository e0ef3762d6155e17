/*
 * Checks the byte streams from the outside: text is fed in from memory, files and pipes, and the
 * results are compared byte for byte. The file tests use buffers of 4 to 64 bytes, so short data
 * already crosses refills and flushes, and they end an output's scope before reading its file
 * back. Cases that end the process, replace standard descriptors or depend on signals run in a
 * death-test child, where exit codes from 90 up tell which step failed. Children that expect the
 * library's messages call startTestProcess() first.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "misc/processconfig.h"
#include "osfile/osfile_testutil.h"
#include "streams/fdfile.h"
#include "streams/file.h"
#include "streams/inputstring.h"

namespace {

using filetest::readAll;
using filetest::TempDir;

// Creates or truncates the file. ASSERT_EQ needs a void function, and its failure leaves just this
// helper: the calling test goes on.
void writeFile(const String &name, const std::string &data) {
  int fd = open(toCharPtr(name), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
}

// Everything written to an OutputFile, as the bytes of its file.
template <class F>
std::string written(F fill) {
  TempDir d;
  {
    OutputFile out(d.file("o"), String(), 0, 64);
    fill(out);
  }
  // Read after the inner scope has ended, because the stream's destructor writes what is still
  // buffered.
  return readAll(d.path + "/" + "o");
}

}  // namespace

TEST(InputStream, LinesDropCarriageReturnsAndLongLinesComeBackWhole) {
  std::string longLine(600, 'x');
  // The different last byte shows that the end of the long line arrives too, not just 600 bytes of
  // something.
  longLine[599] = 'y';
  InputString in(("one\r\ntwo\n" + longLine + "\nlast").c_str());
  String s;
  in >> s;
  EXPECT_EQ(s, "one");
  in >> s;
  EXPECT_EQ(s, "two");
  in >> s;
  EXPECT_EQ(s, longLine.c_str());
  in >> s;
  EXPECT_EQ(s, "last");
  // "last" has no newline after it, so reading it already meets the end. The text is still
  // delivered, and the next read gives a null string.
  EXPECT_TRUE(in.eof());
  in >> s;
  EXPECT_TRUE(s.isNull());
}

TEST(InputStream, WordsEndAtTheFirstNonAlphanumeric) {
  InputString in("abc12 def");
  String s;
  // Stop 0 consumes the space after "abc12", so the next call starts at the 'd'.
  in.get(s, 0);
  EXPECT_EQ(s, "abc12");
  in.get(s, 0);
  EXPECT_EQ(s, "def");
  EXPECT_TRUE(in.eof());
}

TEST(InputStream, TextForms) {
  char a[] = "a";
  char b[] = "b";
  char *lines[] = {a, b, nullptr};
  InputString arr(lines);
  std::string got;
  // getByte() is false at the end, so the 0 it stores in c is not added to got.
  for (char c; arr.getByte(c);) got += c;
  EXPECT_EQ(got, "a\nb\n");
  EXPECT_TRUE(arr.eof());

  char *none[] = {nullptr};
  // An array without lines still gives one newline: the first read stops there with a null string,
  // and the second one meets the end.
  InputString empty(none);
  String s;
  empty >> s;
  EXPECT_TRUE(s.isNull());
  EXPECT_FALSE(empty.eof());  // the empty line was read
  empty >> s;
  EXPECT_TRUE(empty.eof());

  // The pointer value 1 marks the high value and is not an address to read from. As input it gives
  // no bytes, whether it comes in a String or as a bare pointer.
  String high(reinterpret_cast<const char *>(1));
  InputString h(high);
  char c;
  EXPECT_FALSE(h.getByte(c));
  InputString hp(reinterpret_cast<const char *>(1));
  EXPECT_FALSE(hp.getByte(c));
  InputString np(static_cast<const char *>(nullptr));
  EXPECT_FALSE(np.getByte(c));
}

TEST(InputStream, UngetGivesTheByteBackFirstAndNeverTouchesTheCallersText) {
  const char text[] = "xyz";
  InputString in(text);
  char c;
  in.unget('q');
  EXPECT_TRUE(in.withError());  // nothing read yet
  in.clearError();
  ASSERT_TRUE(in.getByte(c));
  EXPECT_EQ(c, 'x');
  // Replaces the 'x' just read, so the rest reads "Qyz". The byte must go into memory of the
  // stream's own, since text is const and has to stay "xyz".
  in.unget('Q');
  std::string got;
  while (in.getByte(c)) got += c;
  EXPECT_EQ(got, "Qyz");
  EXPECT_STREQ(text, "xyz");

  char a[] = "ab";
  String s(a);
  InputString is(s);
  ASSERT_TRUE(is.getByte(c));
  is.unget('Z');
  EXPECT_EQ(s, "ab");  // the shared record is unchanged
}

TEST(InputFile, SeekInsideTheBufferDoesNotReadAgain) {
  TempDir d;
  std::string data;
  for (int i = 0; i < 100; ++i) data += static_cast<char>('A' + i % 26);
  writeFile(d.file("in"), data);
  InputFile in(d.file("in"), String(), 16);
  ASSERT_TRUE(in.ok());
  char c;
  for (int i = 0; i < 5; ++i) in >> c;
  // The position is that of the next byte to read, although the first refill may have taken 16
  // bytes from the file.
  EXPECT_EQ(in.tell(), 5);
  const int64_t reads = in.osFile()->nObjReads();
  EXPECT_EQ(in.seek(1), 1);
  in >> c;
  EXPECT_EQ(c, 'B');
  EXPECT_EQ(in.osFile()->nObjReads(), reads);
  // Outside the buffer: the block holding the position is read.
  EXPECT_EQ(in.seek(40), 40);
  in >> c;
  // Byte 40 is 'A' + 40 % 26, the letter 'O'. It lies beyond the 16 bytes buffered first, which
  // costs exactly one more read.
  EXPECT_EQ(c, data[40]);
  EXPECT_EQ(in.tell(), 41);
  EXPECT_EQ(in.osFile()->nObjReads(), reads + 1);
  // Past the end: the read reports end.
  in.seek(1000);
  EXPECT_FALSE(in.getByte(c));
  EXPECT_TRUE(in.eof());
  // Seeking back makes the stream readable again after the end was met, without a clearError() by
  // the caller.
  in.seek(99);
  ASSERT_TRUE(in.getByte(c));
  EXPECT_EQ(c, data[99]);
}

TEST(InputFile, MissingFilesAndTheSearchPath) {
  TempDir d;
  InputFile missing(d.file("none"), String(), 64);
  EXPECT_TRUE(missing.withError());
  writeFile(d.file("found.cfg"), "here\n");
  // Directories are separated by colons. The missing one and the empty entry must not stop the
  // search before it reaches the last, where "found" and "cfg" make found.cfg.
  InputFile searched(String(("/nonexistent::" + d.path).c_str()), String("found"), String("cfg"), 64);
  ASSERT_TRUE(searched.ok());
  String s;
  searched >> s;
  EXPECT_EQ(s, "here");
  InputFile none(String("/nonexistent"), String("found"), String("cfg"), 64);
  EXPECT_TRUE(none.withError());
}

TEST(OutputStream, TextForms) {
  // Each got is the content of a closed file. INT32_MIN is the null long and leaves nothing
  // between the commas; 0xbeef has 4 digits and gets 6 spaces to fill 10 characters; the 'c' after
  // the flush arrives through the destructor.
  struct Case {
    std::string got;
    const char *want;
  } cases[] = {
      {written([](OutputStream &o) { o << String() << "|" << String(reinterpret_cast<const char *>(1)); }),
       "|(high value)"},
      {written([](OutputStream &o) {
         o << static_cast<const char *>(nullptr) << reinterpret_cast<const char *>(1);
       }),
       "(high value)"},
      {written([](OutputStream &o) { o << -42 << "," << INT32_MIN << "," << true << false; }), "-42,,truefalse"},
      {written([](OutputStream &o) { o << reinterpret_cast<const void *>(0xbeef); }), "      beef"},
      {written([](OutputStream &o) { o << Date(5, 3, 2024) << " " << Time(7, 8, 9) << Date(); }),
       "05/03/2024 07:08:09"},
      {written([](OutputStream &o) { o << 'a' << endl << 'b' << flush << 'c'; }), "a\nbc"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(OutputStream, ByteFormsAreExact) {
  std::string got = written([](OutputStream &o) {
    store(o, 'A');
    store(o, static_cast<unsigned char>(0xfe));
    store(o, static_cast<signed char>(-2));
    store(o, static_cast<int16_t>(-2));
    store(o, static_cast<int32_t>(0x01020304));
    store(o, 1.5);
  });
  double d = 1.5;
  // The length 9 covers three single bytes, the short ff fe and the four bytes of the long. The
  // double is copied from memory because its stored form is in host order.
  std::string want = std::string("A\xfe\xfe\xff\xfe\x01\x02\x03\x04", 9) + std::string(reinterpret_cast<char *>(&d), 8);
  EXPECT_EQ(got, want);

  TempDir dir;
  writeFile(dir.file("b"), want);
  // The short occupies bytes 3 and 4, so it already crosses the first refill.
  InputFile is(dir.file("b"), String(), 4);  // values straddle the refills
  char c;
  unsigned char u;
  signed char sc;
  int16_t s;
  int32_t l;
  double v;
  load(is, c);
  load(is, u);
  load(is, sc);
  load(is, s);
  is >> l;
  load(is, v);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(u, 0xfe);
  EXPECT_EQ(sc, -2);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(l, 0x01020304);
  EXPECT_EQ(v, 1.5);
  // Taking the last byte does not set the end flag; a read beyond it does.
  EXPECT_TRUE(is.ok());
  load(is, l);  // at the end
  EXPECT_EQ(l, 0);
  EXPECT_TRUE(is.eof());
}

TEST(OutputFile, LongOutputSeekAppendAndSync) {
  TempDir d;
  {
    OutputFile out(d.file("o"), String("txt"), 0, 16);
    ASSERT_TRUE(out.ok());
    for (int i = 0; i < 100; ++i) out << static_cast<char>('0' + i % 10);
    // Counts buffered bytes as well: 100 is six buffers of 16 and 4 more.
    EXPECT_EQ(out.tell(), 100);
    // The bytes still buffered belong at the old position, so they must be written before the
    // move. The comparison below would miss the tail otherwise.
    out.seek(0);
    out << "AB";
    EXPECT_EQ(out.sync(), 0);
  }
  std::string want;
  for (int i = 0; i < 100; ++i) want += static_cast<char>('0' + i % 10);
  want.replace(0, 2, "AB");
  EXPECT_EQ(readAll(d.path + "/" + "o.txt"), want);
  {
    // With 1 as the third argument the existing content is kept and "+" lands after it; with 0
    // above, the file was started anew.
    OutputFile more(d.file("o"), String("txt"), 1, 16);
    more << "+";
  }
  EXPECT_EQ(readAll(d.path + "/" + "o.txt"), want + "+");
  // An output that cannot be created fails at open; an empty one still exists.
  OutputFile bad(String("/nonexistent/o"), String(), 0, 16);
  EXPECT_FALSE(bad.ok());
  { OutputFile empty(d.file("e"), String(), 0, 16); }
  EXPECT_EQ(readAll(d.path + "/" + "e"), "");
  EXPECT_EQ(access(toCharPtr(d.file("e")), F_OK), 0);
}

// A stream captured onto a descriptor shares the file in append mode: what
// goes through the descriptor and what the stream writes both stay.
TEST(OutputFile, CaptureAppendsBothWriters) {
  TempDir d;
  int spare = dup(1);
  // A duplicate is captured, so the test's own standard output stays as it is.
  int target = dup(1);
  {
    OutputFile out(d.file("trace"), String(), 0, 64);
    out << "first " << flush;
    ASSERT_EQ(out.capture(target), 0);
    ASSERT_EQ(write(target, "fd ", 3), 3);
    // Without this flush "second" would stay buffered and land after " fd2".
    out << "second" << flush;
    ASSERT_EQ(write(target, " fd2", 4), 4);
  }
  EXPECT_EQ(readAll(d.path + "/" + "trace"), "first fd second fd2");
  close(target);
  close(spare);
}

TEST(OutputFdFile, PauseWaitsForOneOfTheAnswers) {
  // Of "xqn", the x and q start neither answer and are skipped; n starts "no", the answer with
  // index 1. The write end is closed, so the second pause meets the end of input and gives -1.
  EXPECT_EXIT(
      {
        int p[2];
        if (pipe(p) != 0 || write(p[1], "xqn", 3) != 3) std::exit(90);
        close(p[1]);
        dup2(p[0], 0);
        int out[2];
        if (pipe(out) != 0) std::exit(91);
        OutputFdFile o(out[1], 64);
        if (o.pause(String("yes"), String("no")) != 1) std::exit(92);
        if (o.pause(String("yes"), String("no")) != -1) std::exit(93);  // input ended
        char b[32] = {};
        if (read(out[0], b, sizeof b - 1) <= 0 || std::string(b).rfind("yes no\n", 0) != 0) std::exit(94);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

namespace {
void startTestProcess() {
  static char prog[] = "streams_test";
  static char *args[] = {prog, nullptr};
  int argc = 1;
  char **argv = args;
  // Set before startUp(), since the message files are found through DATADIR.
  setenv("DATADIR", ZEL_SHARE_DIR, 1);
  startUp(String("streams_test"), argc, argv);
}

void writeToClosedPipe() {
  startTestProcess();
  // With the signal ignored, the write fails with EPIPE instead of killing the process, so the
  // stream gets to report it.
  signal(SIGPIPE, SIG_IGN);
  int p[2];
  if (pipe(p) != 0) std::exit(90);
  close(p[0]);
  OutputFdFile o(p[1], 64);
  o << "lost" << flush;
  std::exit(0);  // not reached: the broken pipe is fatal
}

// Does nothing, but has to exist: an ignored SIGALRM would not interrupt the read, and the default
// action would end the process.
void alarmHandler(int) {}

// A read interrupted by a signal that stops nothing reads again.
void readThroughAnInterruption() {
  struct sigaction sa = {};
  sa.sa_handler = alarmHandler;  // no SA_RESTART: the read returns EINTR
  sigaction(SIGALRM, &sa, nullptr);
  int p[2];
  if (pipe(p) != 0) std::exit(90);
  pid_t writer = fork();
  if (writer == 0) {
    // The alarm comes after 20 ms and the data after 300 ms, so the signal should find the reader
    // blocked on an empty pipe.
    usleep(300000);
    // _exit() skips the exit handlers and buffers inherited from the parent.
    _exit(write(p[1], "late\n", 5) == 5 ? 0 : 1);
  }
  close(p[1]);
  struct itimerval t = {};
  t.it_value.tv_usec = 20000;
  setitimer(ITIMER_REAL, &t, nullptr);
  InputFdFile in(p[0], 64);
  String s;
  in >> s;
  waitpid(writer, nullptr, 0);
  std::exit(s == "late" ? 0 : 91);
}
}  // namespace

TEST(OutputFdFile, BrokenPipeIsFatal) {
  EXPECT_EXIT(writeToClosedPipe(), testing::ExitedWithCode(1), ": broken pipe\\.");
}

TEST(InputFdFile, InterruptedReadIsRetried) {
  EXPECT_EXIT(readThroughAnInterruption(), testing::ExitedWithCode(0), "");
}

TEST(StdStreams, BuiltOnFirstUseAndFlushedAtExit) {
  // Nothing is flushed by hand, so the text on stderr shows the flush at exit. Both parts join in
  // order because stdMsg() is the same stream as stdErr() here.
  EXPECT_EXIT(
      {
        dup2(open("/dev/null", O_WRONLY), 1);
        stdErr() << "to stderr";
        stdOut() << "to stdout";
        *stdMsg() << " and the trace";
        std::exit(3);
      },
      testing::ExitedWithCode(3), "^to stderr and the trace$");
  EXPECT_EQ(stdMsg(), &stdErr());
}

namespace {
// The waiting message goes to the trace stream; pause shows its prompt and
// gives the key pressed.
void lockMessageAndPause() {
  startTestProcess();
  PhysFile::tryLockMsg(true);
  int p[2];
  if (pipe(p) != 0 || write(p[1], "k", 1) != 1) std::exit(90);
  close(p[1]);
  dup2(p[0], 0);
  std::exit(stdErr().pause() == 'k' ? 0 : 91);
}
}  // namespace

// In a fresh process, whose message tables come from the build's data.
TEST(StdStreams, LockMessageAndPausePrompt) {
  // The flag is global to the test program, so its old value is put back at the end. The
  // "threadsafe" style runs the program again for the child instead of just forking.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lockMessageAndPause(), testing::ExitedWithCode(0), "^Waiting for a lock\\.\\.\\.Hit any key to continue\\.\n$");
  GTEST_FLAG_SET(death_test_style, style);
}
