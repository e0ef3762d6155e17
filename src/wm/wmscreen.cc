/*
 * Keeps a tree of windows as grids of cells in memory and turns text with escape sequences into
 * changes of the current window. Bytes pass from output through put, whose state outlives the
 * call, so a sequence may be split over several calls; a finished one is carried out by sequence.
 * Nothing is drawn until compose paints the tree, parents before children and clipped to their
 * ancestors. Window 0 is the screen itself and cannot be removed, and current_ names an existing
 * window, so the code uses the current window without a null check.
 */
#include "wm/wmscreen.h"

#include <algorithm>
#include <cstring>

namespace {

// Bounds a parameter while its digits come in, so that neither the next multiplication by 10 nor
// adding it to a cursor position can overflow.
constexpr int32_t kMaxParam = 1000000;

int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

WmScreen::WmScreen(int32_t rows, int32_t cols) {
  rows_ = clampTo(rows, 1, WM_MAX_SIDE);
  cols_ = clampTo(cols, 1, WM_MAX_SIDE);
  // A window's id is its index here, and -1 marks a free slot. The vector keeps this size, so
  // creating a window does not move the others.
  windows_.resize(WM_MAX_WINDOWS);
  for (Window &w : windows_) w.id = -1;
  Window &root = windows_[0];
  root.id = 0;
  root.height = rows_;
  root.width = cols_;
  root.bottom = rows_ - 1;
  root.right = cols_ - 1;
  root.cells.assign(static_cast<size_t>(rows_) * cols_, WmCell{});
  root.stride = cols_;
  root.heldRows = rows_;
  cells_ = static_cast<int64_t>(rows_) * cols_;
}

void WmScreen::resize(int32_t rows, int32_t cols) {
  rows = clampTo(rows, 1, WM_MAX_SIDE);
  cols = clampTo(cols, 1, WM_MAX_SIDE);
  Window &root = windows_[0];
  // The held cells grow to the largest size; a shrink only hides them.
  const int32_t heldRows = std::max(rows, root.heldRows), stride = std::max(cols, root.stride);
  // Going from 24x80 to 50x60 holds 50 rows of 80 columns; columns 60 to 79 keep their text and
  // show again when the screen widens.
  if (heldRows != root.heldRows || stride != root.stride) {
    std::vector<WmCell> cells(static_cast<size_t>(heldRows) * stride, WmCell{' ', root.background});
    for (int32_t r = 0; r < root.heldRows; ++r) {
      for (int32_t c = 0; c < root.stride; ++c) cells[static_cast<size_t>(r) * stride + c] = root.at(r, c);
    }
    // For window 0 the budget counts the cells held, not the ones visible.
    cells_ += static_cast<int64_t>(heldRows) * stride - static_cast<int64_t>(root.heldRows) * root.stride;
    root.cells.swap(cells);
    root.heldRows = heldRows;
    root.stride = stride;
  }
  root.height = rows_ = rows;
  root.width = cols_ = cols;
  // The scroll region returns to the whole window, as its old limits may lie outside the new size.
  root.top = root.left = 0;
  root.bottom = rows - 1;
  root.right = cols - 1;
  root.curRow = std::min(root.curRow, rows - 1);
  root.curCol = std::min(root.curCol, cols - 1);
  root.savedRow = std::min(root.savedRow, rows - 1);
  root.savedCol = std::min(root.savedCol, cols - 1);
}

// A free slot holds -1, which matches no valid w, so the ids of removed windows give null until
// they are reused.
const WmScreen::Window *WmScreen::find(int32_t w) const {
  if (w < 0 || w >= WM_MAX_WINDOWS || windows_[w].id != w) return nullptr;
  return &windows_[w];
}
WmScreen::Window *WmScreen::find(int32_t w) {
  return const_cast<Window *>(static_cast<const WmScreen *>(this)->find(w));
}
bool WmScreen::exists(int32_t w) const { return find(w) != nullptr; }

int32_t WmScreen::create(int32_t parent, int32_t row, int32_t col, int32_t height, int32_t width, int32_t frame,
                         int32_t background, const char *title) {
  Window *p = find(parent);
  if (p == nullptr || height < 1 || width < 1 || height > WM_MAX_SIDE || width > WM_MAX_SIDE) return -1;
  if (row < -WM_MAX_SIDE || row > WM_MAX_SIDE || col < -WM_MAX_SIDE || col > WM_MAX_SIDE) return -1;
  const int64_t n = static_cast<int64_t>(height) * width;
  // The budget covers the cells of all windows together. Up to here nothing has changed, so a
  // refusal leaves the screen as it was.
  if (cells_ + n > WM_MAX_CELLS) return -1;
  int32_t id = 1;
  while (id < WM_MAX_WINDOWS && windows_[id].id != -1) ++id;
  if (id == WM_MAX_WINDOWS) return -1;
  Window &w = windows_[id];
  w = Window{};
  w.id = id;
  w.parent = parent;
  w.row = row;
  w.col = col;
  w.height = height;
  w.width = width;
  w.frame = frame;
  if (title != nullptr) w.title.assign(title, strnlen(title, WM_MAX_TITLE));
  w.background = background;
  w.attr = background;
  w.bottom = height - 1;
  w.right = width - 1;
  w.cells.assign(static_cast<size_t>(n), WmCell{' ', background});
  w.stride = width;
  w.heldRows = height;
  cells_ += n;
  // The last child is painted on top of its siblings. The ancestors are not raised, so a window
  // made in a covered parent stays covered until switchTo.
  find(parent)->children.push_back(id);
  current_ = id;
  return id;
}

// Frees w and all below it, but leaves the parent's list of children alone: the caller must unlink
// w first. That also keeps the list walked here unchanged during the recursion.
void WmScreen::removeTree(int32_t w) {
  Window &win = windows_[w];
  for (int32_t child : win.children) removeTree(child);
  cells_ -= static_cast<int64_t>(win.height) * win.width;
  win = Window{};
  win.id = -1;
}

void WmScreen::remove(int32_t w) {
  Window *win = find(w);
  if (win == nullptr || w == 0) return;
  const int32_t parent = win->parent;
  // Whether the current window goes with w.
  bool currentGoes = false;
  // Climbs from the current window towards window 0. This must come before removeTree, which wipes
  // the parent links.
  for (int32_t c = current_; c > 0; c = windows_[c].parent) currentGoes = currentGoes || c == w;
  std::vector<int32_t> &siblings = windows_[parent].children;
  siblings.erase(std::find(siblings.begin(), siblings.end(), w));
  removeTree(w);
  if (currentGoes) current_ = parent;
}

void WmScreen::removeAll() {
  // A copy, because remove erases from the original list while the loop runs.
  std::vector<int32_t> children = windows_[0].children;
  for (int32_t c : children) remove(c);
  current_ = 0;
}

int32_t WmScreen::switchTo(int32_t w) {
  if (find(w) == nullptr) return -1;
  const int32_t previous = current_;
  current_ = w;
  // Moves w and each of its ancestors to the end of their sibling lists, so that they are painted
  // last. With children 1, 2, 3 in window 0, switching to 1 gives 2, 3, 1.
  for (int32_t c = w; c > 0; c = windows_[c].parent) {
    std::vector<int32_t> &siblings = windows_[windows_[c].parent].children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), c));
    siblings.push_back(c);
  }
  return previous;
}

void WmScreen::setFrame(int32_t attr, const char *title) {
  Window &w = cur();
  w.frame = attr;
  w.title.clear();
  if (title != nullptr) w.title.assign(title, strnlen(title, WM_MAX_TITLE));
}

// Shared lookup of the getters below: the field of window w, or -1 when there is no such window.
int32_t WmScreen::member(int32_t w, int32_t Window::*field) const {
  const Window *win = find(w);
  return win == nullptr ? -1 : win->*field;
}
int32_t WmScreen::parent(int32_t w) const { return member(w, &Window::parent); }
int32_t WmScreen::orgRow(int32_t w) const { return member(w, &Window::row); }
int32_t WmScreen::orgCol(int32_t w) const { return member(w, &Window::col); }
int32_t WmScreen::height(int32_t w) const { return member(w, &Window::height); }
int32_t WmScreen::width(int32_t w) const { return member(w, &Window::width); }
int32_t WmScreen::line(int32_t w) const { return member(w, &Window::curRow); }
int32_t WmScreen::column(int32_t w) const {
  const Window *win = find(w);
  // After a character in the last column curCol equals the width, a column that does not exist;
  // callers get the last one.
  return win == nullptr ? -1 : std::min(win->curCol, win->width - 1);
}
int32_t WmScreen::attr() const { return find(current_)->attr; }

int32_t WmScreen::inChar(int32_t row, int32_t col) const {
  const Window &w = *find(current_);
  if (row < 0 || col < 0 || row >= w.height || col >= w.width) return -1;
  return w.at(row, col).ch;
}
int32_t WmScreen::inAttr(int32_t row, int32_t col) const {
  const Window &w = *find(current_);
  if (row < 0 || col < 0 || row >= w.height || col >= w.width) return -1;
  return w.at(row, col).attr;
}

// At least 1, since put divides by it.
void WmScreen::setTab(int32_t t) { tab_ = clampTo(t, 1, WM_MAX_SIDE); }

void WmScreen::moveCursor(int32_t row, int32_t col) {
  Window &w = cur();
  // Clamping also ends a wait for wrapping, as curCol drops below the width.
  w.curRow = clampTo(row, 0, w.height - 1);
  w.curCol = clampTo(col, 0, w.width - 1);
}

bool WmScreen::takeBell() {
  // Reading clears the flag, so several bells between two calls count as one.
  const bool rang = bell_;
  bell_ = false;
  return rang;
}

// ---- composition ----

void WmScreen::origin(const Window &w, int32_t &r, int32_t &c) const {
  r = 0;
  c = 0;
  // Positions are relative to the parent, so they are summed up to window 0. The result may be
  // negative for a window partly off the screen.
  for (const Window *x = &w; x->id != 0; x = &windows_[x->parent]) {
    r += x->row;
    c += x->col;
  }
}

// The area w may paint in: the intersection of all its ancestors, with bottom and right exclusive.
// The window's own size is left out because its frame lies one cell outside it. When nothing is
// left of the area, no position passes the tests against it.
WmScreen::Rect WmScreen::clipOf(const Window &w) const {
  if (w.id == 0) return Rect{0, 0, rows_, cols_};
  const Window &p = windows_[w.parent];
  Rect clip = clipOf(p);
  int32_t r, c;
  origin(p, r, c);
  clip.top = std::max(clip.top, r);
  clip.left = std::max(clip.left, c);
  clip.bottom = std::min(clip.bottom, r + p.height);
  clip.right = std::min(clip.right, c + p.width);
  return clip;
}

void WmScreen::paint(const Window &w, std::vector<WmCell> &out) const {
  const Rect clip = clipOf(w);
  int32_t r0, c0;
  origin(w, r0, c0);
  // Drops cells outside the clip. As the clip lies within the screen, this also keeps the index
  // inside out.
  auto set = [&](int32_t r, int32_t c, WmCell cell) {
    if (r >= clip.top && r < clip.bottom && c >= clip.left && c < clip.right) {
      out[static_cast<size_t>(r) * cols_ + c] = cell;
    }
  };
  if (w.frame != 0 && w.id != 0) {
    const int32_t top = r0 - 1, bottom = r0 + w.height, left = c0 - 1, right = c0 + w.width;
    for (int32_t c = c0; c < right; ++c) {
      set(top, c, WmCell{WM_HORIZ, w.frame});
      set(bottom, c, WmCell{WM_HORIZ, w.frame});
    }
    for (int32_t r = r0; r < bottom; ++r) {
      set(r, left, WmCell{WM_SIDE, w.frame});
      set(r, right, WmCell{WM_SIDE, w.frame});
    }
    set(top, left, WmCell{WM_TOP_LEFT, w.frame});
    set(top, right, WmCell{WM_TOP_RIGHT, w.frame});
    set(bottom, left, WmCell{WM_BOTTOM_LEFT, w.frame});
    set(bottom, right, WmCell{WM_BOTTOM_RIGHT, w.frame});
    // The title, centred in the top line between blanks.
    if (!w.title.empty() && w.width >= 3) {
      const int32_t len = std::min<int32_t>(static_cast<int32_t>(w.title.size()), w.width - 2);
      // In a window 10 wide, a title of 4 starts at (10 - 4 - 2) / 2 = 2: blanks in columns 2 and
      // 7, the title in 3 to 6.
      const int32_t start = c0 + (w.width - len - 2) / 2;
      set(top, start, WmCell{' ', w.frame});
      for (int32_t i = 0; i < len; ++i) set(top, start + 1 + i, WmCell{static_cast<unsigned char>(w.title[i]), w.frame});
      set(top, start + 1 + len, WmCell{' ', w.frame});
    }
  }
  for (int32_t r = 0; r < w.height; ++r) {
    for (int32_t c = 0; c < w.width; ++c) set(r0 + r, c0 + c, w.at(r, c));
  }
  // Children go over their parent's cells, and later ones over earlier ones.
  for (int32_t child : w.children) paint(windows_[child], out);
}

std::vector<WmCell> WmScreen::compose() const {
  std::vector<WmCell> out(static_cast<size_t>(rows_) * cols_, WmCell{});
  paint(windows_[0], out);
  return out;
}

int32_t WmScreen::cursorRow() const {
  int32_t r, c;
  const Window &w = *find(current_);
  origin(w, r, c);
  return r + w.curRow;
}
int32_t WmScreen::cursorCol() const {
  int32_t r, c;
  const Window &w = *find(current_);
  origin(w, r, c);
  return c + std::min(w.curCol, w.width - 1);
}
bool WmScreen::cursorShown() const {
  const Window &w = *find(current_);
  const Rect clip = clipOf(w);
  const int32_t r = cursorRow(), c = cursorCol();
  return w.cursorOn && r >= clip.top && r < clip.bottom && c >= clip.left && c < clip.right;
}

// ---- output ----

void WmScreen::output(const char *text) {
  if (text == nullptr) return;
  for (const char *p = text; *p != '\0'; ++p) put(static_cast<unsigned char>(*p));
}

// Takes one byte. Within a sequence the switch consumes it; in the Ground state it goes on to the
// control characters and the cells below.
void WmScreen::put(unsigned char ch) {
  Window &w = cur();
  switch (state_) {
    case State::Ground:
      break;
    case State::Escape:
      if (ch == '[') {
        state_ = State::Csi;
        nParams_ = 0;
        negative_ = false;
        std::fill(std::begin(params_), std::end(params_), 0);
        std::fill(std::begin(given_), std::end(given_), false);
      } else {
        state_ = State::Ground;  // only "ESC [" sequences exist; the pair is dropped
      }
      return;
    case State::Csi:
      if (ch >= '0' && ch <= '9') {
        // The count stays 0 until a digit, '-' or ';' comes, which lets sgr tell an empty list
        // from a given one.
        if (nParams_ == 0) nParams_ = 1;
        const int i = nParams_ - 1;
        if (i < kMaxParams) {
          // Digits of a negative number are subtracted: "-12" goes from 0 to -1 to -12.
          const int32_t digit = negative_ ? -(ch - '0') : ch - '0';
          params_[i] = clampTo(params_[i] * 10 + digit, -kMaxParam, kMaxParam);
          given_[i] = true;
        }
      } else if (ch == '-') {
        if (nParams_ == 0) nParams_ = 1;
        negative_ = true;
      } else if (ch == ';') {
        if (nParams_ == 0) nParams_ = 1;
        // The count stops one past the limit, so digits of surplus parameters are skipped instead
        // of being added to the last one kept.
        if (nParams_ <= kMaxParams) ++nParams_;
        negative_ = false;
      } else if ((ch >= 0x40 && ch <= 0x7e) || ch == '(') {
        // A final character ('(' ends the insertion of characters).
        nParams_ = std::min(nParams_, kMaxParams);
        state_ = State::Ground;
        sequence(static_cast<char>(ch));
      } else if (ch < 0x20 || ch > 0x7e) {
        // The byte that breaks off the sequence is lost with it. Unused bytes from 0x20 to 0x3f,
        // such as '?', match no branch and are skipped while the sequence goes on.
        state_ = State::Ground;  // not a sequence after all: dropped
      }
      return;
  }
  switch (ch) {
    case 033: state_ = State::Escape; return;
    case '\n':
      w.curCol = 0;
      lineFeed(w);
      return;
    case '\r': w.curCol = 0; return;
    case '\b':
      // A cursor waiting to wrap counts as being in the last column: at width 80 it goes from 80
      // to 79, then back to 78.
      w.curCol = std::min(w.curCol, w.width - 1);
      if (w.curCol > 0) --w.curCol;
      return;
    case '\t': {
      // With tabs of 8, both columns 8 and 10 lead to 16. A tab stops at the last column, does not
      // wrap and writes no cells.
      const int32_t next = (w.curCol / tab_ + 1) * tab_;
      w.curCol = std::min(next, w.width - 1);
      return;
    }
    case '\a': bell_ = true; return;
    default: break;
  }
  if (ch < 0x20 || ch == 0x7f) return;
  printable(w, ch);
}

void WmScreen::printable(Window &w, unsigned char ch) {
  // Wrapping waits for the next character, so filling the bottom right cell does not scroll by
  // itself. Without wrap, further characters are dropped until the cursor moves back.
  if (w.curCol >= w.width) {
    if (!w.wrap) return;
    w.curCol = 0;
    lineFeed(w);
  }
  w.at(w.curRow, w.curCol) = WmCell{ch, w.attr};
  ++w.curCol;
}

void WmScreen::lineFeed(Window &w) {
  // Only the bottom row of the scroll region scrolls, whatever the cursor's column. Below the
  // region the cursor moves down to the window's last line and stays there.
  if (w.curRow == w.bottom) {
    shiftRows(w, w.top, w.bottom, w.left, w.right, 1);
  } else if (w.curRow < w.height - 1) {
    ++w.curRow;
  }
}

// Moves the rows from to to, between columns left and right, up by n or down when n is negative,
// and blanks the rows set free. All limits are inclusive and must lie in the window. A count of
// the full span or more blanks the whole area.
void WmScreen::shiftRows(Window &w, int32_t from, int32_t to, int32_t left, int32_t right, int32_t n) {
  if (from > to || left > right || n == 0) return;
  const int32_t span = to - from + 1;
  n = clampTo(n, -span, span);
  if (n > 0) {
    // Top down, so each row is read before it is overwritten: for rows 2 to 5 and n = 1, rows 3 to
    // 5 move to 2 to 4 and row 5 is blanked.
    for (int32_t r = from; r <= to - n; ++r) {
      std::copy(&w.at(r + n, left), &w.at(r + n, right) + 1, &w.at(r, left));
    }
    for (int32_t r = to - n + 1; r <= to; ++r) eraseCells(w, r, left, right);
  } else {
    n = -n;
    // Bottom up for the same reason, as the rows now move the other way.
    for (int32_t r = to; r >= from + n; --r) {
      std::copy(&w.at(r - n, left), &w.at(r - n, right) + 1, &w.at(r, left));
    }
    for (int32_t r = from; r < from + n; ++r) eraseCells(w, r, left, right);
  }
}

// Blanks take the window's background, not the attribute set for text. The column to is included.
void WmScreen::eraseCells(Window &w, int32_t row, int32_t from, int32_t to) {
  for (int32_t c = from; c <= to; ++c) w.at(row, c) = WmCell{' ', w.background};
}

void WmScreen::sequence(char final) {
  Window &w = cur();
  // The column as seen, for a cursor that waits to wrap past the last column.
  const int32_t col = std::min(w.curCol, w.width - 1);
  switch (final) {
    case 'H':  // absolute, 1-based
      w.curRow = clampTo(param(0, 1) - 1, 0, w.height - 1);
      w.curCol = clampTo(param(1, 1) - 1, 0, w.width - 1);
      break;
    case 'f':  // relative
      w.curRow = clampTo(w.curRow + param(0, 0), 0, w.height - 1);
      w.curCol = clampTo(col + param(1, 0), 0, w.width - 1);
      break;
    case 'K': {
      const int32_t mode = param(0, 0);
      // Modes 0 and 1 both include the cursor's own cell.
      if (mode == 0) eraseCells(w, w.curRow, col, w.width - 1);
      if (mode == 1) eraseCells(w, w.curRow, 0, col);
      if (mode == 2) eraseCells(w, w.curRow, 0, w.width - 1);
      break;
    }
    case 'J': {
      const int32_t mode = param(0, 0);
      if (mode == 0) {
        eraseCells(w, w.curRow, col, w.width - 1);
        for (int32_t r = w.curRow + 1; r < w.height; ++r) eraseCells(w, r, 0, w.width - 1);
      } else if (mode == 1) {
        for (int32_t r = 0; r < w.curRow; ++r) eraseCells(w, r, 0, w.width - 1);
        eraseCells(w, w.curRow, 0, col);
      } else if (mode == 2) {
        // All the window holds, window 0's cells outside a shrunk screen too.
        std::fill(w.cells.begin(), w.cells.end(), WmCell{' ', w.background});
        w.curRow = w.curCol = 0;
      }
      break;
    }
    case 'M':
    case 'L': {
      // count;row (row 0-based, the cursor's when not given): the lines
      // from there to the bottom of the scroll region (of the window when
      // the row lies outside it) move up or down.
      const int32_t count = param(0, 1);
      const int32_t at = param(1, w.curRow);
      if (count <= 0 || at < 0 || at >= w.height) break;
      // The row alone decides: inside the region just its columns move, outside it whole lines do.
      const bool inside = at >= w.top && at <= w.bottom;
      const int32_t last = inside ? w.bottom : w.height - 1;
      const int32_t left = inside ? w.left : 0, right = inside ? w.right : w.width - 1;
      shiftRows(w, at, last, left, right, final == 'M' ? count : -count);
      break;
    }
    case 'P':
    case '(': {
      // count;column (0-based, the cursor's when not given) on the cursor's line.
      const int32_t count = param(0, 1);
      const int32_t at = param(1, col);
      if (count <= 0 || at < 0 || at >= w.width) break;
      const int32_t n = std::min(count, w.width - at);
      WmCell *line = &w.at(w.curRow, 0);
      if (final == 'P') {
        // At width 10, deleting 2 at column 3 moves cells 5 to 9 to 3 to 7 and blanks 8 and 9.
        std::copy(line + at + n, line + w.width, line + at);
        eraseCells(w, w.curRow, w.width - n, w.width - 1);
      } else {
        // Copied from the end because the ranges overlap to the right; a forward copy would
        // overwrite cells not yet read.
        std::copy_backward(line + at, line + w.width - n, line + w.width);
        eraseCells(w, w.curRow, at, at + n - 1);
      }
      break;
    }
    case 'r': {
      const int32_t top = param(0, 1) - 1, bottom = param(1, w.height) - 1;
      const int32_t left = param(2, 1) - 1, right = param(3, w.width) - 1;
      // One bad limit resets the region to the whole window. The region thus stays inside the
      // window, which lineFeed and shiftRows rely on.
      if (top < 0 || top > bottom || bottom >= w.height || left < 0 || left > right || right >= w.width) {
        w.top = w.left = 0;
        w.bottom = w.height - 1;
        w.right = w.width - 1;
      } else {
        w.top = top;
        w.bottom = bottom;
        w.left = left;
        w.right = right;
      }
      break;
    }
    case 'y': shiftRows(w, w.top, w.bottom, w.left, w.right, param(0, 1)); break;
    case 'z':
    case 'F': {
      // The attribute comes in two parts because kMaxParam is too small for a whole one: 2;5 gives
      // 2 * 32768 + 5 = 65541. The shift is unsigned so that excess high bits just fall off.
      const int32_t word = static_cast<int32_t>(static_cast<uint32_t>(param(0, 0)) << 15) | (param(1, 0) & 0x7fff);
      if (final == 'z') {
        w.attr = word;
      } else {
        // Cells in the old background take the new one.
        for (WmCell &cell : w.cells) {
          // Compares with the old background, so this has to run before background is replaced.
          if (cell.attr == w.background) cell.attr = word;
        }
        if (w.attr == w.background) w.attr = word;
        w.background = word;
      }
      break;
    }
    case 'h':
    case 'l':
      if (param(0, 0) == 7) w.wrap = final == 'h';
      if (param(0, 0) == 5) w.cursorOn = final == 'h';
      break;
    case 'k': keyHelp_ = param(0, 0) & 0xff; break;
    case 's':
      w.savedRow = w.curRow;
      // Saves the column as seen, so restoring it does not bring back a wait to wrap.
      w.savedCol = col;
      break;
    case 'u':
      w.curRow = w.savedRow;
      w.curCol = w.savedCol;
      break;
    case 'm': sgr(w); break;
    default: break;  // unknown sequences do nothing
  }
}

void WmScreen::sgr(Window &w) {
  if (nParams_ == 0) {
    w.attr = w.background;
    return;
  }
  // Parameters apply from left to right, and an omitted one counts as 0: "1;;4" sets bold, resets
  // to the background, then underlines.
  for (int i = 0; i < nParams_; ++i) {
    const int32_t p = params_[i];
    if (p == 0) {
      w.attr = w.background;
    } else if (p == 1) {
      w.attr |= WM_BOLD;
    } else if (p == 2) {
      w.attr |= WM_DIM;
    } else if (p == 4) {
      w.attr |= WM_UNDERLINE;
    } else if (p == 5) {
      w.attr |= WM_BLINK;
    } else if (p == 7) {
      w.attr |= WM_REVERSE;
    } else if (p == 22) {
      w.attr &= ~(WM_BOLD | WM_DIM);
    } else if (p == 24) {
      w.attr &= ~WM_UNDERLINE;
    } else if (p == 25) {
      w.attr &= ~WM_BLINK;
    } else if (p == 27) {
      w.attr &= ~WM_REVERSE;
    } else if (p >= 30 && p <= 37) {
      // The field holds the colour plus 1, leaving 0 for no colour set: 31 gives 2.
      w.attr = (w.attr & ~WM_FG_MASK) | (p - 29);
    } else if (p == 39) {
      // Clears the field to 0; the foreground of the window's background attribute is not brought
      // back.
      w.attr &= ~WM_FG_MASK;
    } else if (p >= 40 && p <= 47) {
      // Same numbering, four bits higher: 44 gives 5, stored as 0x50.
      w.attr = (w.attr & ~WM_BG_MASK) | ((p - 39) << 4);
    } else if (p == 49) {
      w.attr &= ~WM_BG_MASK;
    }
  }
}
