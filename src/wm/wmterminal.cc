#include "wm/wmterminal.h"

#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cwchar>
#include <vector>

#include "misc/processconfig.h"
#include "wm/wmkeys.h"

namespace {

// The terminal the stop handler restores.
WmTerminal *openTerminal = nullptr;

void restoreTerminal() {
  if (openTerminal != nullptr && !isendwin()) endwin();
}

// Colour pair of a foreground and background code (0 the terminal's own,
// 1-8 the colours 0-7).
short pairOf(int fg, int bg) { return static_cast<short>(fg * 9 + bg + 1); }
int colourCode(int32_t nibble) { return nibble >= 1 && nibble <= 8 ? nibble : 0; }

attr_t videoOf(int32_t attr) {
  attr_t a = A_NORMAL;
  if (attr & WM_BOLD) a |= A_BOLD;
  if (attr & WM_REVERSE) a |= A_REVERSE;
  if (attr & WM_BLINK) a |= A_BLINK;
  if (attr & WM_UNDERLINE) a |= A_UNDERLINE;
  if (attr & WM_DIM) a |= A_DIM;
  return a;
}

// The glyph of a cell's byte: line drawing for the frame codes and scroll
// marks (the second frame set heavy), else the Latin-1 character.
void glyphOf(unsigned char ch, attr_t attr, short pair, cchar_t &out) {
  const cchar_t *line = nullptr;
  switch (ch) {
    case WM_SIDE: line = WACS_VLINE; break;
    case WM_HORIZ: line = WACS_HLINE; break;
    case WM_BOTTOM_LEFT: line = WACS_LLCORNER; break;
    case WM_BOTTOM_RIGHT: line = WACS_LRCORNER; break;
    case WM_TOP_LEFT: line = WACS_ULCORNER; break;
    case WM_TOP_RIGHT: line = WACS_URCORNER; break;
    case WM_MARK_UP: line = WACS_UARROW; break;
    case WM_MARK_DOWN: line = WACS_DARROW; break;
    case WM_SIDE2: line = WACS_T_VLINE; break;
    case WM_HORIZ2: line = WACS_T_HLINE; break;
    case WM_BOTTOM_RIGHT2: line = WACS_T_LRCORNER; break;
    default: break;
  }
  if (line != nullptr) {
    wchar_t text[CCHARW_MAX + 1] = {};
    attr_t lineAttr = 0;
    short linePair = 0;
    getcchar(line, text, &lineAttr, &linePair, nullptr);
    setcchar(&out, text, lineAttr | attr, pair, nullptr);
    return;
  }
  // Control bytes (a title may hold them) would take more than one cell.
  const bool control = ch < 0x20 || ch == 0x7f || (ch >= 0x80 && ch < 0xa0);
  wchar_t text[2] = {static_cast<wchar_t>(control ? '?' : ch), L'\0'};
  setcchar(&out, text, attr, pair, nullptr);
}

}  // namespace

WmTerminal::~WmTerminal() { close(); }

bool WmTerminal::open() {
  if (term_ != nullptr) return true;
  if (!isatty(0) || !isatty(1)) return false;
  setlocale(LC_CTYPE, "");
  term_ = newterm(nullptr, stdout, stdin);
  if (term_ == nullptr) return false;
  set_term(term_);
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  set_escdelay(25);
  if (has_colors() && start_color() == OK && COLOR_PAIRS > 81) {
    colours_ = true;
    const bool defaults = use_default_colors() == OK;
    for (int fg = 0; fg <= 8; ++fg) {
      for (int bg = 0; bg <= 8; ++bg) {
        const short f = static_cast<short>(fg == 0 ? (defaults ? -1 : COLOR_WHITE) : fg - 1);
        const short b = static_cast<short>(bg == 0 ? (defaults ? -1 : COLOR_BLACK) : bg - 1);
        init_pair(pairOf(fg, bg), f, b);
      }
    }
  }
  openTerminal = this;
  onStop(restoreTerminal);
  return true;
}

void WmTerminal::close() {
  if (term_ == nullptr) return;
  if (!isendwin()) endwin();
  delscreen(term_);
  term_ = nullptr;
  if (openTerminal == this) openTerminal = nullptr;
}

int32_t WmTerminal::rows() const { return LINES; }
int32_t WmTerminal::cols() const { return COLS; }

void WmTerminal::show(const WmScreen &screen, bool full) {
  const std::vector<WmCell> cells = screen.compose();
  const int32_t rows = std::min<int32_t>(screen.rows(), LINES), cols = std::min<int32_t>(screen.cols(), COLS);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const WmCell &cell = cells[static_cast<size_t>(r) * screen.cols() + c];
      const short pair = colours_ ? pairOf(colourCode(cell.attr & WM_FG_MASK), colourCode((cell.attr & WM_BG_MASK) >> 4)) : 0;
      cchar_t glyph;
      glyphOf(cell.ch, videoOf(cell.attr), pair, glyph);
      mvadd_wch(r, c, &glyph);  // the last position gives ERR but is drawn
    }
  }
  if (screen.cursorShown() && screen.cursorRow() < rows && screen.cursorCol() < cols) {
    curs_set(1);
    move(screen.cursorRow(), screen.cursorCol());
  } else {
    curs_set(0);
  }
  if (full) clearok(curscr, TRUE);
  refresh();
}

int32_t WmTerminal::readKey(WmScreen &screen) {
  show(screen, false);
  for (;;) {
    wint_t key = 0;
    errno = 0;
    const int rc = get_wch(&key);
    if (rc == ERR) {
      if (errno == EINTR || pendingSignal != 0) {
        actOnSignal();
        continue;
      }
      // The terminal's input has ended (its pane or window closed).
      close();
      stop(1);
      return -1;
    }
    if (rc == KEY_CODE_YES && key == KEY_RESIZE) {
      screen.resize(LINES, COLS);
      show(screen, true);
      continue;
    }
    const int32_t code = wmKeyFromTerminal(rc == KEY_CODE_YES, key);
    if (code >= 0) return code;
  }
}

bool WmTerminal::keyReady() {
  nodelay(stdscr, TRUE);
  wint_t key = 0;
  const int rc = get_wch(&key);
  nodelay(stdscr, FALSE);
  if (rc == KEY_CODE_YES) ungetch(static_cast<int>(key));
  if (rc == OK) unget_wch(static_cast<wchar_t>(key));
  return rc != ERR;
}

void WmTerminal::leave() {
  def_prog_mode();
  endwin();
  fflush(stdout);
}

void WmTerminal::enter() {
  reset_prog_mode();
  refresh();
}

void WmTerminal::bell() { beep(); }
