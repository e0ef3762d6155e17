// Commands run from the window interface in a real terminal: wmhost runs
// ExecPipe and ExecShell in a tmux pane.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "wm/host_in_pane_testutil.h"

namespace {

bool hasLine(const std::vector<std::string> &screen, const std::string &text) {
  for (const std::string &line : screen) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(ExecPipeInTmux, OutputPageByPageWithThePrompt) {
  REQUIRE_TMUX();
  HostInPane host("pipe 10 30 0 seq 1 30\n");
  ASSERT_TRUE(host.ok());
  // A page holds nine lines; the last row is the prompt (Enter continues,
  // Esc ends).
  ASSERT_TRUE(host.pane().waitForText("Enter: Continuar   Esc: Fin")) << host.pane().dump();
  std::vector<std::string> s = host.pane().screen();
  EXPECT_TRUE(hasLine(s, "Pipe"));
  EXPECT_TRUE(hasLine(s, "│1 ")) << host.pane().dump();
  EXPECT_TRUE(hasLine(s, "│9 "));
  EXPECT_FALSE(hasLine(s, "│10 "));
  host.pane().sendKeys({"Space"});
  ASSERT_TRUE(host.pane().waitForText("│18 ")) << host.pane().dump();
  s = host.pane().screen();
  EXPECT_TRUE(hasLine(s, "│10 "));
  EXPECT_FALSE(hasLine(s, "│9 "));
  EXPECT_TRUE(hasLine(s, "Continuar"));
  // Esc stops: no end line, the window goes.
  host.pane().sendKeys({"Escape"});
  ASSERT_TRUE(host.waitLog(2)) << host.logText();
  EXPECT_EQ(host.log()[0], "pipe 0");
  EXPECT_FALSE(host.pane().dump().find("Fin (status") != std::string::npos);
}

TEST(ExecPipeInTmux, EndLineWithTheStatus) {
  REQUIRE_TMUX();
  const std::string longCommand = "echo " + std::string(290, 'x') + " >/dev/null; echo LAST PART";
  HostInPane host("pipe 10 30 0 seq 1 12\n"
                  "pipe 5 0 0 true\n"
                  "pipe 5 0 0 echo bad news; exit 3\n"
                  "pipe 5 0 0 " + longCommand + "\n");
  ASSERT_TRUE(host.ok());
  ASSERT_TRUE(host.pane().waitForText("Continuar")) << host.pane().dump();
  host.pane().sendKeys({"Enter"});
  ASSERT_TRUE(host.pane().waitForText("Fin (status=0). Presione una tecla")) << host.pane().dump();
  EXPECT_TRUE(hasLine(host.pane().screen(), "│12 "));
  host.pane().sendKeys({"a"});
  ASSERT_TRUE(host.waitLog(1));
  // Empty output: the end line all the same.
  ASSERT_TRUE(host.pane().waitForText("Fin (status=0)")) << host.pane().dump();
  host.pane().sendKeys({"a"});
  ASSERT_TRUE(host.waitLog(2));
  ASSERT_TRUE(host.pane().waitForText("Fin (status=-1)")) << host.pane().dump();
  EXPECT_TRUE(hasLine(host.pane().screen(), "bad news"));
  host.pane().sendKeys({"a"});
  ASSERT_TRUE(host.waitLog(3));
  // A command of 300 characters runs whole.
  ASSERT_TRUE(host.pane().waitForText("Fin (status=0)")) << host.pane().dump();
  EXPECT_TRUE(hasLine(host.pane().screen(), "LAST PART")) << host.pane().dump();
  host.pane().sendKeys({"a"});
  ASSERT_TRUE(host.waitLog(5)) << host.logText();
  EXPECT_EQ(host.log(), (std::vector<std::string>{"pipe 0", "pipe 0", "pipe -1", "pipe 0", "end"}));
}

TEST(ExecPipeInTmux, EscAndCtrlCEndTheCommandWhichNeverReadsTheKeys) {
  REQUIRE_TMUX();
  HostInPane host("pipe 4 30 0 seq 1 5; sleep 30\n"
                  "pipe 4 30 0 echo start; sleep 30\n"
                  "pending\n"
                  "pipe 4 30 0 cat; echo cat ended\n");
  ASSERT_TRUE(host.ok());
  TmuxPane &p = host.pane();
  // Esc at the prompt ends the command at once, however long it would run.
  ASSERT_TRUE(p.waitForText("Continuar")) << p.dump();
  p.sendKeys({"Escape"});
  ASSERT_TRUE(host.waitLog(1)) << host.logText() << p.dump();
  EXPECT_EQ(host.log()[0], "pipe -1");
  // Ctrl-C ends the command, and the interrupt is handled: the host goes on.
  // (The output shows when the window waits for a key; the command runs.)
  ASSERT_TRUE(TmuxPane::waitFor([&] { return p.dump().find("Continuar") == std::string::npos; })) << p.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  p.sendKeys({"C-c"});
  ASSERT_TRUE(p.waitForText("Fin (status=-1)")) << p.dump();
  p.sendKeys({"a"});
  ASSERT_TRUE(host.waitLog(3)) << host.logText() << p.dump();
  EXPECT_EQ(host.log()[1], "pipe -1");
  EXPECT_EQ(host.log()[2], "pending 0");
  // The command's input is not the terminal: cat ends at once and no key
  // goes to it.
  ASSERT_TRUE(p.waitForText("Fin (status=0)")) << p.dump();
  EXPECT_TRUE(hasLine(p.screen(), "cat ended")) << p.dump();
  p.sendKeys({"a"});
  ASSERT_TRUE(host.waitLog(5)) << host.logText();
  EXPECT_EQ(host.log()[3], "pipe 0");
}

TEST(ExecInTmux, CommandsAndPipesRunWithoutTheProgramsPrivileges) {
  REQUIRE_TMUX();
  char dir[] = "/tmp/wiexec_idsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  chmod(dir, 0777);
  const std::string ids = std::string(dir) + "/ids";
  HostInPane host("realids 4242\n"
                  "execcmd sh -c '{ id -u; id -g; id -G; cat /etc/shadow; } >" + ids + " 2>&1'\n"
                  "pipe 6 40 0 id; head -c1 /etc/shadow >/dev/null && echo READ SHADOW\n");
  ASSERT_TRUE(host.ok());
  ASSERT_TRUE(host.pane().waitForText("Fin (status=")) << host.pane().dump() << host.logText();
  EXPECT_TRUE(hasLine(host.pane().screen(), "uid=4242 gid=4242 groups=4242")) << host.pane().dump();
  EXPECT_FALSE(hasLine(host.pane().screen(), "READ SHADOW")) << host.pane().dump();
  host.pane().sendKeys({"a"});
  ASSERT_TRUE(host.waitLog(3)) << host.logText();
  std::ifstream in(ids);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().substr(0, 20), "4242\n4242\n4242\ncat: ") << text.str();
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

TEST(ExecShellInTmux, ShellRunsAsTheRealUserAndTheScreenComesBack) {
  REQUIRE_TMUX();
  HostInPane host("create 0 2 4 5 30 1 0 Outer\n"
                  "create 0 12 4 5 30 1 0 Second\n"
                  "delete 1\n"
                  "puts Before\n"
                  "realids 4242\n"
                  "shell id; read answer; exit 5\n"
                  "sync\n"
                  "getc\n");
  ASSERT_TRUE(host.ok());
  // The shell has the plain terminal; id shows no group of root's.
  ASSERT_TRUE(host.pane().waitForText("uid=4242")) << host.pane().dump() << host.logText();
  EXPECT_TRUE(hasLine(host.pane().screen(), "uid=4242 gid=4242 groups=4242")) << host.pane().dump();
  host.pane().sendKeys({"Enter"});
  ASSERT_TRUE(host.waitLog(5)) << host.logText();
  EXPECT_EQ(host.log()[2], "realids 0");
  EXPECT_EQ(host.log()[3], "shell 5");
  // The window of the shell went, not window 1 (the shell's got id 1 here,
  // the "Second" window another): the screen is back as it was.
  ASSERT_TRUE(host.pane().waitForText("Before")) << host.pane().dump();
  EXPECT_TRUE(hasLine(host.pane().screen(), "Second"));
  host.pane().sendKeys({"q"});
}

}  // namespace
