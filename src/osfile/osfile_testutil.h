// Test helpers for the file and stream tests: a private directory removed
// with its files, the whole content of a file, writing one, the start-up
// of a death test's child, and the check that message keys are shipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "itypes/string.h"
#include "misc/processconfig.h"
#include "msgtable/msgtable.h"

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

inline bool writeFile(const std::string &name, const std::string &body) {
  FILE *f = std::fopen(name.c_str(), "w");
  if (f == nullptr) return false;
  const bool good = std::fwrite(body.data(), 1, body.size(), f) == body.size();
  return std::fclose(f) == 0 && good;
}

// The process stopped through the abnormal stop of a fatal error.
inline bool abnormalExit(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// Inside a death test's child: messages and fatal errors take their real
// paths there, while the test process itself stays as it was.
inline void startInChild() {
  static char prog[] = "foundation_test";
  static char *args[] = {prog, nullptr};
  int argc = 1;
  char **argv = args;
  setenv("DATADIR", ZEL_SHARE_DIR, 1);
  startUp(String("foundation_test"), argc, argv);
}

// Expects every key to have a text in the shipped message file "lib". The
// check runs in a fresh process: the file may already be open in this one
// from another data directory.
inline void expectShippedKeys(std::initializer_list<const char *> keys) {
  auto check = [&keys] {
    setenv("DATADIR", ZEL_SHARE_DIR, 1);
    MsgTable lib(String("lib"), String("main"), true);
    for (const char *key : keys) {
      String text = lib.find(String(key));
      if (text.length() == String::HIGH_LENGTH || text.length() == 0) {
        std::fprintf(stderr, "missing %s", key);
        std::exit(1);
      }
    }
    std::exit(0);
  };
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check(), testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace filetest
