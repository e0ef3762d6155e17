// NumOption: an option whose argument is a decimal number, kept only when it
// lies within the option's bounds. A value outside them (or a text that is
// not a number) is a warning, and the variable keeps its value.
#pragma once

#include <cstdint>

#include "oparser/option.h"

class NumOption : public Option {
 public:
  // Stores dflt into target at once.
  NumOption(int32_t &target, const String &name, const String &description, int32_t dflt,
            int32_t min, int32_t max);
  NumOption(int32_t &target, const String &name, int16_t letter, const String &description,
            int32_t dflt, int32_t min, int32_t max);

  // Negation is ignored. The text is read in 64 bits, so a number beyond the
  // range of a long is out of range rather than wrapped or saturated into it.
  int32_t setValue(bool negated, const char *argument) override;
  bool hasArguments() const override { return true; }
  String argRep() const override { return "num"; }

 private:
  int32_t *target_;
  int32_t min_;
  int32_t max_;
};
