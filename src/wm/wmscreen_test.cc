/*
 * Checks WmScreen by feeding it output text with escape sequences and comparing what it then holds
 * and shows. Each test builds a small screen of its own, so no state passes between tests. Two
 * helpers turn cells into strings: one reads a row of the composed screen, with frames, stacking
 * and clipping applied, the other a row of the current window's own cells. Comparing both tells
 * whether text is really gone or only covered or clipped. Tables of cases start from a new screen
 * for each entry.
 */
#include "wm/wmscreen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A composed row in plain characters: frame codes as + - |, marks as ^ v.
std::string shown(const WmScreen &s, int32_t row) {
  // The whole screen is composed anew on each call, so a test sees every change made since the
  // last one. The row must lie on the screen, as it indexes the cells directly.
  const std::vector<WmCell> cells = s.compose();
  std::string out;
  for (int32_t c = 0; c < s.cols(); ++c) {
    const unsigned char ch = cells[static_cast<size_t>(row) * s.cols() + c].ch;
    switch (ch) {
      case WM_TOP_LEFT:
      case WM_TOP_RIGHT:
      case WM_BOTTOM_LEFT:
      case WM_BOTTOM_RIGHT: out += '+'; break;
      case WM_HORIZ: out += '-'; break;
      case WM_SIDE: out += '|'; break;
      default: out += static_cast<char>(ch);
    }
  }
  return out;
}

// A row of the current window as held (its own cells).
std::string held(const WmScreen &s, int32_t row) {
  std::string out;
  // The row must lie inside the current window: outside it inChar gives -1, which the cast would
  // turn into an ordinary byte.
  for (int32_t c = 0; c < s.width(s.current()); ++c) out += static_cast<char>(s.inChar(row, c));
  return out;
}

TEST(WmScreen, NestedWindowsWithFramesAndTitlesComposeInPlace) {
  WmScreen s(8, 20);
  // The area starts at (1, 1) and the frame lies outside it, so the frame takes rows 0-6 and
  // columns 0-13. The title with a blank on either side uses 4 of the 12 top cells, leaving 4
  // dashes on each side.
  const int32_t a = s.create(0, 1, 1, 5, 12, 1, 0, "Ab");
  ASSERT_EQ(a, 1);
  const int32_t b = s.create(a, 1, 2, 2, 5, 1, 0, nullptr);
  ASSERT_EQ(b, 2);
  s.output("xy");
  EXPECT_EQ(s.current(), b);
  EXPECT_EQ(s.parent(b), a);
  EXPECT_EQ(s.orgRow(b), 1);
  EXPECT_EQ(s.orgCol(b), 2);
  EXPECT_EQ(s.width(b), 5);
  EXPECT_EQ(s.height(b), 2);
  EXPECT_EQ(s.width(0), 20);
  EXPECT_EQ(s.height(0), 8);
  // b's position counts from a's area, inside a's frame.
  EXPECT_EQ(shown(s, 0), "+---- Ab ----+      ");
  EXPECT_EQ(shown(s, 1), "| +-----+    |      ");
  EXPECT_EQ(shown(s, 2), "| |xy   |    |      ");
  EXPECT_EQ(shown(s, 3), "| |     |    |      ");
  EXPECT_EQ(shown(s, 4), "| +-----+    |      ");
  EXPECT_EQ(shown(s, 5), "|            |      ");
  EXPECT_EQ(shown(s, 6), "+------------+      ");
  EXPECT_EQ(s.cursorRow(), 2);
  // b's area starts at column 1 + 2 = 3 of the screen, and the two characters written move the
  // cursor to 5.
  EXPECT_EQ(s.cursorCol(), 5);
}

TEST(WmScreen, ChildrenAreClippedToTheParentsArea) {
  WmScreen s(6, 10);
  const int32_t a = s.create(0, 1, 1, 3, 4, 0, 0, nullptr);
  // The child starts at (2, 3) on the screen, while a ends at row 3 and column 4, so only a 2 by 2
  // corner of it shows.
  s.create(a, 1, 2, 5, 5, 0, 0, nullptr);
  s.output("abcde\nfghij");
  EXPECT_EQ(shown(s, 2), "   ab     ");
  EXPECT_EQ(shown(s, 3), "   fg     ");
  EXPECT_EQ(shown(s, 4), "          ");
  // The held text is whole.
  EXPECT_EQ(held(s, 0), "abcde");
}

TEST(WmScreen, StackingFollowsCreationAndSwitching) {
  WmScreen s(3, 6);
  const int32_t a = s.create(0, 0, 0, 1, 3, 0, 0, nullptr);
  s.output("aaa");
  const int32_t b = s.create(0, 0, 1, 1, 3, 0, 0, nullptr);
  s.output("bbb");
  EXPECT_EQ(shown(s, 0), "abbb  ");
  EXPECT_EQ(s.switchTo(a), b);
  // The windows share columns 1 and 2; raising a covers b there and leaves only b's last column
  // visible.
  EXPECT_EQ(shown(s, 0), "aaab  ");
  EXPECT_EQ(s.current(), a);
  EXPECT_EQ(s.switchTo(77), -1);
  EXPECT_EQ(s.current(), a);
}

TEST(WmScreen, RemovingAWindowRemovesItsChildrenAndFreesTheirIds) {
  WmScreen s(10, 20);
  const int32_t a = s.create(0, 0, 0, 5, 5, 0, 0, nullptr);
  const int32_t b = s.create(a, 0, 0, 2, 2, 0, 0, nullptr);
  // b is current here and goes with its parent, so the current window becomes 0, the parent of a.
  s.remove(a);
  EXPECT_FALSE(s.exists(a));
  EXPECT_FALSE(s.exists(b));
  EXPECT_EQ(s.current(), 0);
  EXPECT_EQ(s.create(0, 0, 0, 1, 1, 0, 0, nullptr), 1);
  s.remove(0);  // the screen stays
  EXPECT_TRUE(s.exists(0));
  s.create(0, 0, 0, 1, 1, 0, 0, nullptr);
  s.removeAll();
  EXPECT_EQ(s.current(), 0);
  EXPECT_FALSE(s.exists(1));
  EXPECT_FALSE(s.exists(2));
}

TEST(WmScreen, CreateRefusesWhatItCannotHold) {
  WmScreen s(24, 80);
  EXPECT_EQ(s.create(5, 0, 0, 1, 1, 0, 0, nullptr), -1);  // no such parent
  EXPECT_EQ(s.create(0, 0, 0, 0, 1, 0, 0, nullptr), -1);
  EXPECT_EQ(s.create(0, 0, 0, 1, -3, 0, 0, nullptr), -1);
  EXPECT_EQ(s.create(0, 0, 0, WM_MAX_SIDE + 1, 1, 0, 0, nullptr), -1);
  EXPECT_EQ(s.create(0, INT32_MIN, 0, 1, 1, 0, 0, nullptr), -1);
  EXPECT_EQ(s.current(), 0);
  // Window 0 takes one of the 256 places, which leaves ids 1 to 255.
  for (int i = 1; i < WM_MAX_WINDOWS; ++i) ASSERT_EQ(s.create(0, 0, 0, 1, 1, 0, 0, nullptr), i);
  EXPECT_EQ(s.create(0, 0, 0, 1, 1, 0, 0, nullptr), -1);
  s.removeAll();
  // The cells of all windows together are bounded.
  int made = 0;
  while (s.create(0, 0, 0, WM_MAX_SIDE, WM_MAX_SIDE, 0, 0, nullptr) != -1) ++made;
  // 4194304 / 1000000 gives 4. Window 0's 1920 cells fit in the remainder, so they don't lower the
  // count.
  EXPECT_EQ(made, WM_MAX_CELLS / (WM_MAX_SIDE * WM_MAX_SIDE));
}

TEST(WmScreen, AttributesComeFromTheWordAndTheMLists) {
  WmScreen s(2, 20);
  // In the z sequence the first number goes to the bits from 15 up and the second is the low part.
  // The m list then changes only what it names: 34 turns foreground 3 into 5, 47 sets background
  // 8, and bit 15 stays.
  s.output("\033[0;512zA\033[1;3zB\033[7;34;47mC\033[0mD\033[1;4;5mE\033[22;24;25mF");
  EXPECT_EQ(s.inChar(0, 0), 'A');
  EXPECT_EQ(s.inAttr(0, 0), 512);
  EXPECT_EQ(s.inAttr(0, 1), (1 << 15) | 3);
  EXPECT_EQ(s.inAttr(0, 2), (1 << 15) | WM_REVERSE | 5 | (8 << 4));
  EXPECT_EQ(s.inAttr(0, 3), 0);  // 0 goes back to the window's background
  EXPECT_EQ(s.inAttr(0, 4), WM_BOLD | WM_UNDERLINE | WM_BLINK);
  EXPECT_EQ(s.inAttr(0, 5), 0);
  EXPECT_EQ(s.attr(), 0);
  EXPECT_EQ(s.inChar(2, 0), -1);
  EXPECT_EQ(s.inAttr(0, 20), -1);
}

TEST(WmScreen, BackgroundRecoloursTheCellsInTheOldOne) {
  WmScreen s(2, 6);
  s.create(0, 0, 0, 1, 4, 0, 0x400000, nullptr);
  s.output("\033[7ma");
  s.output("\033[128;5F");
  // The new background is 0x400000 | 5, since 128 << 15 is 0x400000. This cell keeps its word
  // because the reverse bit made it differ from the old background; the untouched cell beside it
  // is recoloured.
  EXPECT_EQ(s.inAttr(0, 0), 0x400000 | WM_REVERSE);
  EXPECT_EQ(s.inAttr(0, 1), (128 << 15) | 5);
  s.output("\033[K");
  EXPECT_EQ(s.inAttr(0, 1), (128 << 15) | 5);
}

TEST(WmScreen, MovesAndErasures) {
  struct Case {
    const char *text;
    const char *row0, *row1, *row2;
  };
  // H counts from 1, so 2;3 is the g. K clears from the cursor on, 1K up to and including it, and
  // 2J also homes the cursor. After a full line the relative move counts from the last column: 3 -
  // 2 puts X in column 1.
  const Case cases[] = {
      {"abcd\nefgh\nijkl\033[2;3H\033[K", "abcd", "ef  ", "ijkl"},
      {"abcd\nefgh\nijkl\033[2;3H\033[J", "abcd", "ef  ", "    "},
      {"abcd\nefgh\nijkl\033[2;3H\033[1K", "abcd", "   h", "ijkl"},
      {"abcd\nefgh\nijkl\033[2;3H\033[2K", "abcd", "    ", "ijkl"},
      {"abcd\nefgh\nijkl\033[2J*", "*   ", "    ", "    "},
      {"abcd\033[0;-2fX", "aXcd", "    ", "    "},     // relative, backwards
      {"ab\033[s\033[3;1Hz\033[uc", "abc ", "    ", "z   "},  // save and restore
      {"\033[9;9Hx", "    ", "    ", "   x"},       // clamped to the window
      {"a\tb", "a  b", "    ", "    "},             // a tab stop beyond the line: its end
      {"abc\bX\rY", "YbX ", "    ", "    "},
  };
  for (const Case &c : cases) {
    WmScreen s(3, 4);
    s.output(c.text);
    EXPECT_EQ(held(s, 0), c.row0) << c.text;
    EXPECT_EQ(held(s, 1), c.row1) << c.text;
    EXPECT_EQ(held(s, 2), c.row2) << c.text;
  }
}

TEST(WmScreen, WrapScrollsAtTheBottomAndCanBeTurnedOff) {
  WmScreen s(2, 3);
  // A full row wraps only when another character comes: f fills the last row without scrolling,
  // and g then scrolls it.
  s.output("abcdefg");
  EXPECT_EQ(held(s, 0), "def");
  EXPECT_EQ(held(s, 1), "g  ");
  s.output("\033[2J\033[7labcdef");
  // With wrapping off, characters past the last column are dropped; they don't overwrite the c.
  EXPECT_EQ(held(s, 0), "abc");
  EXPECT_EQ(held(s, 1), "   ");
  EXPECT_EQ(s.column(0), 2);
}

TEST(WmScreen, ScrollRegionsBoundScrollingAndLineChanges) {
  // Rows 1-3, columns 1-2 (1-based 2-4, 2-3) of a 5 by 4 window.
  auto fresh = [] {
    auto s = std::make_unique<WmScreen>(5, 4);
    // The last row is filled without a line feed after it, so nothing scrolls before the region is
    // set.
    s->output("aaaa\nbbbb\ncccc\ndddd\neeee\033[2;4;2;3r");
    return s;
  };
  struct Case {
    const char *text;
    const char *rows[5];
  };
  // Only columns 1-2 of the region move, hence bccb. The line feed scrolls them even though the
  // cursor stands in column 0, left of the region. For M and L the first number is the count and
  // the second the row, counted from 1 within the region.
  const Case cases[] = {
      {"\033[4;1H\n", {"aaaa", "bccb", "cddc", "d  d", "eeee"}},   // line feed at the region's bottom
      {"\033[1y", {"aaaa", "bccb", "cddc", "d  d", "eeee"}},
      {"\033[-1y", {"aaaa", "b  b", "cbbc", "dccd", "eeee"}},
      {"\033[1;2M", {"aaaa", "bbbb", "cddc", "d  d", "eeee"}},     // one line at row 2 of the region
      {"\033[1;1L", {"aaaa", "b  b", "cbbc", "dccd", "eeee"}},
      {"\033[2;0M", {"cccc", "dddd", "eeee", "    ", "    "}},     // row 0 lies outside: the window's rows
      {"\033[r\033[1y", {"bbbb", "cccc", "dddd", "eeee", "    "}},  // reset
      {"\033[9;9r\033[1y", {"bbbb", "cccc", "dddd", "eeee", "    "}},  // invalid: reset
  };
  for (const Case &c : cases) {
    auto s = fresh();
    s->output(c.text);
    for (int r = 0; r < 5; ++r) EXPECT_EQ(held(*s, r), c.rows[r]) << c.text << " row " << r;
  }
}

TEST(WmScreen, CharactersAreInsertedAndDeletedOnTheCursorsLine) {
  struct Case {
    const char *text;
    const char *row0;
  };
  // For P and ( the first number is the count and the second a column counted from 0, unlike H:
  // 2;1P removes b and c. Without numbers they act on one character at the cursor. Column 6 is
  // past the last one, 5, so nothing changes.
  const Case cases[] = {
      {"abcdef\033[1;1H\033[2;1P", "adef  "},
      {"abcdef\033[1;3H\033[P", "abdef "},
      {"abcdef\033[1;1H\033[2;1(", "a  bcd"},
      {"abcdef\033[1;2H\033[(", "a bcde"},
      {"abcdef\033[1;1H\033[99;4P", "abcd  "},
      {"abcdef\033[1;1H\033[1;6P", "abcdef"},  // outside the line
  };
  for (const Case &c : cases) {
    WmScreen s(1, 6);
    s.output(c.text);
    EXPECT_EQ(held(s, 0), c.row0) << c.text;
  }
}

TEST(WmScreen, ASequenceCutBetweenTwoTextsGoesOn) {
  WmScreen s(2, 6);
  s.output("ab\033[");
  s.output("2;");
  s.output("3Hc");
  EXPECT_EQ(held(s, 1), "  c   ");
}

TEST(WmScreen, MalformedSequencesDoNoHarm) {
  WmScreen s(3, 5);
  // The m list has twelve numbers, more than the eight the parser has room for (kMaxParams), and
  // the move's numbers don't fit in 32 bits.
  s.output("\033x\033[99999999999999999999;-99999999999999H\033[1;2;3;4;5;6;7;8;9;10;11;12mA");
  EXPECT_EQ(s.inChar(2, 0), 'A');  // the huge move clamped to the last row
  s.output("\033[\x01B\033[?25h\033[;;;;;;;;;;;;;;;;;;;;rC\033[-;-Mx\033[2147483647;2147483647(");
  s.output("\033[-2147483647;-2147483647f\033[-5y\033[999999y\033[0;0r");
  EXPECT_EQ(s.cursorRow(), 0);
  EXPECT_EQ(s.keyHelp(), -1);
  s.output("\033[148k");
  EXPECT_EQ(s.keyHelp(), 148);
}

TEST(WmScreen, CursorAndBellFollowTheText) {
  WmScreen s(4, 10);
  s.create(0, 1, 2, 2, 5, 0, 0, nullptr);
  s.output("ab\a");
  EXPECT_TRUE(s.takeBell());
  EXPECT_FALSE(s.takeBell());
  EXPECT_EQ(s.cursorRow(), 1);
  EXPECT_EQ(s.cursorCol(), 4);
  EXPECT_TRUE(s.cursorShown());
  s.output("\033[5l");
  EXPECT_FALSE(s.cursorShown());
  // The frame is drawn around the area, so the text and cursor positions inside stay as they are.
  s.setFrame(1, "T");
  EXPECT_EQ(shown(s, 0), " +- T -+  ");
  s.setTab(3);
  EXPECT_EQ(s.tab(), 3);
}

TEST(WmScreen, ResizeKeepsTheScreensCells) {
  WmScreen s(2, 3);
  s.output("abc\ndef");
  s.resize(3, 2);
  EXPECT_EQ(s.rows(), 3);
  EXPECT_EQ(s.cols(), 2);
  EXPECT_EQ(held(s, 0), "ab");
  EXPECT_EQ(held(s, 1), "de");
  EXPECT_EQ(held(s, 2), "  ");
}

TEST(WmScreen, WindowZeroKeepsItsCellsAcrossAShrinkAndBack) {
  WmScreen s(3, 4);
  s.output("abcd\nefgh\nijkl");
  s.resize(1, 2);
  // The carriage return comes first because the cursor was left on the old last row, which the 1
  // by 2 screen no longer has.
  s.output("\rXY");  // written while small: the cells that show
  s.resize(2, 6);
  // c and d were outside the small screen and come back unchanged; columns 4 and 5 are new and
  // blank.
  EXPECT_EQ(held(s, 0), "XYcd  ");
  EXPECT_EQ(held(s, 1), "efgh  ");
  s.resize(3, 4);
  EXPECT_EQ(held(s, 2), "ijkl");
  EXPECT_EQ(shown(s, 2), "ijkl");
  // Erasing a small screen whole erases all it holds.
  s.resize(2, 2);
  s.output("\033[2J");
  s.resize(3, 4);
  for (int32_t r = 0; r < 3; ++r) EXPECT_EQ(held(s, r), "    ") << r;
  // Windows still get their cells beside the largest screen held.
  s.resize(1000, 1000);
  s.resize(2, 2);
  // Window 0 still holds 1000 by 1000 cells after the shrink; with this window that makes two
  // million, below WM_MAX_CELLS.
  EXPECT_GT(s.create(0, 0, 0, 1000, 1000, 0, 0, nullptr), 0);
}

}  // namespace
