// Linked into every fuzz target: library code that formats numbers and dates
// needs the process's international configuration, which exists only after
// start-up, so the targets get it with its built-in defaults first.
#include "misc/internat.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  _initInternalConfig();
  return 0;
}
