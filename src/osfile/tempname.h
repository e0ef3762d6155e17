// The process's own temporary names and files, in namespace ob so that the
// C library keeps its tempnam, tmpnam and tmpfile. The names end in a
// decimal number that no file had when it was made; the query engine uses
// that last component as the name of a temporary table.
#pragma once

#include <cstdio>

namespace ob {

// dir (or "/tmp" when null) "/" prefix and the next value of a process-wide
// counter (started at the time plus the process id), skipping names that
// exist. A malloc'ed copy that the caller frees. Only a name: nothing is
// created, so callers that need a file use tmpfile.
char *tempnam(const char *dir, const char *prefix);
// tempnam("/tmp", ""), copied into buf (at least L_tmpnam bytes) when one
// is given, else into a static buffer that the next call overwrites.
char *tmpnam(char *buf);
// A new private file for reading and writing: created exclusively with mode
// 0600 and its name removed at once. Null on failure.
FILE *tmpfile();

}  // namespace ob
