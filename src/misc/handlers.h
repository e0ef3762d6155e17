// The process's four replaceable output handlers and the calls that feed
// them: every notice, warning, error and fatal error of the system passes
// through here. Also the two global message tables (the library's "lib" and
// the program's own file) and their lookups.
//
// Slots are process-wide and start empty; start-up installs the defaults
// (_initHandlers). With the fatal-error slot empty, fatalError and error show
// nothing, do not stop the process and return -1. Texts from users, files or
// clients must go in as arguments of a format ("%s"), never as the format.
#pragma once

#include <cstdint>

#include "itypes/string.h"

class Message;

// flags: pres_flag OR the kind of call (OUT_* below); title and text are
// never null. The result goes back to the caller of display, error, ...
using OutputHandler = int (*)(int flags, const char *title, const char *text);

// Bits of a handler's flags.
constexpr int32_t OUT_WAITING = 0x01;  // output while the database layer waits on a request
constexpr int32_t OUT_NORMAL = 0x02;   // the ordinary state (pres_flag at load)
constexpr int32_t OUT_CONTROL = 0x04;  // control call, empty title and text; default handlers ignore it
constexpr int32_t OUT_FATAL = 0x08;    // fatalError, error, Error
constexpr int32_t OUT_ERROR = 0x10;    // displayError, ariError, AriError
constexpr int32_t OUT_DISPLAY = 0x40;  // display, notice, Notice, warning, Warning

// Presentation flags OR-ed into every handler call; OUT_NORMAL at load.
extern int32_t pres_flag;

// Install a handler (null allowed: that kind of output is then silent) and
// return the previous one.
OutputHandler displayHandler(OutputHandler h);
OutputHandler displayErrorHandler(OutputHandler h);
OutputHandler fatalErrorHandler(OutputHandler h);
OutputHandler ariErrorHandler(OutputHandler h);

// Each returns the handler's result, or -1 when its slot is empty.
int display(const String &title, const String &text);
int displayError(const String &text);
// Calls the fatal-error handler and then stops the process abnormally
// (stop(ABNORMAL_STOP)) whatever it returned; with the slot empty it
// returns -1 and the process goes on.
int fatalError(const String &text);
// As fatalError, with the title libMsg("ERROR"), on an already formatted text.
int errorText(const String &text);
// Warning and notice on an already formatted text.
int warningText(const String &text);
void noticeText(const String &text);
// The abort/retry/ignore call on an already formatted text: non-zero retry,
// 0 ignore (also when the slot is empty: nothing to ask, the caller gives up).
int ariErrorText(const String &text);

// The formatting forms: format and arguments go through doFormat (the
// system's printf directives; a String goes in as "%S" with a pointer).
// A null or high-value format gives an empty text.
template <class... A>
int error(const String &format, A... args) {
  return errorText(doFormat(format, args...));
}
template <class... A>
int warning(const String &format, A... args) {
  return warningText(doFormat(format, args...));
}
template <class... A>
void notice(const String &format, A... args) {
  noticeText(doFormat(format, args...));
}
template <class... A>
int ariError(const String &format, A... args) {
  return ariErrorText(doFormat(format, args...));
}
// The C forms of the same.
int Error(const char *format, ...);
int Warning(const char *format, ...);
int Notice(const char *format, ...);
int AriError(const char *format, ...);

// Sets pres_flag; with OUT_CONTROL set, first sends the control call (flags
// OUT_CONTROL, empty title and text) to the display handler and then puts
// pres_flag back to OUT_NORMAL.
void msgCtrl(int32_t flags);

// The text of key in the library's table ("lib", section "main") or the
// program's table (file appName(), section "main"); a missing key gives the
// "Message not found." text. The forms with a default text look the key up
// quietly and give the default when it is missing. The tables must exist
// (start-up builds them): else an assertion.
Message libMsg(const char *key);
Message libMsg(const String &key);
Message libMsg(const char *key, const char *defaultText);
Message libMsg(const String &key, const char *defaultText);
Message appMsg(const char *key);
Message appMsg(const String &key);
Message appMsg(const char *key, const char *defaultText);
Message appMsg(const String &key, const char *defaultText);

// Start-up hooks, called by startUp in its order. _initMsgTables builds the
// two tables (a second call does nothing); _initHandlers installs the
// default handlers in all four slots.
void _initMsgTables();
void _initHandlers();
// True once _initHandlers has run: before that, failed assertions abort on
// their own instead of relying on a handler.
bool handlersInstalled();
