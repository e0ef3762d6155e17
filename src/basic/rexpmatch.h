// Wildcard matching of the C layer: '*' matches any run of characters,
// '?' and '.' any one character, every other character itself.
#pragma once

#include <cstdint>

constexpr int32_t REXP_IGNORE_CASE = 0x01;
// The pattern may match anywhere; a leading '^' anchors it at the start of
// the text and a trailing '$' at the end.
constexpr int32_t REXP_SEARCH = 0x02;

extern "C" {

// 1 when pattern matches text, else 0. Neither text is changed; NULL counts
// as the empty text.
int RexpMatch(char *pattern, const char *text, int32_t flags);

}  // extern "C"
