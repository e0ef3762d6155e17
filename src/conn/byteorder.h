// The other byte order of a peer's words. Socket words travel in the
// sender's order (the test number of the connection's start tells whether
// it is ours); the transports turn every word and header field of a peer
// of the other order with swapBytes. Inline: it runs for every word.
#pragma once

#include <cstdint>

constexpr uint32_t swapBytes(uint32_t v) { return __builtin_bswap32(v); }
constexpr int32_t swapBytes(int32_t v) { return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v))); }
constexpr uint16_t swapBytes(uint16_t v) { return __builtin_bswap16(v); }
constexpr int16_t swapBytes(int16_t v) { return static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(v))); }
