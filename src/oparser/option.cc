/*
 * Holds what the option types share: letter, name and description, with defaults for an option
 * that takes no argument and stores nothing.
 */
#include "oparser/option.h"

#include "misc/handlers.h"
#include "msgtable/message.h"

namespace {

int16_t letterCode(int c) { return static_cast<int16_t>(static_cast<unsigned char>(c)); }

}  // namespace

Option::Option(const String &name, const String &description)
    : letter_(name.isNull() ? 0 : letterCode(name[0])), name_(name), description_(description) {}

// A letter passed as a signed char can arrive negative: -23 becomes 233, the code that a lookup
// compares with.
Option::Option(const String &name, int16_t letter, const String &description)
    : letter_(letter < 0 && letter >= -128 ? letterCode(letter) : letter),
      name_(name),
      description_(description) {}

int32_t Option::setValue(bool, const char *) { return 0; }

bool Option::hasArguments() const { return false; }

String Option::argRep() const { return String(); }

void Option::createItem(void *) {}

void Option::assignItem() {}

String Option::description() const {
  const int32_t len = description_.length();
  // "[" key "]" or "[" key TAB default "]": the brackets are the first and
  // the last character, whatever the last one is.
  if (len < 3 || len == String::HIGH_LENGTH || description_[0] != '[') return description_;
  // For "[K\tdef]" the length is 7, inner is the 5 characters "K\tdef" and tab is 1, giving key
  // "K" and default "def".
  const String inner = description_(1, len - 2);
  const int32_t tab = inner.index('\t');
  if (tab < 0) return appMsg(inner);
  const String dflt = inner(tab + 1);
  return appMsg(inner(0, tab), toCharPtr(dflt));
}
