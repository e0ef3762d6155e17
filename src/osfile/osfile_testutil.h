// Test helpers for the file and stream tests: a private directory removed
// with its files, and the whole content of a file.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "itypes/string.h"

namespace filetest {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/zel_filetestXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf " + path).c_str()); }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  String dir() const { return String(path.c_str()); }
  String file(const char *name) const { return String((path + "/" + name).c_str()); }
};

inline std::string readAll(const std::string &name) {
  std::string out;
  int fd = open(name.c_str(), O_RDONLY);
  char b[256];
  for (ssize_t n; fd >= 0 && (n = read(fd, b, sizeof b)) > 0;) out.append(b, static_cast<size_t>(n));
  if (fd >= 0) close(fd);
  return out;
}

}  // namespace filetest
