// The process's international configuration: decimal point, thousands
// separator, the date-format flag and the names of the days and months.
// One instance per process, created on first use with the built-in defaults
// ('.', ',', flag 0, English names in upper case) and alive to the end of
// the process; the name accessors return references into it.
//
// Reading these settings from the "config" file, and refusing service before
// process start-up has run, come with the process start-up service; until
// then the built-in defaults are what every caller sees.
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
