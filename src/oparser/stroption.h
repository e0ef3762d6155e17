// StrOption: an option whose argument is a text. With an allowed list (tab
// separated) the argument must be one of its entries or the beginning of one,
// and the full entry is stored; the entry's position goes into the index
// variable (-1 when any text is allowed).
#pragma once

#include <cstdint>

#include "oparser/option.h"

class StrOption : public Option {
 public:
  // Each constructor stores dflt into target and dflt's position in the
  // allowed list into the index at once. Without an index variable the
  // options share one internal variable for it.
  StrOption(String &target, const String &name, const String &description, const String &dflt,
            const String &allowed);
  StrOption(String &target, const String &name, int16_t letter, const String &description,
            const String &dflt, const String &allowed);
  StrOption(String &target, int32_t &index, const String &name, const String &description,
            const String &dflt, const String &allowed);
  StrOption(String &target, int32_t &index, const String &name, int16_t letter,
            const String &description, const String &dflt, const String &allowed);

  // An argument that no allowed entry equals or begins with (a null one
  // never matches) is a fatal error: "<arg> argument not valid for <name>
  // option.".
  int32_t setValue(bool negated, const char *argument) override;
  bool hasArguments() const override { return true; }
  String argRep() const override { return "str"; }

 private:
  // The position of the entry that text equals, else of the first that
  // begins with it; -1 when none (or text is null). The list ends at its
  // first empty entry. The entry found goes to *entryText when given.
  int32_t lookUp(const String &text, String *entryText) const;
  void setDefault(const String &dflt);

  String *target_;
  int32_t *index_;
  String allowed_;
};
