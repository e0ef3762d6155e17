#include "wm/wm.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "obsystem/obsmenu.h"
#include "obwi/wimenu.h"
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
    std::string all, lit;
    for (int32_t r = 0; r < screen.rows(); ++r) {
      all += row(r) + "\n";
      lit += highlighted(r);
    }
    screensAtKeys.push_back(all);
    highlightsAtKeys.push_back(lit);
    if (keys.empty()) return -1;
    const int32_t k = keys.front();
    keys.pop_front();
    // The resize "key": the terminal takes the next size.
    if (k == WM_KEY_RESIZE && !sizes.empty()) {
      termRows = sizes.front().first;
      termCols = sizes.front().second;
      sizes.pop_front();
    }
    return k;
  }
  bool size(int32_t &rows, int32_t &cols) override {
    if (termRows <= 0) return false;
    rows = termRows;
    cols = termCols;
    return true;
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
  // The characters of row r shown in reverse video (the highlight).
  std::string highlighted(int32_t r) const {
    std::string out;
    for (int32_t c = 0; c < cols; ++c) {
      const WmCell &cell = cells[static_cast<size_t>(r) * cols + c];
      if ((cell.attr & WM_REVERSE) != 0) out += static_cast<char>(cell.ch);
    }
    return out;
  }
  void type(const std::string &text) {
    for (unsigned char c : text) keys.push_back(c);
  }

  std::deque<int32_t> keys;
  std::vector<std::string> screensAtKeys;     // the screen each key was read on
  std::vector<std::string> highlightsAtKeys;  // its highlighted characters
  // The terminal's size (none given while termRows is 0), and the sizes it
  // takes at each WM_KEY_RESIZE of the keys.
  int32_t termRows = 0, termCols = 0;
  std::deque<std::pair<int32_t, int32_t>> sizes;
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


// ---- places on small and resized screens ----

// The rows of a screen as read at a key.
std::vector<std::string> rowsOf(const std::string &screen) {
  std::vector<std::string> rows;
  for (size_t from = 0; from < screen.size();) {
    const size_t nl = screen.find('\n', from);
    rows.push_back(screen.substr(from, nl - from));
    from = nl + 1;
  }
  return rows;
}
int rowWith(const std::string &screen, const std::string &text) {
  const std::vector<std::string> rows = rowsOf(screen);
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].find(text) != std::string::npos) return static_cast<int>(r);
  }
  return -1;
}
// A box's frame lines of at least width columns (no title): its top and
// bottom rows, -1 when not on the screen.
int topFrame(const std::string &screen, int width) {
  return rowWith(screen, "\xa8" + std::string(static_cast<size_t>(width), '\xa1'));
}
int bottomFrame(const std::string &screen, int width) {
  return rowWith(screen, "\xa2" + std::string(static_cast<size_t>(width), '\xa1'));
}

std::vector<std::string> places;
char *placeLine(void *, int32_t i) {
  return i >= 1 && i <= static_cast<int32_t>(places.size()) ? places[static_cast<size_t>(i - 1)].data() : nullptr;
}
void makePlaces(int n) {
  places.clear();
  for (int i = 1; i <= n; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "Line %02d", i);
    places.emplace_back(line);
  }
}

class WmSmallScreen : public ::testing::Test {
 protected:
  void SetUp() override { startTestProcess("wm_test"); }
  void TearDown() override { removeWindowManager(); }
  void install(int32_t rows, int32_t cols) { ASSERT_TRUE(installWindowManager(&display, rows, cols)); }
  FakeDisplay display;
};

TEST_F(WmSmallScreen, DialogsStayWholeOnTheScreenAndEnterAnswersTheDefault) {
  // A 12-row screen: the box at row 14 - height / 2 would show only its
  // top line; it moves up, with its text and buttons.
  install(12, 80);
  display.keys = {132};
  EXPECT_EQ(WiDialog(5, 0, nullptr, "%s", "Save the changes?"), 1);
  std::string s = display.screensAtKeys.back();
  EXPECT_GE(topFrame(s, 16), 0) << s;
  EXPECT_GT(bottomFrame(s, 16), rowWith(s, "Save the changes?")) << s;
  EXPECT_GT(rowWith(s, "Yes"), rowWith(s, "Save the changes?")) << s;

  // Eight buttons in a box of 78 columns: all of them, closer together,
  // the default highlighted; Enter answers it.
  install(24, 80);
  display.keys = {132};
  EXPECT_EQ(WiDialog(0xff, 0x10, nullptr, "%s", "Choose"), 0x10);
  s = display.screensAtKeys.back();
  for (const char *label : {"Ok", "Cancel", "Yes", "No", "Retry", "Ignore", "Abort", "Help"}) {
    EXPECT_GE(rowWith(s, label), 0) << label << "\n" << s;
  }
  EXPECT_NE(display.highlightsAtKeys.back().find("Retry"), std::string::npos) << display.highlightsAtKeys.back();
  // In 40 columns as many as fit, around the current one: the default
  // shows at first; Right moves on to a button that was left out.
  install(24, 40);
  display.keys = {132};
  EXPECT_EQ(WiDialog(0xff, 0x10, nullptr, "%s", "Choose"), 0x10);
  EXPECT_NE(display.highlightsAtKeys.back().find("Retry"), std::string::npos) << display.screensAtKeys.back();
  display.keys = {136, 136, 136, 132};
  EXPECT_EQ(WiDialog(0xff, 0x10, nullptr, "%s", "Choose"), 0x80);
  s = display.screensAtKeys.back();
  EXPECT_NE(display.highlightsAtKeys.back().find("Help"), std::string::npos) << s;
  EXPECT_EQ(rowWith(s, "Ok"), -1) << s;
  EXPECT_GE(rowWith(s, "<"), 0) << s;
}

TEST_F(WmSmallScreen, ALongDialogScrollsItsTextAboveItsButtons) {
  install(24, 80);
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "Line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
  // Its box takes the screen; the text shows from its start with a mark
  // below, PgDn and Down scroll to its end, which Up leaves again; a
  // smaller screen keeps the buttons and the frame.
  display.keys = {139, 139, 135, 135, 133, WM_KEY_RESIZE, 132};
  display.sizes = {{12, 60}};
  EXPECT_EQ(WiDialog(1, 0, nullptr, "%s", text.c_str()), 1);
  ASSERT_EQ(display.screensAtKeys.size(), 7u);
  std::string s = display.screensAtKeys[0];
  EXPECT_EQ(topFrame(s, 16), 0) << s;
  EXPECT_EQ(bottomFrame(s, 16), 23) << s;
  EXPECT_GE(rowWith(s, "Line 01"), 0) << s;
  EXPECT_GE(rowWith(s, "Line 17"), 0) << s;
  EXPECT_EQ(rowWith(s, "Line 18"), -1) << s;
  EXPECT_GE(rowWith(s, "\xad"), 0) << s;
  EXPECT_GT(rowWith(s, "Ok"), rowWith(s, "Line 17")) << s;
  s = display.screensAtKeys[4];
  EXPECT_GE(rowWith(s, "Line 40"), 0) << s;
  EXPECT_GE(rowWith(s, "\xac"), 0) << s;
  EXPECT_EQ(rowWith(s, "\xad"), -1) << s;
  s = display.screensAtKeys[5];
  EXPECT_EQ(rowWith(s, "Line 40"), -1) << s;
  s = display.screensAtKeys[6];
  ASSERT_EQ(rowsOf(s).size(), 12u) << s;
  EXPECT_EQ(topFrame(s, 16), 0) << s;
  EXPECT_EQ(bottomFrame(s, 16), 11) << s;
  EXPECT_GE(rowWith(s, "Ok"), 0) << s;
  EXPECT_GE(rowWith(s, "Line 23"), 0) << s;  // the scrolled place kept
}

TEST_F(WmSmallScreen, MenusMoveInsideTheScreenAndFollowItsSize) {
  // Opened at a cursor near the corner: the menu moves up and left, whole.
  install(24, 80);
  makePlaces(5);
  WiMoveTo(20, 70);
  display.keys = {135, 132};
  EXPECT_EQ(PopUpMenu(7, 20, "", placeLine, nullptr, nullptr, nullptr, 0), 1);
  std::string s = display.screensAtKeys[0];
  EXPECT_GE(topFrame(s, 20), 0) << s;
  EXPECT_GE(bottomFrame(s, 20), 0) << s;
  for (int i = 1; i <= 5; ++i) EXPECT_GE(rowWith(s, places[static_cast<size_t>(i - 1)]), 0) << i << "\n" << s;
  WiMoveTo(0, 0);

  // A shrink while the menu waits: fewer rows, End shows the last line.
  makePlaces(30);
  display.keys = {WM_KEY_RESIZE, 140, 132};
  display.sizes = {{12, 80}};
  const size_t atEnter = display.screensAtKeys.size() + 2;
  EXPECT_EQ(PopUpMenu(32, 20, "", placeLine, nullptr, nullptr, nullptr, 0), 29);
  ASSERT_GT(display.screensAtKeys.size(), atEnter);
  s = display.screensAtKeys[atEnter];
  ASSERT_EQ(rowsOf(s).size(), 12u) << s;
  EXPECT_EQ(bottomFrame(s, 20), 11) << s;
  EXPECT_GE(rowWith(s, "Line 30"), 0) << s;
  EXPECT_NE(display.highlightsAtKeys[atEnter].find("Line 30"), std::string::npos) << s;

  // A size taken while no key was read is the next menu's.
  display.termRows = 24;
  display.keys = {132};
  EXPECT_EQ(WiHeight(0), 24);
  display.termRows = 10;
  EXPECT_EQ(PopUpMenu(32, 20, "", placeLine, nullptr, nullptr, nullptr, 0), 0);
  s = display.screensAtKeys.back();
  ASSERT_EQ(rowsOf(s).size(), 10u) << s;
  EXPECT_EQ(bottomFrame(s, 20), 9) << s;
  EXPECT_GE(rowWith(s, "Line 06"), 0) << s;
  EXPECT_EQ(rowWith(s, "Line 07"), -1) << s;
  // WiGetc tells of a size taken on since its last key before it waits
  // (whoever laid out may have done so just before), once.
  display.termRows = 14;
  EXPECT_EQ(WiWidth(0), 80);
  display.keys = {'k'};
  EXPECT_EQ(WiGetc(), WM_KEY_RESIZE);
  EXPECT_EQ(WiGetc(), 'k');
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
