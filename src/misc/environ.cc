#include "misc/environ.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "itypes/string.h"

namespace {

struct EnvDefault {
  const char *name;
  const char *value;
};

// The built-in PATH has no empty entry: the current directory is never searched.
const EnvDefault kDefaults[] = {
    {"PATH", "/bin:/usr/orbalis/bin"},
    {"ORBALIS", "/usr/orbalis"},
    {"TOLVA_NEXA", "/usr/local/tolva-nexa"},
    {"LANGUAGE", "english"},
    {"MAXFILES", "16"},
};

}  // namespace

char *readEnvVar(const char *name) {
  if (name == nullptr) return nullptr;
  if (char *v = std::getenv(name)) return v;
  for (const EnvDefault &d : kDefaults) {
    if (std::strcmp(d.name, name) == 0) return const_cast<char *>(d.value);
  }
  return nullptr;
}

void putEnvVar(const char *text) {
  if (text == nullptr || *text == '\0') return;
  // putenv keeps the pointer: the copy lives for the rest of the process.
  char *copy = strdup(text);
  if (copy != nullptr) putenv(copy);
}

namespace {

// Longest line of an environment file, and longest variable name of a "$"
// reference. A longer name ends the file with -1, like a long line: cutting
// it would silently look up (and substitute) a different variable.
constexpr size_t kMaxLine = 2047;
constexpr size_t kMaxVarName = 31;

class LineBuilder {
 public:
  bool add(const char *text, size_t n) {
    if (len + n > kMaxLine) return false;
    std::memcpy(buf + len, text, n);
    len += n;
    return true;
  }
  bool add(char c) { return add(&c, 1); }
  // Puts a finished line into the environment unless it is empty or a comment.
  void finish() {
    buf[len] = '\0';
    if (len > 0 && buf[0] != '#') putEnvVar(buf);
    len = 0;
  }

 private:
  char buf[kMaxLine + 1];
  size_t len = 0;
};

int readEnvFile(FILE *f) {
  LineBuilder line;
  for (int c = std::getc(f); c != EOF; c = std::getc(f)) {
    if (c == '\n') {
      line.finish();
      continue;
    }
    if (c != '$') {
      if (!line.add(static_cast<char>(c))) return -1;
      continue;
    }
    char name[kMaxVarName + 1];
    size_t n = 0;
    for (c = std::getc(f); c != EOF && c != ':' && c != '/' && c != '\n'; c = std::getc(f)) {
      if (n == kMaxVarName) return -1;
      name[n++] = static_cast<char>(c);
    }
    name[n] = '\0';
    // Only the process environment: built-in defaults are not used here.
    const char *value = n > 0 ? std::getenv(name) : nullptr;
    if (value != nullptr && !line.add(value, std::strlen(value))) return -1;
    if (c == EOF) break;
    if (c == '\n') {
      line.finish();
    } else if (!line.add(static_cast<char>(c))) {
      return -1;
    }
  }
  line.finish();
  return 0;
}

// A language or file name read from the environment must be one path
// component, so that the lookup never leaves the data directories.
bool singleComponent(const String &s) {
  const char *t = toCharPtr(s);
  return s.length() != String::HIGH_LENGTH && std::strchr(t, '/') == nullptr &&
         std::strcmp(t, ".") != 0 && std::strcmp(t, "..") != 0;
}

}  // namespace

int setEnvironment(const char *file) {
  const char *path = file != nullptr && *file != '\0' ? file : "/etc/mrq.env";
  FILE *f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  int rc = readEnvFile(f);
  std::fclose(f);
  return rc;
}

FILE *openDataDirFile(const String &path, const String &language, const String &name) {
  if (path.length() == String::HIGH_LENGTH || !singleComponent(language) || !singleComponent(name)) {
    return nullptr;
  }
  const char *p = toCharPtr(path);
  std::string tail = "/";
  tail += toCharPtr(language);
  tail += "/";
  tail += toCharPtr(name);
  while (true) {
    const char *end = std::strchr(p, ':');
    size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    // An empty entry names no directory (it would otherwise search "/").
    if (n > 0) {
      std::string file(p, n);
      file += tail;
      if (FILE *f = std::fopen(file.c_str(), "r")) return f;
    }
    if (end == nullptr) return nullptr;
    p = end + 1;
  }
}
