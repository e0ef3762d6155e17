#include "wm/wmterminal.h"

#include <curses.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>
#undef bell  // a capability macro of term.h, a member's name here

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "wm/wmkeys.h"

namespace {

// The terminal the stop handler restores.
WmTerminal *openTerminal = nullptr;

// What an abnormal end restores where ncurses cannot run (a fatal signal,
// SIGABRT): the terminal's modes as they were before the windows took it,
// and its reset strings (attributes off, cursor shown, keypad off, out of
// the alternate screen), written directly. Kept while the windows hold the
// screen (holdingScreen), built when they take it.
struct termios savedModes;
bool haveSavedModes = false;
char resetText[256];
size_t resetLength = 0;
volatile sig_atomic_t holdingScreen = 0;

void addReset(const char *capability) {
  const char *text = tigetstr(const_cast<char *>(capability));
  if (text == nullptr || text == reinterpret_cast<const char *>(-1)) return;
  const size_t n = strlen(text);
  if (resetLength + n >= sizeof resetText) return;
  memcpy(resetText + resetLength, text, n);
  resetLength += n;
}

// Async-signal-safe: write and tcsetattr only.
void restoreFromSignal() {
  if (holdingScreen == 0) return;
  holdingScreen = 0;
  for (size_t done = 0; done < resetLength;) {
    const ssize_t n = write(1, resetText + done, resetLength - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (haveSavedModes) tcsetattr(0, TCSANOW, &savedModes);
}

// SIGABRT keeps its default action except while the windows hold the
// screen: then it is caught only to put the terminal back and is raised
// again with the default action (the core image as ever).
void abortSignal(int sig) {
  restoreFromSignal();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void setAbortAction(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGABRT, &sa, nullptr);
}

// A fatal error raised while the windows hold the screen would be written
// on the alternate screen, which the end of the windows discards: its text
// waits and goes to the handler it was meant for once the terminal is back.
OutputHandler heldFatal = nullptr;
bool fatalWaiting = false;
int waitingFlags = 0;
std::string waitingTitle, waitingText;

int deferFatal(int flags, const char *title, const char *text) {
  if (holdingScreen == 0 || fatalWaiting) return heldFatal != nullptr ? heldFatal(flags, title, text) : -1;
  fatalWaiting = true;
  waitingFlags = flags;
  waitingTitle = title != nullptr ? title : "";
  waitingText = text != nullptr ? text : "";
  return -1;
}

// Gives the fatal-error slot back and passes on a text that waited.
void releaseFatal() {
  if (heldFatal == nullptr) return;
  if (fatalErrorHandler(heldFatal) != deferFatal) fatalErrorHandler(deferFatal);  // someone else's since: keep it
  const OutputHandler target = heldFatal;
  heldFatal = nullptr;
  if (fatalWaiting) {
    fatalWaiting = false;
    target(waitingFlags, waitingTitle.c_str(), waitingText.c_str());
  }
}

void endScreen() {
  if (!isendwin()) endwin();
  holdingScreen = 0;
}

void restoreTerminal() {
  if (openTerminal != nullptr) endScreen();
  setAbortAction(SIG_DFL);
  releaseFatal();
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
  haveSavedModes = tcgetattr(0, &savedModes) == 0;
  term_ = newterm(nullptr, stdout, stdin);
  if (term_ == nullptr) return false;
  set_term(term_);
  resetLength = 0;
  for (const char *capability : {"sgr0", "cnorm", "rmkx", "rmcup"}) addReset(capability);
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
  onFatalSignal(restoreFromSignal);
  setAbortAction(abortSignal);
  // (An empty fatal-error slot stays empty: nothing would be shown.)
  if (heldFatal == nullptr) {
    heldFatal = fatalErrorHandler(deferFatal);
    if (heldFatal == nullptr) fatalErrorHandler(nullptr);
  }
  holdingScreen = 1;
  return true;
}

void WmTerminal::close() {
  if (term_ == nullptr) return;
  endScreen();
  delscreen(term_);
  term_ = nullptr;
  if (openTerminal == this) openTerminal = nullptr;
  setAbortAction(SIG_DFL);
  releaseFatal();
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
    // (The window manager takes the new size from size().)
    if (rc == KEY_CODE_YES && key == KEY_RESIZE) return WM_KEY_RESIZE;
    const int32_t code = wmKeyFromTerminal(rc == KEY_CODE_YES, key);
    if (code >= 0) return code;
  }
}

bool WmTerminal::size(int32_t &rows, int32_t &cols) {
  if (term_ == nullptr) return false;
  // The terminal's size now, taken on at once: ncurses would see it only at
  // its next key read (after SIGWINCH), and whoever lays out windows before
  // that would use the old one.
  struct winsize ws {};
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 && (ws.ws_row != LINES || ws.ws_col != COLS)) {
    resize_term(ws.ws_row, ws.ws_col);
  }
  rows = LINES;
  cols = COLS;
  return true;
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
  endScreen();
  fflush(stdout);
}

void WmTerminal::enter() {
  reset_prog_mode();
  refresh();
  holdingScreen = 1;
}

void WmTerminal::bell() { beep(); }
