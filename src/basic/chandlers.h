// The pluggable handlers of the C layer: allocation failure (def_Alloc),
// missing environment variables (def_ReadEnv) and conversion errors. The
// default handlers report through the "gn" messages and stop the process;
// a caller may install its own, each Set* returning the previous one.
#pragma once

#include <cstdint>

extern "C" {

using AllocHandler = void (*)(const char *file, int line, unsigned size);
using ReadEnvHandler = void (*)(const char *name, const char *file, int line);
using ConvHandler = void (*)(const char *text, const char *type);

// Writes "NOMEM" with file, line and size to standard error and stops the
// process abnormally. It never reads the terminal: a server has none.
void alloc_default(const char *file, int line, unsigned size);
void renv_default(const char *name, const char *file, int line);
void conv_default(const char *text, const char *type);

AllocHandler SetAllocHandler(AllocHandler h);
// size bytes (0 counts as 1), zero-filled. A failure, a negative size, or a
// call from within an allocation already under way goes to the handler; the
// result is then NULL if the handler returns.
void *def_Alloc(int32_t size, const char *file, int line);
void def_Free(void *block, const char *file, int line);
// Turns the allocation trace on or off. The first turn on creates
// "alloc.log" in the working directory (mode 0600, never through a symbolic
// link); each def_Alloc and def_Free then writes one line to it.
void SetAlloc(bool on);

// NULL installs no handler.
ReadEnvHandler SetReadEnvHandler(ReadEnvHandler h);
// The variable's value (environment, then the built-in default); when there
// is none, the handler is called and the result is NULL.
char *def_ReadEnv(const char *name, const char *file, int line);

ConvHandler SetConvHandler(ConvHandler h);
void _ConvHandler(const char *text, const char *type);

}  // extern "C"
