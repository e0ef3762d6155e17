// SysLog: a handle on the operating system's system log. Building one opens
// the log under its name (with the process id in every entry); each writer
// puts one line at a fixed priority. The log is process-wide: the last
// SysLog built decides the name and facility, and the log stays open while
// any handle (copies included) lives; the last one destroyed closes it.
#pragma once

#include "itypes/string.h"

// Where the entries go: the system's syslog by default. Tests put their own
// recorder here; entries always arrive as the format "%s" and one text.
using SysLogSink = void (*)(int priority, const char *format, ...);

// Installs sink (null restores the system's syslog); returns the previous one.
SysLogSink setSysLogSink(SysLogSink sink);

class SysLog {
 public:
  // Opens the log as ident, facility LOG_LOCAL0 when local, else LOG_USER.
  SysLog(const String &ident, bool local);
  // Counts as one more handle on the open log; does not open it again.
  SysLog(const SysLog &other);
  // Copies the name only.
  SysLog &operator=(const SysLog &other);
  // Closes the log when this is the last live handle.
  ~SysLog();

  const String &name() const { return ident; }

  // Each writes text as one entry, every newline replaced by a blank.
  void logError(const String &text) const;
  void logWarning(const String &text) const;
  void logAlert(const String &text) const;
  void logDebug(const String &text) const;
  void logInfo(const String &text) const;
  void logNotice(const String &text) const;

  // Handles alive in the process (the log is open while it is above 0).
  static int liveHandles();

 private:
  void write(int priority, const String &text) const;

  String ident;
};
