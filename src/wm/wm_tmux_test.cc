// The window manager in a real terminal: wmhost runs a script of calls in a
// tmux pane; the pane's screen is captured and compared, keys go in
// through tmux, and the host's log gives the calls' results.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "misc/byteenc.h"
#include "misc/userlookup.h"
#include "testenv/startup.h"
#include "wm/host_in_pane_testutil.h"
#include "wm/tmux_pane_testutil.h"

namespace {

// The escape sequences right before text in a captured line (those that
// set its attributes).
std::string sequencesBefore(const std::string &line, const std::string &text) {
  size_t end = line.find(text);
  if (end == std::string::npos) return "<" + text + " not found>";
  size_t start = end;
  // Walks back over one sequence a round, as long as each ends exactly where the run found so far
  // begins. For "\033[0m\033[7mHI" start goes 8, 4, 0 and both sequences are returned; a plain
  // character in between ends the walk.
  while (start > 0) {
    const size_t esc = line.rfind('\033', start - 1);
    if (esc == std::string::npos) break;
    // The search starts past ESC and the bracket, so m is the sequence's final letter. Unless it
    // stands right before start, the sequence belongs to earlier text.
    const size_t m = line.find_first_of("ABCDEFGHJKSTfhlmnsu", esc + 2);
    if (m == std::string::npos || m + 1 != start) break;
    start = esc;
  }
  return line.substr(start, end - start);
}


TEST(WmInTmux, WindowsAndTheirOutputAppearInPlace) {
  REQUIRE_TMUX();
  // The origin given to create is the inside of a window, and its frame lies one cell further out:
  // Outer at 2,4 has its corner at 1,3. Inner's origin counts from its parent's, so 1,24 becomes
  // row 3, column 28 of the screen.
  HostInPane host(
      "create 0 2 4 10 40 1 0 Outer\n"
      "puts Line one\\nLine two\n"
      "moveto 3 0\n"
      "setattr 512\n"
      "puts HI\n"
      "setattr 0\n"
      "puts  normal\n"
      "moveto 4 0\n"
      "puts erase-me-partly\n"
      "moveto 4 5\n"
      "eraeol\n"
      "moveto 5 0\n"
      "puts abcdefgh\n"
      "moveto 5 0\n"
      "inschar 2 2\n"
      "delchar 1 0\n"
      "moveto 6 0\n"
      "puts six\\nseven\\neight\n"
      "insline 7\n"
      "delline 6\n"
      "moveto 9 0\n"
      "puts \\xa8\\xa1\\xaa\\xa0\\xa4\\xa2 \\xb0\\xb1\\xb4 \\xac\\xad \\xe9\n"
      "create 1 1 24 4 12 1 0 Inner\n"
      "puts 1\\n2\\n3\\n4\n"
      "setscroll 1 2 0 11\n"
      "moveto 2 0\n"
      "puts \\n\n"
      "inchar 1 0\n"
      "switch 1\n"
      "inchar 3 1\n"
      "inattr 3 1\n"
      "inattr 3 3\n"
      "sync\n"
      "getc\n");
  ASSERT_TRUE(host.ok());
  // Only some commands write to the log: the moves, puts and edits leave no line, so the script up
  // to sync gives eight.
  ASSERT_TRUE(host.waitLog(8)) << host.logText() << host.pane().dump();
  // switch logs the window that was current before it, hence 2. Character 51 is the '3' that
  // scrolled up to Inner's row 1, and 73 is the 'I' of "HI".
  EXPECT_EQ(host.log(), (std::vector<std::string>{"create 1", "create 2", "inchar 51", "switch 2", "inchar 73",
                                                  "inattr 512", "inattr 0", "sync"}));
  // Rows worked out from the script: "abcdefgh" becomes "ab  cdefgh" by inschar 2 2, then "b
  // cdefgh" by delchar 1 0. insline 7 pushes seven and eight down to rows 8 and 9, and delline 6
  // takes six away and brings them back to 7 and 8. In Inner the newline at the bottom of scroll
  // rows 1 to 2 drops the 2 and moves the 3 up, while 1 and 4 stay.
  const std::vector<std::string> want = {
      "",
      "   ┌──────────────── Outer ─────────────────┐",
      "   │Line one               ┌── Inner ───┐   │",
      "   │Line two               │1           │   │",
      "   │                       │3           │   │",
      "   │HI normal              │            │   │",
      "   │erase                  │4           │   │",
      "   │b  cdefgh              └────────────┘   │",
      "   │                                        │",
      "   │seven                                   │",
      "   │eight                                   │",
      "   │┌─┐│┘└ ┃━┛ ↑↓ é                         │",
      "   └────────────────────────────────────────┘",
  };
  // Polled rather than compared once, because a line in the log does not prove that tmux has
  // already drawn the screen.
  EXPECT_TRUE(TmuxPane::waitFor([&] {
    std::vector<std::string> got = host.pane().screen();
    // Cuts or pads the capture to the 13 expected rows, so whatever the pane shows below them does
    // not count.
    got.resize(want.size());
    return got == want;
  })) << host.pane().dump();
  // The highlight is drawn in reverse video.
  const std::vector<std::string> attrs = host.pane().screen(true);
  // Row 5 of the screen is row 3 of Outer (origin row 2), the line with "HI".
  ASSERT_GT(attrs.size(), 5u);
  EXPECT_NE(sequencesBefore(attrs[5], "HI").find("\033[7m"), std::string::npos) << attrs[5];
  EXPECT_EQ(sequencesBefore(attrs[5], " normal").find("\033[7m"), std::string::npos) << attrs[5];
  // The script waits in its getc; 'q' (113) lets it run out, and the host then adds "end" as the
  // tenth line.
  host.pane().sendKeys({"q"});
  ASSERT_TRUE(host.waitLog(10)) << host.logText();
  EXPECT_EQ(host.log()[8], "getc 113");
  EXPECT_EQ(host.log()[9], "end");
}

TEST(WmInTmux, KeysFromTheTerminalComeAsTheirCodes) {
  REQUIRE_TMUX();
  struct Key {
    const char *tmux;  // a tmux key name, or text sent as it stands
    int32_t code;
    bool text;
  };
  // Enter and C-j must stay apart, as carriage return and line feed have codes of their own. The é
  // goes in as UTF-8 and comes out as the single code 0xe9. Escape is last, since bytes that
  // follow an ESC at once can be read with it as a function key's sequence.
  const Key keys[] = {{"Up", 133, false},    {"Down", 135, false},  {"Left", 134, false},  {"Right", 136, false},
                      {"PPage", 137, false}, {"NPage", 139, false}, {"Home", 138, false},  {"End", 140, false},
                      {"F1", 148, false},    {"F2", 143, false},    {"F10", 152, false},   {"Enter", 132, false},
                      {"C-j", 128, false},   {"Tab", 130, false},   {"BTab", 131, false},  {"IC", 141, false},
                      {"DC", 142, false},    {"C-f", 154, false},   {"a", 'a', true},      {"é", 0xe9, true},
                      {"BSpace", 8, false},  {"Escape", 129, false}};
  std::string script = "sync\n";
  for (size_t i = 0; i < std::size(keys); ++i) script += "getc\n";
  HostInPane host(script);
  ASSERT_TRUE(host.ok());
  ASSERT_TRUE(host.waitLog(1)) << host.pane().dump();
  for (const Key &k : keys) {
    ASSERT_TRUE(k.text ? host.pane().sendText(k.tmux) : host.pane().sendKeys({k.tmux}));
  }
  // One line for sync, one for each getc and one for the end; the result of key i is therefore at
  // i + 1.
  ASSERT_TRUE(host.waitLog(std::size(keys) + 2)) << host.logText();
  const std::vector<std::string> log = host.log();
  for (size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(log[i + 1], "getc " + std::to_string(keys[i].code)) << keys[i].tmux;
  }
}

TEST(WmInTmux, InputLongerThanTheBufferIsCut) {
  REQUIRE_TMUX();
  HostInPane host(
      "create 0 5 5 3 30 1 0 Field\n"
      "moveto 1 2\n"
      "gets 6 ab\n"
      "moveto 2 2\n"
      "getfield 8 5 st\n"
      "sync\n"
      "getc\n");
  ASSERT_TRUE(host.ok());
  ASSERT_TRUE(host.waitLog(1)) << host.pane().dump();
  // Both inputs are sent without a wait between them, so Enter has to end the first one for the
  // later letters to reach the field. A buffer of 6 holds five characters and the terminator: "ab"
  // takes "cde" and the rest is dropped. The 8 of getfield leaves seven, so "st" takes "uvwxy" and
  // loses the z.
  host.pane().sendText("cdefghij");
  host.pane().sendKeys({"Enter"});
  host.pane().sendText("uvwxyz");
  host.pane().sendKeys({"Up"});
  ASSERT_TRUE(host.waitLog(4)) << host.logText() << host.pane().dump();
  EXPECT_EQ(host.log(), (std::vector<std::string>{"create 1", "gets abcde", "getfield 133 stuvwxy", "sync"}));
  // The field of five columns shows the end of its text.
  ASSERT_TRUE(TmuxPane::waitFor([&] { return host.pane().screen().size() > 7; }));
  EXPECT_EQ(host.pane().screen()[6], "    │  abcde                       │");
  // Of "stuvwxy" the five columns show the last four characters and a blank.
  EXPECT_EQ(host.pane().screen()[7], "    │  vwxy                        │");
  host.pane().sendKeys({"q"});
  EXPECT_TRUE(host.waitLog(6)) << host.logText();
}

TEST(WmInTmux, AnAnnouncedProgramHasTheTerminalWhileItRuns) {
  REQUIRE_TMUX();
  HostInPane host(
      "create 0 1 1 3 20 1 0 Shown\n"
      "puts window text\n"
      "sync\n"
      "getc\n"
      "run echo child-output; read answer; echo got-$answer\n"
      "getc\n");
  ASSERT_TRUE(host.ok());
  ASSERT_TRUE(host.waitLog(2)) << host.pane().dump();
  EXPECT_TRUE(host.pane().waitForText("window text")) << host.pane().dump();
  host.pane().sendKeys({"k"});
  // The child now waits in its read, so the next check looks at the pane while the program still
  // has the terminal.
  ASSERT_TRUE(host.pane().waitForText("child-output")) << host.pane().dump();
  EXPECT_EQ(host.pane().dump().find("window text"), std::string::npos) << host.pane().dump();
  host.pane().sendText("yes");
  host.pane().sendKeys({"Enter"});
  ASSERT_TRUE(host.waitLog(4)) << host.logText() << host.pane().dump();
  EXPECT_EQ(host.log()[3], "run 0");
  // Its end takes the terminal back and redraws the windows.
  EXPECT_TRUE(host.pane().waitForText("window text")) << host.pane().dump();
  EXPECT_EQ(host.pane().dump().find("child-output"), std::string::npos) << host.pane().dump();
  host.pane().sendKeys({"x"});
  ASSERT_TRUE(host.waitLog(6)) << host.logText();
  EXPECT_EQ(host.log()[4], "getc 120");
}

TEST(WmInTmux, ResetttyLeavesTheFullScreenAndSetttyTakesItBack) {
  REQUIRE_TMUX();
  HostInPane host(
      "create 0 1 1 3 20 1 0 Shown\n"
      "puts window text\n"
      "sync\n"
      "getc\n"
      "resettty\n"
      "readline\n"
      "settty\n"
      "sync\n"
      "getc\n");
  ASSERT_TRUE(host.ok());
  ASSERT_TRUE(host.waitLog(2)) << host.pane().dump();
  EXPECT_TRUE(host.pane().waitForText("window text")) << host.pane().dump();
  host.pane().sendKeys({"k"});
  ASSERT_TRUE(host.waitLog(3)) << host.logText();
  // The getc line is logged before resettty runs, so the window may still be there for a moment.
  EXPECT_TRUE(TmuxPane::waitFor([&] { return host.pane().dump().find("window text") == std::string::npos; }))
      << host.pane().dump();
  // The terminal is back in its plain mode: a line, echoed, as typed.
  host.pane().sendText("plain line");
  host.pane().sendKeys({"Enter"});
  // resettty and settty log nothing: the fifth line is the sync after settty, which makes the
  // readline result the fourth.
  ASSERT_TRUE(host.waitLog(5)) << host.logText() << host.pane().dump();
  EXPECT_EQ(host.log()[3], "readline plain line");
  EXPECT_TRUE(host.pane().waitForText("window text")) << host.pane().dump();
  EXPECT_EQ(host.pane().dump().find("plain line"), std::string::npos) << host.pane().dump();
  host.pane().sendKeys({"q"});
  EXPECT_TRUE(host.waitLog(7)) << host.logText();
}

TEST(WmInTmux, AClosedTerminalOrAnInterruptStopsTheHost) {
  REQUIRE_TMUX();
  for (const bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "Ctrl-C" : "closed pane");
    HostInPane host("pid\nsync\ngetc\n");
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.waitLog(2)) << host.pane().dump();
    // The line reads "pid " and the number, so the number starts at 4.
    const pid_t pid = std::atoi(host.log()[0].substr(4).c_str());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(interrupt ? host.pane().sendKeys({"C-c"}) : host.pane().killPane());
    // Gone (or a zombie no one has reaped yet), never spinning on the input.
    EXPECT_TRUE(TmuxPane::waitFor([&] {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text;
      std::getline(stat, text);
      // The state letter follows the command name, which is in parentheses and may hold some
      // itself; hence the last one is taken, and the letter is two places after it. An empty text
      // means that the process is gone.
      const size_t paren = text.rfind(')');
      return text.empty() || (paren != std::string::npos && text.compare(paren + 2, 1, "Z") == 0);
    }));
    // Neither a getc line nor "end": the host stopped inside the call and ran no further.
    EXPECT_EQ(host.log(), (std::vector<std::string>{host.log()[0], "sync"}));
  }
}

}  // namespace

namespace {

// What the terminal was left as: stty's words, the alternate screen and
// the cursor's visibility.
struct LeftTerminal {
  std::string stty;
  std::string alternate, cursor;
};

// The command a host runs after it ended: stty's words to a file, then the
// pane stays for its flags to be read.
const char kAfter[] = "stty -a > \"$(dirname \"$1\")/stty.new\"; mv \"$(dirname \"$1\")/stty.new\" \"$(dirname \"$1\")/stty\"; sleep 20";

LeftTerminal afterTheHost(HostInPane &host) {
  LeftTerminal t;
  // kAfter writes under another name and renames the file when it is done, so once it exists it is
  // complete. If it never comes, stty stays empty and the callers' word checks fail.
  TmuxPane::waitFor([&] { return access((host.dir() + "/stty").c_str(), F_OK) == 0; });
  std::ifstream in(host.dir() + "/stty");
  // With a NUL as the delimiter this reads all the lines of the file, not just the first.
  std::getline(in, t.stty, '\0');
  t.alternate = host.pane().format("#{alternate_on}");
  t.cursor = host.pane().format("#{cursor_flag}");
  return t;
}

bool hasWord(const std::string &text, const std::string &word) {
  // A word needs a blank before it and a blank or line end after it. This keeps "echo" apart from
  // "-echo", which is how stty shows a setting that is off, and from "echoe".
  return (" " + text + " ").find(" " + word + " ") != std::string::npos ||
         (" " + text + "\n").find(" " + word + "\n") != std::string::npos;
}

TEST(WmInTmux, FatalSignalsPutTheTerminalBackAndTheirMessageIsSeen) {
  REQUIRE_TMUX();
  struct Case {
    const char *what;
    std::string script;
    std::vector<std::string> keys;  // sent once the window shows
    const char *message;            // seen after the end ("" for none)
  } cases[] = {
      {"SIGSEGV", "raise 11\n", {"x"}, "interrupted by signal 11"},
      {"Ctrl-\\ (SIGQUIT)", "getc\n", {"x", "C-\\"}, "interrupted by signal 3"},
      {"SIGABRT", "raise 6\n", {"x"}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HostOptions options;
    options.after = kAfter;
    HostInPane host("create 0 2 2 5 30 1 0 Window\nputs shown\ngetc\n" + c.script, options);
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.pane().waitForText("shown")) << host.pane().dump();
    // The x answers the getc that all the scripts share; only then does the raise run, or the
    // second getc wait for Ctrl-\\.
    if (!c.keys.empty()) host.pane().sendKeys(c.keys);
    const int status = host.exitStatus();
    // A shell reports a death by signal as 128 plus its number, 139 for signal 11; a handler that
    // ended in a plain exit(1) would fail here.
    EXPECT_GT(status, 128) << host.pane().dump();  // ended by the signal
    const LeftTerminal t = afterTheHost(host);
    EXPECT_TRUE(hasWord(t.stty, "echo")) << t.stty;
    EXPECT_TRUE(hasWord(t.stty, "icanon")) << t.stty;
    EXPECT_EQ(t.alternate, "0");
    EXPECT_EQ(t.cursor, "1");
    if (*c.message != '\0') {
      EXPECT_TRUE(TmuxPane::waitFor([&] { return host.pane().dump(true).find(c.message) != std::string::npos; }))
          << host.pane().dump(true);
    }
  }
}

TEST(WmInTmux, AFatalErrorOnTheScreenIsShownOnceTheScreenIsReleased) {
  REQUIRE_TMUX();
  startTestProcess("wm_test");  // the user's name below needs a started process
  char dir[] = "/tmp/wm_fatalXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string auth = dir;
  mkdir((auth + "/staff").c_str(), 0755);
  FILE *g = std::fopen((auth + "/groups").c_str(), "wb");
  stString(g, String("staff"));
  stInt(g, 1);
  stString(g, String(userName(procUserId())));
  stUnShort(g, 0xffff);
  stString(g, String());
  std::fclose(g);
  // The length is given because the bytes contain NULs; without it the string would end before its
  // first byte and the file would be empty.
  std::ofstream(auth + "/staff/damaged.mno") << std::string("\x00\x01m\x00\x01", 5);
  setenv("AUTHDIR", auth.c_str(), 1);
  for (const char *name : {"nonexistent", "damaged"}) {
    SCOPED_TRACE(name);
    HostOptions options;
    options.after = kAfter;
    HostInPane host("create 0 2 2 5 30 1 0 Window\nputs shown\nsync\nmno " + std::string(name) + "\n", options);

    ASSERT_TRUE(host.ok());
    // A fatal error ends the host by an ordinary exit with 1, unlike the signals above.
    EXPECT_EQ(host.exitStatus(), 1) << host.pane().dump();
    const std::string file = auth + "/staff/" + name + ".mno";
    // "nonexistent" was never written, so opening it fails; "damaged" opens and is refused for its
    // content.
    const std::string text = std::string(name) == "damaged" ? file + ": the file is no menu file"
                                                            : "Cannot open the file " + file;
    EXPECT_TRUE(TmuxPane::waitFor([&] { return host.pane().dump(true).find(text) != std::string::npos; }))
        << host.pane().dump(true);
    EXPECT_TRUE(hasWord(afterTheHost(host).stty, "echo"));
  }
  unsetenv("AUTHDIR");
  std::system(("rm -rf '" + auth + "'").c_str());
}

}  // namespace
