// libFuzzer target: the lexer over any command text (NUL bytes included),
// with the CHECK mark read after every closing parenthesis.
#include <cstddef>
#include <cstdint>

#include "engine/lexer.h"
#include "itypes/string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > static_cast<size_t>(String::MAX_LENGTH)) return 0;
  const String text(static_cast<int32_t>(size), reinterpret_cast<const char *>(data));
  Lexer lexer(text);
  TokenValue value;
  for (int32_t t = lexer.getToken(&value); t != 0; t = lexer.getToken(&value)) {
    if (t == ')') (void)lexer.getMark();
  }
  return 0;
}
