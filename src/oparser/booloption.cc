/*
 * Ties a yes/no option to a caller's bool, which must stay alive while the option is used, since
 * only its address is kept.
 */
#include "oparser/booloption.h"

BoolOption::BoolOption(bool &target, const String &name, const String &description, bool dflt)
    : Option(name, description), target_(&target) {
  target = dflt;
}

BoolOption::BoolOption(bool &target, const String &name, int16_t letter, const String &description,
                       bool dflt)
    : Option(name, letter, description), target_(&target) {
  target = dflt;
}

int32_t BoolOption::setValue(bool negated, const char *) {
  *target_ = !negated;
  return 0;
}
