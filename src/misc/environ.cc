#include "misc/environ.h"

#include <cstdlib>
#include <cstring>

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
