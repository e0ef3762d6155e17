// Fuzz target for the formatter and the edit masks. The first byte picks the
// mode:
//   0: the rest is a format text, formatted with a fixed set of arguments
//      that every directive can take safely;
//   1: the rest is a mask and a text separated by a NUL: the mask is counted,
//      compiled and applied, and also used as a raw display template.
// Every output must stay inside the sizes the interfaces state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "itypes/string.h"
#include "misc/doformat.h"
#include "misc/editmask.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "doformat_fuzz: %s\n", what);
    abort();
  }
}

// Zero bytes read as the empty C text, the null String and the Num zero
// alike, so one pointer is a safe argument for 's', 'S', 'N', a '*' mask and
// a '*' variable name; as an int or a double it is merely some number.
alignas(16) char safeArgument[32];

// Eight doubles fill the floating-point argument registers; past them a
// double is read from the same overflow area as the pointers, so any mix of
// directives stays in step with valid arguments.
#define DOUBLES 0.0, -1e50, 1e50, 9.99, -0.5, 1e300, 1e-300, 0.0 / 0.0

// Each directive takes at most five arguments ('*' width, precision and
// '#' value, a '*' mask, then its own); 64 are passed.
constexpr size_t MAX_DIRECTIVES = 12;

// Stops the output after a bound, so that huge widths stay cheap.
struct Sink {
  size_t count = 0;
};

int put(int c, void *arg) {
  check(c >= 0 && c <= 255, "a character outside a byte");
  Sink *s = static_cast<Sink *>(arg);
  return ++s->count > 100000 ? -1 : 0;
}

int32_t run(Sink *sink, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int32_t n = doFormat(put, sink, fmt, args);
  va_end(args);
  return n;
}

#define A8 safeArgument, safeArgument, safeArgument, safeArgument, safeArgument, safeArgument, safeArgument, safeArgument
#define A64 A8, A8, A8, A8, A8, A8, A8, A8

void fuzzFormat(const std::string &fmt) {
  size_t directives = 0;
  for (char c : fmt) directives += c == '%';
  if (directives > MAX_DIRECTIVES) return;
  Sink sink;
  const int32_t n = run(&sink, fmt.c_str(), DOUBLES, A64);
  check(n == -1 || static_cast<size_t>(n) == sink.count, "count differs from the characters produced");
}

void fuzzMask(const std::string &mask, const std::string &text) {
  const int32_t size = sizeOfMask(mask.c_str());
  char display[MASK_BUFFER_SIZE];
  char attrs[MASK_BUFFER_SIZE];
  const int32_t status = compileMask(mask.c_str(), attrs, display);
  check(status == 0 || status == -1, "compileMask status");
  check(status == -1 || size >= 0, "a compiled mask that sizeOfMask refuses");
  if (status == 0) {
    check(strlen(display) <= MASK_MAX_TEMPLATE, "template too long");
    check(strlen(attrs) <= static_cast<size_t>(size), "more attributes than positions");
    std::string out(strlen(display) + 1, '\0');
    const int32_t len = applyMask(out.data(), display, attrs, text.c_str());
    check(len >= 0 && static_cast<size_t>(len) < out.size(), "applied text too long");
    for (const char *a = attrs; *a != '\0'; ++a) {
      for (unsigned char c : text.substr(0, 8)) TstChrMask(c, static_cast<unsigned char>(*a), text.c_str());
    }
    MaskIsNum(attrs);
  }
  std::string raw(mask.size() + 1, '\0');
  processMask(raw.data(), mask.c_str(), text.c_str());
  check(strlen(raw.c_str()) <= mask.size(), "laid out text longer than its template");
  const String formatted = String(text.c_str()).format(String(mask.c_str()));
  check(formatted.length() <= MASK_MAX_TEMPLATE, "formatted text longer than a template");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    fuzzFormat(rest.substr(0, rest.find('\0')));
  } else {
    const size_t sep = rest.find('\0');
    const std::string mask = rest.substr(0, sep);
    const std::string text = sep == std::string::npos ? "" : rest.substr(sep + 1);
    fuzzMask(mask, text.substr(0, text.find('\0')));
  }
  return 0;
}
