#include "obwi/wimenu.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "basic/cmsg.h"
#include "basic/conv.h"
#include "basic/rexpmatch.h"
#include "conn/prserverconn.h"
#include "misc/handlers.h"
#include "msgtable/message.h"
#include "obwi/wi.h"
#include "obwi/wiinternal.h"

namespace {

// Remote commands and the front end's requests of a menu.
constexpr int32_t CMD_MENU = 2;
constexpr int32_t CMD_VMENU = 3;
constexpr int32_t CMD_EXECUTED = 76;
constexpr int32_t REQ_END = 0;
constexpr int32_t REQ_LINES = 1;
constexpr int32_t REQ_EXECUTE = 2;
constexpr int32_t REQ_SEARCH = 10;

// Frame and background words of a menu, and of a dimmed one.
constexpr int32_t kMenuFrame = 262897;
constexpr int32_t kMenuBackground = 0x400000;
constexpr int32_t kDimFrame = 242;
// Frame word of the search field.
constexpr int32_t kSearchFrame = 242;
// Room of the kept search pattern.
constexpr size_t kPatternSize = 256;

HomeSearchHook homeSearch = _HomeSearch;
char lastPattern[kPatternSize];

// The number of lines a getter has (it gives null after the last one).
int32_t countLines(MenuGetter getter, void *menu) {
  int32_t n = 0;
  while (n < INT32_MAX && getter(menu, n + 1) != nullptr) ++n;
  return n;
}

// A menu's view: the lines it has, the visible ones, the first visible
// line and the current one (from 1).
struct MenuView {
  MenuGetter getter;
  void *menu;
  int32_t total;
  int32_t visible;
  int32_t width;
  int32_t top = 1;
  int32_t cur = 1;
  int32_t window = -1;

  const char *line(int32_t i) const {
    const char *s = i >= 1 && i <= total ? getter(menu, i) : nullptr;
    return s != nullptr ? s : "";
  }
  // Keeps the current line visible, with no empty rows below the last line.
  void settle() {
    if (cur < 1) cur = 1;
    if (cur > total) cur = total;
    if (cur < top) top = cur;
    if (cur >= top + visible) top = cur - visible + 1;
    if (top > total - visible + 1) top = total - visible + 1;
    if (top < 1) top = 1;
  }
  void draw() const {
    const char *hl = (WiGetAttr() & 1024) != 0 ? "7;5;34;47" : "7;34;47";
    const int textWidth = width - 2;
    for (int32_t r = 0; r < visible; ++r) {
      const int32_t i = top + r;
      const char *text = i <= total ? line(i) : "";
      if (i == cur) {
        WiPrintf("\033[%d;2H\033[s\033[%sm%-*.*s\033[u\033[0m", r + 2, hl, textWidth, textWidth, text);
      } else {
        WiPrintf("\033[%d;2H\033[s%-*.*s\033[u", r + 2, textWidth, textWidth, text);
      }
    }
    // Scroll marks in the last column of the margin rows: more lines above
    // and below.
    const int height = visible + 2;
    WiPrintf("\033[34;7m\033[%d;%dH%c\033[%d;%dH%c\033[0m", 1, width, top > 1 ? 172 : ' ', height, width,
             top + visible <= total ? 173 : ' ');
    WiFlush();
  }
  // The next visible line after the current one (cyclically) whose first
  // non-blank character is key, ignoring case; 0 when none.
  int32_t lineStartingWith(int key) const {
    const int32_t shown = total - top + 1 < visible ? total - top + 1 : visible;
    for (int32_t k = 1; k <= shown; ++k) {
      const int32_t i = top + (cur - top + k) % shown;
      const char *s = line(i);
      while (*s == ' ' || *s == '\t') ++s;
      if (*s != '\0' && std::tolower(static_cast<unsigned char>(*s)) == std::tolower(key)) return i;
    }
    return 0;
  }
};

// A line as the front end gets it: one of only blanks is one blank.
String remoteLine(const char *s) {
  if (s == nullptr) return String();
  if (s[strspn(s, " \t")] == '\0') return String(" ");
  return String(s);
}

// Sends lines from..to (clamped to the lines there are) as Strings.
void sendLines(PrServerConnection &c, MenuGetter getter, void *menu, int32_t total, int32_t from, int32_t to) {
  if (from < 1) from = 1;
  if (to > total) to = total;
  for (int32_t i = from; i <= to; ++i) c << remoteLine(getter(menu, i));
}

// The message handlers are suspended while a remote menu holds the
// connection: a message would be a dialog in the middle of its requests.
class SuspendedHandlers {
 public:
  SuspendedHandlers()
      : display_(displayHandler(nullptr)), error_(displayErrorHandler(nullptr)), ari_(ariErrorHandler(nullptr)) {}
  ~SuspendedHandlers() {
    displayHandler(display_);
    displayErrorHandler(error_);
    ariErrorHandler(ari_);
  }

 private:
  OutputHandler display_, error_, ari_;
};

int32_t remoteMenu(PrServerConnection &c, int32_t lines, int32_t width, const char *title, MenuGetter getter,
                   void *menu, MenuExecute execute, void *menu2, int32_t flags) {
  SuspendedHandlers suspended;
  const int32_t total = countLines(getter, menu);
  // The first lines: a page's worth of the packet, at least lines + 1,
  // rounded up to an even number.
  int32_t n = 512 / width;
  if (n <= lines) n = lines + 1;
  n += n % 2;
  c(CMD_MENU);
  c << lines << width << title << flags << static_cast<int32_t>(execute != nullptr);
  for (int32_t i = 1; i <= n; ++i) c << (i <= total ? remoteLine(getter(menu, i)) : String());
  c.flush();
  for (;;) {
    int32_t request = -1;
    c >> request;
    switch (request) {
      case REQ_END: {
        int32_t chosen = -1;
        c >> chosen;
        return chosen >= 0 && chosen < total ? chosen : -1;
      }
      case REQ_LINES: {
        int32_t a = 0, b = 0;
        c >> a >> b;
        c(CMD_MENU);
        sendLines(c, getter, menu, total, a, b);
        c.flush();
        break;
      }
      case REQ_EXECUTE: {
        int32_t index = -1;
        c >> index;
        const int32_t r = execute != nullptr && index >= 0 && index < total ? execute(menu2, index) : -1;
        c(CMD_EXECUTED);
        c << r;
        c.flush();
        break;
      }
      case REQ_SEARCH: {
        int32_t start = 0, direction = 0;
        String pattern;
        c >> start >> direction >> pattern;
        std::string text = !pattern ? std::string() : std::string(toCharPtr(pattern), pattern.length());
        const int32_t found = start >= 0 && start <= total + 1 && !text.empty()
                                  ? searchTxt(start, direction, text.data(), menu, getter, 0)
                                  : 0;
        c(REQ_SEARCH);
        c << found;
        if (found > 0) sendLines(c, getter, menu, total, found, found + n - 1);
        c.flush();
        break;
      }
      default:
        return -1;
    }
  }
}

int32_t vmenuCount = 0;
char *arrayLine(void *items, int32_t i) {
  return i >= 1 && i <= vmenuCount ? static_cast<char **>(items)[i - 1] : nullptr;
}

}  // namespace

extern "C" {

void setHomeSearch(HomeSearchHook hook) { homeSearch = hook != nullptr ? hook : _HomeSearch; }

int32_t PopUpMenu(int32_t lines, int32_t width, const char *title, MenuGetter getter, void *menu,
                  MenuExecute execute, void *menu2, int32_t flags) {
  if (getter == nullptr) return -1;
  if (title == nullptr) title = "";
  if (StrDspLen(title) + 2 > width) width = StrDspLen(title) + 2;
  if (width < 3) width = 3;
  if (PrServerConnection *c = WiWindowServer()) {
    return remoteMenu(*c, lines, width, title, getter, menu, execute, menu2, flags);
  }

  // The menu's place: below the default parent's cursor, as many rows as
  // lines were read; moved (and shrunk, the rest scrolling) inside the
  // screen only where that place would leave it partly outside, and placed
  // again whenever the screen's size changes.
  const int32_t parent = WiDefPar();
  const int32_t wanted = lines - 2 < 1 ? 1 : lines - 2;
  MenuView view{getter, menu, 0, wanted, width};
  while (view.total < wanted && getter(menu, view.total + 1) != nullptr) ++view.total;
  if (view.total == 0) {
    WiMsg("%s", __WiErrmsg("NO_OPTIONS"));
    return -1;
  }
  const WiBox asked{WiLine(parent) + 1, WiCol(parent) + 2, view.total + 2, width};
  view.total = countLines(getter, menu);
  WiBox placed{0, 0, 0, 0};
  // Makes (or makes again) the menu's window where it belongs now.
  auto place = [&] {
    const WiBox now = wiFitBox(parent, asked, 3, 3);
    if (view.window >= 0 && now == placed) return true;
    if (view.window >= 0) WiDelete(view.window);
    placed = now;
    view.visible = now.height - 2;
    view.width = now.width;
    view.window = WiCreate(parent, now.row, now.col, now.height, now.width, kMenuFrame, title, kMenuBackground);
    if (view.window < 0) return false;
    WiCursor(0);
    return true;
  };
  for (;;) {
    if (!place()) {
      wiBell();
      return -1;
    }
    view.settle();
    view.draw();
    const int32_t key = WiGetc();
    switch (key) {
      case -1:
        WiDelete(view.window);
        return -1;
      case WI_KEY_RESIZE:
        break;  // placed again above
      case WI_KEY_UP:
        if (view.cur > 1) {
          --view.cur;
        } else {
          wiBell();
        }
        break;
      case ' ':
      case WI_KEY_DOWN:
        if (view.cur < view.total) {
          ++view.cur;
        } else {
          wiBell();
        }
        break;
      case WI_KEY_PGUP:
        view.cur -= view.visible;
        view.top -= view.visible;
        break;
      case WI_KEY_PGDN:
        view.cur += view.visible;
        view.top += view.visible;
        break;
      case WI_KEY_HOME:
        view.cur = 1;
        break;
      case WI_KEY_END:
        view.cur = view.total;
        break;
      case WI_KEY_SEARCH: {
        const int32_t found = homeSearch(placed.row + view.visible, placed.col, placed.width, view.cur, menu, getter);
        WiSwitchTo(view.window);
        if (found >= 1 && found <= view.total) {
          view.cur = found;
        } else if (found != 0) {
          wiBell();
        }
        break;
      }
      case WI_KEY_ESC:
        WiDelete(view.window);
        return -1;
      default: {
        if (key != WI_KEY_LINEFEED && key != WI_KEY_ENTER) {
          const int32_t i = key < 128 || key > 154 ? view.lineStartingWith(key) : 0;
          if (i == 0) {
            wiBell();
            break;
          }
          view.cur = i;
          view.settle();
          view.draw();
        }
        const int32_t index = view.cur - 1;
        if (execute == nullptr || (flags & MENU_CLOSE_FIRST) != 0) {
          WiDelete(view.window);
          if (execute != nullptr) execute(menu2, index);
          return index;
        }
        const bool dim = (flags & MENU_DIM_WHILE_RUNNING) != 0;
        if (dim) {
          WiSetBorder(kDimFrame, title);
          WiSetBackGr(0);
          WiRefresh();
        }
        const int32_t current = WiCurrent();
        execute(menu2, index);
        WiSwitchTo(current);
        if (dim) {
          WiSetBorder(kMenuFrame, title);
          WiSetBackGr(kMenuBackground);
        }
        break;
      }
    }
  }
}

int32_t PopUpVMenu(int32_t lines, int32_t width, const char *title, char **items) {
  if (items == nullptr) return -1;
  if (PrServerConnection *c = WiWindowServer()) {
    (*c)(CMD_VMENU);
    *c << lines << width << title;
    for (char **p = items; *p != nullptr; ++p) *c << *p;
    *c << String();
    c->flush();
    return c->result();
  }
  // The count is the getter's; a nested call over another array restores it.
  const int32_t saved = vmenuCount;
  vmenuCount = 0;
  while (items[vmenuCount] != nullptr) ++vmenuCount;
  const int32_t r = PopUpMenu(lines, width, title, arrayLine, items, nullptr, nullptr, 5);
  vmenuCount = saved;
  WiRefresh();
  return r;
}

int32_t PopUpLMenu(int32_t lines, int32_t width, const char *title, const char *item, ...) {
  std::vector<char *> items;
  va_list args;
  va_start(args, item);
  for (const char *p = item; p != nullptr; p = va_arg(args, const char *)) items.push_back(const_cast<char *>(p));
  va_end(args);
  items.push_back(nullptr);
  return PopUpVMenu(lines, width, title, items.data());
}

int32_t searchTxt(int32_t from, int backwards, char *pattern, void *menu, MenuGetter getter, int32_t flags) {
  if (pattern == nullptr || getter == nullptr) return 0;
  if (flags == 0) flags = REXP_IGNORE_CASE | REXP_SEARCH;
  for (int32_t i = backwards ? from - 1 : from + 1; i >= 1 && i < INT32_MAX; i += backwards ? -1 : 1) {
    const char *line = getter(menu, i);
    if (line == nullptr) return 0;
    if (RexpMatch(pattern, line, flags) != 0) return i;
  }
  return 0;
}

char *_SearchRegexp(int32_t row, int32_t col, int32_t width, MenuGetter, int32_t *key) {
  static const std::string label = [] {
    const Message text(__WiErrmsg("E_LABEL"));
    const String made = text(AnyValue(String(wiKeyName(WI_KEY_HELP).c_str())), AnyValue());
    return !made ? std::string() : std::string(toCharPtr(made));
  }();
  // Inside the screen like the menu it searches.
  const int32_t parent = WiDefPar();
  const WiBox field = wiFitBox(parent, WiBox{row, col, 1, width}, 1, 3);
  width = field.width;
  const int32_t w = WiCreate(parent, field.row, field.col, 1, width, kSearchFrame, label.c_str(), kMenuBackground);
  if (w < 0) {
    wiBell();
    return nullptr;
  }
  char *result = nullptr;
  for (;;) {
    char buf[kPatternSize];
    std::memcpy(buf, lastPattern, sizeof buf);
    WiMoveTo(0, 0);
    WiEraEol();
    const int32_t k = WiGetField(0, buf, sizeof buf, 0, width, 0, 0, nullptr, nullptr);
    if (key != nullptr) *key = k;
    if (k == WI_KEY_HELP) {
      WiMsg("%s", __WiErrmsg("HELPTXT"));
      WiSwitchTo(w);
      continue;
    }
    if (k == WI_KEY_ESC || k < 0) break;
    if (buf[0] == '\0') {
      WiWrap(0);
      WiMoveTo(0, 0);
      WiPrintf("\033[5m%s\033[0m", __WiErrmsg("E_NOPAT"));
      WiGetc();
      break;
    }
    std::memcpy(lastPattern, buf, sizeof lastPattern);
    result = lastPattern;
    break;
  }
  WiDelete(w);
  return result;
}

int32_t _HomeSearch(int32_t row, int32_t col, int32_t width, int32_t from, void *menu, MenuGetter getter) {
  int32_t key = 0;
  char *pattern = _SearchRegexp(row, col, width, getter, &key);
  if (pattern == nullptr) return 0;
  const int32_t found = searchTxt(from, key == WI_KEY_UP, pattern, menu, getter, 0);
  if (found == 0) wiBell();
  return found;
}

}  // extern "C"
