// OptionParser: consumes the leading options of a command line against the
// options a program declared, plus the built-ins help (-H), version (-V),
// hide-banner (-b), window (-W) and compile-info. It owns the options added
// to it. Parse errors are fatal errors and misuses are warnings, both
// through the process's output handlers; unless hidden, parsing ends with the
// start-up banner.
#pragma once

#include <cstdint>

#include "arrays/ptrarray.h"
#include "itypes/string.h"
#include "oparser/option.h"

class OptionParser {
 public:
  explicit OptionParser(bool showBanner);
  // Shows the banner; the text is not kept. The const char * form keeps a
  // literal from converting to the bool above.
  explicit OptionParser(const String &text);
  explicit OptionParser(const char *text);
  virtual ~OptionParser();
  OptionParser(const OptionParser &) = delete;
  OptionParser &operator=(const OptionParser &) = delete;

  virtual bool execute() { return true; }

  // Appends an option; the parser owns it from then on (and deletes it at
  // once when the list cannot grow, giving -1). Otherwise 0.
  int32_t addOption(Option *option);
  OptionParser &operator<<(Option *option);
  void compileData(const String &info) { compileInfo = info; }

  // Consumes the options at the front of argv[1..argc-1]: the options end at
  // the first argument that does not begin with "-", or after an argument
  // "--" followed by white space. On return argv[0] is followed by the
  // remaining arguments (still ended by a null pointer) and argc counts them.
  // Never reads beyond argv[argc-1]. 0; or -1 when a fatal error was
  // reported but did not stop the process (the fatal-error slot is empty),
  // and then argc and argv are left as they were.
  int32_t parse(int &argc, char **argv);

  // One line per option, built-ins first: "-x, --name arg : description".
  String help() const;
  // Calls every option's assignItem().
  void assign();

  bool showBanner;
  String compileInfo;

 private:
  // The first option with that letter (a character code) or long name; null
  // when none. An empty name matches nothing.
  Option *byLetter(int c) const;
  Option *byName(const char *name) const;
  // Acts on a built-in: 1 when arg named one, 0 when not, -1 when its fatal
  // error did not stop the process.
  int32_t builtIn(const char *arg);
  int32_t parseLong(const char *arg, int argc, char **argv, int &next);
  int32_t parseGroup(const char *arg, int argc, char **argv, int &next);

  PtrArray<Option> options_;
  bool windowAsked_ = false;
};

// Process start-up with options: startUp(name, argc, argv), then
// parser.parse(argc, argv), then setArgs(argc, argv) so that the process
// configuration holds the remaining arguments. The result of parse.
int32_t startUp(const String &name, int &argc, char **&argv, OptionParser &parser);
