// Fuzz target for the pattern compiler and the matcher. The first byte
// selects the mode (bit 0 wildcard, bit 1 anchored); the pattern runs to the
// first NUL and the subject is the rest. Every result must lie inside the
// subject, expand must agree with the match, and any text escaped by
// noMetaChars must compile to a literal pattern that matches the text itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "misc/regexp.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "regexp_fuzz: %s\n", what);
    abort();
  }
}

void checkFound(const RegExp &r, const String &subject, int32_t pos) {
  int32_t len = subject.length();
  if (pos < 0) {
    check(r.length() == 0, "a failed search left a match length");
    return;
  }
  check(pos <= len && r.length() >= 0 && pos + r.length() <= len, "match outside the subject");
  String whole = r.expand("&");
  check(whole.length() == r.length(), "expand of & differs from the match length");
  check(r.length() == 0 || std::memcmp(toCharPtr(whole), toCharPtr(subject) + pos, r.length()) == 0,
        "expand of & differs from the matched text");
  check(r.expand("\\1\\2\\3\\4\\5\\6\\7\\8\\9").length() <= String::MAX_LENGTH, "expand too long");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const bool wildcard = (data[0] & 1) != 0;
  const char *rest = reinterpret_cast<const char *>(data + 1);
  size_t restLen = size - 1;
  const void *nul = std::memchr(rest, '\0', restLen);
  size_t patternLen = nul != nullptr ? static_cast<const char *>(nul) - rest : restLen;
  const String pattern(static_cast<int32_t>(patternLen), rest);
  const char *s = rest + patternLen + (nul != nullptr ? 1 : 0);
  const String subject(static_cast<int32_t>(restLen - (s - rest)), s);
  const int32_t len = subject.length();

  RegExp r(pattern, wildcard);
  if (data[0] & 2) r.fromBeginning(true);
  check(static_cast<bool>(r) == (r.error() == 0), "error number and state disagree");
  if (!r) {
    check(r.search(subject) == -1 && !r.match(subject) && r.expand("&").isNull(), "a failed pattern matched");
  }
  checkFound(r, subject, r.search(subject));
  checkFound(r, subject, r.search(subject, len / 2));
  int32_t back = r.backSearch(subject, len);
  check(back <= len, "back search beyond its start");
  checkFound(r, subject, back);
  if (r.match(subject)) check(r.length() == len, "match did not cover the subject");
  r.hasMetaChars();
  r.firstChar();

  RegExp decoded(decodeRegExp(pattern), wildcard);
  checkFound(decoded, subject, decoded.search(subject));

  if (subject) {
    for (bool mode : {false, true}) {
      RegExp literal(RegExp::noMetaChars(subject), mode);
      if (literal.error() == RegExp::ERR_TOO_LONG) continue;
      check(static_cast<bool>(literal), "an escaped text did not compile");
      check(!literal.hasMetaChars(), "an escaped text has meta characters");
      check(literal.match(subject), "an escaped text does not match itself");
    }
  }
  return 0;
}
