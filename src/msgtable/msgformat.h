// The binary message file (".msg"): the one description of its layout, used
// by the reader (MsgFile) and by the build-time writer (tools/msgc).
//
// Every number is big-endian. A string is a u16 length n and n bytes (no
// terminator); n = 0 is the null String and n = 0xFFFF the high value, with
// no bytes after either.
//
// | position        | size | field                                              |
// |-----------------|------|----------------------------------------------------|
// | 0               | 4    | index position: u32 absolute position of the index |
// | 4               | var  | section names: strings, ended by one of length 0;  |
// |                 |      | the first is section 0, the next section 1, ...    |
// | anywhere        | var  | texts: strings, reached only through the index     |
// | index position  | var  | entries: section (s32), key (string), text         |
// |                 |      | position (u32 absolute position of its string);    |
// |                 |      | ended by the section number -1, nothing after it   |
//
// A text beginning with "~" is an alias: the rest of it is the key of another
// entry of the same section, whose text stands in its place.
#pragma once

#include <cstdint>

namespace msgformat {
constexpr int32_t HEADER_SIZE = 4;
constexpr uint32_t HIGH_LENGTH = 0xFFFF;
constexpr int32_t END_OF_INDEX = -1;
constexpr char ALIAS_MARK = '~';
}  // namespace msgformat
