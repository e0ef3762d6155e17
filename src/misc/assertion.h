// Assertions of the foundation library: always compiled in, they report the
// asserted expression, the source file (relative to src/, without its
// extension) and the line, and stop the process.
//
// After start-up a failed assertion is a fatal error through error() (the
// fatal-error handler, then the abnormal stop; with that slot emptied the
// program goes on). Before start-up it writes its message to the standard
// error stream and aborts.
#pragma once

#include <cstddef>

void _assert(const char *expr, const char *file, int line);
void _precond(const char *expr, const char *file, int line);
void _postcond(const char *expr, const char *file, int line);
void _abnormal(const char *file, int line);

namespace assertion_detail {
// The source file name without its extension, computed at compile time.
template <std::size_t N>
struct SourceName {
  char s[N]{};
  constexpr SourceName(const char (&file)[N]) {
    std::size_t end = N - 1;
    for (std::size_t i = N - 1; i > 0; --i) {
      if (file[i - 1] == '/') break;
      if (file[i - 1] == '.') { end = i - 1; break; }
    }
    for (std::size_t i = 0; i < end; ++i) s[i] = file[i];
  }
};
}  // namespace assertion_detail

#define OB_SOURCE_NAME                                                         \
  ([]() -> const char * {                                                      \
    static constexpr ::assertion_detail::SourceName name_(__FILE__);           \
    return name_.s;                                                            \
  }())

// OB_ASSERT(e) reports the expression as written; OB_ASSERT_TEXT(e, text)
// reports a given text (where the system's message quotes a fixed form).
#define OB_ASSERT(e) ((e) ? (void)0 : _assert(#e, OB_SOURCE_NAME, __LINE__))
#define OB_ASSERT_TEXT(e, text) ((e) ? (void)0 : _assert(text, OB_SOURCE_NAME, __LINE__))
#define OB_PRECOND(e) ((e) ? (void)0 : _precond(#e, OB_SOURCE_NAME, __LINE__))
#define OB_POSTCOND(e) ((e) ? (void)0 : _postcond(#e, OB_SOURCE_NAME, __LINE__))
#define OB_ABNORMAL() _abnormal(OB_SOURCE_NAME, __LINE__)
