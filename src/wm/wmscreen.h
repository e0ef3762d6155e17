// WmScreen: the window manager's model of the screen, with no terminal
// behind it. It keeps the windows (window 0 is the whole screen and always
// exists), their cells, cursors and attributes, the current window and the
// stacking order, interprets the output text with its escape sequences into
// the current window, and composes what the screen shows. Every size and
// count it keeps is bounded; no input text can make it fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One character position: the byte written (a Latin-1 character or a frame
// code) and the attribute word it was written with.
struct WmCell {
  unsigned char ch = ' ';
  int32_t attr = 0;
  bool operator==(const WmCell &) const = default;
};

// Attribute word bits (ours; the window interface passes them through):
// bits 0-3 foreground and 4-7 background colour (0 the terminal's own,
// 1-8 the colours 0-7 of the "m" lists' 30-37 and 40-47, 9-15 as 0), then
// the video attributes. The bits from 15 up are kept but not shown.
constexpr int32_t WM_FG_MASK = 0x0f;
constexpr int32_t WM_BG_MASK = 0xf0;
constexpr int32_t WM_BOLD = 0x100;
constexpr int32_t WM_REVERSE = 0x200;  // the highlight of menus and buttons
constexpr int32_t WM_BLINK = 0x400;
constexpr int32_t WM_UNDERLINE = 0x800;
constexpr int32_t WM_DIM = 0x1000;

// Frame codes (top-left, top, top-right, side, bottom-right, bottom,
// bottom-left; a second set for the right and bottom of a raised frame) and
// the scroll marks, shown as line drawing.
constexpr unsigned char WM_SIDE = 0xa0;
constexpr unsigned char WM_HORIZ = 0xa1;
constexpr unsigned char WM_BOTTOM_LEFT = 0xa2;
constexpr unsigned char WM_BOTTOM_RIGHT = 0xa4;
constexpr unsigned char WM_TOP_LEFT = 0xa8;
constexpr unsigned char WM_TOP_RIGHT = 0xaa;
constexpr unsigned char WM_MARK_UP = 0xac;
constexpr unsigned char WM_MARK_DOWN = 0xad;
constexpr unsigned char WM_SIDE2 = 0xb0;
constexpr unsigned char WM_HORIZ2 = 0xb1;
constexpr unsigned char WM_BOTTOM_RIGHT2 = 0xb4;

// Limits: windows at once (window 0 included), the rows and columns of one
// window, the cells of all windows together, the kept title.
constexpr int32_t WM_MAX_WINDOWS = 256;
constexpr int32_t WM_MAX_SIDE = 1000;
constexpr int64_t WM_MAX_CELLS = 4 * 1024 * 1024;
constexpr size_t WM_MAX_TITLE = 255;

class WmScreen {
 public:
  WmScreen(int32_t rows, int32_t cols);

  int32_t rows() const { return rows_; }
  int32_t cols() const { return cols_; }
  // A new screen size: window 0 takes it. Its cells are kept across a
  // shrink: those outside the smaller screen come back when it grows again
  // (window 0 holds the largest size it has had).
  void resize(int32_t rows, int32_t cols);

  // A window inside parent's area at (row, col) of it, height by width
  // cells; with a frame drawn around it in the attribute word frame unless
  // frame is 0 (the title in its top line); erased cells take background.
  // It becomes current and goes on top. Its id, -1 when the parent does not
  // exist, a size is outside 1..WM_MAX_SIDE or a limit is reached.
  int32_t create(int32_t parent, int32_t row, int32_t col, int32_t height, int32_t width, int32_t frame,
                 int32_t background, const char *title);
  // Deletes w with its children (window 0 stays); a deleted current window
  // leaves w's parent current.
  void remove(int32_t w);
  // Deletes every window but 0, which becomes current.
  void removeAll();
  // Makes w current and raises it (and its ancestors) over their siblings.
  // The previously current window, -1 (and no change) for an unknown w.
  int32_t switchTo(int32_t w);
  int32_t current() const { return current_; }
  bool exists(int32_t w) const;

  // The frame of the current window: its attribute (0 removes it) and title.
  void setFrame(int32_t attr, const char *title);

  // The text of the output buffer, into the current window. A sequence cut
  // by the end of one text goes on in the next.
  void output(const char *text);

  // Queries; -1 for an unknown window or a position outside it. Window
  // positions are relative to the parent's area, as created.
  int32_t parent(int32_t w) const;
  int32_t orgRow(int32_t w) const;
  int32_t orgCol(int32_t w) const;
  int32_t height(int32_t w) const;
  int32_t width(int32_t w) const;
  int32_t line(int32_t w) const;
  int32_t column(int32_t w) const;
  int32_t attr() const;  // of the current window
  int32_t inChar(int32_t row, int32_t col) const;
  int32_t inAttr(int32_t row, int32_t col) const;
  int32_t tab() const { return tab_; }
  void setTab(int32_t t);
  // The key named by the last key-help sequence, -1 before any.
  int32_t keyHelp() const { return keyHelp_; }

  // The cursor of the current window moved to (row, col), clamped.
  void moveCursor(int32_t row, int32_t col);

  // What the screen shows: rows() * cols() cells, row by row, the windows
  // painted parent first and siblings in stacking order, each clipped to
  // its parent's area; frames and titles included.
  std::vector<WmCell> compose() const;
  // The current window's cursor on the screen, and whether it is shown
  // (off when it lies outside the screen or the window hid it).
  int32_t cursorRow() const;
  int32_t cursorCol() const;
  bool cursorShown() const;
  // True once after the text rang the bell.
  bool takeBell();

 private:
  struct Window {
    int32_t id = 0;
    int32_t parent = -1;
    int32_t row = 0, col = 0, height = 0, width = 0;
    int32_t frame = 0;
    std::string title;
    int32_t background = 0;
    int32_t attr = 0;
    int32_t curRow = 0, curCol = 0;  // curCol may be width: the next character wraps
    int32_t savedRow = 0, savedCol = 0;
    int32_t top = 0, bottom = 0, left = 0, right = 0;  // scroll region, inclusive
    bool wrap = true;
    bool cursorOn = true;
    // The cells held: heldRows rows of stride cells (the area's own size,
    // but for window 0 the largest screen so far).
    std::vector<WmCell> cells;
    int32_t stride = 0, heldRows = 0;
    std::vector<int32_t> children;  // stacking order, the last on top
    WmCell &at(int32_t r, int32_t c) { return cells[static_cast<size_t>(r) * stride + c]; }
    const WmCell &at(int32_t r, int32_t c) const { return cells[static_cast<size_t>(r) * stride + c]; }
  };
  struct Rect {
    int32_t top, left, bottom, right;  // bottom and right exclusive
    bool empty() const { return top >= bottom || left >= right; }
  };

  const Window *find(int32_t w) const;
  // A field of window w, -1 for an unknown window.
  int32_t member(int32_t w, int32_t Window::*field) const;
  Window *find(int32_t w);
  Window &cur() { return *find(current_); }
  void removeTree(int32_t w);
  // The screen position of w's area, and the rectangle its parent lets it use.
  void origin(const Window &w, int32_t &r, int32_t &c) const;
  Rect clipOf(const Window &w) const;
  void paint(const Window &w, std::vector<WmCell> &out) const;

  // Output of one byte: the escape-sequence parser and the actions.
  void put(unsigned char ch);
  void printable(Window &w, unsigned char ch);
  void lineFeed(Window &w);
  void sequence(char final);
  void sgr(Window &w);
  // Shifts rows [from, to] of columns [left, right] by n (n > 0 up).
  void shiftRows(Window &w, int32_t from, int32_t to, int32_t left, int32_t right, int32_t n);
  void eraseCells(Window &w, int32_t row, int32_t from, int32_t to);
  int32_t param(int i, int32_t dflt) const { return i < nParams_ && given_[i] ? params_[i] : dflt; }

  int32_t rows_, cols_;
  std::vector<Window> windows_;  // by id; an id of -1 marks a free slot
  int32_t current_ = 0;
  int64_t cells_ = 0;
  int32_t tab_ = 8;
  int32_t keyHelp_ = -1;
  bool bell_ = false;

  enum class State { Ground, Escape, Csi };
  static constexpr int kMaxParams = 8;
  State state_ = State::Ground;
  int32_t params_[kMaxParams] = {};
  bool given_[kMaxParams] = {};
  bool negative_ = false;
  int nParams_ = 0;
};
