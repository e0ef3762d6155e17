// Small helpers shared by the library's interactive pieces (commands,
// menus, dialogs); not part of the interface.
#pragma once

#include <cstdint>
#include <string>

#include "obwi/wi.h"

// Rings the terminal's bell at once.
inline void wiBell() {
  WiPutc(7);
  WiFlush();
}

// The name of a key (WiKeyHelp).
inline std::string wiKeyName(int key) {
  char buf[64];
  WiKeyHelp(static_cast<int8_t>(key), buf, sizeof buf);
  return buf;
}

// Key codes of the window manager used by the interactive pieces.
constexpr int WI_KEY_LINEFEED = 128;
constexpr int WI_KEY_ESC = 129;
constexpr int WI_KEY_ENTER = 132;
constexpr int WI_KEY_UP = 133;
constexpr int WI_KEY_LEFT = 134;
constexpr int WI_KEY_DOWN = 135;
constexpr int WI_KEY_RIGHT = 136;
constexpr int WI_KEY_PGUP = 137;
constexpr int WI_KEY_HOME = 138;
constexpr int WI_KEY_PGDN = 139;
constexpr int WI_KEY_END = 140;
constexpr int WI_KEY_HELP = 148;
constexpr int WI_KEY_SEARCH = 154;
