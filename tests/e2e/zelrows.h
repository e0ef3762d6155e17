// The rows of a query through the ZEL client: set, parse, startRun, run,
// hasOutput, then getRow until no row is left, each row decoded word by
// word into one "a|b|c" line by the column kinds: 'i' an integer word
// ("null" for the null long), 's' a text (a null text is empty), 'n' a Num
// in its word form, written with two decimals ("null" for the null). A
// failing step gives a last line "error: " and the command's error text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/zelclient.h"
#include "itypes/num.h"

// A Num in its word form (exponent and group count, then the groups) read
// from a reply; false for a group count the type cannot hold.
bool readWireNum(Reply &r, Num *n);

std::vector<std::string> selectRows(ZelClient &c, int32_t command, const std::string &text, const std::string &kinds);
// The same for a command already set and parsed: startRun, run, the rows
// (a command run again, with new parameters or over changed data).
std::vector<std::string> runRows(ZelClient &c, int32_t command, const std::string &kinds);
