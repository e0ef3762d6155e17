// Helpers for the Num tests: a Num from text, the maximum, and the fields of
// a Num as "[g0,g1,...]exp" for exact comparisons.
#pragma once

#include <string>

#include "itypes/num.h"

inline Num N(const char *text) {
  Num n;
  StrToNum(text, &n);
  return n;
}

inline Num maxNum() { return N(reinterpret_cast<const char *>(1)); }

inline std::string fields(const Num &n) {
  std::string s = "[";
  for (int i = 0; i < n.len; ++i) {
    if (i) s += ",";
    s += std::to_string(n.grp[i]);
  }
  return s + "]" + std::to_string(n.exp);
}
