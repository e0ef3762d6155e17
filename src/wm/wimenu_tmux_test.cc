// Pop-up menus, searches and dialogs in a real terminal: wmhost runs them
// in a tmux pane.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "wm/host_in_pane_testutil.h"

namespace {

int rowOf(const std::vector<std::string> &screen, const std::string &text) {
  for (size_t r = 0; r < screen.size(); ++r) {
    if (screen[r].find(text) != std::string::npos) return static_cast<int>(r);
  }
  return -1;
}

// Whether the line holding text shows it in reverse video: one of the
// parameters of the sequences right before it (and its padding) is 7.
bool highlighted(TmuxPane &pane, const std::string &text) {
  for (const std::string &line : pane.screen(true)) {
    size_t at = line.find(text);
    if (at == std::string::npos) continue;
    while (at > 0 && line[at - 1] == ' ') --at;  // a centred label's padding
    while (at > 0 && line[at - 1] == 'm') {
      const size_t esc = line.rfind("\033[", at - 1);
      if (esc == std::string::npos) break;
      std::string params = line.substr(esc + 2, at - 1 - esc - 2);
      for (size_t from = 0;;) {
        const size_t semi = params.find(';', from);
        if (params.substr(from, semi == std::string::npos ? std::string::npos : semi - from) == "7") return true;
        if (semi == std::string::npos) break;
        from = semi + 1;
      }
      at = esc;
    }
    return false;
  }
  return false;
}

TEST(PopUpMenuInTmux, MovesPagesSearchAndLetters) {
  REQUIRE_TMUX();
  // 40 lines; the pane (24 rows) shows 22 of them.
  HostInPane host("menu 40 42 20 0 0 Fruit\n"
                  "menu 40 42 20 0 0 Fruit\n"
                  "menu 40 42 20 0 0 Fruit\n"
                  "menu 40 42 20 0 0 Fruit\n"
                  "menu 0 5 20 0 0 Empty\n");
  ASSERT_TRUE(host.ok());
  TmuxPane &p = host.pane();
  ASSERT_TRUE(p.waitForText("Line 01")) << p.dump();
  std::vector<std::string> s = p.screen();
  EXPECT_TRUE(highlighted(p, "Line 01")) << p.dump();
  // 20 lines fit below the menu's corner with its frame.
  EXPECT_EQ(rowOf(s, "Line 01"), 2) << p.dump();
  EXPECT_EQ(rowOf(s, "Line 20"), 21) << p.dump();
  EXPECT_EQ(rowOf(s, "Line 21"), -1);
  EXPECT_NE(s[22].find("↓"), std::string::npos) << p.dump();  // more below
  EXPECT_EQ(s[1].find("↑"), std::string::npos);
  // Down moves; Up at the first line rings and stays.
  p.sendKeys({"Down", "Down", "Up", "Up", "Up"});
  ASSERT_TRUE(TmuxPane::waitFor([&] { return highlighted(p, "Line 01") && !highlighted(p, "Line 02"); }));
  // Next page, then last and first.
  p.sendKeys({"PgDn"});
  ASSERT_TRUE(p.waitForText("Line 40")) << p.dump();
  EXPECT_TRUE(TmuxPane::waitFor([&] { return highlighted(p, "Line 21"); })) << p.dump();
  s = p.screen();
  EXPECT_NE(s[1].find("↑"), std::string::npos) << p.dump();  // more above
  EXPECT_EQ(s[22].find("↓"), std::string::npos) << p.dump();
  p.sendKeys({"End"});
  ASSERT_TRUE(TmuxPane::waitFor([&] { return highlighted(p, "Line 40"); })) << p.dump();
  p.sendKeys({"Down"});  // the bell at the end; nothing moves
  p.sendKeys({"PgUp"});
  ASSERT_TRUE(TmuxPane::waitFor([&] { return highlighted(p, "Line 20"); })) << p.dump();
  p.sendKeys({"Home"});
  ASSERT_TRUE(TmuxPane::waitFor([&] { return highlighted(p, "Line 01"); })) << p.dump();
  // A letter that starts no line rings the bell and keeps the menu; one
  // that does chooses its line (ignoring case and leading blanks).
  p.sendText("q");
  p.sendText("m");
  ASSERT_TRUE(host.waitLog(1)) << p.dump();
  EXPECT_EQ(host.log()[0], "menu 6");
  // Search: found, not found, empty pattern.
  ASSERT_TRUE(p.waitForText("Line 01")) << p.dump();
  p.sendKeys({"C-f"});
  ASSERT_TRUE(p.waitForText("Search (F1: help)")) << p.dump();
  p.sendText("ine 3*");
  p.sendKeys({"Enter"});
  ASSERT_TRUE(TmuxPane::waitFor([&] { return highlighted(p, "Line 30"); })) << p.dump();
  p.sendKeys({"C-f"});
  ASSERT_TRUE(p.waitForText("Search (F1: help)")) << p.dump();
  p.sendKeys({"BSpace", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace"});
  p.sendText("nothing");
  p.sendKeys({"Enter"});
  ASSERT_TRUE(TmuxPane::waitFor([&] { return p.dump().find("Search (") == std::string::npos; })) << p.dump();
  EXPECT_TRUE(highlighted(p, "Line 30"));
  p.sendKeys({"C-f"});
  ASSERT_TRUE(p.waitForText("Search (F1: help)")) << p.dump();
  for (int i = 0; i < 7; ++i) p.sendKeys({"BSpace"});
  p.sendKeys({"Enter"});
  ASSERT_TRUE(p.waitForText("No pattern given")) << p.dump();
  p.sendKeys({"a"});
  ASSERT_TRUE(TmuxPane::waitFor([&] { return p.dump().find("No pattern") == std::string::npos; })) << p.dump();
  p.sendKeys({"Enter"});
  ASSERT_TRUE(host.waitLog(2)) << p.dump();
  EXPECT_EQ(host.log()[1], "menu 29");
  // Esc leaves; Enter at once chooses the first line.
  ASSERT_TRUE(p.waitForText("Line 01")) << p.dump();
  p.sendKeys({"Escape"});
  ASSERT_TRUE(host.waitLog(3));
  EXPECT_EQ(host.log()[2], "menu -1");
  ASSERT_TRUE(p.waitForText("Line 01")) << p.dump();
  p.sendKeys({"Enter"});
  ASSERT_TRUE(host.waitLog(4));
  EXPECT_EQ(host.log()[3], "menu 0");
  // No lines: NO_OPTIONS, then -1.
  ASSERT_TRUE(p.waitForText("There are no options to choose from.")) << p.dump();
  p.sendKeys({"Enter"});
  ASSERT_TRUE(host.waitLog(6)) << host.logText();
  EXPECT_EQ(host.log()[4], "menu -1");
}

TEST(PopUpMenuInTmux, ExecuteCallbackWithItsFlags) {
  REQUIRE_TMUX();
  HostInPane host("menu 5 7 20 4 1 Dimmed\n"
                  "menu 5 7 20 2 1 Closing\n");
  ASSERT_TRUE(host.ok());
  TmuxPane &p = host.pane();
  // Flag 4: the menu stays (dimmed) under the callback's dialog, and goes on.
  ASSERT_TRUE(p.waitForText("Dimmed")) << p.dump();
  p.sendKeys({"Down", "Enter"});
  ASSERT_TRUE(p.waitForText("Running 1")) << p.dump();
  EXPECT_NE(p.dump().find("Dimmed"), std::string::npos);
  p.sendKeys({"Enter"});
  ASSERT_TRUE(TmuxPane::waitFor([&] { return p.dump().find("Running 1") == std::string::npos; })) << p.dump();
  EXPECT_NE(p.dump().find("Dimmed"), std::string::npos);
  p.sendKeys({"Escape"});
  // Flag 2: the menu closes before the callback, which gets the index.
  ASSERT_TRUE(p.waitForText("Closing")) << p.dump();
  p.sendKeys({"Down", "Down", "Enter"});
  ASSERT_TRUE(p.waitForText("Running 2")) << p.dump();
  EXPECT_EQ(p.dump().find("Closing"), std::string::npos) << p.dump();
  p.sendKeys({"Enter"});
  ASSERT_TRUE(host.waitLog(5)) << host.logText();
  EXPECT_EQ(host.log(), (std::vector<std::string>{"exec 1", "menu -1", "exec 2", "menu 2", "end"}));
}

TEST(WiDialogInTmux, ButtonsAndTheirResults) {
  REQUIRE_TMUX();
  HostInPane host("dialog 5 0 Save the changes?\n"
                  "dialog 5 4 Default is the second\n"
                  "dialog 1024 0 Never shown\n"
                  "msg A message\n"
                  "dialog 0 0 A pending box\n"
                  "sync\n"
                  "getc\n"
                  "dialog 1 0 Next one\n");
  ASSERT_TRUE(host.ok());
  TmuxPane &p = host.pane();
  // Buttons 0x5: the first and the third label.
  ASSERT_TRUE(p.waitForText("Save the changes?")) << p.dump();
  EXPECT_NE(p.dump().find("Ok"), std::string::npos);
  EXPECT_NE(p.dump().find("Yes"), std::string::npos);
  EXPECT_EQ(p.dump().find("Cancel"), std::string::npos);
  EXPECT_TRUE(highlighted(p, "Ok")) << p.dump();
  p.sendKeys({"Right"});
  ASSERT_TRUE(TmuxPane::waitFor([&] { return highlighted(p, "Yes"); })) << p.dump();
  p.sendKeys({"Enter"});
  ASSERT_TRUE(host.waitLog(1));
  EXPECT_EQ(host.log()[0], "dialog 4");
  ASSERT_TRUE(p.waitForText("Default is the second")) << p.dump();
  EXPECT_TRUE(TmuxPane::waitFor([&] { return highlighted(p, "Yes"); })) << p.dump();
  p.sendText("o");  // a letter chooses
  ASSERT_TRUE(host.waitLog(3)) << host.logText();
  EXPECT_EQ(host.log()[1], "dialog 1");
  EXPECT_EQ(host.log()[2], "dialog 0");  // 0x400: at once
  ASSERT_TRUE(p.waitForText("A message")) << p.dump();
  p.sendKeys({"Escape"});
  ASSERT_TRUE(host.waitLog(6)) << host.logText();
  EXPECT_EQ(host.log()[3], "msg 1");
  EXPECT_EQ(host.log()[4], "dialog 0");  // no buttons: the box stays
  ASSERT_TRUE(p.waitForText("A pending box")) << p.dump();
  p.sendKeys({"x"});
  // The next dialog deletes the pending box first.
  ASSERT_TRUE(p.waitForText("Next one")) << p.dump();
  EXPECT_EQ(p.dump().find("A pending box"), std::string::npos) << p.dump();
  p.sendKeys({"Enter"});
  ASSERT_TRUE(host.waitLog(9)) << host.logText();
  EXPECT_EQ(host.log()[7], "dialog 1");
}

}  // namespace

namespace {

TEST(WiDialogInTmux, ThousandKeysWithoutAChoiceStopTheProcess) {
  REQUIRE_TMUX();
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private /tmp";
  HostInPane host("pid\ndialog 3 0 Choose\n", true);
  ASSERT_TRUE(host.ok());
  TmuxPane &p = host.pane();
  ASSERT_TRUE(p.waitForText("Choose")) << p.dump();
  // Digits start no label: 1001 keys without a choice.
  for (int i = 0; i < 11; ++i) p.sendText(std::string(i < 10 ? 100 : 1, '5'));
  const std::string abortFile = host.privtmp() + "/wm_abort";
  ASSERT_TRUE(TmuxPane::waitFor([&] { return access(abortFile.c_str(), F_OK) == 0; })) << p.dump();
  ASSERT_TRUE(host.waitLog(1));
  const std::string pid = host.log()[0].substr(4);
  std::ifstream in(abortFile);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "Wm(" + pid + ") in loop in _WiVDialog, c = 53");
  struct stat st;
  ASSERT_EQ(stat(abortFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The process ends through its stop handlers with status 1.
  EXPECT_EQ(host.exitStatus(), 1) << p.dump();
}

TEST(WiDialogInTmux, AFifoAtTheGuardsPathNeitherBlocksNorTakesTheLine) {
  REQUIRE_TMUX();
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private /tmp";
  HostInPane host("dialog 3 0 Choose\n", true);
  ASSERT_TRUE(host.ok());
  const std::string abortFile = host.privtmp() + "/wm_abort";
  ASSERT_EQ(mkfifo(abortFile.c_str(), 0666), 0);
  TmuxPane &p = host.pane();
  ASSERT_TRUE(p.waitForText("Choose")) << p.dump();
  for (int i = 0; i < 11; ++i) p.sendText(std::string(i < 10 ? 100 : 1, '5'));
  EXPECT_EQ(host.exitStatus(), 1) << p.dump();
  struct stat st;
  ASSERT_EQ(lstat(abortFile.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace

namespace {

// The last row holding text (a box's bottom corner: a whole box shows its
// top and bottom corners).
int lastRowWith(const std::vector<std::string> &screen, const std::string &text) {
  for (size_t r = screen.size(); r-- > 0;) {
    if (screen[r].find(text) != std::string::npos) return static_cast<int>(r);
  }
  return -1;
}

TEST(PlacesInTmux, MenusDialogsAndTheScreenFollowTheTerminalsSize) {
  REQUIRE_TMUX();
  char dir[] = "/tmp/wm_sizeXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  // The pane shrinks while a program has the terminal: the menu after it
  // is made for the new size before any key is read.
  HostInPane host("moveto 20 40\n"
                  "puts corner text\n"
                  "moveto 0 0\n"
                  "run touch " + d + "/running; while [ ! -e " + d + "/go ]; do sleep 0.05; done\n"
                  "menu 30 32 20 0 0 Fruit\n"
                  "dialog 5 0 Save the changes?\n"
                  "getc\n"
                  "getc\n");
  ASSERT_TRUE(host.ok());
  TmuxPane &p = host.pane();
  ASSERT_TRUE(TmuxPane::waitFor([&] { return access((d + "/running").c_str(), F_OK) == 0; })) << p.dump();
  ASSERT_TRUE(p.resize(80, 12));
  std::ofstream(d + "/go") << "";
  ASSERT_TRUE(p.waitForText("Line 01")) << p.dump();
  std::vector<std::string> s = p.screen();
  ASSERT_EQ(s.size(), 12u) << p.dump();
  EXPECT_GE(rowOf(s, "┌"), 0) << p.dump();
  EXPECT_EQ(lastRowWith(s, "└"), 11) << p.dump();
  EXPECT_GE(rowOf(s, "Line 08"), 0) << p.dump();
  EXPECT_EQ(rowOf(s, "Line 09"), -1) << p.dump();
  // End shows the last line, on the screen.
  p.sendKeys({"End"});
  ASSERT_TRUE(TmuxPane::waitFor([&] { return highlighted(p, "Line 30"); })) << p.dump();
  // Back to 24 rows while the menu waits: it takes 20 rows again.
  ASSERT_TRUE(p.resize(80, 24));
  ASSERT_TRUE(p.waitForText("Line 11")) << p.dump();
  EXPECT_TRUE(highlighted(p, "Line 30")) << p.dump();
  EXPECT_EQ(lastRowWith(p.screen(), "└"), 23) << p.dump();
  p.sendKeys({"Enter"});
  ASSERT_TRUE(host.waitLog(2)) << host.logText();
  EXPECT_EQ(host.log()[1], "menu 29");
  // A dialog shrunk under it moves up, whole, with its buttons.
  ASSERT_TRUE(p.waitForText("Save the changes?")) << p.dump();
  ASSERT_TRUE(p.resize(80, 8));
  ASSERT_TRUE(TmuxPane::waitFor([&] {
    const std::vector<std::string> now = p.screen();
    return now.size() == 8 && lastRowWith(now, "└") == 7 && rowOf(now, "Save the changes?") >= 0 &&
           rowOf(now, "Yes") >= 0;
  })) << p.dump();
  p.sendKeys({"Enter"});
  ASSERT_TRUE(host.waitLog(3)) << host.logText();
  EXPECT_EQ(host.log()[2], "dialog 1");
  // Window 0's text that the small screen hid is back when it grows.
  EXPECT_EQ(p.dump().find("corner text"), std::string::npos) << p.dump();
  ASSERT_TRUE(p.resize(80, 24));
  ASSERT_TRUE(host.waitLog(4)) << host.logText();
  EXPECT_EQ(host.log()[3], "getc 155");
  ASSERT_TRUE(p.waitForText("corner text")) << p.dump();
  EXPECT_EQ(rowOf(p.screen(), "corner text"), 20) << p.dump();
  p.sendText("q");
  ASSERT_TRUE(host.waitLog(6)) << host.logText();
  EXPECT_EQ(host.log()[4], "getc 113");
  std::system(("rm -rf '" + d + "'").c_str());
}

}  // namespace
