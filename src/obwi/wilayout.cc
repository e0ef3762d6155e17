#include <algorithm>

#include "obwi/wiinternal.h"

namespace {

// One side of a framed box: the span [start, start + size) with a frame cell
// before and after it, kept where it is when it lies in [lo, hi); else
// shrunk to the room there is (not below min) and moved in as little as it
// takes.
void fitSpan(int32_t &start, int32_t &size, int32_t lo, int32_t hi, int32_t min) {
  if (start - 1 >= lo && start + size + 1 <= hi) return;
  const int32_t room = hi - lo - 2;
  if (size > room) size = std::max(room, min);
  if (start + size + 1 > hi) start = hi - size - 1;
  if (start - 1 < lo) start = lo + 1;
}

}  // namespace

WiBox wiFitBox(int32_t parent, WiBox box, int32_t minHeight, int32_t minWidth) {
  // The parent and its ancestors, up to window 0.
  int32_t chain[256];
  int n = 0;
  for (int32_t w = parent; w >= 0 && n < 256; w = WiParent(w)) {
    chain[n++] = w;
    if (w == 0) break;
  }
  if (n == 0 || chain[n - 1] != 0) return box;
  // What the parent shows: its area cut by every ancestor's, on the screen.
  int32_t r = 0, c = 0;
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  for (int i = n - 1; i >= 0; --i) {
    const int32_t w = chain[i];
    if (w != 0) {
      r += WiOrgRow(w);
      c += WiOrgCol(w);
    }
    const int32_t h = WiHeight(w), wd = WiWidth(w);
    if (h <= 0 || wd <= 0) return box;
    if (w == 0) {
      bottom = h;
      right = wd;
    } else {
      top = std::max(top, r);
      left = std::max(left, c);
      bottom = std::min(bottom, r + h);
      right = std::min(right, c + wd);
    }
  }
  // In the parent's own positions.
  fitSpan(box.row, box.height, top - r, bottom - r, minHeight);
  fitSpan(box.col, box.width, left - c, right - c, minWidth);
  return box;
}
