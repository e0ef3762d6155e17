// Our window manager: the text windows of the window interface (obwi/wi.h)
// drawn on the terminal with ncurses. A host program calls
// installWindowManager() once; the library's local calls then reach
// WmExec through ExecWm with their arguments in wm_par. zelsrv never links
// it. The key table and the meaning of each code are in README.md.
#pragma once

#include <cstdint>
#include <string>

#include "obwi/wi.h"
#include "wm/wmdisplay.h"
#include "wm/wmscreen.h"

// What the calls that no caller observes leave behind (they do nothing else).
struct WmRecord {
  int32_t statusLine = 0;
  int32_t interrupts = 0;
  int32_t raw = 0;
  int32_t services = 0;
  int32_t moves = 0;    // WiMove calls
  int32_t resizes = 0;  // WiResize calls
  int32_t aplHelpCalls = 0;
  std::string aplHelpName, aplHelpText;  // the last set (each at most 255 characters)
  std::string service;                   // the last WiService text (at most 255)
  int32_t process = 0;                   // the announced process, 0 when none runs
  std::string processName, processTitle;
};

class WindowManager {
 public:
  explicit WindowManager(WmDisplay &display, int32_t rows, int32_t cols);
  // One call of the window interface: code and its arguments in par, the
  // result in slot 0 (and, for a field, the text in slot 1).
  void exec(int code, WmParBlock &par);
  WmScreen &screen() { return screen_; }
  const WmRecord &record() const { return record_; }

 private:
  // A key for the caller: a size change of the terminal is taken on and
  // redrawn, and given as WM_KEY_RESIZE only when resizes says so (WiGetc;
  // field input goes on).
  int32_t readKey(bool resizes);
  // Takes on the terminal's size when it changed (every call does first, so
  // no caller lays out for a size gone); true when it did.
  bool takeSize();
  void show(bool full);
  WmDisplay &display_;
  WmScreen screen_;
  WmRecord record_;
  bool left_ = false;    // the terminal is given to a program or shell
  bool redrawAll_ = false;  // the size changed since the last full show
  bool unseenSize_ = false;  // the size changed since WiGetc last gave WM_KEY_RESIZE
  std::string field_;    // the text a field gives back (slot 1)
};

// Installs a window manager as ExecWm: over display (which stays the
// caller's) of rows by cols, or over the terminal when display is null.
// False, with nothing installed, when the terminal cannot be driven.
bool installWindowManager(WmDisplay *display = nullptr, int32_t rows = 24, int32_t cols = 80);
// Removes it (ExecWm null again; the terminal restored).
void removeWindowManager();
// The installed one, null when none.
WindowManager *windowManager();
// ExecWm's target.
void WmExec(int code);
