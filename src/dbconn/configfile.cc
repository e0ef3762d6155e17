#include "dbconn/configfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "misc/assertion.h"
#include "misc/environ.h"
#include "misc/handlers.h"
#include "msgtable/message.h"

namespace {

struct Keyword {
  const char *name;
  ConfigFile::Token token;
};

// Sorted by name (strcmp order): keyToken searches it by halves.
const Keyword kKeywords[] = {
    {"backup", ConfigFile::TK_BACKUP},
    {"cachepagesize", ConfigFile::TK_CACHEPAGESIZE},
    {"cachesize", ConfigFile::TK_CACHESIZE},
    {"ckpointfreq", ConfigFile::TK_CKPOINTFREQ},
    {"ckpointlowbound", ConfigFile::TK_CKPOINTLOWBOUND},
    {"ckpointupbound", ConfigFile::TK_CKPOINTUPBOUND},
    {"corruptiontolerant", ConfigFile::TK_CORRUPTIONTOLERANT},
    {"dbase", ConfigFile::TK_DBASE},
    {"diskconfiguration", ConfigFile::TK_DISKCONFIGURATION},
    {"handleversions", ConfigFile::TK_HANDLEVERSIONS},
    {"hkeepingmsgbound", ConfigFile::TK_HKEEPINGMSGBOUND},
    {"host", ConfigFile::TK_HOST},
    {"journalbuffer", ConfigFile::TK_JOURNALBUFFER},
    {"journaldir", ConfigFile::TK_JOURNALDIR},
    {"journalflushfreq", ConfigFile::TK_JOURNALFLUSHFREQ},
    {"locks", ConfigFile::TK_LOCKS},
    {"locksperclient", ConfigFile::TK_LOCKSPERCLIENT},
    {"lockunifybound", ConfigFile::TK_LOCKUNIFYBOUND},
    {"lockunifypercent", ConfigFile::TK_LOCKUNIFYPERCENT},
    {"lockwait", ConfigFile::TK_LOCKWAIT},
    {"maturetime", ConfigFile::TK_MATURETIME},
    {"maxattachsperclient", ConfigFile::TK_MAXATTACHSPERCLIENT},
    {"mirroring", ConfigFile::TK_MIRRORING},
    {"namespaces", ConfigFile::TK_NAMESPACES},
    {"nextschemaid", ConfigFile::TK_NEXTSCHEMAID},
    {"notifies", ConfigFile::TK_NOTIFIES},
    {"objectrepository", ConfigFile::TK_OBJECTREPOSITORY},
    {"pendlocknotiftime", ConfigFile::TK_PENDLOCKNOTIFTIME},
    {"profilefile", ConfigFile::TK_PROFILEFILE},
    {"profilefrequency", ConfigFile::TK_PROFILEFREQUENCY},
    {"runlogfile", ConfigFile::TK_RUNLOGFILE},
    {"schemas", ConfigFile::TK_SCHEMAS},
    {"serverid", ConfigFile::TK_SERVERID},
    {"statefile", ConfigFile::TK_STATEFILE},
    {"transtimeout", ConfigFile::TK_TRANSTIMEOUT},
};
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == 35);

// A server name is one path component: it never leads out of the servers
// directory.
bool validServerName(const String &name) {
  if (!name || name.index('/') >= 0) return false;
  return std::strstr(toCharPtr(name), "..") == nullptr;
}

enum class LineResult { Line, End, TooLong, Failed };

// Reads one line of at most ConfigFile::MAX_LINE characters into buf,
// without its line feed. The last line may lack one.
LineResult readLine(FILE *f, std::string &buf, int32_t &len) {
  buf.clear();
  len = 0;
  for (int c = std::getc(f);; c = std::getc(f)) {
    if (c == EOF) {
      if (std::ferror(f)) return LineResult::Failed;
      if (buf.empty()) return LineResult::End;
      break;
    }
    if (c == '\n') break;
    if (static_cast<int32_t>(buf.size()) == ConfigFile::MAX_LINE) return LineResult::TooLong;
    buf.push_back(static_cast<char>(c));
  }
  len = static_cast<int32_t>(buf.size());
  return LineResult::Line;
}

// The key (before the first tab) and value (after the last tab) of a
// setting line, both trimmed of blanks; a line without a tab has a null value.
void splitLine(const char *line, int32_t len, String &key, String &value) {
  const char *firstTab = static_cast<const char *>(std::memchr(line, '\t', static_cast<size_t>(len)));
  if (firstTab == nullptr) {
    key = String(len, line);
    value = String();
  } else {
    key = String(static_cast<int32_t>(firstTab - line), line);
    // The line may hold NUL bytes: search by its length, never by strrchr.
    const char *lastTab = line + len - 1;
    while (*lastTab != '\t') --lastTab;
    value = String(static_cast<int32_t>(line + len - lastTab - 1), lastTab + 1);
  }
  key.fullTrim();
  value.fullTrim();
}

bool isComment(const char *line, int32_t len) { return len == 0 || line[0] == '#'; }

// Whether the first MAX_LINE characters of a line too long to read are
// those of a schema list ("schemas" or "namespaces" before the first tab).
bool startsList(const std::string &prefix) {
  const size_t tab = prefix.find('\t');
  if (tab == std::string::npos) return false;
  String key(static_cast<int32_t>(tab), prefix.data());
  key.fullTrim();
  const ConfigFile::Token t = ConfigFile::keyToken(key);
  return t == ConfigFile::TK_SCHEMAS || t == ConfigFile::TK_NAMESPACES;
}

// Reads the rest of a line to its line feed; false on a read error.
bool skipRest(FILE *f) {
  for (int c = std::getc(f); c != '\n'; c = std::getc(f))
    if (c == EOF) return !std::ferror(f);
  return true;
}

// Too many open files is fatal for every open of a configuration file.
void checkTooManyFiles(int err, const String &path) {
  if (err == EMFILE) {
    error(libMsg("CLOSE012FILESPROBLEM", "Too many files are open: cannot open %s."), toCharPtr(path));
  }
}

// Entry n of a comma-separated list, cut at its first colon.
String entryName(const String &list, int32_t n) {
  String entry = list.field(n, ",");
  int32_t colon = entry.index(':');
  return colon < 0 ? entry : entry(0, colon);
}

}  // namespace

ConfigFile::Token ConfigFile::keyToken(const String &key) {
  String lower = key.toLower();
  const char *k = toCharPtr(lower);
  int32_t lo = 0;
  int32_t hi = static_cast<int32_t>(sizeof(kKeywords) / sizeof(kKeywords[0])) - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    int c = std::strcmp(k, kKeywords[mid].name);
    if (c == 0) return kKeywords[mid].token;
    if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return TK_UNKNOWN;
}

ConfigFile::ConfigFile() { clear(); }

ConfigFile::~ConfigFile() = default;

void ConfigFile::clear() {
  fileName = String();
  host = String();
  schemas = String();
  objectRepository_ = String();
  serverId = -1;
  type = 0;
  nschs = 0;
  isNameSpace_ = false;
  dirty = false;
}

bool ConfigFile::read(const String &name, char fileType) {
  OB_ASSERT(fileType == 0 || fileType == 'i' || fileType == 'r');
  clear();
  if (!validServerName(name)) return false;
  String base = String(readEnvVar("MARQUENA")) + "/servers/" + name;
  bool ok = false;
  if (fileType == 'i' || fileType == 0) ok = readFile(base + ".sv", 'i');
  if (!ok && (fileType == 'r' || fileType == 0)) ok = readFile(base + ".rsv", 'r');
  if (!ok) clear();
  return ok;
}

bool ConfigFile::readFile(const String &path, char fileType) {
  FILE *f = std::fopen(toCharPtr(path), "r");
  if (f == nullptr) {
    checkTooManyFiles(errno, path);
    return false;
  }
  fileName = path;
  type = fileType;
  std::string line;
  int32_t len = 0;
  int32_t lineNo = 0;
  bool listSeen = false;
  bool ok = true;
  for (;;) {
    LineResult r = readLine(f, line, len);
    if (r == LineResult::End) break;
    ++lineNo;
    if (r == LineResult::TooLong && repairsLongList_ && startsList(line)) {
      warning(libMsg("CNFLISTTOOLONG", "%s: line %ld, a list of schemas longer than %ld characters, is left out."),
              toCharPtr(path), lineNo, MAX_LINE);
      if (!skipRest(f)) {
        ok = false;
        break;
      }
      static const char kNoList[] = "schemas";
      // The file differs from what it says now: the next store writes it.
      dirty = true;
      if (parseLine(kNoList, static_cast<int32_t>(sizeof kNoList - 1), lineNo, listSeen)) continue;
      ok = false;
      break;
    }
    if (r == LineResult::TooLong) {
      warning(libMsg("CNFLINETOOLONG", "%s: line %ld is longer than %ld characters."), toCharPtr(path), lineNo,
              MAX_LINE);
    }
    if (r != LineResult::Line || !parseLine(line.data(), len, lineNo, listSeen)) {
      ok = false;
      break;
    }
  }
  std::fclose(f);
  if (!ok) clear();
  return ok;
}

bool ConfigFile::parseLine(const char *line, int32_t len, int32_t lineNo, bool &listSeen) {
  if (isComment(line, len)) return true;
  String key;
  String value;
  splitLine(line, len, key, value);
  if (!key) {
    error(libMsg("CNFMALFORMED2", "%s: line %ld has an empty key."), toCharPtr(fileName), lineNo);
    return false;
  }
  Token token = keyToken(key);
  switch (token) {
    case TK_HOST:
      if (type == 'r') host = value;
      return true;
    case TK_SERVERID:
      if (!value) {
        error(libMsg("CNFMALFORMED1", "%s: the key %s in line %ld has no value."), toCharPtr(fileName),
              toCharPtr(key), lineNo);
        return false;
      }
      serverId = toInt(value);
      return true;
    case TK_OBJECTREPOSITORY:
      objectRepository_ = value;
      return true;
    case TK_SCHEMAS:
    case TK_NAMESPACES:
      // One list per file: a second one would silently replace the first.
      if (listSeen) {
        warning(libMsg("CNFMALFORMED3", "%s: line %ld holds a second list of schemas."), toCharPtr(fileName),
                lineNo);
        return false;
      }
      listSeen = true;
      schemas = value;
      nschs = value ? value.count(',') + 1 : 0;
      isNameSpace_ = token == TK_NAMESPACES;
      return true;
    default:
      resolveOthers(token, key, value, lineNo);
      return true;
  }
}

void ConfigFile::resolveOthers(Token, const String &, const String &, int32_t) {}

void ConfigFile::storeOthers(FILE *) {}

bool ConfigFile::store() {
  if (fileName.isNull() || !dirty) return true;
  if (!writeFile()) return false;
  dirty = false;
  return true;
}

bool ConfigFile::ownsKey(Token t) const {
  switch (t) {
    case TK_SCHEMAS:
    case TK_NAMESPACES: return true;
    case TK_SERVERID:
    case TK_OBJECTREPOSITORY: return type == 'i';
    case TK_HOST: return type == 'r';
    default: return false;
  }
}

// Copies the lines of the file on disk that this object does not write
// itself (comments, other keys, keys of the other file type). A missing file
// has none. The reason of a failure, or null.
const char *ConfigFile::copyForeignLines(FILE *out) const {
  FILE *old = std::fopen(toCharPtr(fileName), "r");
  if (old == nullptr) {
    int err = errno;
    checkTooManyFiles(err, fileName);
    return err == ENOENT ? nullptr : std::strerror(err);
  }
  const char *failure = nullptr;
  std::string line;
  int32_t len = 0;
  for (;;) {
    LineResult r = readLine(old, line, len);
    if (r == LineResult::End) break;
    // An old list too long to read is written anew by this store.
    if (r == LineResult::TooLong && startsList(line)) {
      if (skipRest(old)) continue;
      r = LineResult::Failed;
    }
    if (r == LineResult::TooLong) failure = "a line is too long";
    if (r == LineResult::Failed) failure = std::strerror(errno);
    if (failure != nullptr) break;
    if (!isComment(line.data(), len)) {
      String key;
      String value;
      splitLine(line.data(), len, key, value);
      if (ownsKey(keyToken(key))) continue;
    }
    std::fwrite(line.data(), 1, static_cast<size_t>(len), out);
    std::fputc('\n', out);
  }
  std::fclose(old);
  return failure;
}

// The owned lines in their fixed order, the foreign lines between the list
// and the object repository. Written into a temporary file of the same
// directory, synced, then renamed over the file: a reader sees the old file
// or the new one, never a part, and a failure leaves the old one.
bool ConfigFile::writeFile() {
  std::string path = toCharPtr(fileName);
  std::string tmp = path.substr(0, path.rfind('/') + 1) + ".cfg.XXXXXX";
  const char *failure = nullptr;
  FILE *out = nullptr;
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    int err = errno;
    checkTooManyFiles(err, fileName);
    failure = std::strerror(err);
  } else if (fchmod(fd, 0644) != 0 || (out = fdopen(fd, "w")) == nullptr) {
    failure = std::strerror(errno);
    close(fd);
  }
  if (out != nullptr) {
    if (type == 'i') std::fprintf(out, "ServerId\t\t%d\n", serverId);
    if (type == 'r') std::fprintf(out, "Host\t\t%s\n", toCharPtr(host));
    std::fprintf(out, "%s\t\t%s\n", isNameSpace_ ? "Namespaces" : "Schemas", toCharPtr(schemas));
    failure = copyForeignLines(out);
    storeOthers(out);
    if (type == 'i') std::fprintf(out, "ObjectRepository\t\t%s\n", toCharPtr(objectRepository_));
    if (failure == nullptr && (std::fflush(out) != 0 || std::ferror(out) || fsync(fileno(out)) != 0)) {
      failure = std::strerror(errno);
    }
    if (std::fclose(out) != 0 && failure == nullptr) failure = std::strerror(errno);
    if (failure == nullptr && std::rename(tmp.c_str(), path.c_str()) != 0) failure = std::strerror(errno);
  }
  if (failure != nullptr) {
    if (fd >= 0) unlink(tmp.c_str());
    warning(libMsg("CNFWRITEFAILED", "%s: cannot be rewritten: %s."), path.c_str(), failure);
    return false;
  }
  return true;
}

bool ConfigFile::delSchema(const String &schema) {
  if (fileName.isNull() || !schemas) return false;
  String kept;
  int32_t keptCount = 0;
  bool removed = false;
  for (int32_t n = 0, count = nschs; n < count; ++n) {
    if (entryName(schemas, n) == schema) {
      OB_ASSERT_TEXT(nschs > 0, "nschs > 0");
      --nschs;
      removed = true;
      continue;
    }
    if (keptCount++ > 0) kept += ",";
    kept += schemas.field(n, ",");
  }
  if (!removed) return false;
  schemas = kept;
  // Kept entries that are all empty leave no text: no entries, as read counts.
  if (!schemas) nschs = 0;
  dirty = true;
  return true;
}

String ConfigFile::getServerName() const {
  String last = fileName.field(-1, "/");
  int32_t dot = last.index('.');
  return dot < 0 ? last : last(0, dot);
}

String ConfigFile::getSchName(int32_t n) const { return entryName(schemas, n); }

// One walk over the list: a list of thousands of schemas is searched in
// one pass, never entry by entry from its start.
bool ConfigFile::findSchema(const String &schema) const {
  if (!schemas || !schema) return false;
  const char *list = toCharPtr(schemas);
  const size_t length = static_cast<size_t>(schemas.length());
  const size_t wanted = static_cast<size_t>(schema.length());
  for (size_t at = 0; at <= length;) {
    const char *comma = static_cast<const char *>(std::memchr(list + at, ',', length - at));
    const size_t end = comma != nullptr ? static_cast<size_t>(comma - list) : length;
    const char *colon = static_cast<const char *>(std::memchr(list + at, ':', end - at));
    const size_t nameEnd = colon != nullptr ? static_cast<size_t>(colon - list) : end;
    if (nameEnd - at == wanted && std::memcmp(list + at, toCharPtr(schema), wanted) == 0) return true;
    at = end + 1;
  }
  return false;
}
