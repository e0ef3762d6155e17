/*
 * Edits one line of text in the current window. Each pass redraws the text from the position the
 * cursor had on entry, has the caller show it, then applies one key. The edits stay in text
 * whichever key ends the loop.
 */
#include "wm/wmfield.h"

#include "wm/wmkeys.h"

namespace {

bool printableByte(unsigned char c) { return (c >= 0x20 && c < 0x7f) || c >= 0xa0; }

// The field's text at (row, col): its end when it is too long, then blanks
// to the width; the cursor after the text.
void drawField(WmScreen &screen, int32_t row, int32_t col, int32_t width, const std::string &text) {
  // One column is kept for the cursor: at width 10, a text of 10 characters shows its last 9.
  const size_t shown = text.size() < static_cast<size_t>(width) ? text.size() : static_cast<size_t>(width - 1);
  std::string line = text.substr(text.size() - shown);
  for (char &c : line) {
    if (!printableByte(static_cast<unsigned char>(c))) c = '?';
  }
  line.append(static_cast<size_t>(width) - line.size(), ' ');
  screen.moveCursor(row, col);
  screen.output(line.c_str());
  screen.moveCursor(row, col + static_cast<int32_t>(shown));
}

}  // namespace

int32_t wmEditField(WmScreen &screen, const std::function<void()> &show, const std::function<int32_t()> &nextKey,
                    std::string &text, int32_t width, size_t maxLen) {
  const int32_t w = screen.current();
  const int32_t row = screen.line(w), col = screen.column(w);
  const int32_t room = screen.width(w) - col;
  if (width <= 0 || width > room) width = room;
  if (maxLen > WM_MAX_FIELD) maxLen = WM_MAX_FIELD;
  if (text.size() > maxLen) text.resize(maxLen);
  for (;;) {
    drawField(screen, row, col, width, text);
    show();
    const int32_t key = nextKey();
    if (key == -1 || isWmKeyCode(key)) return key;
    // WM_KEY_RESIZE (155) ends nothing and is no printable byte, so it just leads to another
    // redraw.
    if (key == WM_KEY_BACKSPACE) {
      if (!text.empty()) text.pop_back();
    } else if (printableByte(static_cast<unsigned char>(key)) && key <= 0xff && text.size() < maxLen) {
      text.push_back(static_cast<char>(key));
    }
  }
}
