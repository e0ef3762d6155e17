#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "basic/cmsg.h"
#include "conn/prserverconn.h"
#include "misc/doformat.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "obwi/wi.h"
#include "obwi/wiinternal.h"
#include "obwi/wimenu.h"

namespace {

constexpr int32_t CMD_DIALOG = 12;
// A dialog's text: at most 2048 characters.
constexpr size_t kTextSize = 2048;
constexpr int kTabWidth = 4;
constexpr int kMinWidth = 16;
// A button: 14 columns wide (its label in 12), 16 apart, 3 rows high.
constexpr int kButtonWidth = 14;
constexpr int kButtonStep = 16;
// Buttons closer than 16 apart (a narrow box) are one column apart and at
// least 8 columns wide (a label of 6).
constexpr int kMinButtonStep = 9;
constexpr int kKeysBeforeAbort = 1000;
constexpr int32_t kBoxFrame = 262897;
constexpr int32_t kBackground = 0x400000;
constexpr int32_t kAlternateBackground = 0x100800;
constexpr int32_t kHighlight = 512;

// The pending message box (a dialog without buttons), -1 when none.
int32_t pendingBox = -1;

int collect(int c, void *arg) {
  std::string &text = *static_cast<std::string *>(arg);
  if (text.size() < kTextSize) text += static_cast<char>(c);
  return 0;
}

// The display width of a line (a tab counts 4 columns).
int lineWidth(const std::string &line) {
  int w = 0;
  for (char c : line) w += c == '\t' ? kTabWidth : 1;
  return w;
}

// The text's lines as shown in a box of width columns: longer lines are
// broken at their last blank that fits, or at the width when none does.
std::vector<std::string> boxLines(const std::string &text, int width) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (lineWidth(line) > width) {
      size_t cut = 0;
      int w = 0;
      while (cut < line.size() && w + (line[cut] == '\t' ? kTabWidth : 1) <= width) w += line[cut++] == '\t' ? kTabWidth : 1;
      const size_t blank = line.rfind(' ', cut);
      if (blank != std::string::npos && blank > 0) {
        out.push_back(line.substr(0, blank));
        line.erase(0, blank + 1);
      } else {
        if (cut == 0) cut = 1;
        out.push_back(line.substr(0, cut));
        line.erase(0, cut);
      }
    }
    out.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Draws a frame of the given size at (row, col) with the window manager's
// frame codes: top-left, top, top-right, right, bottom-right, bottom,
// bottom-left, left.
void rectangle(int row, int col, int height, int width, bool second) {
  static const unsigned char normal[8] = {0xa8, 0xa1, 0xaa, 0xa0, 0xa4, 0xa1, 0xa2, 0xa0};
  static const unsigned char heavy[8] = {0xa8, 0xa1, 0xaa, 0xb0, 0xb4, 0xb1, 0xa2, 0xa0};
  const unsigned char *f = second ? heavy : normal;
  WiMoveTo(row, col);
  WiPutc(f[0]);
  for (int i = 0; i < width - 2; ++i) WiPutc(f[1]);
  WiPutc(f[2]);
  for (int r = 1; r < height - 1; ++r) {
    WiMoveTo(row + r, col);
    WiPutc(f[7]);
    WiMoveTo(row + r, col + width - 1);
    WiPutc(f[3]);
  }
  WiMoveTo(row + height - 1, col);
  WiPutc(f[6]);
  for (int i = 0; i < width - 2; ++i) WiPutc(f[5]);
  WiPutc(f[4]);
}

struct Button {
  int bit;
  std::string label;
};

// A button of width columns (its label centred in width - 2, cut to them).
void drawButton(const Button &b, int row, int col, int width, bool current) {
  rectangle(row, col, 3, width, current);
  const int room = width - 2;
  const int len = static_cast<int>(b.label.size()) > room ? room : static_cast<int>(b.label.size());
  const int pad = (room - len) / 2;
  WiMoveTo(row + 1, col + 1);
  if (current) WiSetAttr(kHighlight);
  WiPrintf("%*s%-*.*s", pad, "", room - pad, len, b.label.c_str());
  if (current) WiSetAttr(0);
}

// Where a dialog's box and buttons go in the screen as it is: the box as
// sized and placed for the text and buttons, moved (and shrunk) inside the
// screen only when it would be partly outside; the text's lines broken for
// the box's width and as many rows for them as the box has (the rest
// scrolls); the buttons 16 columns apart, closer when the box is narrower
// than that, and when even the narrowest do not fit, as many as fit in a
// row around the current one.
struct DialogLayout {
  WiBox box{0, 0, 0, 0};
  std::vector<std::string> lines;
  int textRows = 0;
  int step = kButtonStep, buttonWidth = kButtonWidth;
  int shown = 0;  // buttons in the row
  int firstCol = 0;

  DialogLayout(const std::string &text, int textWidth, size_t buttons, bool atCursor, int32_t parent) {
    const int32_t parentWidth = WiWidth(parent);
    const int32_t parentHeight = WiHeight(parent);
    const int n = static_cast<int>(buttons);
    const int frameRows = n == 0 ? 2 : 5;
    int width = std::max(kButtonStep * n + 3, textWidth);
    if (parentWidth > 0 && width > parentWidth - 1) width = parentWidth - 1;
    width &= ~1;
    if (width < 2) width = 2;
    const int32_t cursorRow = WiLine(parent) + 1, cursorCol = WiCol(parent) + 2;
    auto sized = [&](int w) {
      lines = boxLines(text, w - 2);
      int height = static_cast<int>(lines.size()) + frameRows;
      if (parentHeight > 0 && height > parentHeight - 2) height = parentHeight - 2;
      if (height < 1) height = 1;
      int row = atCursor ? cursorRow : 14 - height / 2;
      if (row < 0) row = 0;
      const int col = atCursor ? cursorCol : (parentWidth > w ? (parentWidth - w) / 2 : 0);
      return wiFitBox(parent, WiBox{row, col, height, w}, n == 0 ? 3 : frameRows, 4);
    };
    box = sized(width);
    // A narrower box breaks the text anew (and may want more rows).
    if (box.width != width) box = sized(box.width);
    textRows = std::max(0, box.height - frameRows);
    if (n == 0) return;
    const int room = box.width - 2;
    shown = n;
    if (kButtonStep * n > room) {
      step = std::max(room / n, kMinButtonStep);
      buttonWidth = step - 1;
      shown = std::max(1, std::min(n, room / step));
    }
    firstCol = (box.width - step * shown) / 2 + 1;
  }
};

// The 1000-key guard: a line to /tmp/wm_abort (appended, created 0600, no
// symbolic link followed, only into a regular file: any user may put a FIFO
// there, which must neither block the open nor take the line), then the
// process stops with status 1 through its stop handlers (the terminal is
// put back).
[[noreturn]] void abortLoop(int lastKey) {
  const int fd = open("/tmp/wm_abort", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char line[96];
    const int n = std::snprintf(line, sizeof line, "Wm(%d) in loop in _WiVDialog, c = %d\n", static_cast<int>(getpid()),
                                lastKey);
    ssize_t ignored = write(fd, line, static_cast<size_t>(n));
    (void)ignored;
  }
  if (fd >= 0) close(fd);
  stop(1);
  _exit(1);
}

}  // namespace

extern "C" {

int32_t WiVDialog(int32_t buttons, int32_t deflt, const char *title, const char *fmt, va_list args) {
  if (title == nullptr) title = "";
  std::string text;
  if (fmt != nullptr) doFormat(collect, &text, fmt, args);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  int textWidth = 0;
  const std::vector<std::string> raw = boxLines(text, 1 << 30);
  for (const std::string &l : raw) textWidth = std::max(textWidth, lineWidth(l));
  textWidth += 3;
  if (textWidth < kMinWidth) textWidth = kMinWidth;

  if (PrServerConnection *c = WiWindowServer()) {
    (*c)(CMD_DIALOG);
    *c << buttons << deflt << static_cast<int32_t>(raw.size()) << static_cast<int32_t>(textWidth) << title
       << String(text.c_str(), static_cast<int32_t>(text.size()));
    c->flush();
    return c->result();
  }

  if (pendingBox >= 0) {
    WiDelete(pendingBox);
    pendingBox = -1;
  }
  if ((buttons & DLG_NONE) != 0) return 0;
  const int32_t background = (buttons & DLG_ALTERNATE) != 0 ? kAlternateBackground : kBackground;

  std::vector<Button> list;
  for (int bit = 0; bit < 8; ++bit) {
    if ((buttons & (1 << bit)) == 0) continue;
    const std::string key = "DLG_MSG" + std::to_string(bit + 1);
    list.push_back(Button{bit, __WiErrmsg(key.c_str())});
  }
  size_t current = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if ((deflt & (1 << list[i].bit)) != 0) {
      current = i;
      break;
    }
  }

  const int32_t parent = WiDefPar();
  const bool atCursor = (buttons & DLG_AT_CORNER) != 0 || list.empty();
  const int32_t previous = WiCurrent();
  int32_t box = -1;
  size_t topLine = 0;      // the first text line shown
  size_t firstButton = 0;  // the first button shown
  // Makes the box for the screen as it is now and draws the text.
  auto make = [&]() -> DialogLayout {
    DialogLayout l(text, textWidth, list.size(), atCursor, parent);
    if (box >= 0) WiDelete(box);
    box = WiCreate(parent, l.box.row, l.box.col, l.box.height, l.box.width, kBoxFrame, title, background);
    if (box < 0) return l;
    WiCursor(0);
    WiWrap(0);
    return l;
  };
  auto drawText = [&](const DialogLayout &l) {
    const size_t rows = static_cast<size_t>(l.textRows);
    if (l.lines.size() <= rows) topLine = 0;
    if (topLine + rows > l.lines.size()) topLine = l.lines.size() > rows ? l.lines.size() - rows : 0;
    for (size_t i = 0; i < rows; ++i) {
      WiMoveTo(static_cast<int32_t>(i) + 1, 0);
      WiEraEol();
      if (topLine + i >= l.lines.size()) continue;
      const std::string &line = l.lines[topLine + i];
      WiMoveTo(static_cast<int32_t>(i) + 1, (l.box.width - lineWidth(line)) / 2);
      WiPuts(line.c_str());
    }
    // Marks in the last column of the margin rows: more text above, below.
    if (l.lines.size() > rows) {
      WiMoveTo(0, l.box.width - 1);
      WiPutc(topLine > 0 ? 0xac : ' ');
      WiMoveTo(static_cast<int32_t>(rows) + 1, l.box.width - 1);
      WiPutc(topLine + rows < l.lines.size() ? 0xad : ' ');
    }
  };
  DialogLayout layout = make();
  if (box < 0) {
    wiBell();
    return 0;
  }
  drawText(layout);
  if (list.empty()) {
    WiRefresh();
    pendingBox = box;
    return 0;
  }

  auto drawAll = [&] {
    const DialogLayout &l = layout;
    const size_t shown = static_cast<size_t>(l.shown);
    if (current < firstButton) firstButton = current;
    if (current >= firstButton + shown) firstButton = current - shown + 1;
    const int row = l.box.height - 3;
    for (int r = 0; r < 3; ++r) {
      WiMoveTo(row + r, 0);
      WiEraEol();
    }
    for (size_t k = 0; k < shown; ++k) {
      const size_t i = firstButton + k;
      drawButton(list[i], row, l.firstCol + l.step * static_cast<int>(k), l.buttonWidth, i == current);
    }
    // Buttons left out on either side.
    if (firstButton > 0) {
      WiMoveTo(row + 1, 0);
      WiPutc('<');
    }
    if (firstButton + shown < list.size()) {
      WiMoveTo(row + 1, l.box.width - 1);
      WiPutc('>');
    }
    WiFlush();
  };
  int chosen = -1;
  for (int keys = 0; chosen < 0;) {
    drawAll();
    const int32_t key = WiGetc();
    if (key == WI_KEY_RESIZE) {
      layout = make();
      if (box < 0) break;
      drawText(layout);
      continue;
    }
    if (keys++ >= kKeysBeforeAbort) abortLoop(key);
    const size_t page = static_cast<size_t>(std::max(layout.textRows, 1));
    if (key == WI_KEY_LEFT) {
      current = (current + list.size() - 1) % list.size();
    } else if (key == WI_KEY_RIGHT) {
      current = (current + 1) % list.size();
    } else if (key == WI_KEY_ESC || key == WI_KEY_ENTER) {
      chosen = static_cast<int>(current);
    } else if (key == WI_KEY_UP || key == WI_KEY_DOWN || key == WI_KEY_PGUP || key == WI_KEY_PGDN) {
      // A text longer than the box scrolls.
      const size_t by = key == WI_KEY_UP || key == WI_KEY_DOWN ? 1 : page;
      topLine = key == WI_KEY_UP || key == WI_KEY_PGUP ? (topLine > by ? topLine - by : 0) : topLine + by;
      drawText(layout);
    } else if (key > 0 && key < 128) {
      for (size_t i = 0; i < list.size(); ++i) {
        const char *s = list[i].label.c_str();
        while (*s == ' ') ++s;
        if (std::tolower(static_cast<unsigned char>(*s)) == std::tolower(key)) {
          chosen = static_cast<int>(i);
          break;
        }
      }
    }
  }
  if (box < 0) {
    // The box could not be made again for a new size: no choice was made.
    WiSwitchTo(previous);
    WiSetDefPar(parent);
    wiBell();
    return 0;
  }
  WiDelete(box);
  WiSwitchTo(previous);
  WiSetDefPar(parent);
  return 1 << list[static_cast<size_t>(chosen)].bit;
}

int32_t WiDialog(int32_t buttons, int32_t deflt, const char *title, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int32_t r = WiVDialog(buttons, deflt, title, fmt, args);
  va_end(args);
  return r;
}

int32_t WiMsg(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int32_t r = WiVDialog(1, 0, nullptr, fmt, args);
  va_end(args);
  return r;
}

int WiHandler(int flags, const char *title, const char *text) {
  int32_t buttons = (flags & OUT_NORMAL) != 0 ? 1 : 0;
  if ((flags & (OUT_FATAL | OUT_ERROR)) != 0) buttons |= DLG_ALTERNATE;
  if ((flags & OUT_CONTROL) != 0) buttons |= DLG_NONE;
  return WiDialog(buttons, 0, title, "%s", text != nullptr ? text : "");
}

}  // extern "C"
