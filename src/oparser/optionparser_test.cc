/*
 * Runs OptionParser over hand-made command lines and compares the bound variables, the leftover
 * arguments, the warnings and the fatal texts. Program supplies one fixed set of options, and
 * tables of cases drive most tests. Parses that return are checked in the test process; those that
 * end it run in a death-test child, whose handler hands the fatal text to the matcher. The output
 * handlers belong to the process, so tests that empty the fatal slot must put the old handler
 * back.
 */
#include "oparser/optionparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/anyvalue.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "msgtable/message.h"
#include "oparser/booloption.h"
#include "oparser/numoption.h"
#include "oparser/oparser_testutil.h"
#include "oparser/stroption.h"

using namespace oparser_test;

namespace {

// A null String is turned into an empty std::string here, so comparisons do not depend on what
// toCharPtr gives for null.
std::string text(const String &s) { return s.isNull() ? std::string() : std::string(toCharPtr(s)); }

// Warning texts are compared whole and in order: "-vfin.txt" must give COMBINED first and then
// GLUED.
const char GLUED[] = "option arguments should be separated by white space";
const char COMBINED[] = "options with arguments can not be combined with other options";

// A program's declared options and the variables they are bound to; each
// construction starts from the defaults.
struct Program {
  // The body runs after the member initialisers, so defaults written by the options replace them:
  // mode becomes "localCli" with modeIndex 0. Options declared without a letter answer to the
  // first letter of their name, as -v, -q, -l and -f show; the 0 given to "extra" leaves it
  // without one.
  Program() {
    parser << new BoolOption(verbose, "verbose", "be verbose", false)
           << new BoolOption(quiet, "quiet", "be quiet", true)
           << new StrOption(mode, modeIndex, "mode", 'm', "[OPT_TEST_MODE\tconnection mode]",
                            "localCli", "localCli\tremoteCli\tremoteSrv")
           << new NumOption(level, "level", "trace level", 5, 0, 10)
           << new StrOption(file, "file", "input file", "none", "")
           << new BoolOption(extra, "extra", 0, "long form only", false);
  }

  OptionParser parser{false};
  // For quiet and level these starting values differ from the declared defaults (true and 5), so a
  // row expecting the defaults also proves that they were applied.
  bool verbose = false;
  bool quiet = false;
  bool extra = false;
  String mode;
  int32_t modeIndex = 0;
  int32_t level = 0;
  String file;
};

class OptionParserTest : public ::testing::Test {
 protected:
  void SetUp() override { startProcess(); }
};

// One row of OptionForms. The member defaults repeat Program's defaults, so a row lists only what
// changes. Rows are filled by position: one that changes level must also spell out verbose, quiet
// and mode. A new field therefore belongs at the end, as extra does.
struct Form {
  const char *what;
  std::vector<std::string> args;
  std::vector<std::string> rest;  // what remains after argv[0]
  bool verbose = false;
  bool quiet = true;
  const char *mode = "localCli";
  int32_t level = 5;
  const char *file = "none";
  std::vector<std::string> warnings = {};
  bool extra = false;
};

}  // namespace

TEST_F(OptionParserTest, OptionForms) {
  // In "-vfin.txt" v is set, then f takes the rest, "in.txt", as its value. "remote" begins both
  // remoteCli and remoteSrv, and the earlier entry wins. 4294967303 is 2^32 + 7: cut to 32 bits it
  // would be 7 and pass the range check, so the row catches a narrowing before the check.
  const Form forms[] = {
      {"letter, separate argument", {"-m", "remoteCli", "x"}, {"x"}, false, true, "remoteCli"},
      {"long name, separate argument", {"--mode", "remoteCli"}, {}, false, true, "remoteCli"},
      {"glued value", {"-mremoteCli"}, {}, false, true, "remoteCli", 5, "none", {GLUED}},
      {"bool then argument letter", {"-vm", "remoteCli"}, {}, true, true, "remoteCli", 5, "none", {COMBINED}},
      {"bool then glued value", {"-vfin.txt"}, {}, true, true, "localCli", 5, "in.txt", {COMBINED, GLUED}},
      {"group of yes/no letters", {"-vq"}, {}, true, true},
      {"no- before a letter", {"-no-q"}, {}, false, false},
      {"no- before a group", {"-no-vq"}, {}, false, false},
      {"no- before a name", {"--no-quiet"}, {}, false, false},
      {"long yes/no", {"--verbose"}, {}, true},
      {"long form only", {"--extra"}, {}, false, true, "localCli", 5, "none", {}, true},
      {"unknown letter skipped inside a group", {"-xv"}, {}, true},
      {"b hides the banner, rest of group ignored", {"-bv"}, {}, false},
      {"long hide-banner", {"--hide-banner", "-v"}, {}, true},
      {"abbreviated value", {"-m", "local"}, {}, false, true, "localCli"},
      {"ambiguous abbreviation: first entry", {"-m", "remote"}, {}, false, true, "remoteCli"},
      {"number in range", {"-l", "7"}, {}, false, true, "localCli", 7},
      {"number out of range", {"--level", "11"}, {}, false, true, "localCli", 5, "none",
       {"Option 'level' not between allowed range (0 - 10),\nassuming default (5)"}},
      {"number beyond 32 bits", {"-l", "4294967303"}, {}, false, true, "localCli", 5, "none",
       {"Option 'level' not between allowed range (0 - 10),\nassuming default (5)"}},
      {"value that begins with -", {"-f", "-v"}, {}, false, true, "localCli", 5, "-v"},
      {"stops at a non-option", {"-v", "data", "-q", "--mode"}, {"data", "-q", "--mode"}, true},
      {"-- and a blank ends the options", {"-v", "-- ", "-no-q"}, {"-no-q"}, true},
      {"-- and a tab, rest ignored", {"--\tjunk", "-v"}, {"-v"}, false},
      {"window", {"-W"}, {}, false, true, "localCli", 5, "none", {"Can't edit options on non-GUI application."}},
      {"nothing to parse", {}, {}},
  };
  for (const Form &form : forms) {
    SCOPED_TRACE(form.what);
    WarningRecorder warnings;
    // A new Program for each row keeps values set by one command line from reaching the next.
    Program program;
    Argv args(form.args);
    // A failure here leaves the whole test, skipping the later rows, while the EXPECT checks below
    // let the loop go on.
    ASSERT_EQ(program.parser.parse(args.argc, args.argv()), 0);
    EXPECT_EQ(args.rest(), form.rest);
    EXPECT_TRUE(args.terminated());
    EXPECT_EQ(program.verbose, form.verbose);
    EXPECT_EQ(program.quiet, form.quiet);
    EXPECT_EQ(program.extra, form.extra);
    EXPECT_EQ(text(program.mode), form.mode);
    EXPECT_EQ(program.level, form.level);
    EXPECT_EQ(text(program.file), form.file);
    // The full list is compared, so an unexpected warning fails a row that names none.
    EXPECT_EQ(warnings.texts(), form.warnings);
  }
}

// "remoteS" rules out remoteCli and leaves remoteSrv, third in the list and so position 2; the
// full entry is stored, not the abbreviation.
TEST_F(OptionParserTest, AbbreviationStoresTheEntrysPosition) {
  Program program;
  Argv args{"--mode", "remoteS"};
  ASSERT_EQ(program.parser.parse(args.argc, args.argv()), 0);
  EXPECT_EQ(text(program.mode), "remoteSrv");
  EXPECT_EQ(program.modeIndex, 2);
}

TEST_F(OptionParserTest, ParseErrorsAreFatal) {
  const std::string invalid = "Invalid option: ";
  const std::string expected = text(libMsg("EXPECTEDARG"));
  const std::string negation = "Negation only applies to bool values.";
  // Compare "-vy" with the "-xv" row of OptionForms: an unknown letter is skipped when another
  // follows it, but is fatal as the last of its group.
  const struct {
    std::vector<std::string> args;
    std::string fatal;
  } cases[] = {
      {{"-y"}, invalid + "-y"},               // one unknown letter
      {{"-vy"}, invalid + "-vy"},             // an unknown letter ends the group
      {{"-"}, invalid + "-"},                 // empty group
      {{"-no-"}, invalid + "-no-"},
      {{"--"}, invalid + "--"},               // bare "--": a long option with an empty name
      {{"--no-"}, invalid + "--no-"},
      {{"--verb"}, invalid + "--verb"},       // names compare whole, never abbreviated
      {{"--verbose=1"}, invalid + "--verbose=1"},
      {{"--%s%n%x"}, invalid + "--%s%n%x"},   // command-line text is never a format
      {{"-no-m", "remoteCli"}, negation},
      {{"--no-mode", "remoteCli"}, negation},
      {{"-no-vm", "remoteCli"}, negation},
      {{"-m"}, expected},                     // argument missing at the end of the line
      {{"--mode"}, expected},
      {{"-vm"}, expected},
      {{"-m", "bogus"}, "bogus argument not valid for mode option."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The child must end inside the block: if parse returned, the death test would fail. A plain
    // string as the last argument would be taken as a regular expression, hence the matcher.
    EXPECT_EXIT(
        {
          fatalErrorHandler(framedFatal);
          Program program;
          Argv args(c.args);
          program.parser.parse(args.argc, args.argv());
        },
        abnormalExit, exactly(c.fatal));
  }
}

TEST_F(OptionParserTest, WithoutFatalHandlerParseGivesUpAndKeepsArguments) {
  OutputHandler old = fatalErrorHandler(nullptr);
  Program program;
  Argv args{"-v", "-y", "rest"};
  // The valid "-v" stands before the bad "-y", so a parser that removed options as it went would
  // be caught by the checks on argc and rest.
  EXPECT_EQ(program.parser.parse(args.argc, args.argv()), -1);
  fatalErrorHandler(old);
  EXPECT_EQ(args.argc, 4);
  EXPECT_EQ(args.rest(), (std::vector<std::string>{"-v", "-y", "rest"}));
}

TEST_F(OptionParserTest, NeverReadsBeyondArgc) {
  // The vector holds more than argc counts: what lies beyond must stay unseen.
  OutputHandler old = fatalErrorHandler(nullptr);
  Program program;
  Argv missing{"-m", "remoteCli"};
  int argc = 2;  // "prog" "-m"
  // Reading past argc would find "remoteCli", return 0 and change mode.
  EXPECT_EQ(program.parser.parse(argc, missing.argv()), -1);
  EXPECT_EQ(text(program.mode), "localCli");
  fatalErrorHandler(old);

  Argv options{"-v", "-no-q"};
  argc = 2;  // "prog" "-v"
  // Here a read past argc would find "-no-q" and turn quiet off.
  EXPECT_EQ(program.parser.parse(argc, options.argv()), 0);
  EXPECT_EQ(argc, 1);
  EXPECT_TRUE(program.verbose);
  EXPECT_TRUE(program.quiet);
}

TEST_F(OptionParserTest, HelpText) {
  Program program;
  // The texts of the built-ins come from the message table, so rewording them does not break the
  // test. The window and compile-info built-ins have no line, and "--extra" shows no letter
  // column.
  const std::string expected = "-H, --help : " + text(libMsg("HELPOPT")) + "\n" +
                               "-V, --version : " + text(libMsg("VERSOPT")) + "\n" +
                               "-b, --hide-banner : " + text(libMsg("BANNEROPT")) + "\n" +
                               "-v, --verbose : be verbose\n"
                               "-q, --quiet : be quiet\n"
                               "-m, --mode str : connection mode\n"
                               "-l, --level num : trace level\n"
                               "-f, --file str : input file\n"
                               "--extra : long form only\n";
  EXPECT_EQ(text(program.parser.help()), expected);
}

TEST_F(OptionParserTest, HelpAndVersionPrintAndStop) {
  Program program;
  const std::string help = text(appMsg("USAGE")) + "\n" + text(program.parser.help());
  const std::string version =
      text(libMsg("VERSION")(AnyValue(appName()), AnyValue(appVersion())));
  // Both outputs leave through the fatal handler, so the "-v" that follows in the child is not
  // reached.
  const struct {
    const char *arg;
    std::string fatal;
  } cases[] = {
      {"-H", help},
      {"-Hjunk", help},  // only the first letter counts
      {"--help", help},
      {"-V", version},
      {"--version", version},
      {"--compile-info", "No compile-info available."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EXIT(
        {
          fatalErrorHandler(framedFatal);
          Program inChild;
          Argv args({c.arg, "-v"});
          inChild.parser.parse(args.argc, args.argv());
        },
        abnormalExit, exactly(c.fatal));
  }
}

TEST_F(OptionParserTest, CompileInfoShowsLibraryStamps) {
  Program program;
  // The stamps follow this text with nothing between them, so the line break has to be part of the
  // text.
  program.parser.compileData("built for the test\n");
  EXPECT_EXIT(
      {
        fatalErrorHandler(framedFatal);
        Argv args{"--compile-info"};
        program.parser.parse(args.argc, args.argv());
      },
      abnormalExit, exactly("built for the test\n" + text(LibraryInfo::libraries())));
}

TEST_F(OptionParserTest, BannerUnlessHidden) {
  const std::string banner = text(appName()) + ": " + text(appVersion());
  const struct {
    // In "-bH" the b ends the group, so H prints no help and parse still returns 0.
    std::vector<std::string> args;
    bool shown;
  } cases[] = {{{}, true}, {{"-b"}, false}, {{"-bH"}, false}, {{"--hide-banner"}, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    OptionParser parser("with banner");
    Argv args(c.args);
    // Capturing starts after the constructor, so only what parse writes is searched for the
    // banner.
    testing::internal::CaptureStderr();
    EXPECT_EQ(parser.parse(args.argc, args.argv()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find(banner) != std::string::npos, c.shown) << err;
    EXPECT_EQ(parser.showBanner, c.shown);
  }
}

// The child reports through its exit code: 0 when all conditions hold, 2 otherwise. The expected
// argument count of 2 is the program name plus "data", "-v" having been consumed.
TEST_F(OptionParserTest, StartUpLeavesRemainingArgumentsInProcessConfig) {
  // In a child: the process configuration keeps pointers into this vector.
  EXPECT_EXIT(
      {
        Program program;
        Argv args({"-v", "data"});
        int argc = args.argc;
        char **argv = args.argv();
        const int32_t result = startUp("oparser_test", argc, argv, program.parser);
        const bool ok = result == 0 && program.verbose && argCnt() == 2 && text(argVal(1)) == "data";
        exit(ok ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}
