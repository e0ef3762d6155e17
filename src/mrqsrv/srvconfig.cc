/*
 * Turns a server's own file into settings the rest of the server can read, and writes the schema
 * list back. A load starts from the defaults, lets the inherited reader hand the keys to
 * resolveOthers(), and then checks the ranges that a plain number check can't. Problems found on
 * the way are kept in error_, which load() tests after reading, so a bad value refuses the file
 * even when the reading itself succeeds.
 */
#include "mrqsrv/srvconfig.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "misc/environ.h"

namespace {

// A null String becomes an empty std::string, so callers need no null check of their own.
std::string text(const String &s) { return !s ? std::string() : std::string(toCharPtr(s)); }

}  // namespace

// Refuses ".." anywhere in the name, not just as a whole component: "a..b" fails, "a.b" passes.
bool SrvConfig::validName(const String &name) {
  if (!name) return false;
  std::string n = text(name);
  return !n.empty() && n.find('/') == std::string::npos && n.find("..") == std::string::npos;
}

// Stores value in field only if all of it is a decimal number from 0 to INT32_MAX. Otherwise the
// field keeps what it had and error_ records the line, unless an earlier error is already there:
// the first one is reported.
void SrvConfig::number(int32_t &field, const String &key, const String &value, int32_t line) {
  std::string v = text(value);
  errno = 0;
  char *end = nullptr;
  long n = v.empty() ? 0 : strtol(v.c_str(), &end, 10);
  // The empty test must come first, since end is still null then. "12x" stops at the "x" and is
  // refused; errno catches what overflows long, and the INT32_MAX test what fits long but not the
  // field, such as 2147483648.
  if (v.empty() || *end != '\0' || errno != 0 || n < 0 || n > INT32_MAX) {
    if (error_.empty())
      error_ = "line " + std::to_string(line) + ": \"" + text(key) + "\" needs a number, not \"" + v + "\"";
    return;
  }
  field = static_cast<int32_t>(n);
}

void SrvConfig::resolveOthers(Token token, const String &key, const String &value, int32_t line) {
  switch (token) {
    case TK_DBASE:
      dbase_ = text(value);
      break;
    case TK_RUNLOGFILE:
      runLogFile_ = text(value);
      break;
    case TK_LOCKWAIT:
      number(lockWait_, key, value, line);
      break;
    case TK_TRANSTIMEOUT:
      number(transTimeout_, key, value, line);
      break;
    case TK_PENDLOCKNOTIFTIME:
      number(pendLockNotifTime_, key, value, line);
      break;
    case TK_LOCKSPERCLIENT:
      number(locksPerClient_, key, value, line);
      break;
    case TK_MAXATTACHSPERCLIENT:
      number(maxAttachsPerClient_, key, value, line);
      break;
    case TK_CACHESIZE:
      number(cacheSize_, key, value, line);
      break;
    // These names are compared here without regard to case, and any other unknown key falls
    // through without an error.
    case TK_UNKNOWN:
      // The server's own keys beyond the shared keyword table.
      if (strcasecmp(text(key).c_str(), "replyqueuebytes") == 0) number(replyQueueBytes_, key, value, line);
      if (strcasecmp(text(key).c_str(), "replywait") == 0) number(replyWait_, key, value, line);
      if (strcasecmp(text(key).c_str(), "mapmegabytes") == 0) number(mapMegabytes_, key, value, line);
      if (strcasecmp(text(key).c_str(), "reservemegabytes") == 0) number(reserveMegabytes_, key, value, line);
      if (strcasecmp(text(key).c_str(), "clientsperuser") == 0) number(clientsPerUser_, key, value, line);
      if (strcasecmp(text(key).c_str(), "readahead") == 0) number(readAhead_, key, value, line);
      if (strcasecmp(text(key).c_str(), "sharedreplies") == 0) number(sharedReplies_, key, value, line);
      break;
    default:
      break;  // keys of other tools, or of later versions
  }
}

// On false, errorText() has the reason, but fields may already hold values from the file, and
// dbase() may still be relative.
bool SrvConfig::load(const String &name) {
  *this = SrvConfig();
  // The catalog holds the schema list: an old list too long for a line is
  // dropped here and written anew from the catalog.
  repairsLongList_ = true;
  if (!validName(name)) {
    error_ = "invalid server name";
    return false;
  }
  if (!read(name, 'i')) {
    if (error_.empty()) error_ = "no readable server file " + text(name) + ".sv";
    return false;
  }
  // number() can't stop the reading, so its error is picked up here.
  if (!error_.empty()) return false;
  if (serverId <= 0 || serverId > 0xFFFFFF) {
    error_ = "\"serverid\" must be 1 .. 16777215";
    return false;
  }
  // number() has already refused negatives, so this catches 0.
  if (replyWait_ < 1) {
    error_ = "\"replywait\" must be at least 1 second";
    return false;
  }
  if (clientsPerUser_ < 1) {
    error_ = "\"clientsperuser\" must be at least 1";
    return false;
  }
  if (mapMegabytes_ < 1) {
    error_ = "\"mapmegabytes\" must be at least 1";
    return false;
  }
  if (reserveMegabytes_ < 0 || reserveMegabytes_ > 65536) {
    error_ = "\"reservemegabytes\" must be 0 to 65536";
    return false;
  }
  if (dbase_.empty()) {
    error_ = "no \"dbase\" directory";
    return false;
  }
  // With MARQUENA set to "/srv/m", "data" becomes "/srv/m/data"; with it unset, "./data", which
  // depends on the working directory.
  if (dbase_[0] != '/') {
    const char *root = readEnvVar("MARQUENA");
    dbase_ = std::string(root != nullptr ? root : ".") + "/" + dbase_;
  }
  return true;
}

bool SrvConfig::storeSchemas(const std::vector<std::string> &names) {
  std::string list;
  size_t left = 0;
  for (const std::string &n : names) {
    // Creates past the list's bound are refused; only a catalog that grew
    // before the bound holds more. The file stays readable all the same:
    // the names that do not fit are left out of it, and said so.
    if (list.size() + (list.empty() ? 0 : 1) + n.size() > static_cast<size_t>(MAX_SCHEMA_LIST)) {
      ++left;
      continue;
    }
    if (!list.empty()) list += ',';
    list += n;
  }
  if (left > 0)
    std::fprintf(stderr, "mrqsrv: %zu schemas are left out of the server file's list: it holds at most %d characters\n",
                 left, MAX_SCHEMA_LIST);
  const String line = list.empty() ? String() : String(list.c_str());
  // An equal list is still stored when dirty is already set, so a change pending from before is
  // not lost.
  if (line == schemas && !dirty) return true;
  schemas = line;
  nschs = static_cast<int32_t>(names.size());
  dirty = true;
  return store();
}
