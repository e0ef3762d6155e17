// Environment variables with the system's built-in defaults.
// readEnvVar gives the process environment's value when the variable is set
// (an empty value counts as set) and otherwise the built-in default, or null.
#pragma once

#include <cstdio>

class String;

char *readEnvVar(const char *name);

// Puts a private copy of "NAME=value" into the process environment; the copy
// stays allocated for the life of the process. An empty or null text does nothing.
void putEnvVar(const char *text);

// Reads an environment file (an empty or null name means "/etc/mrq.env"):
// each line, after "$NAME" references are replaced by the variable's value
// in the process environment (unset or empty: nothing), is put into the
// environment unless it is empty or begins with "#". Returns 0, or -1 when
// the file cannot be opened or a line (or a variable name) is too long; the
// lines before it stay set.
int setEnvironment(const char *file);

// Opens D "/" language "/" name for reading, for each directory D of the
// colon-separated path in order; the first that opens, or null.
FILE *openDataDirFile(const String &path, const String &language, const String &name);
