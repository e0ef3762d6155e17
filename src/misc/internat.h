// The process's international configuration: decimal point, thousands
// separator, the date-format flag and the names of the days and months.
// One instance per process, created by start-up with the built-in defaults
// ('.', ',', flag 0, English names in upper case) and alive to the end of
// the process; the name accessors return references into it.
//
// Start-up creates it (_initInternalConfig) and then reads the "config" file
// (_loadConfig). Any use before _initInternalConfig writes "startUp function
// must be called.\n" to standard error and exits with status 1.
#pragma once

#include <cstdint>

class String;

char decPoint();
char thousandSep();

// The date-format flag (0 by default). Nothing in the system interprets it
// beyond reading it back.
int32_t dateFmt();
void dateFmt(int32_t flag);

// d from 0 (Sunday) to 6; any other value gives the null String.
const String &dayOfWeekName(int32_t d);
// m from 0 (January) to 11; any other value gives the null String.
const String &monthName(int32_t m);

// Start-up hooks: create the configuration with its defaults (a second call
// does nothing), then read the "config" file of DATADIR/LANGUAGE or of
// $ORBALIS/data/<language>. A missing or short file keeps the defaults.
void _initInternalConfig();
void _loadConfig();
