// Raw key input from descriptor 0: setTerminal switches the terminal to
// byte-at-a-time input without echo, resetTerminal puts back exactly the
// attributes that setTerminal found (modes and control characters). The
// saved attributes are process-wide; the calls must pair up.
#pragma once

#include <cstdint>

// What getChar gives when no byte can be read (end of input or an error); it
// lies outside the range of a signed character, so no byte reads as it.
constexpr int32_t NO_TERMINAL_CHAR = -256;

// 0 when the terminal is set (or already was), -1 when descriptor 0 is not a
// terminal or its attributes cannot be changed.
int32_t setTerminal();
// Restores the saved attributes; does nothing when the terminal is not set.
void resetTerminal();
bool terminalIsSet();
// One byte from descriptor 0 as a signed character, setting the terminal
// around the read when it is not set already; NO_TERMINAL_CHAR when none.
int32_t getChar();
