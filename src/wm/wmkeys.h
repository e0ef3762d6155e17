// The key codes of the window interface (128 to 154) and the terminal keys
// behind them: the one table that maps a key the terminal reports to the
// code a program reads, and a code to the name shown for it (WiKeyHelp).
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t WM_KEY_FIRST = 128;
constexpr int32_t WM_KEY_LAST = 154;
// The code of Backspace and Delete-left, an editing key of fields.
constexpr int32_t WM_KEY_BACKSPACE = 8;
// Not a key: what WiGetc gives when the screen's size changed while it
// waited, so that a menu or dialog lays itself out again (field input
// redraws and goes on).
constexpr int32_t WM_KEY_RESIZE = 155;

inline bool isWmKeyCode(int32_t c) { return c >= WM_KEY_FIRST && c <= WM_KEY_LAST; }

// The code of a key as ncurses reports it: function is true for a key code
// (get_wch's KEY_CODE_YES), false for a character. -1 for a key that has no
// code (a function key outside the table, a character beyond Latin-1).
int32_t wmKeyFromTerminal(bool function, uint32_t key);

// The name of a code: the table's name, "Space", the character itself for a
// printable one, "Ctrl-X" for a control character; empty for the rest.
std::string wmKeyName(int32_t code);
