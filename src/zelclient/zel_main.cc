// zel: the command-line client of zelsrv. It logs in to a running zelsrv
// over TCP or a Unix-domain socket, opens one session and one command, and
// runs ZEL statements from -c, from -f files or from standard input, one
// statement at a time, printing each result as a table (or tab-separated
// lines with -t) and each refusal as the server's keyed text.
#include <fcntl.h>
#include <getopt.h>
#include <pwd.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "itypes/string.h"
#include "misc/processconfig.h"
#include "zelclient/zellink.h"
#include "zelclient/zelscript.h"
#include "zelclient/zelsession.h"
#include "zelclient/zeltable.h"

namespace {

// Turns the command line into an Options, logs in through ZelLink and feeds statements to one
// Client until the input ends. main parses the options, gets the password, then opens link,
// session and command in that order and releases them in reverse. Text from a stream or the line
// editor passes through a ZelScript, which cuts it into statements; Client::run takes each through
// the shared ZelCommand and prints its result. A refusal travels back as false and becomes exit
// status 1, while a failure before the Client exists gives 2.
constexpr const char *kUsage =
    "zel: the command-line client of zelsrv, the query server of the Marquena database.\n"
    "\n"
    "Usage: zel [OPTION]... [-f FILE]... \n"
    "\n"
    "Connection and login:\n"
    "  -h, --host=HOST           zelsrv's TCP host (default 127.0.0.1)\n"
    "  -p, --port=PORT           zelsrv's TCP port\n"
    "  -S, --socket=PATH         zelsrv's Unix-domain socket (instead of TCP)\n"
    "  -U, --user=NAME           the user to log in as (default: your login name)\n"
    "      --password-file=FILE  read the password from the first line of FILE, which\n"
    "                            must be yours and not readable or writable by others\n"
    "                            (mode 0600); without it the password is asked on the\n"
    "                            terminal, without echo. It is never taken from the\n"
    "                            command line.\n"
    "  -d, --schema=NAME         USE this schema before anything else\n"
    "\n"
    "What to run (in this order; without -c or -f: standard input):\n"
    "  -c, --command=TEXT        run the statements of TEXT (may be repeated)\n"
    "  -f, --file=FILE           run the statements of FILE, '-' for standard input\n"
    "                            (may be repeated)\n"
    "  Statements end at ';' (not inside quotes or comments /* */ and //) and run\n"
    "  one at a time. On a terminal zel is interactive: line editing and history\n"
    "  (~/.zel_history), the prompt 'zel:SCHEMA> ' with the schema of the last USE,\n"
    "  '\\q' or end of file to leave.\n"
    "\n"
    "Output:\n"
    "  Each result is an aligned table under the column names, then 'N rows';\n"
    "  numbers, dates and times by their types' text forms. A statement without\n"
    "  rows prints its first keywords (INSERT with its row count). A refused\n"
    "  statement prints the server's keyed text, e.g. '(ER_SCH_EXIST): ...',\n"
    "  on standard error, with the file and line where it began.\n"
    "  -t, --tab                 tab-separated values, no headings, no counts\n"
    "  -n, --null=TEXT           how a null value is written (default: empty)\n"
    "  -s, --stop-on-error       stop at the first refused statement\n"
    "      --help                this text\n"
    "\n"
    "Environment: ZEL_LOGIN_KEY, the key of the password conversion (the same\n"
    "value as zelsrv's). Exit status: 0 when every statement was accepted, 1 when\n"
    "one was refused, 2 when zel could not connect or log in or its options are wrong.\n";

// Filled by parseOptions and then left unchanged; Client keeps a reference to it, so it has to
// outlive the Client.
struct Options {
  ZelEndpoint where;
  std::string user;
  // Empty means that the password is asked on the terminal.
  std::string passwordFile;
  std::string schema;
  // One list for both kinds keeps the order of the command line: -f a -c x -f b runs a, then x,
  // then b. Empty means standard input.
  std::vector<std::pair<char, std::string>> inputs;  // 'c' text or 'f' file, in order
  bool tab = false;
  std::string nullMarker;
  bool stopOnError = false;
};

// Returns the exit status for wrong options, so that parseOptions can hand it straight to main.
int usageError(const std::string &what) {
  std::fprintf(stderr, "zel: %s\nTry 'zel --help'.\n", what.c_str());
  return 2;
}

// Looks up the real user id in the password database, not in the environment. An id without an
// entry gives an empty name, which parseOptions turns into a request for --user.
std::string loginName() {
  const passwd *pw = getpwuid(getuid());
  return pw != nullptr ? pw->pw_name : "";
}

// The first line of a password file that only its owner may read: refused
// when it is not a regular file of the real user or when group or others
// have any right to it.
bool passwordFromFile(const std::string &path, std::string &password, std::string &error) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. The checks
  // below use fstat on this descriptor, so they apply to the very file that is read, even if the
  // path is renamed meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok || !S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
  } else if (st.st_uid != getuid()) {
    error = path + ": not owned by you";
    // Any right of group or others counts: 0640 & 077 is 040 and is refused, while 0600 and 0400
    // give 0 and pass.
    ok = false;
  } else if ((st.st_mode & 077) != 0) {
    char mode[8];
    // The mask 07777 drops the file type bits, so that a regular file of mode 0640 is shown as
    // 0640.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    error = path + ": mode " + mode + " lets others read or change it; it must be 0600";
    ok = false;
  }
  if (ok) {
    char buffer[1025];
    // A single read of at most 1024 bytes; the first line has to fit in that. An empty file yields
    // an empty password, not an error.
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    if (n < 0) {
      error = path + ": " + std::strerror(errno);
      ok = false;
    } else {
      password.assign(buffer, static_cast<size_t>(n));
      explicit_bzero(buffer, sizeof buffer);
      // Without a newline find gives npos and substr keeps the whole text. A file with CR LF line
      // ends works too: "abc\r\n" becomes "abc\r" here and "abc" on the next line.
      password = password.substr(0, password.find('\n'));
      if (!password.empty() && password.back() == '\r') password.pop_back();
    }
  }
  ::close(fd);
  return ok;
}

// Asks for the password on the terminal with echo off.
bool passwordFromTerminal(const std::string &user, std::string &password, std::string &error) {
  // Opens the controlling terminal itself, so the question works while standard input is a pipe or
  // a file of statements.
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = "no terminal to ask the password on; give --password-file";
    return false;
  }
  const std::string prompt = "Password for " + user + ": ";
  (void)!write(fd, prompt.data(), prompt.size());
  termios old{};
  // The old settings are kept for the restore below; if they can't be read, the terminal mode is
  // left alone and the password is still read.
  const bool isTty = tcgetattr(fd, &old) == 0;
  if (isTty) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // With ECHO off the user's Enter would not show either; ECHONL echoes just that newline, so
    // later output starts on a fresh line.
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH also discards input typed before the prompt, which would otherwise become part of
    // the password.
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  password.clear();
  char ch = 0;
  while (read(fd, &ch, 1) == 1 && ch != '\n') password += ch;
  // Has to run before the return, since the terminal settings outlive the process and the shell
  // would be left without echo.
  if (isTty) tcsetattr(fd, TCSAFLUSH, &old);
  ::close(fd);
  return true;
}

// What a statement is, for the line printed after one without rows: its
// first keyword, and the second after CREATE, DROP, BEGIN, COMMIT, ROLLBACK.
std::string tagOf(const std::string &text) {
  std::istringstream in(text);
  std::string first, second;
  in >> first >> second;
  // Keeps the leading letters in upper case and stops at the first other character, so "commit;"
  // becomes COMMIT and "insert(" becomes INSERT.
  auto word = [](std::string w) {
    std::string out;
    for (char ch : w) {
      if (!std::isalpha(static_cast<unsigned char>(ch))) break;
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return out;
  };
  first = word(first);
  second = word(second);
  // "create schema shop;" gives CREATE SCHEMA, whereas "COMMIT;" has no second word and gives
  // COMMIT alone.
  if ((first == "CREATE" || first == "DROP" || first == "BEGIN" || first == "COMMIT" || first == "ROLLBACK") &&
      !second.empty())
    return first + " " + second;
  return first;
}

// Runs statements one after another on a single ZelCommand and remembers the schema for the
// prompt. Both references are borrowed: the Options and the command must live as long as
// statements are run.
class Client {
 public:
  Client(const Options &o, ZelCommand &cmd) : opt_(o), cmd_(cmd) {}

  // Runs one statement: true when it was accepted. `where` prefixes an
  // error ("file:line: ").
  bool run(const ZelStatement &st, const std::string &where) {
    // Each step is taken only if the one before returned ZEL_OK; the first other code goes to
    // refused, which decides what it means.
    int32_t v = cmd_.set(st.text);
    if (v == ZEL_OK) v = cmd_.parse();
    if (v == ZEL_OK) v = cmd_.startRun();
    if (v != ZEL_OK) return refused(v, where);
    // Each pass runs one statement of the text and prints its output before the next pass, until
    // ZEL_NO_STATEMENT_LEFT ends the loop. A warning is printed and its output still follows.
    for (;;) {
      v = cmd_.run();
      if (v == ZEL_NO_STATEMENT_LEFT) break;
      if (v != ZEL_OK && v != ZEL_WARNING) return refused(v, where);
      if (v == ZEL_WARNING) warn(where);
      // output fails only when the rows could not be fetched, which is handled like a lost
      // connection.
      if (!output(st)) return refused(ZEL_NO_REPLY, where);
    }
    // Reached only after the loop has ended normally, so a refused USE leaves the prompt's schema
    // as it was.
    track(st.text);
    return true;
  }

  const std::string &schema() const { return schema_; }

 private:
  // Prints the reason for a code other than ZEL_OK and returns what run should return: false for
  // an error or a lost connection, true for a warning.
  bool refused(int32_t v, const std::string &where) {
    // What went before is printed before the refusal, also when standard
    // output is a pipe and standard error the terminal.
    std::fflush(stdout);
    if (v == ZEL_NO_REPLY) {
      std::fprintf(stderr, "zel: %sthe connection to zelsrv failed\n", where.c_str());
      // Makes runStream, interactive and main stop even without --stop-on-error, since no further
      // statement could succeed.
      lost_ = true;
      return false;
    }
    // Comes from set, parse or startRun; the loop in run deals with its own warnings before it
    // would call this.
    if (v == ZEL_WARNING) {
      warn(where);
      return true;
    }
    std::fprintf(stderr, "%serror: %s\n", where.c_str(), cmd_.errorText().c_str());
    return false;
  }

  void warn(const std::string &where) {
    std::fflush(stdout);
    std::fprintf(stderr, "%swarning: %s\n", where.c_str(), cmd_.errorText().c_str());
  }

  // The output of the statement run last: its rows as a table, or its tag.
  bool output(const ZelStatement &st) {
    ZelRowHeader header;
    // No row header means a statement without rows: its tag is printed, or nothing at all with
    // --tab, so that tab-separated output holds data alone.
    if (!cmd_.hasOutput(header)) {
      if (!opt_.tab) {
        std::string tag = tagOf(st.text);
        // Adds the row count to the three changing statements, for example "INSERT 3".
        if (tag == "INSERT" || tag == "UPDATE" || tag == "DELETE") tag += " " + std::to_string(cmd_.rowCount());
        std::printf("%s\n", tag.c_str());
      }
      return true;
    }
    // All rows are collected before anything is printed, so a result takes memory in proportion to
    // its size, and a fetch that fails midway prints none of it.
    std::vector<ZelRow> rows;
    if (cmd_.getAllFields(header, [&](const std::vector<ZelField> &f) { rows.push_back(header.texts(f)); }) < 0)
      return false;
    const std::string text = opt_.tab ? zelTabbed(rows, opt_.nullMarker) : zelTable(header, rows, opt_.nullMarker);
    // Written by length, so a zero byte inside a value does not cut the output short.
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!opt_.tab) std::fputc('\n', stdout);
    std::fflush(stdout);
    return true;
  }

  // The schema of the prompt: the first name after USE; none after a CLOSE
  // or DROP SCHEMA of it.
  void track(const std::string &text) {
    // Splits at white space only, so a name still carries its punctuation: "USE shop;" gives
    // "shop;" and "USE a, b;" gives "a,". bare strips it to "shop" and "a".
    std::istringstream in(text);
    std::string verb, name, third;
    in >> verb >> name >> third;
    for (char &ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto bare = [](std::string s) {
      while (!s.empty() && (s.back() == ';' || s.back() == ',')) s.pop_back();
      return s;
    };
    if (verb == "USE") schema_ = bare(name);
    if (verb == "CLOSE" && bare(name) == schema_) schema_.clear();
    if (verb == "DROP" && bare(third) == schema_) schema_.clear();
  }

 public:
  // Set once by refused and not reset; the reading loops and main look at it after a failed
  // statement.
  bool lost_ = false;

 private:
  const Options &opt_;
  ZelCommand &cmd_;
  std::string schema_;
};

// Runs every statement of the stream; false when one was refused (and,
// with --stop-on-error, stops there).
bool runStream(Client &client, std::istream &in, const std::string &name, bool stopOnError) {
  ZelScript script;
  bool ok = true;
  std::string line;
  // Returns false only to stop reading; a refusal that doesn't stop the run is recorded in ok
  // alone.
  auto runAll = [&](const std::vector<ZelStatement> &sts) {
    for (const ZelStatement &st : sts) {
      if (!client.run(st, name + ":" + std::to_string(st.line) + ": ")) {
        ok = false;
        if (stopOnError || client.lost_) return false;
      }
    }
    return true;
  };
  // getline removes the newline, so it is put back before the line goes to the script.
  while (std::getline(in, line))
    if (!runAll(script.feed(line + "\n"))) return false;
  // Handles what the script still holds at the end of input. The result can be ignored because ok
  // already records a refusal.
  runAll(script.finish());
  return ok;
}

// The terminal counterpart of runStream: it reads through readline, passes no file and line
// prefix, and returns false when a statement was refused.
bool interactive(Client &client, bool stopOnError) {
  // Stays empty without HOME, and then history is neither read nor written.
  std::string history;
  if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    history = std::string(home) + "/.zel_history";
    read_history(history.c_str());
  }
  ZelScript script;
  bool ok = true;
  for (;;) {
    const std::string schema = client.schema();
    // With schema shop the prompt is "zel:shop> ", and "zel:shop-> " while a statement is still
    // unfinished.
    const std::string prompt = "zel" + (schema.empty() ? "" : ":" + schema) + (script.pending() ? "-> " : "> ");
    char *raw = readline(prompt.c_str());
    // readline returns null at end of file; the newline keeps the shell's prompt off zel's last
    // line.
    if (raw == nullptr) {
      std::printf("\n");
      break;
    }
    std::string line = raw;
    // readline allocates the line with malloc and leaves it to the caller to free.
    std::free(raw);
    // Recognised only between statements; inside an unfinished one the same text belongs to the
    // statement.
    if (!script.pending() && (line == "\\q" || line == "\\quit")) break;
    if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
    for (const ZelStatement &st : script.feed(line + "\n")) {
      if (!client.run(st, "")) {
        ok = false;
        if (client.lost_) return false;
        if (stopOnError) return false;
      }
    }
  }
  if (!history.empty()) {
    // The mask makes a newly created history file private to the user, as statements may hold
    // sensitive values; the old mask is put back afterwards.
    const mode_t mask = umask(077);
    write_history(history.c_str());
    umask(mask);
  }
  return ok;
}

// Returns -1 when the program should go on, otherwise the exit status: 0 after --help, 2 for wrong
// options.
int parseOptions(int argc, char **argv, Options &o) {
  // Values above the range of a character, so these long-only options can't collide with a short
  // option's letter.
  enum { kPasswordFile = 1000, kHelp };
  static const option longOptions[] = {
      {"host", required_argument, nullptr, 'h'},     {"port", required_argument, nullptr, 'p'},
      {"socket", required_argument, nullptr, 'S'},   {"user", required_argument, nullptr, 'U'},
      {"password-file", required_argument, nullptr, kPasswordFile},
      {"schema", required_argument, nullptr, 'd'},   {"command", required_argument, nullptr, 'c'},
      {"file", required_argument, nullptr, 'f'},     {"tab", no_argument, nullptr, 't'},
      {"null", required_argument, nullptr, 'n'},     {"stop-on-error", no_argument, nullptr, 's'},
      {"help", no_argument, nullptr, kHelp},         {nullptr, 0, nullptr, 0},
  };
  int ch;
  // Silences getopt's own messages; usageError reports in zel's form instead.
  opterr = 0;
  while ((ch = getopt_long(argc, argv, "h:p:S:U:d:c:f:tn:s", longOptions, nullptr)) != -1) {
    switch (ch) {
      case 'h': o.where.host = optarg; break;
      case 'p': {
        char *end = nullptr;
        const long port = std::strtol(optarg, &end, 10);
        // The whole argument must be a number from 1 to 65535: "80x" stops at x and is refused, as
        // are an empty text and 0.
        if (*optarg == '\0' || *end != '\0' || port <= 0 || port > 65535)
          return usageError(std::string("not a port: ") + optarg);
        o.where.port = static_cast<int>(port);
        break;
      }
      case 'S': o.where.socketPath = optarg; break;
      case 'U': o.user = optarg; break;
      case kPasswordFile: o.passwordFile = optarg; break;
      case 'd': o.schema = optarg; break;
      // Shares the next line with 'f'; the letter stored with the argument tells main which kind
      // it is.
      case 'c':
      case 'f': o.inputs.emplace_back(static_cast<char>(ch), optarg); break;
      case 't': o.tab = true; break;
      case 'n': o.nullMarker = optarg; break;
      case 's': o.stopOnError = true; break;
      case kHelp: std::fputs(kUsage, stdout); return 0;
      default:
        return usageError(optopt != 0 ? std::string("invalid option -") + static_cast<char>(optopt)
                                      : std::string("invalid option ") + argv[optind - 1]);
    }
  }
  if (optind < argc) return usageError(std::string("unexpected argument: ") + argv[optind]);
  // The port is still -1 when --port was not given. When both are given, ZelLink::open takes the
  // socket.
  if (o.where.socketPath.empty() && o.where.port < 0) return usageError("give zelsrv's --port or --socket");
  if (o.user.empty()) o.user = loginName();
  if (o.user.empty()) return usageError("no user name: give --user");
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  // Comes before the start-up and the password, so --help and wrong options end the program
  // without either.
  if (const int rc = parseOptions(argc, argv, o); rc >= 0) return rc;

  // The system's process start-up (message tables, handlers), as "zel"
  // and without our arguments, which are not its options.
#ifdef ZEL_SHARE_DIR
  setenv("DATADIR", ZEL_SHARE_DIR, 0);
#endif
  // The argument list is writable and ends with a null pointer, as argv does.
  static char program[] = "zel";
  static char *args[] = {program, nullptr};
  int startArgc = 1;
  char **startArgv = args;
  startUp(String("zel"), startArgc, startArgv);

  std::string password, error;
  const bool have = o.passwordFile.empty() ? passwordFromTerminal(o.user, password, error)
                                           : passwordFromFile(o.passwordFile, password, error);
  if (!have) {
    std::fprintf(stderr, "zel: %s\n", error.c_str());
    return 2;
  }
  std::unique_ptr<ZelLink> link = ZelLink::open(o.where, o.user, password, error);
  // ZelLink::open has returned, so the password is wiped here whether or not the login worked;
  // OneLogin wipes its own copy.
  explicit_bzero(password.data(), password.size());
  if (!link) {
    std::fprintf(stderr, "zel: %s\n", error.c_str());
    return 2;
  }
  std::unique_ptr<ZelSession> session = ZelSession::attach(*link);
  // A missing session gives a null command as well, so one check covers both failures.
  std::unique_ptr<ZelCommand> cmd = session ? session->command() : nullptr;
  if (!cmd) {
    std::fprintf(stderr, "zel: zelsrv gave no session\n");
    return 2;
  }
  Client client(o, *cmd);
  bool ok = true;
  // A refused --schema counts towards the exit status, but the inputs still run unless
  // --stop-on-error was given.
  if (!o.schema.empty() && !client.run({"USE " + o.schema + ";", 1}, "")) ok = false;
  if (ok || !o.stopOnError) {
    if (o.inputs.empty()) {
      // Both ends must be terminals; with a file or pipe on either side the statements are read as
      // a plain stream, without prompt or history.
      if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
        ok = interactive(client, o.stopOnError) && ok;
      else
        ok = runStream(client, std::cin, "<stdin>", o.stopOnError) && ok;
    }
    for (const auto &[kind, value] : o.inputs) {
      if (kind == 'c') {
        std::istringstream in(value);
        // The call stands left of && ok on purpose: the other way round, an earlier refusal would
        // keep this input from running.
        ok = runStream(client, in, "<command>", o.stopOnError) && ok;
      } else if (value == "-") {
        ok = runStream(client, std::cin, "<stdin>", o.stopOnError) && ok;
      } else {
        std::ifstream in(value);
        // A file that can't be opened counts as a failure like a refused statement: the next input
        // still runs unless --stop-on-error was given.
        if (!in) {
          std::fprintf(stderr, "zel: %s: %s\n", value.c_str(), std::strerror(errno));
          ok = false;
        } else {
          ok = runStream(client, in, value, o.stopOnError) && ok;
        }
      }
      if ((!ok && o.stopOnError) || client.lost_) break;
    }
  }
  // Command and session speak over the link's connection, so they go before it is closed.
  cmd.reset();
  session.reset();
  link->close();
  std::fflush(stdout);
  return ok ? 0 : 1;
}
