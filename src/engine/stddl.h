// The DEFAULT literals of CREATE TABLE: checked against the column's type,
// then turned into the expression source that the library compiles for the
// field.
#pragma once

#include <cstdint>
#include <string>

// kind is the literal's token number (408 integer, 409 text, 411 exponent,
// 412 decimal, 399 USER, 309 TODAY, 310 HOUR, 375 TRUE, 374 FALSE); type
// the column's type class. False after recording the compile error; else
// out is the text to keep ("" for DEFAULT NULL, a null text).
bool ValCheck(int32_t kind, const char *text, int16_t type, int32_t length, int32_t decimals, std::string &out);
// The expression source of a checked default: texts, dates and times
// quoted, the keywords as the expression language spells them, numbers as
// written; "" for a text that holds both quote characters.
std::string defaultSource(int32_t kind, const char *text);
