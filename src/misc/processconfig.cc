// Process start-up and stop: the one ProcessConfig, the "!" and "@"
// arguments, the start-up signal handlers, the stop sequence with its
// handler lists and failure log, the daemon switch, and the small
// process-wide helpers (verbosity, banner, version text, library stamps).
#include "misc/processconfig.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "itypes/date.h"
#include "misc/assertion.h"
#include "misc/environ.h"
#include "misc/internat.h"
#include "misc/userlookup.h"
#include "msgtable/message.h"

volatile sig_atomic_t pendingSignal = 0;

namespace {

ProcessConfig *instance = nullptr;

// For calls on paths that report nothing: a fatal signal, the failure log
// (whose problems are silent by design) and the daemon's last steps.
void ignoreResult(long) {}
time_t startSeconds = 0;
bool stopping = false;
// Set by the fatal-signal path: the stop ends in an abort with a core image.
bool abortOnExit = false;

struct HandlerNode {
  void (*fn)();
  HandlerNode *next;
};
HandlerNode *stopHandlers = nullptr;
HandlerNode *abnormalHandlers = nullptr;

void addHandler(HandlerNode *&list, void (*fn)()) {
  for (HandlerNode *n = list; n != nullptr; n = n->next) {
    if (n->fn == fn) return;
  }
  list = new HandlerNode{fn, list};
}

void runHandlers(const HandlerNode *list) {
  for (const HandlerNode *n = list; n != nullptr; n = n->next) n->fn();
}

// ---- start-up name and arguments ----

String lastComponent(const char *path) { return String(baseName(path)); }

void setName(ProcessConfig &pc, const String &name) {
  std::string text = name ? toCharPtr(name) : "";
  size_t colon = text.find(':');
  if (colon != std::string::npos && colon + 1 < text.size()) {
    pc.sysName = String(text.substr(0, colon).c_str());
    pc.appName = lastComponent(text.c_str() + colon + 1);
  } else {
    pc.appName = lastComponent(text.c_str());
  }
  std::string app = pc.appName ? toCharPtr(pc.appName) : "";
  size_t dash = app.rfind('-');
  if (dash != std::string::npos && dash + 1 < app.size() && std::isdigit(static_cast<unsigned char>(app[dash + 1]))) {
    pc.appVersion = String(app.substr(dash + 1).c_str());
    pc.appName = String(app.substr(0, dash).c_str());
  }
}

// Removes argv[1..1+n) and moves the rest down, keeping the null end.
void dropArgs(int &argc, char **argv, int n) {
  for (int i = 1; i + n <= argc; ++i) argv[i] = argv[i + n];
  argc -= n;
}

// The value of an E or T letter: the rest of the argument after the letter,
// or the next argument when the letter ends it. A letter with no value at
// the end of the command line is ignored (nullptr).
const char *letterValue(const char *rest, int argc, char **argv, int &consumed) {
  if (*rest != '\0') return rest;
  if (argc > 2) {
    consumed = 2;
    return argv[2];
  }
  return nullptr;
}

void bangArgs(ProcessConfig &pc, int &argc, char **argv) {
  while (argc >= 2 && argv[1] != nullptr && argv[1][0] == '!') {
    int consumed = 1;
    for (const char *p = argv[1] + 1; *p != '\0'; ++p) {
      char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
      if (c == 'A' || c == 'I') pc.addPerm = false;
      else if (c == 'D') pc.delPerm = false;
      else if (c == 'U') pc.updatePerm = false;
      else if (c == 'M') pc.mFlag = true;
      else if (c == 'E' || c == 'T') {
        if (const char *value = letterValue(p + 1, argc, argv, consumed)) {
          if (c == 'E') setEnvironment(value);
          else pc.tty = String(value);
        }
        break;
      }
    }
    dropArgs(argc, argv, consumed);
  }
}

// Splits the argument file's text into words: white space separates them, a
// word opened by a double quote runs to the next one (or the end).
std::vector<std::string> splitWords(const std::string &text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (true) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) return words;
    size_t end;
    if (text[i] == '"') {
      ++i;
      end = text.find('"', i);
      if (end == std::string::npos) end = text.size();
      words.push_back(text.substr(i, end - i));
      i = end + 1;
    } else {
      end = i;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
      words.push_back(text.substr(i, end - i));
      i = end;
    }
  }
}

bool readWholeFile(const char *name, std::string &text) {
  FILE *f = std::fopen(name, "r");
  if (f == nullptr) return false;
  struct stat st;
  bool ok = fstat(fileno(f), &st) == 0;
  if (ok) {
    text.resize(static_cast<size_t>(st.st_size));
    ok = std::fread(text.data(), 1, text.size(), f) == text.size();
  }
  std::fclose(f);
  return ok;
}

void argumentFile(int &argc, char **&argv) {
  if (argc < 2 || argv[1] == nullptr || argv[1][0] != '@') return;
  const char *name = argv[1] + 1;
  std::string text;
  if (!readWholeFile(name, text)) {
    error(libMsg("CANTOPENARGF", "Cannot open the argument file %s."), name);
    return;
  }
  std::vector<std::string> words = splitWords(text);
  // The new vector lives to the end of the process, like the original one.
  char **v = new char *[words.size() + 2];
  v[0] = argv[0];
  for (size_t i = 0; i < words.size(); ++i) v[i + 1] = strdup(words[i].c_str());
  v[words.size() + 1] = nullptr;
  argv = v;
  argc = static_cast<int>(words.size()) + 1;
}

// ---- signals ----

// Texts of the fatal-signal message, built at start-up: the handler itself
// may only write(2) them.
constexpr int kFatalSignals[] = {SIGQUIT, SIGILL, SIGTRAP, SIGSYS, SIGFPE, SIGBUS, SIGSEGV};
constexpr int kMaxSignal = 65;
char fatalText[kMaxSignal][160];

void recordSignal(int sig) { pendingSignal = sig; }

// Handlers the fatal-signal handler runs before its message (onFatalSignal).
constexpr int kMaxFatalSignalHandlers = 4;
void (*volatile fatalSignalHandlers[kMaxFatalSignalHandlers])() = {};

void fatalSignal(int sig) {
  // Only async-signal-safe steps: the stop handlers and the failure log
  // cannot run here; the abort leaves a core image.
  ignoreResult(setreuid(geteuid(), static_cast<uid_t>(-1)));
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  abortOnExit = true;
  if (instance != nullptr) instance->sig = sig;
  // First what must be put back (a terminal), so that the message is seen.
  for (void (*handler)() : fatalSignalHandlers) {
    if (handler != nullptr) handler();
  }
  if (sig > 0 && sig < kMaxSignal && fatalText[sig][0] != '\0') {
    ignoreResult(write(2, fatalText[sig], std::strlen(fatalText[sig])));
  }
  abort();
}

void setAction(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: blocking calls return EINTR
  sigaction(sig, &sa, nullptr);
}

bool wasIgnored(int sig) {
  struct sigaction old {};
  return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

void buildFatalTexts(const ProcessConfig &pc) {
  Message text = libMsg("INT_SIG", "%s: interrupted by signal %d.");
  for (int sig : kFatalSignals) {
    String line = doFormat(static_cast<const String &>(text), toCharPtr(pc.appName), sig);
    std::snprintf(fatalText[sig], sizeof fatalText[sig], "%s\n", toCharPtr(line));
  }
}

void installSignals() {
  setAction(SIGHUP, SIG_IGN);
  if (!wasIgnored(SIGINT)) setAction(SIGINT, recordSignal);
  setAction(SIGQUIT, fatalSignal);
  setAction(SIGILL, fatalSignal);
  setAction(SIGTRAP, fatalSignal);
  setAction(SIGABRT, SIG_DFL);
  setAction(SIGSYS, fatalSignal);
  setAction(SIGFPE, fatalSignal);
  setAction(SIGBUS, fatalSignal);
  setAction(SIGSEGV, fatalSignal);
  setAction(SIGPIPE, recordSignal);
  setAction(SIGALRM, SIG_IGN);
  if (!wasIgnored(SIGTERM)) setAction(SIGTERM, recordSignal);
  setAction(SIGUSR1, SIG_IGN);
  setAction(SIGUSR2, SIG_IGN);
  setAction(SIGCHLD, SIG_DFL);
  setAction(SIGPWR, SIG_DFL);
}

// ---- failure log ----

// Path and line are each at most this long; a longer one is left out
// rather than cut, so that the log never holds a partial line.
constexpr size_t kLogBuffer = 160;

void clockText(char *buf, size_t size, time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  std::snprintf(buf, size, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void writeFailureLog() {
  const char *pfa = readEnvVar("PFA");
  // The value names a file of the log directory: a "/" would leave it.
  if (pfa == nullptr || *pfa == '\0' || std::strchr(pfa, '/') != nullptr) return;
  String path = doFormat("%${ORBALIS}/adm/%s.pfa", pfa);
  if (static_cast<size_t>(path.length()) >= kLogBuffer || !path) return;

  const ProcessConfig &pc = *instance;
  // The date text with "/" separators, in the process's date order.
  const char *startDate = toCharPtr(toDate(pc.initTime), 0x04);
  if (startDate == nullptr || startDate == reinterpret_cast<const char *>(1)) startDate = "";
  char startTime[16], stopTime[16];
  clockText(startTime, sizeof startTime, startSeconds);
  clockText(stopTime, sizeof stopTime, std::time(nullptr));
  char line[kLogBuffer];
  int n = std::snprintf(line, sizeof line, "%s\t%s\t%s\t%d\t%s\t%d\t%s\t%s\n",
                        startDate, startTime, stopTime, pc.pid,
                        pc.argv != nullptr && pc.argv[0] != nullptr ? pc.argv[0] : "", pc.sig, userName(pc.uid),
                        toCharPtr(pc.ttyName));
  if (n < 0 || static_cast<size_t>(n) >= sizeof line) return;

  int fd = open(toCharPtr(path), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int rc;
  while ((rc = fcntl(fd, F_SETLKW, &lock)) != 0 && errno == EINTR) {
  }
  if (rc == 0) ignoreResult(write(fd, line, static_cast<size_t>(n)));
  close(fd);
}

// ---- verbosity ----

std::vector<bool> verboseLevels() {
  const char *v = readEnvVar("OBVERBOSELEVEL");
  const char *p = v != nullptr ? v : "";
  auto number = [&p]() {
    long n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      if (n <= 256) n = n * 10 + (*p - '0');
      ++p;
    }
    return n;
  };
  long n = number();
  if (n > 256) n = 0;
  std::vector<bool> levels(static_cast<size_t>(n), true);
  while (*p == '+' || *p == '-') {
    char sign = *p++;
    long k = number();
    if (k == 0 || k > 256) break;
    if (sign == '-') {
      if (static_cast<size_t>(k) < levels.size()) levels[static_cast<size_t>(k)] = false;
      continue;
    }
    if (static_cast<size_t>(k) >= levels.size()) levels.resize(static_cast<size_t>(k) + 1, false);
    levels[static_cast<size_t>(k)] = true;
    break;
  }
  return levels;
}

// ---- library stamps ----

String &stampRegistry() {
  static String *s = new String;
  return *s;
}

liborba liborbaStamp;

}  // namespace

// ---- start-up ----

void startUp(const String &name, int &argc, char **&argv) {
  if (instance != nullptr) return;
  foolink();
  instance = new ProcessConfig;
  _initInternalConfig();
  ProcessConfig &pc = *instance;
  setName(pc, name);
  pc.addPerm = pc.delPerm = pc.updatePerm = true;
  bangArgs(pc, argc, argv);
  _initMsgTables();
  pc.argc = argc;
  pc.argv = argv;
  startSeconds = std::time(nullptr);
  pc.initTime = osTime(startSeconds);
  if (const char *tty = ttyname(0)) pc.ttyName = String(tty);
  pc.pid = static_cast<int32_t>(getpid());
  pc.uid = geteuid();
  pc.gid = getegid();
  _initHandlers();
  buildFatalTexts(pc);
  installSignals();
  argumentFile(argc, argv);
  pc.argc = argc;
  pc.argv = argv;
  _loadConfig();
}

ProcessConfig *_processConfig() {
  if (instance == nullptr) {
    std::fputs("startUp function must be called.\n", stderr);
    std::exit(1);
  }
  return instance;
}

bool processStarted() { return instance != nullptr; }

const String &appName() { return _processConfig()->appName; }
const String &appVersion() { return _processConfig()->appVersion; }
const String &sysName() { return _processConfig()->sysName; }
int32_t procPid() { return _processConfig()->pid; }
int32_t getPid() { return _processConfig()->pid; }
uid_t procUserId() { return _processConfig()->uid; }
gid_t procUserGid() { return _processConfig()->gid; }
void setProcUserId(uid_t uid) { _processConfig()->uid = uid; }
void setProcUserGid(gid_t gid) { _processConfig()->gid = gid; }
bool procAddPerm() { return _processConfig()->addPerm; }
bool procDelPerm() { return _processConfig()->delPerm; }
bool procUpdatePerm() { return _processConfig()->updatePerm; }
void setProcAddPerm(bool on) { _processConfig()->addPerm = on; }
void setProcDelPerm(bool on) { _processConfig()->delPerm = on; }
void setProcUpdatePerm(bool on) { _processConfig()->updatePerm = on; }
void setUserServer(bool on) { _processConfig()->userServer = on; }
bool procUserServer() { return _processConfig()->userServer; }
bool procMFlag() { return _processConfig()->mFlag; }
const String &procTtyName() { return _processConfig()->ttyName; }
const String &getTty() { return _processConfig()->ttyName; }
const String &procTty() { return _processConfig()->tty; }
int32_t procSig() { return _processConfig()->sig; }
Time procInitTime() { return _processConfig()->initTime; }
char **procArgs() { return _processConfig()->argv; }
char **argRefVal() { return _processConfig()->argv; }
int32_t argCnt() { return _processConfig()->argc; }
int32_t &argRefCnt() { return _processConfig()->argc; }
String argVal(int32_t i) {
  ProcessConfig *pc = _processConfig();
  return i >= 0 && i < pc->argc ? String(pc->argv[i]) : String();
}
void setArgs(int argc, char **argv) {
  _processConfig()->argc = argc;
  _processConfig()->argv = argv;
}
bool quellanClient() { return _processConfig()->windowClient != nullptr; }
bool QuellanClient() { return quellanClient(); }
Connection *_appConnection() { return _processConfig()->appConnection; }
Connection *appConnection() {
  Connection *conn = _processConfig()->appConnection;
  OB_ASSERT_TEXT(conn != nullptr, "conn");
  return conn;
}

// ---- stop ----

int32_t stop(int32_t status) {
  if (stopping) return status;
  stopping = true;
  const bool abnormal = status < 0;
  if (abnormal) runHandlers(abnormalHandlers);
  runHandlers(stopHandlers);
  if (abnormal && instance != nullptr) writeFailureLog();
  if (abortOnExit) abort();
  int code = status & 0xff;
  // An abnormal stop never reports success to whoever waits for the process.
  if (abnormal && code == 0) code = 1;
  std::exit(code);
}

extern "C" int32_t Stop(int32_t status) { return stop(status); }

void onStop(void (*handler)()) { addHandler(stopHandlers, handler); }
void onAbnormalStop(void (*handler)()) { addHandler(abnormalHandlers, handler); }

bool onFatalSignal(void (*handler)()) {
  for (auto &slot : fatalSignalHandlers) {
    if (slot == handler) return true;
  }
  for (auto &slot : fatalSignalHandlers) {
    if (slot == nullptr) {
      slot = handler;
      return true;
    }
  }
  return false;
}

int actOnSignal() {
  int sig = pendingSignal;
  if (sig == 0) return 0;
  pendingSignal = 0;
  if (sig == SIGPIPE) {
    brokenPipe();
  } else {
    stop(static_cast<int32_t>(static_cast<uint32_t>(sig) | 0x80000000u));
  }
  return sig;
}

void actOnStopSignal() {
  const int sig = pendingSignal;
  if (sig == SIGINT || sig == SIGTERM) actOnSignal();
}

int brokenPipe() {
  return error(libMsg("BROKPIPE", "%s: broken pipe."), toCharPtr(appName()));
}

void turnIntoDaemon(OutputHandler fatal, OutputHandler displayErr, OutputHandler disp) {
  pid_t child = fork();
  if (child < 0) {
    error(libMsg("CANTFORK1ST", "Cannot fork."));
    return;
  }
  if (child > 0) stop(0);
  setsid();
  _processConfig()->pid = static_cast<int32_t>(getpid());
  // Descriptors 0 to 2 stay taken (by /dev/null) so that no later file can
  // become the standard output by accident.
  int fd = open("/dev/null", O_RDWR);
  if (fd >= 0) {
    for (int target = 0; target <= 2; ++target) {
      if (fd != target) dup2(fd, target);
    }
    if (fd > 2) close(fd);
  }
  ignoreResult(chdir("/"));
  umask(022);
  if (fatal != nullptr) fatalErrorHandler(fatal);
  if (displayErr != nullptr) displayErrorHandler(displayErr);
  if (disp != nullptr) displayHandler(disp);
}

// ---- small helpers ----

bool ObVerboseLevel(int32_t level) {
  static const std::vector<bool> levels = verboseLevels();
  return level >= 0 && static_cast<size_t>(level) < levels.size() && levels[static_cast<size_t>(level)];
}

void banner(const String &name, const String &version) {
  std::fprintf(stderr, "%s: %s (Linux 1.3.X) Marquena database system\n", baseName(toCharPtr(name)),
               toCharPtr(version));
}

String versionStr(int32_t v) {
  std::string text = std::to_string(v / 1000) + "." + std::to_string((v % 1000) / 100);
  if (v % 100 != 0) text += "." + std::to_string(v % 100);
  return String(text.c_str());
}

const char *baseName(const char *path) {
  if (path == nullptr) return "";
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

LibraryInfo::LibraryInfo(const String &name, const String &stamp) {
  String &reg = stampRegistry();
  reg = reg + "\n> " + name + " <\n" + stamp + "\n";
}

const String &LibraryInfo::libraries() { return stampRegistry(); }

liborba::liborba() {
  static const LibraryInfo info(String("liborba"), String("User: zelsrv build\n"
                                                          "O.S.: Linux\n"
                                                          "Comp: g++ " __VERSION__ "\n"
                                                          "Date: " __DATE__ " " __TIME__ "\n"
                                                          "P.L.: 001\n"));
}

void liborba::foo() {}

void foolink() { liborba::foo(); }
