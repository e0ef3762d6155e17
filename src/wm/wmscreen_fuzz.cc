// Fuzz target for the window manager's output interpreter: texts (the input
// cut at each NUL) written into nested windows, with a byte before each
// text choosing a window operation. After each step the cursor of the
// current window must lie inside it and the composed screen must have its
// size; every cell of the current window must be readable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wm/wmscreen.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "wmscreen_fuzz: %s\n", what);
    abort();
  }
}

void operate(WmScreen &s, unsigned char op) {
  switch (op % 6) {
    case 0: s.create(s.current(), op % 7 - 2, op % 11 - 3, op % 9 + 1, op % 13 + 1, op & 1, op, "T"); break;
    case 1: s.remove(op % 4); break;
    case 2: s.switchTo(op % 4); break;
    case 3: s.setFrame(op & 2, "frame"); break;
    case 4: s.resize(op % 30, op % 90); break;
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) return 0;
  WmScreen s(24, 80);
  size_t i = 0;
  while (i < size) {
    operate(s, data[i++]);
    std::string text;
    while (i < size && data[i] != 0) text += static_cast<char>(data[i++]);
    ++i;
    s.output(text.c_str());
    const int32_t w = s.current();
    check(s.exists(w), "the current window is gone");
    check(s.line(w) >= 0 && s.line(w) < s.height(w), "cursor row outside the window");
    check(s.column(w) >= 0 && s.column(w) < s.width(w), "cursor column outside the window");
    check(s.compose().size() == static_cast<size_t>(s.rows()) * s.cols(), "composed screen of the wrong size");
    for (int32_t r = 0; r < s.height(w); ++r) {
      for (int32_t c = 0; c < s.width(w); ++c) check(s.inChar(r, c) >= 0, "a cell of the window unreadable");
    }
  }
  return 0;
}
