// Fuzz target for the option parser. The input is cut at NUL bytes into an
// argument vector (after a fixed argv[0]) and parsed against a fixed set of
// options of every type. The fatal-error and warning slots are empty, so
// errors come back as -1 instead of stopping the process. Checks: the
// parser never reads beyond argc, what remains is a suffix of the input
// vector ended by a null pointer (untouched when nothing was consumed), and a failed parse changes nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testenv/startup.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "oparser/booloption.h"
#include "oparser/numoption.h"
#include "oparser/optionparser.h"
#include "oparser/stroption.h"

namespace {

constexpr size_t MAX_ARGS = 64;

void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "oparser_fuzz: %s\n", what);
    abort();
  }
}

void startOnce() {
  static bool started = false;
  if (started) return;
  started = true;
  startFuzzProcess("oparser_fuzz");
  fatalErrorHandler(nullptr);
  displayErrorHandler(nullptr);
  displayHandler(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  startOnce();

  std::vector<std::string> words{"prog"};
  std::string current;
  for (size_t i = 0; i < size && words.size() < MAX_ARGS; ++i) {
    if (data[i] == 0) {
      words.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (words.size() < MAX_ARGS) words.push_back(current);

  // One slot beyond argc holds a pointer that the parser must never read:
  // reading it as a value or an option would show in the results.
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  static char beyond[] = "-v";
  argv.push_back(beyond);
  const std::vector<char *> original(argv);
  int argc = static_cast<int>(words.size());

  bool verbose = false;
  bool trace = true;
  String mode;
  int32_t modeIndex = 0;
  int32_t level = 0;
  String file;
  {
    OptionParser parser(false);
    parser << new BoolOption(verbose, "verbose", "", false) << new BoolOption(trace, "trace", 'T', "", true)
           << new StrOption(mode, modeIndex, "mode", "", "localCli", "localCli\tremoteCli\tremoteSrv")
           << new NumOption(level, "level", "", 5, 0, 10) << new StrOption(file, "file", "", "", "");
    const int originalArgc = argc;
    const int32_t result = parser.parse(argc, argv.data());
    check(result == 0 || result == -1, "unexpected result");
    if (result < 0) {
      check(argc == originalArgc && argv == original, "a failed parse changed the arguments");
    } else {
      check(argc >= 1 && argc <= originalArgc, "argc outside the input");
      const int removed = originalArgc - argc;
      // A vector from which nothing was removed is left as it was.
      check(removed == 0 ? argv == original : argv[argc] == nullptr,
            "the remaining arguments are not terminated");
      for (int i = 1; i < argc; ++i) check(argv[i] == original[i + removed], "not a suffix of the input");
      check(argv.back() == beyond, "the slot beyond the vector was written");
    }
    check(level >= 0 && level <= 10, "number outside its bounds");
    check(modeIndex >= 0 && modeIndex <= 2, "index outside the allowed list");
    (void)parser.help();
  }
  return 0;
}
