// The international configuration with its built-in defaults, built on first
// use and kept for the life of the process.
#include "misc/internat.h"

#include "itypes/string.h"

namespace {

struct InternatConfig {
  String dayNames[7];
  String monthNames[12];
  char decimalPoint;
  char thousandsSeparator;
  int32_t dateFormat;
};

InternatConfig &config() {
  static InternatConfig *c = [] {
    // Never destroyed: names handed out by reference stay valid to the end,
    // also for code that runs during the process's exit.
    auto *cfg = new InternatConfig{
        {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"},
        {"JANUARY", "FEBRUARY", "MARCH", "APRIL", "MAY", "JUNE", "JULY", "AUGUST", "SEPTEMBER",
         "OCTOBER", "NOVEMBER", "DECEMBER"},
        '.',
        ',',
        0};
    return cfg;
  }();
  return *c;
}

}  // namespace

char decPoint() { return config().decimalPoint; }

char thousandSep() { return config().thousandsSeparator; }

int32_t dateFmt() { return config().dateFormat; }

void dateFmt(int32_t flag) { config().dateFormat = flag; }

const String &dayOfWeekName(int32_t d) {
  return d >= 0 && d < 7 ? config().dayNames[d] : NULL_STRING;
}

const String &monthName(int32_t m) {
  return m >= 0 && m < 12 ? config().monthNames[m] : NULL_STRING;
}
