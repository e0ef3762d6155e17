// The String members that format: doFormat into a new String, and the edit
// mask forms compileMask() and format().
#include <cstring>
#include <string>
#include <vector>

#include "itypes/string.h"
#include "misc/assertion.h"
#include "misc/doformat.h"
#include "misc/editmask.h"

namespace {

constexpr char COMPILED = '\001';

bool isCompiled(const String &mask) { return mask[0] == COMPILED; }

}  // namespace

int addChar(int c, void *target) {
  *static_cast<String *>(target) += static_cast<char>(c);
  return 0;
}

String toStr(const char *fmt, va_list args) {
  String s;
  if (fmt != reinterpret_cast<const char *>(1)) doFormat(addChar, &s, fmt, args);
  return s;
}

String toStr(const String &fmt, va_list args) { return toStr(toCharPtr(fmt), args); }

String doFormat(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  String s = toStr(fmt, args);
  va_end(args);
  return s;
}

String &String::compileMask() {
  if (!*this || isCompiled(*this)) return *this;
  char display[MASK_BUFFER_SIZE];
  char attrs[MASK_BUFFER_SIZE];
  if (::compileMask(toCharPtr(*this), attrs, display) < 0) {
    *this = NULL_STRING;
    return *this;
  }
  std::string compiled(1, COMPILED);
  compiled.append(display).append(1, COMPILED).append(attrs);
  *this = String(static_cast<int32_t>(compiled.size()), compiled.data());
  return *this;
}

String String::format(const String &mask) const {
  if (length() == HIGH_LENGTH || !mask) return *this;
  String compiled(mask);
  compiled.compileMask();
  if (compiled.isNull()) return NULL_STRING;
  // "\001" template "\001" attributes. The template holds no unquoted byte 1
  // but the check-digit position, which ends it; its alignment code is then 'L'.
  const char *s = toCharPtr(compiled);
  const char *tpl = s + 1;
  const char *msepar = nullptr;
  for (const char *t = tpl + (*tpl != '\0' ? 1 : 0); *t != '\0'; ++t) {
    if (*t == '\\' && t[1] != '\0') {
      ++t;
    } else if (*t == COMPILED) {
      msepar = *tpl == 'L' && t[1] == COMPILED ? t + 1 : t;
      break;
    }
  }
  // Masks come from field definitions: a malformed one is refused like an
  // invalid mask text, never a reason to stop the process.
  if (msepar == nullptr) return NULL_STRING;
  const std::string display(tpl, msepar);
  const int32_t leng = static_cast<int32_t>(display.size());
  std::vector<char> out(display.size() + 1);
  const int32_t len = applyMask(out.data(), display.c_str(), msepar + 1, toCharPtr(*this));
  String ret(len, out.data());
  OB_ASSERT_TEXT(ret.length() <= leng, "ret.p->len() <= leng");
  return ret;
}
