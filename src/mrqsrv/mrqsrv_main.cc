// mrqsrv NAME [-f]: the database server of that name (mrqsrvprogram.h).
#include <cstdio>
#include <cstring>

#include "misc/processconfig.h"
#include "mrqsrv/mrqsrvprogram.h"

int main(int argc, char **argv) {
  startUp("mrqsrv", argc, argv);
  const bool daemon = argc == 3 && std::strcmp(argv[2], "-f") == 0;
  if (argc < 2 || argc > 3 || (argc == 3 && !daemon)) {
    std::fputs("usage: mrqsrv NAME [-f]\n", stderr);
    return 2;
  }
  return mrqsrvMain(argv[1], daemon);
}
