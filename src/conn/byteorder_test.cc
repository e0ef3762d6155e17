/*
 * Checks the byte swaps by comparing a swapped value's bytes in memory with the original's in
 * reverse, which holds on a host of either byte order. Fixed values are also checked at compile
 * time.
 */
#include "conn/byteorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const void *p, size_t n) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  return Bytes(b, b + n);
}

Bytes reversed(const void *p, size_t n) {
  Bytes b = bytesOf(p, n);
  return Bytes(b.rbegin(), b.rend());
}

// The bytes of a turned value are those of the value in reverse, for every
// width and sign, and turning twice gives the value back.
TEST(ByteOrderTest, SwapBytesReversesTheBytesOfEachWidth) {
  // The extremes and negative values show that the sign bit moves like the other bits.
  for (int32_t v : {0, 1, -1, 0x12345678, INT32_MIN, INT32_MAX, 0x7ffffffe}) {
    const int32_t s = swapBytes(v);
    EXPECT_EQ(bytesOf(&s, 4), reversed(&v, 4)) << v;
    const uint32_t u = swapBytes(static_cast<uint32_t>(v));
    EXPECT_EQ(bytesOf(&u, 4), reversed(&v, 4)) << v;
    EXPECT_EQ(swapBytes(s), v);
  }
  for (int16_t v : {int16_t{0}, int16_t{1}, int16_t{-1}, int16_t{0x1234}, int16_t{INT16_MIN}, int16_t{-2}}) {
    const int16_t s = swapBytes(v);
    EXPECT_EQ(bytesOf(&s, 2), reversed(&v, 2)) << v;
    const uint16_t u = swapBytes(static_cast<uint16_t>(v));
    EXPECT_EQ(bytesOf(&u, 2), reversed(&v, 2)) << v;
    EXPECT_EQ(swapBytes(s), v);
  }
  static_assert(swapBytes(int32_t{0x01020304}) == 0x04030201);
  static_assert(swapBytes(uint32_t{0xA1B2C3D4}) == 0xD4C3B2A1);
  static_assert(swapBytes(uint16_t{0xA1B2}) == 0xB2A1);
  // -2 is 0xFFFE in 16 bits; its swapped form 0xFEFF reads as -257, hence the cast on the expected
  // side.
  static_assert(swapBytes(int16_t{-2}) == static_cast<int16_t>(0xFEFF));
}

}  // namespace
