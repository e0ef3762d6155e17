// Test helpers shared by the AnyValue tests: one equality that looks at the
// tag, the value's text, its long and its nullness, so that a wrong tag or
// a value that converts alike but differs is caught.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "expr/anyvalue.h"

inline std::string describe(const AnyValue &a) {
  const String s = toString(a);
  std::string text = s.isNull() ? "<null>" : !s ? "<high>" : toCharPtr(s);
  return "tag " + std::to_string(a.getType()) + " \"" + text + "\" long " + std::to_string(toInt(a)) +
         (a.isNull() ? " null" : "");
}

inline ::testing::AssertionResult sameValue(const AnyValue &a, const AnyValue &b) {
  if (a.getType() == b.getType() && toString(a) == toString(b) && toInt(a) == toInt(b) &&
      a.isNull() == b.isNull() && a.x() == b.x() && a.y() == b.y())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << describe(a) << " differs from " << describe(b);
}

inline int sign(int v) { return (v > 0) - (v < 0); }

// The null value of v's tag.
inline AnyValue nullOf(AnyValue v) {
  v.clear();
  return v;
}

// A Boolean made null by clear() (-1), as opposed to one made from a null
// Boolean (INT32_MIN).
inline AnyValue clearedBoolean() { return nullOf(AnyValue(true)); }
