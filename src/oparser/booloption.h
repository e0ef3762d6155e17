// BoolOption: a yes/no option without an argument. Given, it sets its
// variable; given with the prefix "no-", it clears it.
#pragma once

#include "oparser/option.h"

class BoolOption : public Option {
 public:
  // Stores dflt into target at once.
  BoolOption(bool &target, const String &name, const String &description, bool dflt);
  BoolOption(bool &target, const String &name, int16_t letter, const String &description, bool dflt);

  int32_t setValue(bool negated, const char *argument) override;

 private:
  bool *target_;
};
