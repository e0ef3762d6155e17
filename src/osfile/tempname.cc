/*
 * Builds names from a directory, a prefix and one counter shared by the whole process. The two
 * name functions probe with lstat and reserve nothing, so another process may take a name after it
 * is returned. tmpfile skips the probe: the exclusive open decides, and a collision moves on to
 * the next number.
 */
#include "osfile/tempname.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "misc/assertion.h"

namespace {

long nextCounter() {
  static long counter = static_cast<long>(time(nullptr)) + static_cast<long>(getpid());
  return counter++;
}

std::string nextName(const char *dir, const char *prefix) {
  return std::string(dir != nullptr ? dir : "/tmp") + "/" + (prefix != nullptr ? prefix : "") +
         std::to_string(nextCounter());
}

}  // namespace

namespace ob {

char *tempnam(const char *dir, const char *prefix) {
  std::string name;
  struct stat st;
  // lstat: a dangling symbolic link is a name that exists too.
  do {
    name = nextName(dir, prefix);
  } while (lstat(name.c_str(), &st) == 0);
  return strdup(name.c_str());
}

char *tmpnam(char *buf) {
  static char own[L_tmpnam];
  char *name = tempnam("/tmp", "");
  if (name == nullptr) return nullptr;
  OB_ASSERT(strlen(name) < L_tmpnam);
  char *out = buf != nullptr ? buf : own;
  strcpy(out, name);
  free(name);
  return out;
}

FILE *tmpfile() {
  for (;;) {
    std::string name = nextName(nullptr, "");
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // taken meanwhile: the next number
      return nullptr;
    }
    // The open descriptor keeps the nameless file alive, so its space is released once that is
    // closed, even by a crash.
    unlink(name.c_str());
    FILE *f = fdopen(fd, "w+");
    if (f == nullptr) close(fd);
    return f;
  }
}

}  // namespace ob
