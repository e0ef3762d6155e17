// The start-up of a C program: builds the process (startUp) under the
// application name, asks the group's units file whether the user may run it
// (ObSystem::readPermission: a refusal sets the signal value, ProcSig, to -1;
// the entry may withdraw the add, delete and update permissions) and
// registers the formatter's 'D' and 'T' conversions, which write a C-level
// DATE or TIME with DToStr or TToStr. Runs once, at the beginning of main.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {

// Application name: the last component of argv[0]. Registers 'T'.
void Start(int *argc, char **argv);
// Application name: sys ":" name, or name alone when sys is NULL or empty.
// Registers 'D' and 'T'.
void StartUp(const char *sys, const char *name, int *argc, char **argv);

}  // extern "C"

// The conversion of 'D' (a DATE argument) and 'T' (a TIME argument); the
// directive's '#' value gives the flags (unset counts as 0).
const char *timeConversion(int32_t c, const char **fmt, int32_t size, int32_t *precision, va_list *args,
                           char *work, const char *mask, int32_t *hashValue);
