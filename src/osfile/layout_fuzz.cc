// Fuzz target of the layout-file reader: the input is written as a layout
// file and loaded; every entry maps a spread of offsets, which must land in
// one of its parts at an offset inside it, and a layout that loaded is
// stored and loaded again, which must give the same lines. Lines that would
// be fatal are skipped by an empty fatal slot (the layout is then not ok and
// never stored).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "testenv/startup.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "osfile/layout.h"

namespace {

const std::string &layoutName() {
  static const std::string name = [] {
    char tmpl[] = "/tmp/layout_fuzz.XXXXXX";
    std::string d = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
    startFuzzProcess("layout_fuzz");
    fatalErrorHandler(nullptr);
    return d + "/layout";
  }();
  return name;
}

// A failed check says what failed and shows the input before the fuzzer's
// own report.
std::string current;  // the input under test, shown with a failure

[[noreturn]] void fail(const char *why) {
  std::fprintf(stderr, "layout_fuzz: %s; input:\n", why);
  for (unsigned char c : current) std::fprintf(stderr, "\\x%02x", c);
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  abort();
}

std::string readBack(const std::string &name) {
  std::string out;
  FILE *f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return out;
  char b[4096];
  for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) out.append(b, n);
  std::fclose(f);
  return out;
}

void checkMapping(const PhysLayoutEntry &e) {
  for (int32_t bs : {1, 512, 8192}) {
    for (off_t o : {off_t{0}, off_t{1}, off_t{4095}, off_t{1} << 20, (off_t{1} << 31) + 7, INT64_MAX / 2}) {
      off_t inPart = o;
      off_t left = 0;
      const int32_t i = e.locate(inPart, bs, left);
      if (i < 0 || i >= e.nParts() || inPart < 0 || inPart > o || left <= 0) fail("an offset mapped outside its parts");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &name = layoutName();
  current.assign(reinterpret_cast<const char *>(data), size);
  FILE *f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  std::string stored;
  {
    PhysLayout l(String(name.c_str()));
    if (!l.ok() || l.nEntries() == 0) return 0;
    for (int32_t i = 0; i < l.nEntries(); ++i) checkMapping(*l.entry(i));
    l.addPackedEntry(String("fuzz*"), String("/nowhere"), String());
    if (l.store() != 0) fail("a loaded layout could not be stored");
    stored = readBack(name);
  }
  PhysLayout again(String(name.c_str()));
  if (!again.ok() || again.nEntries() == 0) fail("a stored layout does not load");
  again.addPackedEntry(String("fuzz*"), String("/nowhere"), String());
  again.delEntry(again.nEntries() - 1);
  if (again.store() != 0 || readBack(name) != stored) fail("a stored layout does not store the same");
  return 0;
}
