/*
 * Tests command splitting, WiExecCmd and ExecPipe with real child processes, judging them by exit
 * codes, temporary files and what /proc shows. Calls to the window manager end in fakeWm,
 * installed through ExecWm, which logs some of them as text in wmCalls; one test uses a recorded
 * front-end connection instead. The globals nextKey, createFails and programsFile steer fakeWm,
 * and they and ExecWm outlive a test, so each test sets what it needs and puts ExecWm back to
 * null. Some checks wait for any child of the process, so a test must leave none behind.
 */
#include "obwi/wiexec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "conn/prserverconn.h"
#include "misc/byteenc.h"
#include "obwi/frontend_peer.h"
#include "obwi/wi.h"
#include "testenv/startup.h"

namespace {

// WiSplitCommand cuts the line in place, so it gets a writable copy, and the words are copied out
// before that buffer goes. The array has one slot more than the maximum for the closing null,
// checked here for every case.
std::vector<std::string> split(const std::string &line) {
  std::vector<char> copy(line.begin(), line.end());
  copy.push_back('\0');
  char *words[WI_EXEC_MAX_WORDS + 1];
  const int n = WiSplitCommand(copy.data(), words, WI_EXEC_MAX_WORDS);
  std::vector<std::string> got;
  for (int i = 0; i < n; ++i) got.emplace_back(words[i]);
  EXPECT_EQ(words[n], nullptr);
  return got;
}

TEST(WiSplitCommand, WordsAndQuotes) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  // Holds 51 words, one more than WI_EXEC_MAX_WORDS: w51 must be dropped and words[50] be the
  // null.
  std::string fifty;
  std::vector<std::string> firstFifty;
  for (int i = 1; i <= 51; ++i) {
    fifty += "w" + std::to_string(i) + " ";
    if (i <= 50) firstFifty.push_back("w" + std::to_string(i));
  }
  // A closing quote ends its word even with no blank after it: 'it''s' gives two words where a
  // shell would make one. An empty pair of quotes still counts as a word.
  const Case cases[] = {
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"prog  x\t\ty ", {"prog", "x", "y"}},
      {"echo 'it''s'", {"echo", "it", "s"}},
      {"echo \"say \\\"hi\\\" now\"", {"echo", "say \"hi\" now"}},
      {"echo 'a\\'b'", {"echo", "a'b"}},
      {"echo \"a\\'b\"", {"echo", "a\\'b"}},          // only the word's own quote is escaped
      {"echo a\\\"b c\\d", {"echo", "a\\\"b", "c\\d"}},  // outside quotes a backslash stays
      {"echo \"open quote runs on", {"echo", "open quote runs on"}},
      {"echo \"\" x", {"echo", "", "x"}},
      {"\"quoted prog\"x y", {"quoted prog", "x", "y"}},
      {"", {}},
      {fifty, firstFifty},
  };
  for (const Case &c : cases) EXPECT_EQ(split(c.line), c.words) << c.line;
}

// Runs a command with descriptor 1 on a file; the file's text.
std::string captured(const std::string &line, int32_t *status) {
  char path[] = "/tmp/wiexec_outXXXXXX";
  const int fd = mkstemp(path);
  // Text still buffered in stdout has to go out before descriptor 1 moves; flushed later, it could
  // land in the file and pass for the child's output.
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(fd, 1);
  *status = WiExecCmd("Title", line.c_str());
  dup2(saved, 1);
  close(saved);
  close(fd);
  // Opened anew to read from the start: the offset behind fd was moved on by the child's writes.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  return text.str();
}

TEST(WiExecCmd, ChildGetsArgumentsEnvironmentDescriptorsAndSignals) {
  startTestProcess("wiexec_test");
  int32_t status = -2;
  // printf repeats its format for each argument, so the bars show where the words end. With no
  // shell in between, the bar in the format is no pipe.
  EXPECT_EQ(captured("printf %s| a \"b c\" 'd\\'e'", &status), "a|b c|d'e|");
  EXPECT_EQ(status, 0);
  setenv("WIEXEC_PROBE", "as it stands", 1);
  EXPECT_EQ(captured("printenv WIEXEC_PROBE", &status), "as it stands\n");
  unsetenv("WIEXEC_PROBE");

  // A descriptor the process holds without close-on-exec stays behind.
  const int held = dup2(open("/dev/null", O_RDONLY), 57);
  ASSERT_EQ(held, 57);
  // find lists its own descriptors; it opens only what it reads (from 3).
  const std::string fds = captured("find /proc/self/fd -mindepth 1 -maxdepth 1 -printf %f\\n", &status);
  close(held);
  std::istringstream fdList(fds);
  std::vector<int> open;
  for (std::string f; std::getline(fdList, f);) open.push_back(std::atoi(f.c_str()));
  ASSERT_GE(open.size(), 3u);
  // Relies on /proc listing descriptors in rising order. Those from 3 on are find's own, so they
  // need only stay below 57.
  EXPECT_EQ(std::vector<int>(open.begin(), open.begin() + 3), (std::vector<int>{0, 1, 2})) << fds;
  for (size_t i = 3; i < open.size(); ++i) EXPECT_LT(open[i], 57) << fds;

  // Start-up ignores SIGHUP, SIGALRM, SIGUSR1 and SIGUSR2; a blocked signal
  // stays blocked here only.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigprocmask(SIG_BLOCK, &block, &old);
  // /proc/self is grep itself, so this shows the mask and ignored signals it inherited. Its
  // pattern needs no quoting, as no shell reads the line.
  const std::string sigs = captured("grep -E ^Sig(Blk|Ign) /proc/self/status", &status);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(sigs, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(WiExecCmd, Statuses) {
  startTestProcess("wiexec_test");
  EXPECT_EQ(WiExecCmd("t", "sh -c 'exit 3'"), 3);
  EXPECT_EQ(WiExecCmd("t", "true"), 0);
  EXPECT_EQ(WiExecCmd("t", "/no/such/program"), -1);
  EXPECT_EQ(WiExecCmd("t", "sh -c 'exit 10'"), -1);  // the code of a failed exec
  EXPECT_EQ(WiExecCmd("t", "sh -c 'kill -TERM $$'"), -1);
  EXPECT_EQ(WiExecCmd("t", ""), -1);
  // A line over the copy's room runs nothing (it would have been cut).
  char path[] = "/tmp/wiexec_longXXXXXX";
  // mkstemp only finds an unused name; the file is removed again so that its presence later tells
  // whether touch ran.
  close(mkstemp(path));
  unlink(path);
  const std::string longLine = "touch " + std::string(path) + " " + std::string(WI_EXEC_LINE_SIZE, 'x');
  EXPECT_EQ(WiExecCmd("t", longLine.c_str()), -1);
  EXPECT_NE(access(path, F_OK), 0);
}

TEST(WiExecCmd, OtherChildrenAreLeftAlone) {
  startTestProcess("wiexec_test");
  const pid_t other = fork();
  if (other == 0) _exit(7);
  // The other child exits at once, well before sleep does, so a wait for any child in here would
  // collect it and the waitpid below would fail.
  EXPECT_EQ(WiExecCmd("t", "sleep 0.2"), 0);
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// A window manager that records process calls and plays a small screen.
std::vector<std::string> wmCalls;
// The key given for call 23; 132 is WI_KEY_ENTER.
int32_t nextKey = 132;
// While true, call 2 answers -1 instead of window 5.
bool createFails = false;
// A file the announced program creates at once.
std::string programsFile;
// Arguments and results share the slots, so a case must read slot 0 before it writes its result
// there: "ended" logs the pid first and then stores 0.
void fakeWm(int code) {
  WmSlot *s = wm_par->slot;
  switch (code) {
    case 2:
      wmCalls.push_back("create " + std::to_string(s[3].l) + "x" + std::to_string(s[4].l) + " " + s[7].s);
      s[0].l = createFails ? -1 : 5;
      break;
    case 3:
      wmCalls.push_back("delete " + std::to_string(s[0].l));
      break;
    case 15:
    case 16:
      s[0].l = code == 15 ? 80 : 24;
      break;
    case 22:
      wmCalls.push_back(std::string("text ") + s[0].s);
      break;
    case 23:
      s[0].l = nextKey;
      break;
    case 25:
      // The mask undoes sign extension of a key passed as int8_t: 132 arrives as -124 and gives
      // K132 again.
      std::snprintf(static_cast<char *>(s[1].p), static_cast<size_t>(s[2].l), "K%d", s[0].l & 0xff);
      break;
    case 28:
      wmCalls.push_back("proces " + std::to_string(s[0].l) + " " + s[1].s + " " + s[2].s);
      // The child is still held: it has not run its program yet.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // The pause gives a child that is not held time to create the file, which would log "ran".
      wmCalls.push_back(access(programsFile.c_str(), F_OK) != 0 ? "held" : "ran");
      s[0].l = 0;
      break;
    case 29:
      wmCalls.push_back("ended " + std::to_string(s[0].l));
      s[0].l = 0;
      break;
    default:
      s[0].l = 0;
  }
}

TEST(WiExecCmd, WindowManagerSeesTheProcessBeforeItRuns) {
  startTestProcess("wiexec_test");
  wmCalls.clear();
  ExecWm = fakeWm;
  char path[] = "/tmp/wiexec_ranXXXXXX";
  close(mkstemp(path));
  unlink(path);
  // The program would create the file at once: at the announcement it has
  // not.
  programsFile = path;
  const std::string line = std::string("touch ") + path;
  EXPECT_EQ(WiExecCmd("My title", line.c_str()), 0);
  ExecWm = nullptr;
  EXPECT_EQ(access(path, F_OK), 0);
  unlink(path);
  ASSERT_EQ(wmCalls.size(), 3u);
  EXPECT_EQ(wmCalls[0].rfind("proces ", 0), 0u);
  EXPECT_NE(wmCalls[0].find(" touch My title"), std::string::npos) << wmCalls[0];
  EXPECT_EQ(wmCalls[1], "held");
  // The pid starts at index 7, after "proces ", and runs to the next blank: in "proces 123 touch"
  // the blank is at 10, so 3 characters are taken.
  EXPECT_EQ(wmCalls[2], "ended " + wmCalls[0].substr(7, wmCalls[0].find(' ', 7) - 7));
}

TEST(WiExecCmd, FrontEndSeesTheProcessWithItsRights) {
  startTestProcess("wiexec_test");
  FrontEndPeer peer;
  peer.on(7, RawBody().word(0));
  peer.on(11, RawBody().word(0));
  setenv("COMBUFFSIZE", "4096", 1);
  setenv("COMPRESS", "0", 1);
  auto conn = std::make_unique<PrServerConnection>(peer.start(), SAME_ORDER);
  WiSetWindowServer(conn.get());
  setProcAddPerm(false);
  EXPECT_EQ(WiExecCmd("T", "sh -c 'exit 4'"), 4);
  setProcAddPerm(true);
  // The library was given a bare pointer, so it is cleared before the connection is destroyed.
  WiSetWindowServer(nullptr);
  conn.reset();
  const std::vector<PeerPacket> got = peer.finish();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].op, 7);
  // The pid cannot be known beforehand: it is read from the first packet and then used to build
  // both expected bodies.
  int32_t pid;
  ASSERT_GE(got[0].body.size(), 4u);
  std::memcpy(&pid, got[0].body.data(), 4);
  EXPECT_EQ(got[0].body, RawBody().word(pid).text("sh").text("T").word(0).word(1).bytes);
  EXPECT_EQ(got[1], (PeerPacket{11, RawBody().word(pid).bytes}));
}

// Polls check for up to ten seconds.
template <class F>
bool eventually(F check) {
  for (int i = 0; i < 500; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The hook's view of the program it was given.
pid_t hookedPid = -1;
std::string hookedProgram, hookedTitle;
// Copies the strings, so they can be checked after the call. The 33 differs from the 0 of a
// finished sleep, which proves that the hook's result is returned.
int recordingHook(int pid, char *program, char *title) {
  hookedPid = pid;
  hookedProgram = program;
  hookedTitle = title;
  return 33;
}

// Arguments in cmdline each end with a zero byte, so the cut leaves the program name; a process
// that is gone gives an empty string.
std::string commandOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.substr(0, all.find('\0'));
}

// In a process that is no child subreaper, as a host is: the detached
// program is nobody's child here, no zombie is left, and later children's
// statuses still come back (SIGCHLD keeps its default).
void hookedCallInAHost() {
  // A subreaper would inherit the detached program as its own child, and the waitpid below would
  // find it.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  SetExecServ(recordingHook);
  const int32_t r = WiExecCmd("Hooked", "sleep 5");
  SetExecServ(nullptr);
  bool ok = r == 33 && hookedProgram == "sleep" && hookedTitle == "Hooked" && hookedPid > 0;
  // Polled, since the process may show its old command line until its exec is done.
  ok = ok && eventually([] { return commandOf(hookedPid) == "sleep"; });
  int status;
  // ECHILD means no child at all; a running one would give 0 and a zombie its pid.
  ok = ok && waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
  kill(hookedPid, SIGKILL);
  // signal returns the previous disposition. Were SIGCHLD ignored, the kernel would discard exit
  // statuses and the waits below would fail.
  ok = ok && signal(SIGCHLD, SIG_DFL) == SIG_DFL;
  ok = ok && WiExecCmd("t", "true") == 0 && WiExecCmd("t", "sh -c 'exit 2'") == 2;
  wmCalls.clear();
  ExecWm = fakeWm;
  nextKey = 32;
  ok = ok && ExecPipe("echo fine", 5, 20, 0, "P") == 0;
  ExecWm = nullptr;
  // This runs in the child process of EXPECT_EXIT, so the outcome travels in the exit code.
  std::exit(ok ? 0 : 1);
}

TEST(WiExecCmd, HookGetsTheRunningProgramDetached) {
  startTestProcess("wiexec_test");
  EXPECT_EXIT(hookedCallInAHost(), testing::ExitedWithCode(0), "");
}

TEST(ExecPipe, StatusAndWindowFailure) {
  startTestProcess("wiexec_test");
  wmCalls.clear();
  ExecWm = fakeWm;
  nextKey = 32;
  EXPECT_EQ(ExecPipe("echo one; echo two >&2; exit 0", 10, 30, 0, "Out"), 0);
  EXPECT_EQ(ExecPipe("false", 10, 30, 0, "Out"), -1);
  ExecWm = nullptr;
  std::string all;
  for (const std::string &c : wmCalls) all += c + "\n";
  EXPECT_NE(all.find("create 10x"), std::string::npos) << all;
  EXPECT_NE(all.find("one"), std::string::npos) << all;
  EXPECT_NE(all.find("two"), std::string::npos) << all;  // errors too
  EXPECT_NE(all.find("Fin (status=0)"), std::string::npos) << all;
  EXPECT_NE(all.find("Fin (status=-1)"), std::string::npos) << all;
  // Without a window the command's pipe is closed and its child reaped.
  ExecWm = fakeWm;
  createFails = true;
  EXPECT_EQ(ExecPipe("echo lost", 10, 30, 0, "Out"), -1);
  createFails = false;
  ExecWm = nullptr;
  int status;
  // WNOHANG keeps this from blocking: a child still running gives 0, an unreaped one its pid, and
  // both fail the check.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

}  // namespace
