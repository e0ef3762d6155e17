/*
 * Checks the argument of a text option against its allowed list and writes the result through
 * pointers to the caller's variables, which must therefore outlive the option. Defaults and
 * arguments share one lookup, but only arguments can be rejected.
 */
#include "oparser/stroption.h"

#include "misc/handlers.h"

namespace {

// The index variable of the options built without one.
int32_t sharedIndex = -1;

}  // namespace

StrOption::StrOption(String &target, const String &name, const String &description,
                     const String &dflt, const String &allowed)
    : Option(name, description), target_(&target), index_(&sharedIndex), allowed_(allowed) {
  setDefault(dflt);
}

StrOption::StrOption(String &target, const String &name, int16_t letter, const String &description,
                     const String &dflt, const String &allowed)
    : Option(name, letter, description), target_(&target), index_(&sharedIndex), allowed_(allowed) {
  setDefault(dflt);
}

StrOption::StrOption(String &target, int32_t &index, const String &name, const String &description,
                     const String &dflt, const String &allowed)
    : Option(name, description), target_(&target), index_(&index), allowed_(allowed) {
  setDefault(dflt);
}

StrOption::StrOption(String &target, int32_t &index, const String &name, int16_t letter,
                     const String &description, const String &dflt, const String &allowed)
    : Option(name, letter, description), target_(&target), index_(&index), allowed_(allowed) {
  setDefault(dflt);
}

// The default is stored as given, neither checked nor completed: "remote" would stay "remote"
// although its index is that of remoteCli.
void StrOption::setDefault(const String &dflt) {
  *target_ = dflt;
  *index_ = lookUp(dflt, nullptr);
}

// A prefix match is only remembered while the search goes on, because a later equal entry must
// win: with the entries "ab" and "a", the text "a" gives 1, not 0.
int32_t StrOption::lookUp(const String &text, String *entryText) const {
  if (!text) return -1;
  int32_t prefix = -1;
  int32_t pos = 0;
  for (StrCursor entry(allowed_); entry.ok(); ++entry, ++pos) {
    const String value = entry.value();
    if (value.isNull()) break;  // the list ends at its first empty entry
    if (value == text) {
      if (entryText != nullptr) *entryText = value;
      return pos;
    }
    if (prefix < 0 && value.startsWith(text)) {
      prefix = pos;
      if (entryText != nullptr) *entryText = value;
    }
  }
  return prefix;
}

// Both variables are written only after a match, so a rejected argument leaves the earlier value
// and index in place.
int32_t StrOption::setValue(bool, const char *argument) {
  const String text(argument);
  if (allowed_.isNull()) {
    *target_ = text;
    *index_ = -1;
    return 0;
  }
  String entry;
  const int32_t pos = lookUp(text, &entry);
  if (pos < 0) {
    // The argument comes from the command line: it is part of the text,
    // never of a format.
    errorText(String(argument) + " argument not valid for " + sequence() + " option.");
    return -1;
  }
  *index_ = pos;
  *target_ = entry;
  return 0;
}
