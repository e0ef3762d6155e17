/*
 * Checks start-up, stopping, signals, daemon mode and the text helpers, mostly from inside child
 * processes. startUp takes effect once per process and many outcomes end it, so these scenarios
 * run in EXPECT_EXIT: the child starts up, makes its checks and reports through its exit status
 * and standard error. The test process itself does not call startUp, which gives every child a
 * fresh state. Files and environment variables are prepared in the parent and inherited by the
 * child.
 */
#include "misc/processconfig.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "misc/internat.h"

namespace {

// A command line whose strings live as long as the process (argv keeps
// pointers into it after start-up).
struct CommandLine {
  // ptrs and argv point into this object's own strings, so a copy of the struct would still refer
  // to the original's.
  std::vector<std::string> words;
  std::vector<char *> ptrs;
  int argc;
  char **argv;
  // The pointers are taken only once words has its final size, because growing the vector could
  // move the strings. argc leaves out the closing null: two words give argc 2 and three pointers.
  explicit CommandLine(std::vector<std::string> w) : words(std::move(w)) {
    for (std::string &s : words) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    argc = static_cast<int>(words.size());
    argv = ptrs.data();
  }
  // Reads argv and argc as startUp left them, since it takes both by reference and changes them.
  std::vector<std::string> after() const { return std::vector<std::string>(argv, argv + argc); }
};

// A directory that lasts as long as the object in the test process. A child ends through exit,
// which does not destroy local objects, so the files remain for the parent to examine and remove.
struct TempDir {
  std::filesystem::path root;
  TempDir() {
    // mkdtemp replaces the X characters in place, so the template must be a writable array.
    char tmpl[] = "/tmp/zelprocXXXXXX";
    root = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(root); }
  std::string write(const std::string &name, const std::string &text) const {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the path is handed out.
    std::ofstream(root / name, std::ios::binary) << text;
    return (root / name).string();
  }
};

// The command line is static because argv stays in use after this function returns. The name is
// passed separately, so a case can vary it while argv[0] remains proc_test.
void start(const char *name = "proc_test") {
  static CommandLine cl({"proc_test"});
  startUp(String(name), cl.argc, cl.argv);
}

std::string str(const String &s) { return toCharPtr(s); }

// EXPECT_EXIT matches standard error only, so the handlers leave their marks there and the order
// of the marks is the order of the calls.
void say(const char *text) { std::fputs(text, stderr); }
void handlerA() { say("[A]"); }
void handlerB() { say("[B]"); }
void abnormalC() { say("[C]"); }

}  // namespace

// The anchors make the message the whole output. processStarted is then asked in the parent, where
// it must answer false rather than exit.
TEST(ProcessConfig, RequiresStartUp) {
  EXPECT_EXIT(appName(), testing::ExitedWithCode(1), "^startUp function must be called\\.\n$");
  EXPECT_FALSE(processStarted());
}

// In the first case "prod" before the colon is the system name, the directories are dropped and
// "-2.1" becomes the version. The hyphen in "my-tool" and the trailing one in "tool-" stay in the
// name, leaving version 1.0. "sys:" has no program after its colon and is kept whole.
TEST(ProcessConfig, NameAndVersion) {
  struct Case {
    const char *name, *app, *version, *sys;
  } cases[] = {
      {"prod:/usr/bin/report-2.1", "report", "2.1", "prod"},
      {"/opt/x/my-tool", "my-tool", "1.0", ""},
      {"zelsrv", "zelsrv", "1.0", ""},
      {"sys:", "sys:", "1.0", ""},
      {"tool-", "tool-", "1.0", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EXIT(
        ([&] {
          start(c.name);
          std::exit(str(appName()) == c.app && str(appVersion()) == c.version && str(sysName()) == c.sys ? 0 : 1);
        })(),
        testing::ExitedWithCode(0), "")
        << c.name;
  }
}

TEST(ProcessConfig, BangArguments) {
  EXPECT_EXIT(
      ([&] {
        CommandLine cl({"prog", "!aU", "!T", "/dev/tty9", "!m", "plain", "!A"});
        startUp(String("prog"), cl.argc, cl.argv);
        // Seven words shrink to three. "!aU" clears the add and update permissions but not delete,
        // "!T" takes the following word, and "plain" ends the processing, so the later "!A"
        // survives as an ordinary argument.
        bool ok = cl.after() == std::vector<std::string>{"prog", "plain", "!A"} && cl.argv[3] == nullptr &&
                  !procAddPerm() && procDelPerm() && !procUpdatePerm() && procMFlag() &&
                  str(procTty()) == "/dev/tty9" && argCnt() == 3 && str(argVal(1)) == "plain" &&
                  argVal(3).isNull() && argVal(-1).isNull();
        std::exit(ok ? 0 : 1);
      })(),
      testing::ExitedWithCode(0), "");
  // The value may also be joined to its letter: "!Ttty3" gives tty3 and uses up no further word.
  EXPECT_EXIT(
      ([&] {
        CommandLine cl({"prog", "!Ttty3", "x"});
        startUp(String("prog"), cl.argc, cl.argv);
        std::exit(str(procTty()) == "tty3" && cl.after() == std::vector<std::string>{"prog", "x"} ? 0 : 1);
      })(),
      testing::ExitedWithCode(0), "");
  // A letter E or T with nothing after it is ignored; argc stays at least 1.
  EXPECT_EXIT(
      ([&] {
        CommandLine cl({"prog", "!E"});
        startUp(String("prog"), cl.argc, cl.argv);
        std::exit(cl.argc == 1 && cl.argv[1] == nullptr && procTty().isNull() ? 0 : 1);
      })(),
      testing::ExitedWithCode(0), "");
}

// Both spellings, the file as the next word and joined to "!E", must load the variable and vanish
// from argv. The variable is set in the child alone, so the second case cannot succeed on what the
// first one loaded.
TEST(ProcessConfig, EnvironmentFileArgument) {
  TempDir dir;
  std::string file = dir.write("env", "ZEL_P_ONE=1\n");
  EXPECT_EXIT(
      ([&] {
        CommandLine cl({"prog", "!E", file, "rest"});
        startUp(String("prog"), cl.argc, cl.argv);
        const char *v = std::getenv("ZEL_P_ONE");
        std::exit(v && std::string(v) == "1" && cl.after() == std::vector<std::string>{"prog", "rest"} ? 0 : 1);
      })(),
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      ([&] {
        CommandLine cl({"prog", "!E" + file, "rest"});
        startUp(String("prog"), cl.argc, cl.argv);
        const char *v = std::getenv("ZEL_P_ONE");
        std::exit(v && cl.after() == std::vector<std::string>{"prog", "rest"} ? 0 : 1);
      })(),
      testing::ExitedWithCode(0), "");
}

TEST(ProcessConfig, ArgumentFile) {
  TempDir dir;
  // Blanks, newline and tab separate words, while quotes keep "two words" together.
  std::string file = dir.write("args", "  one \"two words\"\n\tthree");
  // The quote is left open on purpose: the last word then runs to the end of the file, giving "b
  // c".
  std::string open = dir.write("open", "a \"b c");
  struct Case {
    std::string at;
    std::vector<std::string> expected;
  } cases[] = {
      {"@" + file, {"prog", "one", "two words", "three"}},
      {"@" + open, {"prog", "a", "b c"}},
      {"@" + dir.write("empty", ""), {"prog"}},
  };
  for (const Case &c : cases) {
    EXPECT_EXIT(
        ([&] {
          CommandLine cl({"prog", c.at, "dropped"});
          startUp(String("prog"), cl.argc, cl.argv);
          // The words of the file replace everything after the program name, so "dropped" must be
          // gone. procArgs must return the very array handed back to the caller.
          bool ok = cl.after() == c.expected && cl.argv[cl.argc] == nullptr && argCnt() == cl.argc &&
                    procArgs() == cl.argv;
          std::exit(ok ? 0 : 1);
        })(),
        testing::ExitedWithCode(0), "")
        << c.at;
  }
  // An unreadable argument file is a fatal error.
  EXPECT_EXIT(
      ([&] {
        CommandLine cl({"prog", "@" + (dir.root / "missing").string()});
        startUp(String("prog"), cl.argc, cl.argv);
        std::exit(0);
      })(),
      testing::ExitedWithCode(1), "missing");
}

TEST(ProcessConfig, StartUpFillsIdentity) {
  EXPECT_EXIT(
      ([&] {
        start();
        bool ok = procPid() == getpid() && procUserId() == geteuid() && procUserGid() == getegid() &&
                  !procInitTime().isNull() && decPoint() == '.' && !quellanClient() && _appConnection() == nullptr;
        std::exit(ok ? 0 : 1);
      })(),
      testing::ExitedWithCode(0), "");
}

// The low 8 bits give the exit code and the sign decides about the abnormal handler: 0x1ff is
// positive, so it exits with 255 and prints no [C], whereas 3 with bit 31 set exits with 3 and
// prints [C] first. Registering handlerA again must not move it either, or [A] would come before
// [B].
TEST(ProcessConfig, StopExitCodesAndHandlerOrder) {
  struct Case {
    int32_t status;
    int code;
    const char *output;
  } cases[] = {
      {3, 3, "^\\[B\\]\\[A\\]$"},
      {0, 0, "^\\[B\\]\\[A\\]$"},
      {static_cast<int32_t>(3u | 0x80000000u), 3, "^\\[C\\]\\[B\\]\\[A\\]$"},
      {ABNORMAL_STOP, 1, "^\\[C\\]\\[B\\]\\[A\\]$"},
      {0x1ff, 0xff, "^\\[B\\]\\[A\\]$"},
  };
  for (const Case &c : cases) {
    EXPECT_EXIT(
        ([&] {
          start();
          onStop(handlerA);
          onStop(handlerB);
          onStop(handlerA);  // already registered: runs once
          onAbnormalStop(abnormalC);
          stop(c.status);
        })(),
        testing::ExitedWithCode(c.code), c.output)
        << c.status;
  }
}

// The handler's nested stop(5) must hand back 5 and let the outer stop finish, so the exit code is
// still 4.
TEST(ProcessConfig, StopInsideStopReturns) {
  EXPECT_EXIT(
      ([&] {
        start();
        onStop([] { say(stop(5) == 5 ? "[again]" : "[wrong]"); });
        stop(4);
      })(),
      testing::ExitedWithCode(4), "^\\[again\\]$");
}

TEST(ProcessConfig, SignalsStopFromTheMainFlow) {
  struct Case {
    int sig;
    int code;
  } cases[] = {{SIGTERM, 15}, {SIGINT, 2}};
  for (const Case &c : cases) {
    EXPECT_EXIT(
        ([&] {
          start();
          onAbnormalStop(abnormalC);
          // raise returns only after the handler has run, so pendingSignal can be tested at once.
          // Status 100 means the signal was not recorded, 101 that actOnSignal came back.
          raise(c.sig);
          // The handler only recorded the signal; the process is still here.
          if (pendingSignal != c.sig) std::exit(100);
          actOnSignal();
          std::exit(101);
        })(),
        testing::ExitedWithCode(c.code), "^\\[C\\]$");
  }
  EXPECT_EXIT(
      ([&] {
        start();
        std::exit(actOnSignal() == 0 ? 0 : 1);
      })(),
      testing::ExitedWithCode(0), "");
  // A SIGINT ignored by whoever started the process stays ignored.
  EXPECT_EXIT(
      ([&] {
        // This has to precede start, because start-up must find the signal already ignored.
        signal(SIGINT, SIG_IGN);
        start();
        raise(SIGINT);
        std::exit(pendingSignal == 0 && actOnSignal() == 0 ? 0 : 1);
      })(),
      testing::ExitedWithCode(0), "");
}

TEST(ProcessConfig, BrokenPipeIsFatal) {
  EXPECT_EXIT(
      ([&] {
        start();
        int p[2];
        if (pipe(p) != 0) std::exit(99);
        // With no reader left, the write raises SIGPIPE. The handler returns, so the write fails
        // with EPIPE instead of the process being killed; actOnSignal then turns the recorded
        // signal into the fatal error.
        close(p[0]);
        if (write(p[1], "x", 1) != -1 || errno != EPIPE) std::exit(98);
        actOnSignal();
        std::exit(0);
      })(),
      testing::ExitedWithCode(1), "proc_test: broken pipe");
}

// The process must die of SIGABRT, not SIGSEGV, because the handler writes its message and then
// aborts.
TEST(ProcessConfig, FatalSignalAborts) {
  EXPECT_EXIT(
      ([&] {
        start();
        raise(SIGSEGV);
        std::exit(0);
      })(),
      testing::KilledBySignal(SIGABRT), "proc_test: interrupted by signal 11");
}

TEST(ProcessConfig, FailureLog) {
  // The normal stop must run before the abnormal one, since it is checked by the log file not
  // existing yet.
  TempDir dir;
  std::filesystem::create_directories(dir.root / "adm");
  setenv("ORBALIS", dir.root.c_str(), 1);
  setenv("PFA", "fail", 1);
  std::filesystem::path log = dir.root / "adm" / "fail.pfa";
  // A normal stop writes nothing.
  EXPECT_EXIT(
      ([&] {
        start();
        stop(3);
      })(),
      testing::ExitedWithCode(3), "");
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EXIT(
      ([&] {
        start();
        stop(static_cast<int32_t>(3u | 0x80000000u));
      })(),
      testing::ExitedWithCode(3), "");
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  std::vector<std::string> fields;
  std::stringstream ss(line);
  for (std::string f; std::getline(ss, f, '\t');) fields.push_back(f);
  // getline yields no final field when the line ends in a tab, so the empty last one is added by
  // hand to keep the count at 8.
  if (line.back() == '\t') fields.push_back("");
  ASSERT_EQ(fields.size(), 8u) << line;
  EXPECT_EQ(fields[0].size(), 10u);
  EXPECT_EQ(fields[0][2], '/');
  EXPECT_EQ(fields[1].size(), 8u);
  EXPECT_EQ(fields[2][5], ':');
  EXPECT_GT(std::stoi(fields[3]), 0);
  EXPECT_EQ(fields[4], "proc_test");
  EXPECT_EQ(fields[5], "0");
  // A second line would mean that more than the one abnormal stop had been logged.
  EXPECT_FALSE(std::getline(in, line));

  // A PFA that is not a plain name is refused; nothing is written anywhere.
  setenv("PFA", "../adm/other", 1);
  // Joined to the adm directory, this name would lead back to adm/other.pfa, a place that exists
  // and could be written, so the missing file shows a refusal and not a failed open.
  EXPECT_EXIT(
      ([&] {
        start();
        stop(ABNORMAL_STOP);
      })(),
      testing::ExitedWithCode(1), "");
  EXPECT_FALSE(std::filesystem::exists(dir.root / "adm" / "other.pfa"));
  // Later tests also end children abnormally and must not inherit these settings.
  unsetenv("PFA");
  unsetenv("ORBALIS");
}

// EXPECT_EXIT sees only the forking process, which stops with 0. The daemon is not a child the
// test can wait for, so it reports through a file whose absolute path still works after the change
// to "/".
TEST(ProcessConfig, DaemonDetaches) {
  TempDir dir;
  std::string report = (dir.root / "report").string();
  EXPECT_EXIT(
      ([&] {
        start();
        turnIntoDaemon(nullptr, nullptr, nullptr);
        // Only the daemon gets here.
        mode_t mask = umask(0);
        char cwd[8] = "";
        // procPid must equal getpid here, which shows that the stored id was renewed after the
        // fork.
        bool ok = getsid(0) == getpid() && procPid() == getpid() && mask == 022 && getcwd(cwd, sizeof cwd) &&
                  std::string(cwd) == "/" && fcntl(0, F_GETFD) >= 0 && fcntl(2, F_GETFD) >= 0;
        FILE *f = std::fopen(report.c_str(), "w");
        std::fputs(ok ? "ok" : "bad", f);
        std::fclose(f);
        // Ends the daemon before it can return into the test framework; the report was already
        // written out by fclose.
        _exit(0);
      })(),
      testing::ExitedWithCode(0), "");
  std::string text;
  // Waits up to 500 times 10 ms, about 5 seconds. A file that exists but is still empty leaves
  // text empty, so the loop goes on.
  for (int i = 0; i < 500 && text.empty(); ++i) {
    usleep(10000);
    std::ifstream(report) >> text;
  }
  EXPECT_EQ(text, "ok");
}

// The leading number says how many levels are on, counted from 0: "3-1" turns on 0, 1 and 2, then
// takes 1 away, giving 1010. "2+5" adds level 5 alone. In "4-1-2+6-3" the "-3" after the plus part
// has no effect, so level 3 stays on, and "-0" does not turn level 0 off. The variable is read
// once, hence one child per value.
TEST(ProcessConfig, VerboseLevels) {
  struct Case {
    const char *value;
    const char *levels;  // '1' on, '0' off, for levels 0, 1, ...
  } cases[] = {
      {"3-1", "1010"},   {"2+5", "1100010"}, {"", "0"},         {"257", "0"},
      {"2-0", "110"},    {"1x-0", "10"},     {"0+2", "001"},    {"4-1-2+6-3", "1001001"},
  };
  for (const Case &c : cases) {
    setenv("OBVERBOSELEVEL", c.value, 1);
    EXPECT_EXIT(
        ([&] {
          std::string got;
          for (int32_t l = 0; l < static_cast<int32_t>(std::strlen(c.levels)); ++l) got += ObVerboseLevel(l) ? '1' : '0';
          std::exit(got == c.levels && !ObVerboseLevel(-1) ? 0 : 1);
        })(),
        testing::ExitedWithCode(0), "")
        << c.value;
  }
  unsetenv("OBVERBOSELEVEL");
}

// Runs in the test process, as none of these functions needs startUp. For 2015 the parts are 2, 15
// / 100 = 0 and 15, giving 2.0.15; for 1300 the last part is 0 and is left out.
TEST(ProcessConfig, VersionBaseNameBannerAndStamps) {
  EXPECT_EQ(str(versionStr(1302)), "1.3.2");
  EXPECT_EQ(str(versionStr(1300)), "1.3");
  EXPECT_EQ(str(versionStr(2015)), "2.0.15");
  EXPECT_STREQ(baseName("/usr/bin/zelsrv"), "zelsrv");
  EXPECT_STREQ(baseName("zelsrv"), "zelsrv");
  EXPECT_STREQ(baseName("dir/"), "");
  testing::internal::CaptureStderr();
  banner(String("/opt/bin/zelsrv"), String("2.1"));
  std::string out = testing::internal::GetCapturedStderr();
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind("zelsrv: 2.1 (Linux 1.3.X) ", 0), 0u) << out;
  EXPECT_EQ(out.back(), '\n');
  std::string libs = str(LibraryInfo::libraries());
  EXPECT_EQ(libs.rfind("\n> liborba <\nUser: ", 0), 0u) << libs;
  EXPECT_NE(libs.find("\nP.L.: "), std::string::npos);
}

// A plain start leaves the connection null, so appConnection must end the process before exit(0)
// is reached. The pattern accepts any line number, so edits to the source do not break the test.
TEST(ProcessConfig, AppConnectionIsRequired) {
  EXPECT_EXIT(
      ([&] {
        start();
        appConnection();
        std::exit(0);
      })(),
      testing::ExitedWithCode(1), "^Assertion failed \\(conn\\)\\.\nmisc/processconfig:[0-9]+\\.\n");
}
