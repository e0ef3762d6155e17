// One-line field input in the current window of a WmScreen: the text is
// shown at the cursor and edited with the keys read until one of the key
// codes 128 to 154 ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "wm/wmscreen.h"

// The longest text a field holds (the longest text the front end's String
// carries, so both paths give the same texts).
constexpr size_t WM_MAX_FIELD = 65534;

// Edits text in a field of width columns at the cursor (the rest of the
// line when width is not positive or too wide). Printable characters are
// appended while the text is shorter than maxLen, Backspace removes the last
// one, other keys do nothing. show is called before each key is read. The
// result is the ending key, or -1 when nextKey gives -1 (no more keys).
// Control characters of the text are shown as '?', never interpreted.
int32_t wmEditField(WmScreen &screen, const std::function<void()> &show, const std::function<int32_t()> &nextKey,
                    std::string &text, int32_t width, size_t maxLen);
