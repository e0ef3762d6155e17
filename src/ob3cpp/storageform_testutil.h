// Storage forms of single values for the tests of key parts: the bytes that
// a record buffer holds for them (misc/byteenc.h), as strings.
#pragma once

#include <cstdint>
#include <string>

#include "misc/byteenc.h"

namespace storage_form {

inline std::string be16(int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline std::string be32(int32_t v) {
  std::string s(4, '\0');
  stlong(v, s.data());
  return s;
}
inline std::string dbl(double d) {
  std::string s(8, '\0');
  stdbl(d, s.data());
  return s;
}

}  // namespace storage_form
