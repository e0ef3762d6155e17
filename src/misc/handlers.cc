// The four output slots, their default handlers and the global message tables.
#include "misc/handlers.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "misc/assertion.h"
#include "misc/chartab.h"
#include "misc/processconfig.h"
#include "msgtable/msgtable.h"

int32_t pres_flag = OUT_NORMAL;

namespace {

OutputHandler displaySlot = nullptr;
OutputHandler displayErrorSlot = nullptr;
OutputHandler fatalErrorSlot = nullptr;
OutputHandler ariErrorSlot = nullptr;
bool defaultsInstalled = false;
// Set when the user answered "A": later abort/retry/ignore calls made while
// the process stops (from stop handlers) ignore at once.
bool abortUnderWay = false;

MsgTable *libTable = nullptr;
MsgTable *appTable = nullptr;

OutputHandler swap(OutputHandler &slot, OutputHandler h) {
  OutputHandler old = slot;
  slot = h;
  return old;
}

// A title from the library's table, or the key itself when the tables do
// not exist yet (a handler installed by hand), so that reporting an error
// never depends on the table that the assertion would check.
String title(const char *key) { return libTable != nullptr ? String(libTable->find(String(key))) : String(key); }

int call(OutputHandler h, int32_t kind, const String &t, const String &text) {
  if (h == nullptr) return -1;
  return h(pres_flag | kind, toCharPtr(t), toCharPtr(text));
}

// The text as it stands (never a format), transliterated to ASCII.
void writeText(const char *text) {
  for (const char *p = text; *p != '\0'; ++p) std::fputc(orba_toascii(static_cast<unsigned char>(*p)), stderr);
}

int defaultHandler(int flags, const char *, const char *text) {
  if (flags & OUT_CONTROL) return -1;
  writeText(text);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  return -1;
}

// Whether the answer may be read from standard input: only from a terminal.
// A socket is a client's connection and a pipe or file is the program's own
// data; reading a line of either would consume what belongs to someone else.
bool canAsk() {
  struct stat st;
  if (fstat(0, &st) != 0 || S_ISSOCK(st.st_mode)) return false;
  return isatty(0) == 1;
}

// Reads the answer's first character, upper-cased, and drops the rest of the
// line; EOF when the input ended.
int readAnswer() {
  int first = std::fgetc(stdin);
  if (first == EOF) return EOF;
  for (int c = first; c != EOF && c != '\n' && c != '\r'; c = std::fgetc(stdin)) {
  }
  return std::toupper(first);
}

int defaultAriHandler(int flags, const char *, const char *text) {
  int savedErrno = errno;
  if (abortUnderWay || (flags & OUT_CONTROL)) return 0;
  writeText(text);
  std::fputc('\n', stderr);
  if (!canAsk()) {
    std::fflush(stderr);
    return 0;
  }
  writeText(toCharPtr(title("AB_RE_IG")));
  std::fflush(stderr);
  switch (readAnswer()) {
    case EOF: return 0;  // nobody left to ask: give up rather than retry forever
    case 'A':
      abortUnderWay = true;
      stop(savedErrno | ABNORMAL_STOP);
      return 0;
    case 'I': return 0;
    default: return 1;
  }
}

Message lookup(MsgTable *table, const String &key) { return (*table)(key); }

Message lookup(MsgTable *table, const String &key, const char *defaultText) {
  return table->dMsg(key, defaultText);
}

}  // namespace

OutputHandler displayHandler(OutputHandler h) { return swap(displaySlot, h); }
OutputHandler displayErrorHandler(OutputHandler h) { return swap(displayErrorSlot, h); }
OutputHandler fatalErrorHandler(OutputHandler h) { return swap(fatalErrorSlot, h); }
OutputHandler ariErrorHandler(OutputHandler h) { return swap(ariErrorSlot, h); }

int display(const String &t, const String &text) { return call(displaySlot, OUT_DISPLAY, t, text); }

int displayError(const String &text) { return call(displayErrorSlot, OUT_ERROR, title("ERROR"), text); }

namespace {
int fatal(const char *titleKey, const String &text) {
  if (fatalErrorSlot == nullptr) return -1;
  int rc = call(fatalErrorSlot, OUT_FATAL, title(titleKey), text);
  stop(ABNORMAL_STOP);
  return rc;  // only when a stop was already under way
}
}  // namespace

int fatalError(const String &text) { return fatal("FATALERROR", text); }

int errorText(const String &text) { return fatal("ERROR", text); }

int warningText(const String &text) { return call(displayErrorSlot, OUT_DISPLAY, title("WARNING"), text); }

void noticeText(const String &text) { call(displaySlot, OUT_DISPLAY, title("NOTICE"), text); }

int ariErrorText(const String &text) {
  // An empty slot gives up: -1 would read as "retry" and loop for ever.
  if (ariErrorSlot == nullptr) return 0;
  return call(ariErrorSlot, OUT_ERROR, title("ERROR"), text);
}

int Error(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  String text = toStr(format, ap);
  va_end(ap);
  return errorText(text);
}

int Warning(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  String text = toStr(format, ap);
  va_end(ap);
  return warningText(text);
}

int Notice(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  String text = toStr(format, ap);
  va_end(ap);
  noticeText(text);
  return 0;
}

int AriError(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  String text = toStr(format, ap);
  va_end(ap);
  return ariErrorText(text);
}

void msgCtrl(int32_t flags) {
  pres_flag = flags;
  if (flags & OUT_CONTROL) {
    if (displaySlot != nullptr) displaySlot(OUT_CONTROL, "", "");
    pres_flag = OUT_NORMAL;
  }
}

Message libMsg(const char *key) { return libMsg(String(key)); }
Message libMsg(const String &key) {
  OB_ASSERT_TEXT(libTable != nullptr, "_libMsg != (0)");
  return lookup(libTable, key);
}
Message libMsg(const char *key, const char *defaultText) { return libMsg(String(key), defaultText); }
Message libMsg(const String &key, const char *defaultText) {
  OB_ASSERT_TEXT(libTable != nullptr, "_libMsg != (0)");
  return lookup(libTable, key, defaultText);
}
Message appMsg(const char *key) { return appMsg(String(key)); }
Message appMsg(const String &key) {
  OB_ASSERT_TEXT(appTable != nullptr, "_appMsg != (0)");
  return lookup(appTable, key);
}
Message appMsg(const char *key, const char *defaultText) { return appMsg(String(key), defaultText); }
Message appMsg(const String &key, const char *defaultText) {
  OB_ASSERT_TEXT(appTable != nullptr, "_appMsg != (0)");
  return lookup(appTable, key, defaultText);
}

void _initMsgTables() {
  if (libTable != nullptr) return;
  // Live to the end of the process, like the handlers that use them.
  libTable = new MsgTable(String("lib"), String("main"), false);
  appTable = new MsgTable(appName(), String("main"), false);
}

void _initHandlers() {
  displaySlot = defaultHandler;
  displayErrorSlot = defaultHandler;
  fatalErrorSlot = defaultHandler;
  ariErrorSlot = defaultAriHandler;
  defaultsInstalled = true;
}

bool handlersInstalled() { return defaultsInstalled; }
