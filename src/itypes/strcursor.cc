#include <cstring>

#include "itypes/string.h"

namespace {

const String &tab() {
  static const String t("\t");
  return t;
}

// The separator as searched: its characters up to the first NUL; 0 (the
// cursor cannot move) for a null or high-value separator.
int32_t searchLength(const String &sep) { return sep ? static_cast<int32_t>(std::strlen(toCharPtr(sep))) : 0; }

}  // namespace

StrCursor::StrCursor(const String &text) : StrCursor(text, tab()) {}

StrCursor::StrCursor(const String &text, const String &sep) : text(text), sep(sep), fieldLen(-1), pos(-1) {
  reStart();
}

int32_t StrCursor::reStart() {
  fieldLen = -1;
  pos = searchLength(sep) > 0 ? 0 : -1;
  return pos;
}

// The current field ends at the next occurrence of sep at or after pos, or
// at the end of the text.
void StrCursor::findEnd() {
  const char *s = toCharPtr(text);
  const char *hit = std::strstr(s + pos, toCharPtr(sep));
  fieldLen = hit != nullptr ? static_cast<int32_t>(hit - s) - pos : text.length() - pos;
}

String StrCursor::value() {
  if (!ok()) return NULL_STRING;
  if (!text) return text;
  if (fieldLen < 0) findEnd();
  return String(fieldLen, toCharPtr(text) + pos);
}

StrCursor &StrCursor::operator++() {
  if (!ok()) return *this;
  if (!text) {
    pos = -1;
    return *this;
  }
  if (fieldLen < 0) findEnd();
  pos += fieldLen + searchLength(sep);
  fieldLen = -1;
  if (pos > text.length()) pos = -1;
  return *this;
}

// The previous field begins after the last occurrence of sep that starts
// before the one ending it (at pos - length of sep), or at 0.
StrCursor &StrCursor::operator--() {
  if (!ok()) return *this;
  int32_t sepLen = searchLength(sep);
  fieldLen = -1;
  if (!text || pos < sepLen) {
    pos = -1;
    return *this;
  }
  const char *s = toCharPtr(text);
  const char *sepText = toCharPtr(sep);
  int32_t start = 0;
  for (const char *hit = s; (hit = std::strstr(hit, sepText)) != nullptr && hit - s < pos - sepLen; hit += sepLen) {
    start = static_cast<int32_t>(hit - s) + sepLen;
  }
  pos = start;
  return *this;
}
