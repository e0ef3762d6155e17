// zelsrv: the query server process of one client. Started by the internet
// super-server (the client's socket on standard input), by a client's
// launcher, or by hand in a foreground debug mode (-d localCli|remoteCli).
#include "engine/zelsrv.h"
#include "misc/processconfig.h"

int main(int argc, char **argv) {
  ZELSrv server(argc, argv);
  const int32_t rc = server.execute();
  return stop(rc == 0 ? 0 : -1);
}
