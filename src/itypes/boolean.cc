// Boolean: construction from texts and numbers, mask form and stored form.
#include "itypes/boolean.h"

#include <cstring>
#include <string>

#include "itypes/num.h"
#include "itypes/string.h"
#include "misc/byteenc.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "msgtable/message.h"
#include "misc/utils.h"

namespace {

// The library's default Boolean mask, the message "BOOLMASK": read once from
// the library's message table after start-up has made it; before that (and
// when the message files lack the key) the built-in text.
constexpr const char *BUILT_IN_BOOLMASK = "TRUE\nFALSE\n";

const char *defaultMask() {
  static std::string mask;
  static bool fromTable = false;
  if (!fromTable) {
    if (processStarted()) {
      const Message text = libMsg("BOOLMASK", BUILT_IN_BOOLMASK);
      mask = text ? toCharPtr(text) : BUILT_IN_BOOLMASK;
      fromTable = true;
    } else {
      mask = BUILT_IN_BOOLMASK;
    }
  }
  return mask.c_str();
}

}  // namespace

Boolean::Boolean(const char *text) : Boolean(text == nullptr || *text == '\0' ? -1 : toInt(text)) {}

const char *Boolean::format(const char *mask) const {
  static std::string out;
  if (mask == nullptr || *mask == '\0') mask = defaultMask();
  // Line 1 for true, line 2 for false, the rest after the second '\n' for null.
  int32_t line = b == 1 ? 0 : b == 0 ? 1 : 2;
  const char *p = mask;
  for (int32_t i = 0; i < line && p != nullptr; ++i) {
    p = strchr(p, '\n');
    if (p != nullptr) ++p;
  }
  if (p == nullptr) {
    out.clear();
  } else {
    const char *nl = line < 2 ? strchr(p, '\n') : nullptr;
    out.assign(p, nl != nullptr ? static_cast<size_t>(nl - p) : strlen(p));
  }
  return out.c_str();
}

const char *Boolean::format(const String &mask) const {
  return format(mask.length() == String::HIGH_LENGTH ? nullptr : toCharPtr(mask));
}

void Boolean::store(char *&p) const {
  stlong(b, p);
  p += 4;
}

void Boolean::load(const char *&p) {
  int32_t v = ldlong(p);
  p += 4;
  b = v == -1 ? -1 : v != 0;
}

Boolean toBoolean(int32_t v) { return Boolean(v); }

Boolean toBoolean(const Num &n) { return Boolean(NumToL(&n)); }

const char *toCharPtr(Boolean v) {
  if (v.isNull()) return nullptr;
  return v ? "1" : "0";
}
