// Test fixture of the message-file tests: a private data directory for one
// test, message files written into it by the build's msgc tool, and the
// environment of the data-path search pointed at it (restored afterwards).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "itypes/string.h"

namespace msgtest {

inline bool isHigh(const String &s) { return s.length() == String::HIGH_LENGTH; }

// The writer built beside the test binaries.
inline std::string msgcPath() { return std::string(ZEL_SHARE_DIR) + "/../msgc"; }

// Runs msgc on a source file; its exit status (-1 when it did not exit).
inline int runMsgc(const std::string &source, const std::string &output, bool allowBadAliases) {
  std::vector<std::string> args = {msgcPath()};
  if (allowBadAliases) args.push_back("--allow-bad-aliases");
  args.insert(args.end(), {"-o", output, source});
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The tool's complaints are expected in the failure cases.
    if (freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class MsgDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/msgtest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    for (const char *name : {"DATADIR", "LANGUAGE", "TOLVA_NEXA", "ORBALIS"}) {
      const char *v = std::getenv(name);
      saved.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
    // No directory outside the test's own is ever searched.
    setenv("DATADIR", dir.c_str(), 1);
    setenv("TOLVA_NEXA", (dir + "/tolva").c_str(), 1);
    setenv("ORBALIS", (dir + "/orbalis").c_str(), 1);
    unsetenv("LANGUAGE");
  }

  void TearDown() override {
    for (auto &[name, value] : saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::filesystem::remove_all(dir);
  }

  // The path of <name>.msg in the language directory under base (by
  // default the test's data directory).
  std::string msgPath(const std::string &name, const std::string &language = "english",
                      const std::string &base = "") const {
    std::string d = (base.empty() ? dir : base) + "/" + language;
    std::filesystem::create_directories(d);
    return d + "/" + name + ".msg";
  }

  // Writes the source and compiles it into <name>.msg; the tool's status.
  int compile(const std::string &name, const std::string &source, const std::string &language = "english",
              const std::string &base = "", bool allowBadAliases = true) {
    std::string src = dir + "/" + name + "." + language + ".txt";
    writeFile(src, source);
    return runMsgc(src, msgPath(name, language, base), allowBadAliases);
  }

  std::string dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

}  // namespace msgtest
