// Option: one declared command-line option of a program, bound to a variable
// of that program. It knows its one-letter form, its long name and its help
// description; the subclasses (StrOption, NumOption, BoolOption) know how to
// store a value. An option belongs to the OptionParser it is added to.
#pragma once

#include <cstdint>

#include "itypes/string.h"

class Option {
 public:
  // Without a letter the name's first character is the letter (0 for a null
  // name). Letters are kept as unsigned character codes (0 to 255), so an
  // 8-bit letter compares the same however the caller's char was signed.
  Option(const String &name, const String &description);
  Option(const String &name, int16_t letter, const String &description);
  virtual ~Option() = default;
  Option(const Option &) = delete;
  Option &operator=(const Option &) = delete;

  // Stores the value given on the command line; argument is null for an
  // option without arguments. 0, or -1 when the value raised an error that
  // did not stop the process (the fatal-error slot is empty). The base
  // stores nothing.
  virtual int32_t setValue(bool negated, const char *argument);
  virtual bool hasArguments() const;
  // The word for the argument in the help text ("str", "num"; "" for none).
  virtual String argRep() const;
  // Hooks of a graphical option editor; this system has none, so every
  // option type leaves them empty.
  virtual void createItem(void *panel);
  virtual void assignItem();

  int16_t letter() const { return letter_; }
  const String &sequence() const { return name_; }
  // The help text: a description "[KEY]" or "[KEY\tdefault]" is the
  // program's message KEY (the default text when the key is missing); any
  // other description as it stands.
  String description() const;

 private:
  int16_t letter_;
  String name_;
  String description_;
};
