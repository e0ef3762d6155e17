#include "wm/wm.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "obsystem/obsmenu.h"
#include "testenv/startup.h"
#include "wm/wmkeys.h"

namespace {

// A display in memory: it keeps the last composed screen, counts its
// hand-overs and gives keys from a script (-1 when it runs out).
class FakeDisplay : public WmDisplay {
 public:
  void show(const WmScreen &screen, bool full) override {
    cells = screen.compose();
    cols = screen.cols();
    shows++;
    fullShows += full ? 1 : 0;
  }
  int32_t readKey(WmScreen &screen) override {
    show(screen, false);
    std::string all;
    for (int32_t r = 0; r < screen.rows(); ++r) all += row(r) + "\n";
    screensAtKeys.push_back(all);
    if (keys.empty()) return -1;
    const int32_t k = keys.front();
    keys.pop_front();
    return k;
  }
  bool keyReady() override { return !keys.empty(); }
  void leave() override { leaves++; }
  void enter() override { enters++; }
  void bell() override { bells++; }

  std::string row(int32_t r) const {
    std::string out;
    for (int32_t c = 0; c < cols; ++c) out += static_cast<char>(cells[static_cast<size_t>(r) * cols + c].ch);
    return out;
  }
  void type(const std::string &text) {
    for (unsigned char c : text) keys.push_back(c);
  }

  std::deque<int32_t> keys;
  std::vector<std::string> screensAtKeys;  // the screen each key was read on
  std::vector<WmCell> cells;
  int32_t cols = 0;
  int shows = 0, fullShows = 0, leaves = 0, enters = 0, bells = 0;
};

class WmLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    startTestProcess("wm_test");
    ASSERT_TRUE(installWindowManager(&display, 6, 30));
  }
  void TearDown() override { removeWindowManager(); }
  FakeDisplay display;
};

TEST_F(WmLocal, WindowCallsReachTheWindowManager) {
  EXPECT_EQ(ExecWm, &WmExec);
  const int32_t a = WiCreate(0, 1, 2, 3, 10, 1, "T", 0);
  ASSERT_EQ(a, 1);
  const int32_t b = WiCreate(a, 0, 1, 1, 4, 0, nullptr, 0);
  ASSERT_EQ(b, 2);
  EXPECT_EQ(WiCurrent(), b);
  EXPECT_EQ(WiParent(b), a);
  EXPECT_EQ(WiParent(0), -1);
  EXPECT_EQ(WiOrgRow(a), 1);
  EXPECT_EQ(WiOrgCol(a), 2);
  EXPECT_EQ(WiHeight(a), 3);
  EXPECT_EQ(WiWidth(a), 10);
  EXPECT_EQ(WiWidth(0), 30);
  EXPECT_EQ(WiSwitchTo(a), b);
  EXPECT_EQ(WiSwitchTo(99), -1);
  WiPrintf("%s%d", "ab", 7);
  EXPECT_EQ(WiLine(a), 0);
  EXPECT_EQ(WiCol(a), 3);
  WiSetTab(4);
  EXPECT_EQ(WiGetTab(), 4);
  WiDelete(a);
  EXPECT_EQ(WiCurrent(), 0);
  EXPECT_EQ(WiParent(b), -1);
  EXPECT_EQ(WiCreate(7, 0, 0, 1, 1, 0, nullptr, 0), -1);
  WiCreate(0, 0, 0, 1, 1, 0, nullptr, 0);
  WiDeleteAll();
  EXPECT_EQ(WiCurrent(), 0);
}

TEST_F(WmLocal, TheEscapeOperationsActOnTheCurrentWindow) {
  WiCreate(0, 0, 0, 4, 8, 0, nullptr, 0);
  WiPuts("aaaa\nbbbb\ncccc\ndddd");
  WiSetScroll(1, 2, 0, 7);
  WiMoveTo(2, 0);
  WiScroll(1);  // the format's "%\033" gives the escape itself
  EXPECT_EQ(WiInChar(1, 0), 'c');
  EXPECT_EQ(WiInChar(2, 0), ' ');
  EXPECT_EQ(WiInChar(3, 0), 'd');
  WiMoveTo(0, 1);
  WiSetAttr(512);
  WiPuts("X");
  EXPECT_EQ(WiInAttr(0, 1), 512);
  EXPECT_EQ(WiGetAttr(), 512);
  WiRMoveTo(0, -2);
  WiEraEol();
  EXPECT_EQ(WiInChar(0, 0), ' ');
  WiMoveTo(3, 0);
  WiInsChar(1, 0);
  EXPECT_EQ(WiInChar(3, 1), 'd');
  WiDelChar(1, 0);
  EXPECT_EQ(WiInChar(3, 0), 'd');
  WiInsLine(3);
  EXPECT_EQ(WiInChar(3, 0), ' ');
  WiDelLine(1);
  EXPECT_EQ(WiInChar(1, 0), ' ');
  WiErase();
  EXPECT_EQ(WiInChar(3, 3), ' ');
  WiKHelp(148);
  WiFlush();  // output waits in the library until a call or a flush
  EXPECT_EQ(windowManager()->screen().keyHelp(), 148);
  WiPutc(7);
  WiFlush();
  EXPECT_EQ(display.bells, 1);
}

TEST_F(WmLocal, KeysComeAsTheirCodes) {
  display.keys = {133, 'a', 0xe9};
  EXPECT_EQ(WiKeyReady(), 1);
  EXPECT_EQ(WiGetc(), 133);
  EXPECT_EQ(WiGetc(), 'a');
  EXPECT_EQ(WiGetc(), 0xe9);
  EXPECT_EQ(WiKeyReady(), 0);
  EXPECT_GT(display.shows, 0);  // the screen is shown before each key
}

TEST_F(WmLocal, FieldInputEndsOnAKeyCodeAndIsCutToTheBuffer) {
  WiCreate(0, 0, 0, 2, 20, 0, nullptr, 0);
  display.type("hello world");
  display.keys.push_back(132);
  char small[6] = "ab";
  EXPECT_EQ(WiGets(small, sizeof small), small);
  EXPECT_STREQ(small, "abhel");  // the starting text, then as much as fits
  // The field shows the text where the cursor was.
  EXPECT_EQ(display.row(0).substr(0, 5), "abhel");

  WiMoveTo(1, 0);
  display.type("xyz");
  display.keys.push_back(WM_KEY_BACKSPACE);
  display.keys.push_back(133);
  char field[16] = "go";
  EXPECT_EQ(WiGetField(0, field, sizeof field, 0, 5, 0, 0, nullptr, nullptr), 133);
  EXPECT_STREQ(field, "goxy");
  // A text wider than the field shows its end.
  EXPECT_EQ(display.row(1).substr(0, 6), "goxy  ");

  // Control characters of a starting text are shown, never obeyed.
  WiMoveTo(1, 0);
  display.keys.push_back(129);
  char esc[16] = "\033[2J";
  EXPECT_EQ(WiGetField(0, esc, sizeof esc, 0, 0, 0, 0, nullptr, nullptr), 129);
  EXPECT_STREQ(esc, "\033[2J");
  EXPECT_EQ(display.row(1).substr(0, 4), "?[2J");
  EXPECT_EQ(display.row(0).substr(0, 5), "abhel");
}

TEST_F(WmLocal, KeyHelpNamesEveryKeyCode) {
  struct Case {
    int32_t key;
    const char *name;
  };
  const Case cases[] = {{148, "F1"}, {132, "Enter"}, {129, "Esc"}, {133, "Up"}, {154, "Ctrl-F"},
                        {32, "Space"}, {'q', "q"}, {1, "Ctrl-A"}, {0, ""}};
  for (const Case &c : cases) {
    char buf[16];
    WiKeyHelp(static_cast<int8_t>(c.key), buf, sizeof buf);
    EXPECT_STREQ(buf, c.name) << c.key;
  }
  char cut[3];
  WiKeyHelp(static_cast<int8_t>(131), cut, sizeof cut);
  EXPECT_STREQ(cut, "Sh");
  for (int32_t code = WM_KEY_FIRST; code <= WM_KEY_LAST; ++code) EXPECT_FALSE(wmKeyName(code).empty()) << code;
}

TEST_F(WmLocal, AProcessHasTheTerminalWhileItRuns) {
  EXPECT_EQ(WiCreateProces(4321, "prog", "Title", 0), 0);
  EXPECT_EQ(display.leaves, 1);
  EXPECT_EQ(windowManager()->record().process, 4321);
  EXPECT_EQ(windowManager()->record().processName, "prog");
  WiRefresh();  // the screen is the program's: nothing drawn
  const int shown = display.shows;
  EXPECT_EQ(WiDeleteProces(99), -1);
  EXPECT_EQ(display.enters, 0);
  EXPECT_EQ(WiDeleteProces(4321), 0);
  EXPECT_EQ(display.enters, 1);
  EXPECT_EQ(display.fullShows, 1);
  EXPECT_GT(display.shows, shown);
  EXPECT_EQ(WiDeleteProces(4321), -1);

  WiResettty();
  WiResettty();
  EXPECT_EQ(display.leaves, 2);
  WiSettty();
  EXPECT_EQ(display.enters, 2);
  // Reading a key takes the terminal back.
  WiResettty();
  display.keys = {'k'};
  EXPECT_EQ(WiGetc(), 'k');
  EXPECT_EQ(display.enters, 3);
}

TEST_F(WmLocal, CallsNoCallerObservesAreRecordedAndAnswered) {
  WiStatusLine(1);
  WiInterrupts(1);
  WiSetRaw(1);
  WiSetServices(3);
  WiSetAplHelp("menu", "text");
  WiAplHelp();
  EXPECT_FALSE(WiMove(0));
  EXPECT_FALSE(WiResize(0));
  EXPECT_EQ(WiService("svc"), 0);
  EXPECT_EQ(WiProcess(0), 0);
  const WmRecord &r = windowManager()->record();
  EXPECT_EQ(r.statusLine, 1);
  EXPECT_EQ(r.interrupts, 1);
  EXPECT_EQ(r.raw, 1);
  EXPECT_EQ(r.services, 3);
  EXPECT_EQ(r.aplHelpName, "menu");
  EXPECT_EQ(r.aplHelpText, "text");
  EXPECT_EQ(r.aplHelpCalls, 1);
  EXPECT_EQ(r.moves, 1);
  EXPECT_EQ(r.resizes, 1);
  EXPECT_EQ(r.service, "svc");
  WmParBlock par{};
  windowManager()->exec(99, par);
  EXPECT_EQ(par.slot[0].l, -1);
}

// The menu file of a fault report: its title is the high value (0xFFFF),
// two pipe items "Item" running "echo x".
const char kHighTitleMenu[] =
    "00016dffff00000004000000020000000300044974656d00046563686f00017800000000000300044974656d00046563686f0001780000";

std::string fromHex(const char *hex) {
  std::string out;
  for (const char *p = hex; p[0] != '\0' && p[1] != '\0'; p += 2) {
    out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
  }
  return out;
}

TEST(WmMenuFile, HighValueTextsAreDrawnAsTheirText) {
  startTestProcess("wm_test");
  FakeDisplay display;
  ASSERT_TRUE(installWindowManager(&display, 24, 80));
  std::string bytes = fromHex(kHighTitleMenu);
  ASSERT_EQ(bytes.size(), 55u);
  // The high value as an item description and a sub-menu's name too.
  ObSMenu menu{String(), String()};
  FILE *f = fmemopen(bytes.data(), bytes.size(), "rb");
  ASSERT_EQ(menu.load(f), 0);
  fclose(f);
  ObSMenu *sub = new ObSMenu(String(reinterpret_cast<const char *>(1)), String("Sub"));
  sub->add(MItem::build(sub, MItem::PIPE_ITEM, String(reinterpret_cast<const char *>(1)), String("echo"), String("y"), String()));
  MItem *toSub = MItem::build(&menu, MItem::MN_ITEM, String("Sub menu"), String(), String(), String());
  toSub->menuItem()->child(sub);
  menu.add(toSub);
  // Enter runs the first pipe item; a key ends its output; "s" opens the
  // sub-menu, whose one item runs at once; a key; Esc leaves.
  display.keys = {132, 'x', 's', 'x', 129};
  EXPECT_EQ(menu.execute(), -1);
  ASSERT_GE(display.screensAtKeys.size(), 4u);
  EXPECT_NE(display.screensAtKeys[0].find("(high value)"), std::string::npos) << display.screensAtKeys[0];
  EXPECT_NE(display.screensAtKeys[0].find("Item"), std::string::npos) << display.screensAtKeys[0];
  // The pipe's window: its output and the item's description as its title.
  EXPECT_NE(display.screensAtKeys[1].find("Fin (status=0)"), std::string::npos) << display.screensAtKeys[1];
  EXPECT_NE(display.screensAtKeys[3].find("(high value)"), std::string::npos) << display.screensAtKeys[3];
  EXPECT_NE(display.screensAtKeys[3].find("y"), std::string::npos) << display.screensAtKeys[3];
  // The help name is the top menu's again.
  EXPECT_EQ(windowManager()->record().aplHelpName, "m");
  removeWindowManager();
}

TEST(WmKeys, TerminalKeysMapToTheirCodes) {
  struct Case {
    bool function;
    uint32_t key;
    int32_t code;
  };
  const Case cases[] = {{false, '\r', 132}, {false, '\n', 128}, {false, 033, 129}, {false, 'x', 'x'},
                        {false, 0xe9, 0xe9}, {false, 0x85, -1}, {false, 0x20ac, -1}, {false, 0x7f, 8},
                        {false, 6, 154}};
  for (const Case &c : cases) EXPECT_EQ(wmKeyFromTerminal(c.function, c.key), c.code) << c.key;
}

TEST(WmInstall, NoTerminalInstallsNothing) {
  // The tests' standard input is no terminal (ctest), or the window manager
  // opens it; either way ExecWm is set only on success.
  if (isatty(0) && isatty(1)) GTEST_SKIP() << "standard input is a terminal";
  startTestProcess("wm_test");
  EXPECT_FALSE(installWindowManager());
  EXPECT_EQ(ExecWm, nullptr);
  EXPECT_EQ(WiCreate(0, 0, 0, 1, 1, 0, nullptr, 0), -1);
}

}  // namespace
