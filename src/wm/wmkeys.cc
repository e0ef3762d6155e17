#include "wm/wmkeys.h"

#include <curses.h>

namespace {

struct KeyEntry {
  int32_t code;
  const char *name;
  int terminalKey;  // an ncurses key code, or a character
  bool function;
};

// One terminal key for each code. Enter is 132 (it chooses in menus and
// dialogs); the line feed (Ctrl-J) is 128, the menus' other choosing key.
constexpr KeyEntry kKeys[] = {
    {128, "Ctrl-J", '\n', false},    {129, "Esc", 033, false},         {130, "Tab", '\t', false},
    {131, "Shift-Tab", KEY_BTAB, true}, {132, "Enter", '\r', false},   {133, "Up", KEY_UP, true},
    {134, "Left", KEY_LEFT, true},   {135, "Down", KEY_DOWN, true},    {136, "Right", KEY_RIGHT, true},
    {137, "PgUp", KEY_PPAGE, true},  {138, "Home", KEY_HOME, true},    {139, "PgDn", KEY_NPAGE, true},
    {140, "End", KEY_END, true},     {141, "Ins", KEY_IC, true},       {142, "Del", KEY_DC, true},
    {143, "F2", KEY_F(2), true},     {144, "F3", KEY_F(3), true},      {145, "F4", KEY_F(4), true},
    {146, "F5", KEY_F(5), true},     {147, "F6", KEY_F(6), true},      {148, "F1", KEY_F(1), true},
    {149, "F7", KEY_F(7), true},     {150, "F8", KEY_F(8), true},      {151, "F9", KEY_F(9), true},
    {152, "F10", KEY_F(10), true},   {153, "F11", KEY_F(11), true},    {154, "Ctrl-F", 6, false},
};
static_assert(sizeof kKeys / sizeof kKeys[0] == WM_KEY_LAST - WM_KEY_FIRST + 1);

}  // namespace

int32_t wmKeyFromTerminal(bool function, uint32_t key) {
  for (const KeyEntry &k : kKeys) {
    if (k.function == function && static_cast<uint32_t>(k.terminalKey) == key) return k.code;
  }
  if (function) {
    if (key == KEY_ENTER) return 132;  // the keypad's Enter
    if (key == KEY_BACKSPACE) return WM_KEY_BACKSPACE;
    return -1;
  }
  if (key == 0x7f) return WM_KEY_BACKSPACE;
  // Latin-1 characters are their own codes; 128 to 159 are no characters.
  if (key < 0x80 || (key >= 0xa0 && key <= 0xff)) return static_cast<int32_t>(key);
  return -1;
}

std::string wmKeyName(int32_t code) {
  if (isWmKeyCode(code)) return kKeys[code - WM_KEY_FIRST].name;
  if (code == ' ') return "Space";
  if (code == WM_KEY_BACKSPACE) return "Backspace";
  if (code > 0 && code < 0x20) return std::string("Ctrl-") + static_cast<char>('@' + code);
  if ((code > 0x20 && code < 0x7f) || (code >= 0xa0 && code <= 0xff)) return std::string(1, static_cast<char>(code));
  return std::string();
}
