// WmDisplay: what the window manager needs of a terminal. The ncurses one is
// WmTerminal; tests give their own (a screen in memory, a script of keys).
#pragma once

#include <cstdint>

#include "wm/wmscreen.h"

class WmDisplay {
 public:
  virtual ~WmDisplay() = default;
  // Shows what the screen composes; full redraws every position.
  virtual void show(const WmScreen &screen, bool full) = 0;
  // Shows the screen and waits for a key: its code (wm/wmkeys.h), or
  // WM_KEY_RESIZE when the terminal's size changed. A terminal whose input
  // has ended stops the process, never returns.
  virtual int32_t readKey(WmScreen &screen) = 0;
  // The terminal's size as it is now (the display takes a change on):
  // false when the display cannot tell.
  virtual bool size(int32_t &rows, int32_t &cols) {
    (void)rows;
    (void)cols;
    return false;
  }
  // Whether a key waits to be read.
  virtual bool keyReady() = 0;
  // Gives the terminal back to plain use (a program or shell runs on it),
  // and takes it back for the windows.
  virtual void leave() = 0;
  virtual void enter() = 0;
  // Rings the terminal's bell.
  virtual void bell() = 0;
};
