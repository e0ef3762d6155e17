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
// Not a key: the screen's size changed while WiGetc waited (lay out again).
constexpr int WI_KEY_RESIZE = 155;

// A framed box: its area at (row, col) of a parent's area, height by width
// cells, with the frame around it outside the area.
struct WiBox {
  int32_t row, col, height, width;
  bool operator==(const WiBox &) const = default;
};

// The box as it stands when it lies, frame and all, inside what its parent
// shows on the screen (the parent's area cut by its ancestors' and the
// screen); otherwise moved inside as little as it takes, shrunk first where
// it is larger than that (never below minHeight by minWidth: the rest is
// cut off). Unchanged when the window manager gives no sizes.
WiBox wiFitBox(int32_t parent, WiBox box, int32_t minHeight, int32_t minWidth);
