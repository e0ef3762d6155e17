// Fuzz target of the message-file reader: the input is written as a message
// file into a private data directory, loaded, and searched in every section
// it names and one it lacks, for keys that the seed files use. Whatever the
// bytes, loading and lookups must end without reading outside the file.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "misc/handlers.h"
#include "msgtable/msgfile.h"

namespace {

const std::string &dataDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/msgfile_fuzz.XXXXXX";
    std::string d = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
    std::string lang = d + "/english";
    mkdir(lang.c_str(), 0700);
    setenv("DATADIR", d.c_str(), 1);
    setenv("LANGUAGE", "english", 1);
    // Corrupt inputs are expected: their warnings go to a silent handler,
    // so that the fuzzer's own reports stay readable.
    _initHandlers();
    displayErrorHandler([](int, const char *, const char *) { return 0; });
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = dataDir() + "/english/fuzz.msg";
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  MsgFile *file = MsgFile::find("fuzz");
  int32_t extra = file->addSection("fuzz-extra");
  static const char *const keys[] = {"A", "B", "C", "KEY", "TEXT", "ALIAS", "SELF", "LOOP_A", "HIGH", ""};
  for (int32_t s = 0; s <= extra; ++s) {
    for (const char *k : keys) {
      file->search(s, String(k), false);
      file->search(s, String(k), true);
    }
  }
  MsgFile::dispose(file);
  return 0;
}
