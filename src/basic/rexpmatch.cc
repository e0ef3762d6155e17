#include "basic/rexpmatch.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "basic/conv.h"
#include "misc/chartab.h"

namespace {

bool sameChar(char p, char t, bool ignoreCase) {
  if (p == '?' || p == '.') return true;
  if (!ignoreCase) return p == t;
  return toupper(orba_toascii(static_cast<unsigned char>(p))) == toupper(orba_toascii(static_cast<unsigned char>(t)));
}

// Whole-text match with backtracking to the last '*': on a mismatch, or when
// the pattern is used up before the text, the star takes one more character
// and matching resumes after it. Tracking the last star only is complete for
// patterns of '*' and single-character items. An unanchored start or end
// acts as an extra star before or after the pattern.
bool globMatch(std::string_view pat, std::string_view text, bool starFirst, bool starLast, bool ignoreCase) {
  size_t p = 0, t = 0;
  bool haveStar = starFirst;
  size_t starP = 0, starT = 0;
  while (t < text.size()) {
    if (p < pat.size() && pat[p] == '*') {
      haveStar = true;
      starP = ++p;
      starT = t;
    } else if (p < pat.size() && sameChar(pat[p], text[t], ignoreCase)) {
      ++p;
      ++t;
    } else if (p == pat.size() && starLast) {
      return true;
    } else if (haveStar) {
      p = starP;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

}  // namespace

extern "C" {

int RexpMatch(char *pattern, const char *text, int32_t flags) {
  std::string_view pat = isNullText(pattern) || isHighText(pattern) ? "" : pattern;
  std::string_view txt = isNullText(text) || isHighText(text) ? "" : text;
  bool starFirst = false, starLast = false;
  if (flags & REXP_SEARCH) {
    starFirst = true;
    starLast = true;
    if (!pat.empty() && pat.front() == '^') {
      starFirst = false;
      pat.remove_prefix(1);
    }
    if (!pat.empty() && pat.back() == '$') {
      starLast = false;
      pat.remove_suffix(1);
    }
  }
  return globMatch(pat, txt, starFirst, starLast, (flags & REXP_IGNORE_CASE) != 0) ? 1 : 0;
}

}  // extern "C"
