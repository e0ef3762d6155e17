// Pop-up menus over lines from a getter, the search inside them, and
// message and button dialogs. Each runs locally on the window primitives
// or, under a front end, as one remote command whose further requests the
// front end drives. A menu's state belongs to its call: menus nest through
// the execute callback (sub-menus).
#pragma once

#include <cstdarg>
#include <cstdint>

// Line i of a menu (from 1); null after the last line.
using MenuGetter = char *(*)(void *menu, int32_t i);
// Runs the chosen line (index from 0).
using MenuExecute = int (*)(void *menu2, int32_t index);
// The search of a menu: the line found (from 1) or 0.
using HomeSearchHook = int32_t (*)(int32_t row, int32_t col, int32_t width, int32_t from, void *menu,
                                   MenuGetter getter);

// Menu flags: close the menu before the callback and return the index; show
// the menu dimmed while the callback runs, then go on.
constexpr int32_t MENU_CLOSE_FIRST = 2;
constexpr int32_t MENU_DIM_WHILE_RUNNING = 4;

// Dialog button bits: bits 0-7 are the buttons; alternate colours; at the
// default parent's corner; return 0 at once (only the pending box goes).
constexpr int32_t DLG_BUTTONS = 0xff;
constexpr int32_t DLG_ALTERNATE = 0x100;
constexpr int32_t DLG_AT_CORNER = 0x200;
constexpr int32_t DLG_NONE = 0x400;

extern "C" {

// The chosen index (from 0) or -1.
int32_t PopUpMenu(int32_t lines, int32_t width, const char *title, MenuGetter getter, void *menu,
                  MenuExecute execute, void *menu2, int32_t flags);
// A menu over a NULL-terminated array / argument list.
int32_t PopUpVMenu(int32_t lines, int32_t width, const char *title, char **items);
int32_t PopUpLMenu(int32_t lines, int32_t width, const char *title, const char *item, ...);

// The first line from `from` (not included) one at a time, backwards or
// forwards, that pattern matches (RexpMatch with flags, 3 when 0); 0 when
// the lines run out.
int32_t searchTxt(int32_t from, int backwards, char *pattern, void *menu, MenuGetter getter, int32_t flags);
int32_t _HomeSearch(int32_t row, int32_t col, int32_t width, int32_t from, void *menu, MenuGetter getter);
// Asks for a pattern in a one-line field; the pattern (kept for the next
// search) or null when cancelled or empty; *key gets the key that ended it.
char *_SearchRegexp(int32_t row, int32_t col, int32_t width, MenuGetter getter, int32_t *key);
void setHomeSearch(HomeSearchHook hook);

// Dialogs: the result is 1 shifted left by the chosen button's bit, 0
// without buttons (the box stays as the pending message) or when no box
// could be made.
int32_t WiDialog(int32_t buttons, int32_t deflt, const char *title, const char *fmt, ...);
int32_t WiVDialog(int32_t buttons, int32_t deflt, const char *title, const char *fmt, va_list args);
int32_t WiMsg(const char *fmt, ...);
// The output-handler adapter: the text is shown as it stands.
int WiHandler(int flags, const char *title, const char *text);

}  // extern "C"
