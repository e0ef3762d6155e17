// WmTerminal: the WmDisplay over ncurses on the process's terminal
// (standard input and output). It draws what a WmScreen composes (frame
// codes as line drawing, Latin-1 as characters, the attribute word as
// colours and video attributes), reads keys into their codes, and hands
// the terminal to a program and back. The terminal is restored when the
// process stops.
#pragma once

#include <cstdint>

#include "wm/wmdisplay.h"

struct screen;

class WmTerminal : public WmDisplay {
 public:
  WmTerminal() = default;
  ~WmTerminal() override;
  WmTerminal(const WmTerminal &) = delete;
  WmTerminal &operator=(const WmTerminal &) = delete;

  // False when standard input and output are no terminal that ncurses knows.
  bool open();
  int32_t rows() const;
  int32_t cols() const;

  void show(const WmScreen &screen, bool full) override;
  // At the end of terminal input (the terminal closed) the process stops
  // with status 1; a recorded signal is acted on.
  int32_t readKey(WmScreen &screen) override;
  bool size(int32_t &rows, int32_t &cols) override;
  bool keyReady() override;
  void leave() override;
  void enter() override;
  void bell() override;

 private:
  void close();
  struct screen *term_ = nullptr;
  bool colours_ = false;
};
