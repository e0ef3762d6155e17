// The process's identity and life cycle: startUp builds the one
// ProcessConfig (name, version, arguments, ids, permissions) and the
// process-wide services in their order; stop runs the registered stop
// handlers, writes the failure log after an abnormal end and exits.
// Also the verbosity switch, the banner, version texts and library stamps.
//
// Signals: the start-up handlers only record the signal (pendingSignal) and
// return; blocking calls are interrupted (no SA_RESTART) and return EINTR.
// Every blocking wait of the system checks EINTR and calls actOnSignal(),
// which runs the stop from the main flow. Fatal signals (SIGSEGV, ...) end
// the process in the handler itself with async-signal-safe steps only.
#pragma once

#include <csignal>
#include <cstdint>
#include <sys/types.h>

#include "itypes/string.h"
#include "itypes/time.h"
#include "misc/handlers.h"

class Connection;

// The status of an abnormal stop (bit 31); a signal stop is sig | ABNORMAL_STOP.
constexpr int32_t ABNORMAL_STOP = INT32_MIN;

class ProcessConfig {
 public:
  String appName;
  int32_t argc = 0;
  char **argv = nullptr;
  Time initTime;  // null until start-up
  int32_t pid = 0;
  uid_t uid = 0;  // effective ids at start-up; the login replaces them
  gid_t gid = 0;
  bool addPerm = true;
  bool delPerm = true;
  bool updatePerm = true;
  int32_t sig = 0;  // the signal of a fatal stop, 0 otherwise
  String ttyName;   // terminal of descriptor 0, null if none
  String tty;       // the "!T" argument
  String sysName;   // "sys" of a start-up name "sys:program", else null
  void *windowClient = nullptr;  // only the text window interface sets and tests it
  Connection *appConnection = nullptr;
  bool mFlag = false;
  bool userServer = false;
  String appVersion = "1.0";
};

// Builds the process's services once (a second call does nothing) and gives
// back the arguments after "!" and "@" processing.
void startUp(const String &name, int &argc, char **&argv);

// The instance; before startUp writes "startUp function must be called.\n"
// to standard error and exits with status 1.
ProcessConfig *_processConfig();
// True once startUp has created the instance (never exits).
bool processStarted();

const String &appName();
const String &appVersion();
const String &sysName();
int32_t procPid();
int32_t getPid();
uid_t procUserId();
gid_t procUserGid();
void setProcUserId(uid_t uid);
void setProcUserGid(gid_t gid);
bool procAddPerm();
bool procDelPerm();
bool procUpdatePerm();
void setProcAddPerm(bool on);
void setProcDelPerm(bool on);
void setProcUpdatePerm(bool on);
void setUserServer(bool on);
bool procUserServer();
bool procMFlag();
const String &procTtyName();
const String &getTty();
const String &procTty();
int32_t procSig();
Time procInitTime();
char **procArgs();
char **argRefVal();
int32_t argCnt();
int32_t &argRefCnt();
// Argument i, the null String outside 0..argc-1.
String argVal(int32_t i);
void setArgs(int argc, char **argv);
bool quellanClient();
bool QuellanClient();
Connection *_appConnection();
// Requires the connection (assertion "conn").
Connection *appConnection();

// Ends the process: abnormal-stop handlers (negative status), stop handlers,
// the failure-log line (negative status), then exit. The exit code is the
// low 8 bits of status, except that an abnormal stop whose low 8 bits are 0
// exits with 1. Returns (the status) only inside a stop already under way.
int32_t stop(int32_t status);
extern "C" int32_t Stop(int32_t status);
// Register a handler (run most recently registered first; a handler already
// registered is not added again).
void onStop(void (*handler)());
void onAbnormalStop(void (*handler)());
// Registers a handler that the fatal-signal handler (SIGQUIT, SIGILL,
// SIGTRAP, SIGSYS, SIGFPE, SIGBUS, SIGSEGV) runs before its message and the
// abort, where the stop handlers cannot run: it must be async-signal-safe
// (a terminal put back with write and tcsetattr). At most four; false when
// there is no room. A handler already registered is not added again.
bool onFatalSignal(void (*handler)());

// Forks; the parent stops with stop(0). The child starts a new session,
// reopens descriptors 0 to 2 on /dev/null, changes to "/", sets umask 022
// and installs the non-null handlers (fatal error, display error, display).
void turnIntoDaemon(OutputHandler fatal, OutputHandler displayErr, OutputHandler disp);

// The last signal recorded by the start-up handlers (SIGINT, SIGTERM,
// SIGPIPE), 0 when none is pending.
extern volatile sig_atomic_t pendingSignal;
// Acts on a recorded signal from the main flow: SIGINT/SIGTERM stop the
// process with sig | ABNORMAL_STOP, SIGPIPE raises the fatal "BROKPIPE"
// error. Returns 0 when nothing was pending (or the action returned).
int actOnSignal();
// The same for a recorded SIGINT or SIGTERM only (it stops and does not
// return); a recorded SIGPIPE stays for the write that met it. For the
// blocking waits that check before each call: one cheap read of
// pendingSignal when nothing is recorded.
void actOnStopSignal();
// For a write that met EPIPE: the fatal "BROKPIPE" error with the program
// name (stops the process unless the fatal slot is empty).
int brokenPipe();

// The verbosity switch read once from OBVERBOSELEVEL.
bool ObVerboseLevel(int32_t level);

// One line on standard error: the last component of name, ": ", version,
// the system and a notice.
void banner(const String &name, const String &version);
// v / 1000 "." (v % 1000) / 100 and, when v % 100 != 0, "." v % 100.
String versionStr(int32_t v);
// The text after the last "/" (the whole text when there is none).
const char *baseName(const char *path);

// Registry of the build stamps of the linked libraries.
class LibraryInfo {
 public:
  // Appends "\n> " name " <\n" stamp "\n" to the registry.
  LibraryInfo(const String &name, const String &stamp);
  // Every registered stamp; null when none.
  static const String &libraries();
};

// The foundation library's stamp; foo() is called by foolink() so that the
// stamp is always linked in.
class liborba {
 public:
  liborba();
  static void foo();
};
void foolink();
