#include <algorithm>
#include <cstring>
#include <string>

#include "itypes/string.h"

namespace {

// The slice's length value that reaches to the end of the text.
constexpr int32_t TO_THE_END = String::MAX_LENGTH;

void setSlice(SubString &slice, int32_t from, int32_t len) {
  slice.from = static_cast<uint16_t>(from);
  slice.len = static_cast<uint16_t>(len);
}

// Field n of text cut at every occurrence of sep, the occurrences found left
// to right with each search going on after the previous one. A negative n
// counts from the end. A field before the first is the empty slice at 0; a
// missing or empty field is the empty slice at the end of the text, where an
// assignment appends.
void findField(SubString &slice, const String &text, const char *sep, int32_t n) {
  setSlice(slice, 0, 0);
  size_t sepLen = std::strlen(sep);
  if (!text || sepLen == 0) return;
  const char *s = toCharPtr(text);
  int32_t textLen = text.length();
  if (n < 0) {
    int32_t fields = 1;
    for (const char *hit = s; (hit = std::strstr(hit, sep)) != nullptr; hit += sepLen) ++fields;
    n += fields;
    if (n < 0) return;
  }
  const char *start = s;
  for (int32_t i = 0; i < n && start != nullptr; ++i) {
    start = std::strstr(start, sep);
    if (start != nullptr) start += sepLen;
  }
  const char *hit = start == nullptr ? nullptr : std::strstr(start, sep);
  const char *end = hit != nullptr ? hit : s + textLen;
  if (start == nullptr || start == end) {
    setSlice(slice, textLen, 0);
    return;
  }
  setSlice(slice, static_cast<int32_t>(start - s), static_cast<int32_t>(end - start));
}

const char *separatorText(const String &sep) { return sep ? toCharPtr(sep) : ""; }

}  // namespace

SubString::SubString(String *owner, int32_t from, int32_t len) : owner(owner) { setSlice(*this, from, len); }

SubString::SubString(String *owner, const String &sep, int32_t n) : owner(owner) {
  findField(*this, *owner, separatorText(sep), n);
}

// The owner text becomes owner[0, from) + v + owner[from + len, L) when the
// slice lies inside it; otherwise owner[0, from), padded with blanks up to
// from, + v (nothing after from is kept).
SubString &SubString::operator=(const String &v) {
  String &o = *owner;
  if (o.length() == String::HIGH_LENGTH) return *this;
  if (v.length() == String::HIGH_LENGTH) {
    o = v;
    return *this;
  }
  int32_t ownerLen = o.length();
  const char *os = toCharPtr(o);
  std::string text(os, static_cast<size_t>(std::min<int32_t>(from, ownerLen)));
  text.resize(from, ' ');
  text.append(toCharPtr(v), static_cast<size_t>(v.length()));
  if (from + len <= ownerLen) text.append(os + from + len, static_cast<size_t>(ownerLen - from - len));
  o = String(static_cast<int32_t>(text.size()), text.data());
  return *this;
}

String::String(const SubString &slice) : p(nullptr) {
  const String &o = *slice.owner;
  if (!o) {
    *this = o;
    return;
  }
  int32_t ownerLen = o.length();
  if (slice.from >= ownerLen || slice.len == 0) return;
  setText(toCharPtr(o) + slice.from, std::min<int32_t>(slice.len, ownerLen - slice.from));
}

SubString String::operator()(int32_t from) { return SubString(this, from, TO_THE_END); }

SubString String::operator()(int32_t from, int32_t len) { return SubString(this, from, len); }

SubString String::field(int32_t n, const String &sep) { return SubString(this, sep, n); }

SubString String::field(int32_t n, const char *sep) {
  SubString slice(this, 0, 0);
  if (sep != reinterpret_cast<const char *>(1) && sep != nullptr) findField(slice, *this, sep, n);
  return slice;
}

// The const forms only read through the slice.
String String::operator()(int32_t from) const { return String(const_cast<String *>(this)->operator()(from)); }

String String::operator()(int32_t from, int32_t len) const {
  return String(const_cast<String *>(this)->operator()(from, len));
}

String String::field(int32_t n, const String &sep) const { return String(const_cast<String *>(this)->field(n, sep)); }

String String::field(int32_t n, const char *sep) const { return String(const_cast<String *>(this)->field(n, sep)); }
