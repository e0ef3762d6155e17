// Fuzz target of the configuration-file reader: the input is written as the
// file of a server in a private database root and read as either type, and
// a file that reads is rewritten once through a schema change. Whatever the
// bytes, reading and rewriting must end without touching memory outside
// their buffers. Lines that would be fatal (a key without a name, a server
// id without a value) are skipped by an empty fatal slot.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "testenv/startup.h"
#include "dbconn/dbconfigfile.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"

namespace {

const std::string &serversDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/configfile_fuzz.XXXXXX";
    std::string d = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
    mkdir((d + "/servers").c_str(), 0700);
    setenv("MARQUENA", d.c_str(), 1);
    // The message tables that libMsg needs come with start-up; fatal
    // errors then return instead of stopping, and warnings stay silent.
    startFuzzProcess("configfile_fuzz");
    fatalErrorHandler(nullptr);
    displayErrorHandler([](int, const char *, const char *) { return 0; });
    return d + "/servers";
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &dir = serversDir();
  for (const char *ext : {".sv", ".rsv"}) {
    std::string path = dir + "/fuzz" + ext;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  DbConfigFile local;
  if (local.read("fuzz", 'i')) {
    for (int32_t n = 0; n < local.getNSchs(); ++n) local.getSchName(n);
  }
  DbConfigFile remote;
  if (remote.read("fuzz", 'r')) {
    remote.addSchema("fuzz");
    remote.delSchema("fuzz");
    DbConfigFile again;
    again.read("fuzz", 'r');
  }
  return 0;
}
