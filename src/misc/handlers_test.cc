#include "misc/handlers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "misc/processconfig.h"
#include "msgtable/message.h"

namespace {

struct Call {
  int flags;
  std::string title, text;
};
std::vector<Call> calls;

int recorder(int flags, const char *title, const char *text) {
  calls.push_back({flags, title, text});
  return 7;
}

// Puts the recorder into all four slots for one test and restores them.
struct Recording {
  OutputHandler saved[4];
  Recording() {
    calls.clear();
    saved[0] = displayHandler(recorder);
    saved[1] = displayErrorHandler(recorder);
    saved[2] = fatalErrorHandler(nullptr);  // a fatal call would stop the test process
    saved[3] = ariErrorHandler(recorder);
  }
  ~Recording() {
    displayHandler(saved[0]);
    displayErrorHandler(saved[1]);
    fatalErrorHandler(saved[2]);
    ariErrorHandler(saved[3]);
  }
};

void startTestProcess() {
  static char prog[] = "handlers_test";
  static char *args[] = {prog, nullptr};
  int argc = 1;
  char **argv = args;
  startUp(String("handlers_test"), argc, argv);
}

// Makes standard input a terminal holding input; with nullptr, a terminal
// whose input has ended.
void terminalInput(const char *input) {
  int master;
  int slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::exit(99);
  dup2(slave, 0);
  if (input == nullptr) {
    close(slave);
    close(master);  // reading the terminal now ends at once
  } else if (write(master, input, strlen(input)) < 0) {
    std::exit(98);
  }
}

}  // namespace

TEST(Handlers, FlagsTitlesAndResults) {
  Recording r;
  EXPECT_EQ(display(String("T"), String("shown")), 7);
  EXPECT_EQ(displayError(String("bad")), 7);
  EXPECT_EQ(warning(String("w %d"), 5), 7);
  notice(String("n %s"), "x");
  EXPECT_EQ(ariError(String("a")), 7);
  EXPECT_EQ(AriError("b %d", 1), 7);
  ASSERT_EQ(calls.size(), 6u);
  const Call expected[] = {
      {OUT_NORMAL | OUT_DISPLAY, "T", "shown"}, {OUT_NORMAL | OUT_ERROR, "ERROR", "bad"},
      {OUT_NORMAL | OUT_DISPLAY, "WARNING", "w 5"}, {OUT_NORMAL | OUT_DISPLAY, "NOTICE", "n x"},
      {OUT_NORMAL | OUT_ERROR, "ERROR", "a"}, {OUT_NORMAL | OUT_ERROR, "ERROR", "b 1"},
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].flags, expected[i].flags) << i;
    // Without the message tables a title is its key.
    EXPECT_EQ(calls[i].title, expected[i].title) << i;
    EXPECT_EQ(calls[i].text, expected[i].text) << i;
  }
}

TEST(Handlers, EmptySlots) {
  Recording r;
  displayHandler(nullptr);
  displayErrorHandler(nullptr);
  ariErrorHandler(nullptr);
  EXPECT_EQ(display(String("T"), String("x")), -1);
  EXPECT_EQ(displayError(String("x")), -1);
  EXPECT_EQ(warning(String("x")), -1);
  // An empty fatal slot shows nothing and the program goes on.
  EXPECT_EQ(error(String("fatal %d"), 1), -1);
  EXPECT_EQ(Error("fatal"), -1);
  EXPECT_EQ(fatalError(String("x")), -1);
  // An empty abort/retry/ignore slot gives up instead of asking to retry.
  EXPECT_EQ(ariError(String("x")), 0);
  EXPECT_TRUE(calls.empty());
}

TEST(Handlers, MsgCtrlSendsControlCallAndResets) {
  Recording r;
  msgCtrl(OUT_WAITING);
  EXPECT_EQ(pres_flag, OUT_WAITING);
  display(String(""), String("w"));
  msgCtrl(OUT_CONTROL);
  EXPECT_EQ(pres_flag, OUT_NORMAL);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].flags, OUT_WAITING | OUT_DISPLAY);
  EXPECT_EQ(calls[1].flags, OUT_CONTROL);
  EXPECT_EQ(calls[1].title, "");
  EXPECT_EQ(calls[1].text, "");
}

TEST(Handlers, TablesRequiredBeforeStartUp) {
  EXPECT_DEATH(libMsg("ERROR"), "_libMsg != \\(0\\)");
  EXPECT_DEATH(appMsg("X", "d"), "_appMsg != \\(0\\)");
}

TEST(Handlers, MessageLookupsAfterStartUp) {
  EXPECT_EXIT(
      ([&] {
        startTestProcess();
        bool ok = std::string(toCharPtr(libMsg("ZEL_NO_KEY"))) == "lib.main.ZEL_NO_KEY: Message not found." &&
                  std::string(toCharPtr(libMsg("ZEL_NO_KEY", "dflt"))) == "dflt" &&
                  std::string(toCharPtr(appMsg(String("ZEL_NO_KEY"), "d2"))) == "d2";
        std::exit(ok ? 0 : 1);
      })(),
      testing::ExitedWithCode(0), "");
}

// The default handlers write the text only (not the title), transliterated,
// as it stands: a "%" in it is not a directive. error then stops abnormally.
TEST(Handlers, DefaultErrorWritesTextAndStopsAbnormally) {
  EXPECT_EXIT(
      ([&] {
        startTestProcess();
        display(String("TITLE"), String("100%s \xe9t\xe9"));
        error(String("failed: %s"), "50%d");
        std::exit(0);
      })(),
      testing::ExitedWithCode(1), "^100%s ete\nfailed: 50%d\n$");
  EXPECT_EXIT(
      ([&] {
        startTestProcess();
        msgCtrl(OUT_CONTROL);  // ignored by the default: nothing written
        fatalError(String("bye"));
        std::exit(0);
      })(),
      testing::ExitedWithCode(1), "^bye\n$");
}

// The default abort/retry/ignore handler asks only on a terminal.
TEST(Handlers, DefaultAriAnswers) {
  struct Case {
    const char *input;  // nullptr: the input ends
    int result;
  } cases[] = {{"i\n", 0}, {"R\n", 1}, {"xyz\r", 1}, {nullptr, 0}};
  for (const Case &c : cases) {
    EXPECT_EXIT(
        ([&] {
          startTestProcess();
          terminalInput(c.input);
          std::exit(ariError(String("disk?")) == c.result ? 0 : 1);
        })(),
        testing::ExitedWithCode(0), "disk\\?")
        << (c.input ? c.input : "EOF");
  }
  // "A" stops the process with errno and the abnormal bit: exit code errno.
  EXPECT_EXIT(
      ([&] {
        startTestProcess();
        terminalInput("a\n");
        errno = ENOSPC;
        ariError(String("disk full"));
        std::exit(0);
      })(),
      testing::ExitedWithCode(ENOSPC), "disk full");
}

TEST(Handlers, DefaultAriNeverReadsAPipeOrSocket) {
  EXPECT_EXIT(
      ([&] {
        startTestProcess();
        int p[2];
        if (pipe(p) != 0 || write(p[1], "A\n", 2) != 2) std::exit(99);
        dup2(p[0], 0);
        int rc = ariError(String("retry?"));
        char buf[2];
        // Gave up, and the pipe's data is untouched.
        std::exit(rc == 0 && read(0, buf, 2) == 2 && buf[0] == 'A' ? 0 : 1);
      })(),
      testing::ExitedWithCode(0), "retry\\?");
}
