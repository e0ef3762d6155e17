/*
 * Turns key parts into byte images that memcmp puts in value order, and compares two parts by
 * building both images in local buffers. The comparison has no type rules of its own, so a change
 * to an image changes the order too.
 */
#include "ob3cpp/keyorder.h"

#include <cstring>

#include "misc/assertion.h"
#include "misc/byteenc.h"
#include "ob3cpp/storagetype.h"

void KeyPartImage(int32_t itype, const char *at, int32_t width, char *out) {
  switch (itype) {
    case itype::kChar: {
      // A text that fills the whole width has no NUL, so the search stops at width.
      const size_t len = strnlen(at, static_cast<size_t>(width));
      memcpy(out, at, len);
      memset(out + len, 0, static_cast<size_t>(width) - len);
      break;
    }
    case itype::kByte:
    case itype::kShort:
    case itype::kLong:
    case itype::kDate:
      // Signed, high byte first: the flipped sign bit orders them.
      memcpy(out, at, static_cast<size_t>(width));
      // For a short, -1 goes from FFFF to 7FFF and 0 from 0000 to 8000, so -1 sorts first.
      out[0] = static_cast<char>(out[0] ^ 0x80);
      break;
    case itype::kDouble: {
      uint64_t bits;
      double d = lddbl(at);
      if (d == 0.0) d = 0.0;  // -0 and 0 are one value
      memcpy(&bits, &d, 8);
      // A negative has all its bits inverted, so that a larger magnitude sorts lower; a positive
      // only gets the top bit set. Thus -1.0 (BFF0...) becomes 400F... and 1.0 (3FF0...) becomes
      // BFF0....
      bits = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
      stlong(static_cast<int32_t>(bits >> 32), out);
      stlong(static_cast<int32_t>(bits), out + 4);
      break;
    }
    default:  // times, NUM images, object references: already ordered
      memcpy(out, at, static_cast<size_t>(width));
      break;
  }
}

int32_t KeyPartCmp(int32_t itype, const char *a, const char *b, int32_t width) {
  // The bound is the size of the two buffers below.
  OB_ASSERT_TEXT(width >= 0 && width < 256, "a key part shorter than 256 bytes");
  char ia[256], ib[256];
  KeyPartImage(itype, a, width, ia);
  KeyPartImage(itype, b, width, ib);
  const int r = memcmp(ia, ib, static_cast<size_t>(width));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
