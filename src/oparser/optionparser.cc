/*
 * Parses a command line against the options added to the parser. parse walks the leading arguments
 * that start with '-', offers each to builtIn first and then to parseLong or parseGroup, which
 * find the option and hand it its value. These helpers share one convention: a negative result
 * means that an error was reported and came back, and it ends the parse. Arguments are removed
 * from argv only after the whole walk has succeeded. Options must be added before parse or help is
 * called, since both work from the list as it stands.
 */
#include "oparser/optionparser.h"

#include <cstring>

#include "expr/anyvalue.h"
#include "misc/chartab.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "msgtable/message.h"

namespace {

// Options are few; the list grows four slots at a time.
constexpr int32_t OPTION_BLOCK = 4;

constexpr char NEGATION[] = "no-";
constexpr size_t NEGATION_LENGTH = sizeof NEGATION - 1;

bool isNegated(const char *name) { return std::strncmp(name, NEGATION, NEGATION_LENGTH) == 0; }

// The fatal errors of parsing. Each returns -1: it comes back only when the
// fatal-error slot is empty, and the parse then gives up. Command-line text
// goes into the message as an argument, never as a format.
int32_t invalidOption(const char *arg) {
  errorText(libMsg("INVOPT", "Invalid option: #0")(AnyValue(arg), AnyValue()));
  return -1;
}

int32_t expectedArgument() {
  errorText(libMsg("EXPECTEDARG"));
  return -1;
}

int32_t negationError() {
  errorText("Negation only applies to bool values.");
  return -1;
}

// argRep is null for an option without an argument.
enum class BuiltIn { NONE, HELP, VERSION, HIDE_BANNER, WINDOW, COMPILE_INFO };

// Long forms compare the whole name; short forms only the first letter, the
// rest of the argument is ignored.
BuiltIn builtInOf(const char *arg) {
  if (arg[1] == '-') {
    static const struct {
      const char *name;
      BuiltIn kind;
    } longForms[] = {{"help", BuiltIn::HELP},
                     {"version", BuiltIn::VERSION},
                     {"hide-banner", BuiltIn::HIDE_BANNER},
                     {"window", BuiltIn::WINDOW},
                     {"compile-info", BuiltIn::COMPILE_INFO}};
    for (const auto &form : longForms) {
      if (std::strcmp(arg + 2, form.name) == 0) return form.kind;
    }
    return BuiltIn::NONE;
  }
  switch (arg[1]) {
    case 'H':
      return BuiltIn::HELP;
    case 'V':
      return BuiltIn::VERSION;
    case 'b':
      return BuiltIn::HIDE_BANNER;
    case 'W':
      return BuiltIn::WINDOW;
    default:
      return BuiltIn::NONE;
  }
}

// A null argRep leaves out the argument word: a flag gives "-v, --verbose : text", a number "-l,
// --level num : text".
void helpLine(String &text, int16_t letter, const String &name, const String *argRep,
              const String &description) {
  if (letter != 0) {
    text += '-';
    text += static_cast<char>(letter);
    if (name) text += ", ";
  }
  if (name) {
    text += "--";
    text += name;
  }
  if (argRep != nullptr) {
    text += ' ';
    text += *argRep;
  }
  text += " : ";
  text += description;
  text += '\n';
}

}  // namespace

OptionParser::OptionParser(bool showBanner) : showBanner(showBanner), options_(0, OPTION_BLOCK) {}

OptionParser::OptionParser(const String &) : OptionParser(true) {}

OptionParser::OptionParser(const char *) : OptionParser(true) {}

OptionParser::~OptionParser() {
  for (int32_t i = 0; i < options_.dim(); ++i) delete options_.elem(i);
}

// Takes ownership even when it fails: an option that cannot be added is deleted here, so the
// caller must not use it after -1. Options must come from new, as the destructor deletes them.
int32_t OptionParser::addOption(Option *option) {
  if (option == nullptr) return -1;
  if (options_.add(option) < 0) {
    delete option;
    return -1;
  }
  return 0;
}

OptionParser &OptionParser::operator<<(Option *option) {
  addOption(option);
  return *this;
}

void OptionParser::assign() {
  for (int32_t i = 0; i < options_.dim(); ++i) options_.elem(i)->assignItem();
}

// The cast matches the way letters are stored: a signed char of -23 becomes 233. Of options with
// the same letter, the first one added wins.
Option *OptionParser::byLetter(int c) const {
  const int16_t code = static_cast<unsigned char>(c);
  for (int32_t i = 0; i < options_.dim(); ++i) {
    if (options_.elem(i)->letter() == code) return options_.elem(i);
  }
  return nullptr;
}

Option *OptionParser::byName(const char *name) const {
  if (*name == '\0') return nullptr;
  for (int32_t i = 0; i < options_.dim(); ++i) {
    const String &sequence = options_.elem(i)->sequence();
    if (sequence && std::strcmp(toCharPtr(sequence), name) == 0) return options_.elem(i);
  }
  return nullptr;
}

// Returns 0 when arg is no built-in, 1 when it was handled and -1 after a text that went out
// through errorText and came back. Help, version and compile info take that path too, so they end
// the parse even when nothing stops the process.
int32_t OptionParser::builtIn(const char *arg) {
  const BuiltIn kind = builtInOf(arg);
  String fatal;
  switch (kind) {
    case BuiltIn::NONE:
      return 0;
    case BuiltIn::HIDE_BANNER:
      showBanner = false;
      return 1;
    case BuiltIn::WINDOW:
      windowAsked_ = true;
      return 1;
    case BuiltIn::HELP:
      fatal = String(appMsg("USAGE")) + "\n" + help();
      break;
    case BuiltIn::VERSION:
      fatal = libMsg("VERSION")(AnyValue(appName()), AnyValue(appVersion()));
      break;
    case BuiltIn::COMPILE_INFO:
      fatal = compileInfo.isNull() ? String("No compile-info available.")
                                   : compileInfo + LibraryInfo::libraries();
      break;
  }
  errorText(fatal);
  return -1;
}

// next is the index of the first argument not yet used; taking a value advances it, and parse
// continues from there. The value is taken whatever it looks like, so "--level -2" gives "-2" to
// level.
int32_t OptionParser::parseLong(const char *arg, int argc, char **argv, int &next) {
  const char *name = arg + 2;
  const bool negated = isNegated(name);
  if (negated) name += NEGATION_LENGTH;
  Option *option = byName(name);
  if (option == nullptr) return invalidOption(arg);
  if (!option->hasArguments()) return option->setValue(negated, nullptr);
  if (negated) return negationError();
  if (next >= argc || argv[next] == nullptr) return expectedArgument();
  return option->setValue(false, argv[next++]);
}

// With a flag v and a numeric option l, "-vl5" sets v, then warns twice at l, for the combination
// and for the missing space, and passes "5" on as the value.
int32_t OptionParser::parseGroup(const char *arg, int argc, char **argv, int &next) {
  const char *group = arg + 1;
  const bool negated = isNegated(group);
  if (negated) group += NEGATION_LENGTH;
  if (*group == '\0') return invalidOption(arg);
  for (const char *p = group; *p != '\0'; ++p) {
    Option *option = byLetter(*p);
    if (option == nullptr) {
      // An unknown letter is skipped, unless it ends the group.
      if (p[1] == '\0') return invalidOption(arg);
      continue;
    }
    if (!option->hasArguments()) {
      if (option->setValue(negated, nullptr) < 0) return -1;
      continue;
    }
    // An option with an argument ends the group: the rest is its value.
    if (negated) return negationError();
    if (p != group) warningText("options with arguments can not be combined with other options");
    if (p[1] != '\0') {
      warningText("option arguments should be separated by white space");
      return option->setValue(false, p + 1);
    }
    if (next >= argc || argv[next] == nullptr) return expectedArgument();
    return option->setValue(false, argv[next++]);
  }
  return 0;
}

// On -1 argc and argv are untouched, but options handled before the error have already stored
// their values.
int32_t OptionParser::parse(int &argc, char **argv) {
  windowAsked_ = false;
  int i = 1;
  while (argv != nullptr && i < argc && argv[i] != nullptr && argv[i][0] == '-') {
    const char *arg = argv[i];
    int next = i + 1;
    // "--" and white space: the end of the options, consumed with them.
    if (arg[1] == '-' && arg[2] != '\0' && isSpaceChar(arg[2])) {
      i = next;
      break;
    }
    int32_t result = builtIn(arg);
    if (result == 0) {
      result = arg[1] == '-' ? parseLong(arg, argc, argv, next) : parseGroup(arg, argc, argv, next);
    }
    if (result < 0) return -1;
    i = next;
  }
  const int consumed = i - 1;
  if (consumed > 0) {
    // With "prog --level 3 file" i ends at 3 and consumed is 2: argv[3] moves to argv[1], argc
    // drops from 4 to 2 and argv[2] becomes null. Going upwards is right because each target lies
    // below its source, so no entry is overwritten before it is copied.
    for (int k = i; k < argc; ++k) argv[k - consumed] = argv[k];
    argc -= consumed;
    argv[argc] = nullptr;
  }
  // Comes after the walk, so that --hide-banner can still switch it off.
  if (showBanner) banner(appName(), appVersion());
  if (windowAsked_) warningText("Can't edit options on non-GUI application.");
  return 0;
}

String OptionParser::help() const {
  String text;
  helpLine(text, 'H', "help", nullptr, libMsg("HELPOPT"));
  helpLine(text, 'V', "version", nullptr, libMsg("VERSOPT"));
  helpLine(text, 'b', "hide-banner", nullptr, libMsg("BANNEROPT"));
  for (int32_t i = 0; i < options_.dim(); ++i) {
    const Option *option = options_.elem(i);
    const String argRep = option->argRep();
    helpLine(text, option->letter(), option->sequence(), option->hasArguments() ? &argRep : nullptr,
             option->description());
  }
  return text;
}

int32_t startUp(const String &name, int &argc, char **&argv, OptionParser &parser) {
  startUp(name, argc, argv);
  const int32_t result = parser.parse(argc, argv);
  // Follows parse so that setArgs receives the arguments left after the options; after a failed
  // parse it receives the full vector.
  setArgs(argc, argv);
  return result;
}
