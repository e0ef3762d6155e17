// Fuzz target for the date and time readers that see outside text: the date
// and time texts, the date masks and the Boolean masks. Every value a reader
// accepts must convert back to the same calendar day and print; a mask of any
// length must format without overrunning anything.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "itypes/boolean.h"
#include "itypes/date.h"
#include "itypes/datemisc.h"
#include "itypes/time.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "datemisc_fuzz: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  const char *s = text.c_str();
  for (int32_t fmt : {0, 1}) {
    int32_t n = _str_to_date(s, fmt);
    if (n != INT32_MIN && n != INT32_MAX) {
      int32_t d, m, y;
      _date_to_dmy(n, &d, &m, &y);
      check(_dmy_to_date(d, m, y) == n, "an accepted date does not convert back");
      char buf[DATE_STR_SIZE];
      check(_date_to_str(n, buf, sizeof buf, 0x04) == buf, "an accepted date does not print");
    }
  }
  int32_t t = _str_to_time(s);
  if (t != INT32_MIN && t != INT32_MAX) {
    char buf[TIME_STR_SIZE];
    check(_time_to_str(t, buf, 0x06) == buf, "an accepted time does not print");
  }
  check(Date(14, 12, 2026).format(s) != nullptr, "a date mask gave no text");
  check(toTime(-1).format(s) != nullptr, "a time mask gave no text");
  check(Boolean().format(s) != nullptr, "a Boolean mask gave no text");
  return 0;
}
