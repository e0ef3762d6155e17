// SysLog. openlog keeps the pointer to its name instead of copying the text,
// so the process keeps one copy of the current name that outlives every
// handle; it is replaced only together with a new openlog and released after
// the last handle's closelog.
#include "misc/syslog.h"

#include <syslog.h>

#include <memory>
#include <mutex>
#include <string>

namespace {

struct LogState {
  std::mutex lock;
  std::unique_ptr<std::string> ident;  // the text openlog was given; never changed in place
  int handles = 0;
  SysLogSink sink = ::syslog;
};

// Construct-on-first-use: a SysLog may be built by a static constructor.
LogState &state() {
  static LogState *s = new LogState;
  return *s;
}

}  // namespace

SysLogSink setSysLogSink(SysLogSink sink) {
  LogState &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  const SysLogSink previous = s.sink;
  s.sink = sink != nullptr ? sink : ::syslog;
  return previous;
}

SysLog::SysLog(const String &name, bool local) : ident(name) {
  LogState &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // The log moves to a fresh copy first; the old one is released only when
  // openlog no longer points to it.
  auto fresh = std::make_unique<std::string>(debugString(&ident));
  openlog(fresh->c_str(), LOG_PID, local ? LOG_LOCAL0 : LOG_USER);
  s.ident = std::move(fresh);
  ++s.handles;
}

SysLog::SysLog(const SysLog &other) : ident(other.ident) {
  LogState &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  ++s.handles;
}

SysLog &SysLog::operator=(const SysLog &other) {
  ident = other.ident;
  return *this;
}

SysLog::~SysLog() {
  LogState &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  if (--s.handles > 0) return;
  closelog();
  s.ident.reset();
}

int SysLog::liveHandles() {
  LogState &s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.handles;
}

void SysLog::write(int priority, const String &text) const {
  // One call is one line of the log.
  std::string line = debugString(&text);
  for (char &c : line)
    if (c == '\n') c = ' ';
  SysLogSink sink;
  {
    LogState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    sink = s.sink;
  }
  // The text may hold '%': it is the argument, never the format.
  sink(priority, "%s", line.c_str());
}

void SysLog::logError(const String &text) const { write(LOG_ERR, text); }
void SysLog::logWarning(const String &text) const { write(LOG_WARNING, text); }
void SysLog::logAlert(const String &text) const { write(LOG_ALERT, text); }
void SysLog::logDebug(const String &text) const { write(LOG_DEBUG, text); }
void SysLog::logInfo(const String &text) const { write(LOG_INFO, text); }
void SysLog::logNotice(const String &text) const { write(LOG_NOTICE, text); }
