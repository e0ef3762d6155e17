// Fuzz target for the C layer's text conversions. The first byte selects the
// function; the rest, cut at the first NUL, is the text (for RexpMatch and
// strfld the pattern or separator runs to a '\n', the subject is the rest).
// Every result must lie in its type's range, written texts must fit their
// documented buffers, and a written date or time must read back as itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "basic/cdatetime.h"
#include "basic/checkdigit.h"
#include "basic/conv.h"
#include "basic/rexpmatch.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "capi_fuzz: %s\n", what);
    abort();
  }
}

// Writes t and reads it back; the text must fit and name the same time.
void timeRoundTrip(TIME t) {
  if (t == C_NULL_TIME) return;
  char buf[C_TIME_TEXT_SIZE + 8];
  memset(buf, 0x7f, sizeof buf);
  TToStr(t, buf, 0x03);
  check(strlen(buf) < C_TIME_TEXT_SIZE, "time text too long");
  check(buf[C_TIME_TEXT_SIZE] == 0x7f, "time text overran its buffer");
  check(StrToT(buf) == t, "time text does not read back");
}

void dateText(DATE d) {
  char buf[C_DATE_TEXT_SIZE + 8];
  for (int32_t flags : {0x00, 0x03, 0x2b, 0x56}) {
    memset(buf, 0x7f, sizeof buf);
    DToStr(d, buf, flags);
    check(strlen(buf) < C_DATE_TEXT_SIZE, "date text too long");
    check(buf[C_DATE_TEXT_SIZE] == 0x7f, "date text overran its buffer");
  }
  DToStr(d, buf, 0x03);
  if (d != C_NULL_DATE && d != C_TODAY_DATE) check(StrToD(buf) == d, "date text does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int selector = data[0] % 6;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  text.resize(strlen(text.c_str()));
  const size_t cut = text.find('\n');
  std::string head = cut == std::string::npos ? text : text.substr(0, cut);
  const std::string rest = cut == std::string::npos ? std::string() : text.substr(cut + 1);
  switch (selector) {
    case 0: {
      const int16_t i = StrToI(text.c_str());
      const int32_t l = StrToL(text.c_str());
      const double f = StrToF(text.c_str());
      if (text.empty()) check(i == C_NULL_SHORT && l == C_NULL_LONG && f == C_NULL_DOUBLE, "the empty text is not null");
      check(LtoI(ItoL(i)) == i, "short through long changed");
      check(CheckDigit(l) >= -1 && CheckDigit(l) <= 9, "check digit out of range");
      break;
    }
    case 1: {
      const DATE d = StrToD(text.c_str());
      check(d != C_TODAY_DATE, "StrToD gave the symbol");
      dateText(d);
      break;
    }
    case 2: {
      const TIME t = StrToT(text.c_str());
      check(t <= C_HIGH_TIME, "time above the high value");
      timeRoundTrip(t);
      break;
    }
    case 3: {
      for (int32_t flags = 0; flags < 4; ++flags) {
        const int r = RexpMatch(head.data(), rest.c_str(), flags);
        check(r == 0 || r == 1, "match result not 0 or 1");
      }
      std::string star = "*" + head;
      check(RexpMatch(star.data(), (rest + head).c_str(), 0) == 1 || head.find_first_of("*?.") != std::string::npos,
            "a literal suffix did not match");
      break;
    }
    case 4: {
      std::string dst(text.size() + 1, '\x7f');
      StrDecode(dst.data(), text.c_str());
      check(strlen(dst.c_str()) <= text.size(), "decoded text grew");
      check(StrDspLen(text.c_str()) <= static_cast<int32_t>(text.size()), "display length above the length");
      break;
    }
    default: {
      std::string dst(rest.size() + 1, '\x7f');
      for (int32_t n = 0; n < 4; ++n) {
        strfld(dst.data(), rest.c_str(), head.c_str(), n);
        check(strlen(dst.c_str()) <= rest.size(), "field longer than its text");
      }
      break;
    }
  }
  return 0;
}
