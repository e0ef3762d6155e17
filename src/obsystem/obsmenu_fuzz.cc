// Fuzz target for menu files: ObSMenu::load of any bytes gives 0 or -1, an
// empty menu when it refuses, and a loaded menu stores back to a file that
// loads to the same bytes again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "obsystem/obsmenu.h"

namespace {

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "obsmenu_fuzz: %s\n", what);
    abort();
  }
}

std::string storedBytes(const ObSMenu &m) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&buf, &size);
  check(f != nullptr && m.store(f) == 0, "store failed");
  fclose(f);
  std::string out(buf, size);
  free(buf);
  return out;
}

int loadBytes(ObSMenu &m, const std::string &bytes) {
  // fmemopen of no bytes is refused: an empty file is one NUL-less read.
  FILE *f = bytes.empty() ? fopen("/dev/null", "rb") : fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
  check(f != nullptr, "cannot open the input");
  const int r = m.load(f);
  fclose(f);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  ObSMenu menu{String(), String()};
  const int r = loadBytes(menu, input);
  check(r == 0 || r == -1, "load gives neither 0 nor -1");
  if (r != 0) {
    check(menu.nItems() == 0 && menu.width() == 0, "a refused load left items");
    return 0;
  }
  const std::string once = storedBytes(menu);
  ObSMenu again{String(), String()};
  check(loadBytes(again, once) == 0, "a stored menu does not load");
  check(storedBytes(again) == once, "a stored menu does not load to itself");
  return 0;
}
