#include "oparser/numoption.h"

#include <string>

#include "misc/chartab.h"
#include "misc/handlers.h"

namespace {

// Beyond every 32-bit bound: digits past it cannot bring a value back into
// range, so accumulation stops growing there and never overflows.
constexpr int64_t OUT_OF_RANGE = int64_t{1} << 40;

// The decimal number of text as the C library reads one (leading white
// space, a sign, digits), in 64 bits. False for a text that is not wholly
// such a number (no digits, or anything after them).
bool readNumber(const char *text, int64_t *value) {
  if (text == nullptr) return false;
  const char *p = text;
  while (*p != '\0' && isSpaceChar(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!isDigitChar(*p)) return false;
  int64_t v = 0;
  for (; isDigitChar(*p); ++p) {
    if (v < OUT_OF_RANGE) v = v * 10 + (*p - '0');
  }
  if (*p != '\0') return false;
  *value = negative ? -v : v;
  return true;
}

String decimal(int32_t v) { return String(std::to_string(v).c_str()); }

}  // namespace

NumOption::NumOption(int32_t &target, const String &name, const String &description, int32_t dflt,
                     int32_t min, int32_t max)
    : Option(name, description), target_(&target), min_(min), max_(max) {
  target = dflt;
}

NumOption::NumOption(int32_t &target, const String &name, int16_t letter, const String &description,
                     int32_t dflt, int32_t min, int32_t max)
    : Option(name, letter, description), target_(&target), min_(min), max_(max) {
  target = dflt;
}

int32_t NumOption::setValue(bool, const char *argument) {
  int64_t v = 0;
  if (readNumber(argument, &v) && v >= min_ && v <= max_) {
    *target_ = static_cast<int32_t>(v);
    return 0;
  }
  warningText(String("Option '") + sequence() + "' not between allowed range (" + decimal(min_) +
              " - " + decimal(max_) + "),\nassuming default (" + decimal(*target_) + ")");
  return 0;
}
