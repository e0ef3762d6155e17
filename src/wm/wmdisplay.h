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
  // Shows the screen and waits for a key: its code (wm/wmkeys.h). A
  // terminal whose input has ended stops the process, never returns.
  virtual int32_t readKey(WmScreen &screen) = 0;
  // Whether a key waits to be read.
  virtual bool keyReady() = 0;
  // Gives the terminal back to plain use (a program or shell runs on it),
  // and takes it back for the windows.
  virtual void leave() = 0;
  virtual void enter() = 0;
  // Rings the terminal's bell.
  virtual void bell() = 0;
};
