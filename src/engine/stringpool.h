// StringPool: the store of a lexer's token texts. Each text is
// NUL-terminated and keeps its address until the pool is destroyed; the pool
// frees them all at once. Blocks are never moved: a full block is followed
// by a new one of at least twice its size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class StringPool {
 public:
  // size (> 0): bytes of the first block.
  explicit StringPool(int32_t size);
  StringPool(const StringPool &) = delete;
  StringPool &operator=(const StringPool &) = delete;

  // Room for len characters and a NUL; the caller fills it.
  char *newString(int32_t len);
  // A copy of text with its NUL.
  char *newString(const char *text);

 private:
  int32_t capacity_;  // bytes of the current block
  std::vector<std::unique_ptr<char[]>> blocks_;
  char *next_;  // first free byte of the current block
  char *end_;   // just past the current block
};
