// Helpers of the option tests: a started process (the message tables and
// handlers that options report through), an argument vector the tests own,
// a recorder of warnings, and a death-test pattern that matches one fatal
// text exactly.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "misc/handlers.h"
#include "misc/processconfig.h"

namespace oparser_test {

// startUp once for the test binary (a second call does nothing).
inline void startProcess() {
  static char name[] = "oparser_test";
  static char *args[] = {name, nullptr};
  int argc = 1;
  char **argv = args;
  startUp("oparser_test", argc, argv);
}

// argv[0] "prog", then the given arguments, ended by a null pointer.
class Argv {
 public:
  Argv(std::initializer_list<const char *> args)
      : Argv(std::vector<std::string>(args.begin(), args.end())) {}
  Argv(const std::vector<std::string> &args) : text_{"prog"} {
    text_.insert(text_.end(), args.begin(), args.end());
    for (std::string &s : text_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
    argc = static_cast<int>(text_.size());
  }
  char **argv() { return ptrs_.data(); }
  // argv[1..argc-1] as they stand now.
  std::vector<std::string> rest() const {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.emplace_back(ptrs_[i]);
    return out;
  }
  bool terminated() const { return ptrs_[argc] == nullptr; }

  int argc;

 private:
  std::vector<std::string> text_;
  std::vector<char *> ptrs_;
};

// Records the texts of warnings (the display-error slot) while it lives.
class WarningRecorder {
 public:
  WarningRecorder() { old_ = displayErrorHandler(record); }
  ~WarningRecorder() {
    displayErrorHandler(old_);
    texts().clear();
  }
  static std::vector<std::string> &texts() {
    static std::vector<std::string> t;
    return t;
  }

 private:
  static int record(int, const char *, const char *text) {
    texts().emplace_back(text);
    return 0;
  }
  OutputHandler old_;
};

// A fatal-error handler for death tests: writes the text framed by "[[" and
// "]]", so that exactly() can match it whole.
inline int framedFatal(int, const char *, const char *text) {
  std::string framed = std::string("[[") + text + "]]\n";
  fputs(framed.c_str(), stderr);
  return 0;
}

// The death-test pattern (POSIX extended) of one framed text.
inline std::string exactly(const std::string &text) {
  std::string out = "\\[\\[";
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out + "\\]\\]";
}

// The process ended through the abnormal stop.
inline bool abnormalExit(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

}  // namespace oparser_test
