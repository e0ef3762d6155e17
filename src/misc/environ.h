// Environment variables with the system's built-in defaults.
// readEnvVar gives the process environment's value when the variable is set
// (an empty value counts as set) and otherwise the built-in default, or null.
#pragma once

char *readEnvVar(const char *name);

// Puts a private copy of "NAME=value" into the process environment; the copy
// stays allocated for the life of the process. An empty or null text does nothing.
void putEnvVar(const char *text);
