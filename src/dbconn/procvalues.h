// The process values that identify the end user's process to a server: the
// protocol code, node name, program, argument text and terminal. They are
// computed once on first use and kept process-wide; a server framework
// replaces them with those its own client declared.
#pragma once

#include <cstdint>

#include "itypes/string.h"

// The protocol code of the connect message.
constexpr int32_t PROCESS_VALUES_CODE = 1101;

void getProcessValues(int32_t &code, String &node, String &program, String &args, String &tty);
void setProcessValues(int32_t code, const String &node, const String &program, const String &args,
                      const String &tty);

// The argument text: argv[1..argc) joined by single blanks, stopping before
// the next argument once the text is longer than 70 characters.
String processArgsText(int32_t argc, const char *const *argv);
