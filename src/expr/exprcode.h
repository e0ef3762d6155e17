// Operands inside expression code: 32-bit values and Nums are kept in
// consecutive 16-bit words and always read and written as bytes, so that no
// operand is accessed through a pointer of another type.
#pragma once

#include <cstring>

#include "expr/expr.h"

inline int32_t readCodeLong(const ExprWord *p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline void writeCodeLong(ExprWord *p, int32_t v) { memcpy(p, &v, sizeof v); }

inline Num readCodeNum(const ExprWord *p) {
  Num n;
  memcpy(static_cast<void *>(&n), p, sizeof n);
  return n;
}

inline void writeCodeNum(ExprWord *p, const Num &n) { memcpy(p, static_cast<const void *>(&n), sizeof n); }
