// Test support: wmhost running a script in a tmux pane of its own, with the
// log of its calls' results (ZEL_WMHOST is the host's path).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testenv/startup.h"
#include "wm/tmux_pane_testutil.h"

// How a host runs: in a private /tmp (see HostInPane), in a pane of rows by
// cols, and with a shell command run in the pane after the host ended and
// its status was recorded (on the terminal as the host left it).
struct HostOptions {
  bool privateTmp = false;
  int rows = 24, cols = 80;
  std::string after;
};

// wmhost with a script in a pane of its own.
class HostInPane {
 public:
  // With privateTmp the host runs in a mount namespace of its own whose /tmp
  // is the directory privtmp() (the test's own directory stays where it is),
  // under a shell that writes its exit status for exitStatus(): tmux can be
  // slow to reap a pane's process under load, so its "Pane is dead" line is
  // no proof of the end.
  explicit HostInPane(const std::string &script, bool privateTmp = false)
      : HostInPane(script, HostOptions{privateTmp, 24, 80, ""}) {}
  HostInPane(const std::string &script, const HostOptions &options) {
    const bool privateTmp = options.privateTmp;
    startTestProcess("wm_test");
    char dir[] = "/tmp/wm_hostXXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    std::ofstream(dir_ + "/script") << script;
    std::vector<std::string> argv = {ZEL_WMHOST, dir_ + "/script", dir_ + "/log"};
    if (privateTmp) {
      mkdir(privtmp().c_str(), 01777);
      // The old /tmp stays reachable at /mnt while the private one goes over
      // it; then the test's directory and every checkout or build directory
      // under /tmp that the host needs (its program, DATADIR's message files)
      // are bound back at their own paths, so a clone under /tmp runs too.
      std::string rebind;
      for (const std::string &path : visibleUnderTmp()) {
        const std::string q = "'" + path + "'";
        rebind += " && mkdir -p " + q + " && mount --bind '/mnt" + path.substr(4) + "' " + q;
      }
      argv.insert(argv.begin(), {"unshare", "-m", "--propagation", "private", "sh", "-c",
                                 "mount --bind /tmp /mnt && mount --bind '/mnt" + privtmp().substr(4) + "' /tmp" +
                                     rebind + " && umount -l /mnt && " + runAndRecord(options.after)});
    } else if (!options.after.empty()) {
      argv.insert(argv.begin(), {"sh", "-c", runAndRecord(options.after)});
    }
    pane_ = std::make_unique<TmuxPane>(argv, options.cols, options.rows);
  }
  ~HostInPane() {
    pane_.reset();
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  TmuxPane &pane() { return *pane_; }
  std::string privtmp() const { return dir_ + "/privtmp"; }
  bool ok() const { return pane_ != nullptr && pane_->ok(); }

  std::vector<std::string> log() const {
    std::ifstream in(dir_ + "/log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits until the log has count lines.
  bool waitLog(size_t count) {
    return TmuxPane::waitFor([&] { return log().size() >= count; });
  }
  // The test's own directory.
  const std::string &dir() const { return dir_; }
  // The host's exit status once it has ended (privateTmp or after only), -1
  // when it has not ended by the deadline.
  int exitStatus() {
    int status = -1;
    TmuxPane::waitFor([&] {
      std::ifstream in(dir_ + "/status");
      return static_cast<bool>(in >> status);
    });
    return status;
  }
  std::string logText() const {
    std::string out;
    for (const std::string &l : log()) out += l + "\n";
    return out;
  }

 private:
  // The shell text that runs the host ("$0" "$@", no core image), then
  // after, and records the host's status for exitStatus(). The shell
  // outlives the keyboard's signals that go to the host (caught, so the host
  // gets them with their default action).
  std::string runAndRecord(const std::string &after) const {
    return "ulimit -c 0; trap : INT QUIT; \"$0\" \"$@\"; echo $? > '" + dir_ + "/status.new' && mv '" + dir_ +
           "/status.new' '" + dir_ + "/status'" + (after.empty() ? std::string() : "; " + after);
  }

  // The directories under /tmp that must stay visible in a private /tmp:
  // the test's own, and the top directory under /tmp of the host program
  // and of DATADIR when they lie there.
  std::vector<std::string> visibleUnderTmp() const {
    std::vector<std::string> paths = {dir_};
    const char *data = std::getenv("DATADIR");
    for (const std::string &path : {std::string(ZEL_WMHOST), std::string(data != nullptr ? data : "")}) {
      if (path.rfind("/tmp/", 0) != 0) continue;
      const std::string top = path.substr(0, path.find('/', 5));
      if (std::find(paths.begin(), paths.end(), top) == paths.end()) paths.push_back(top);
    }
    return paths;
  }

  std::string dir_;
  std::unique_ptr<TmuxPane> pane_;
};


#define REQUIRE_TMUX() \
  if (!TmuxPane::available()) GTEST_SKIP() << "needs tmux"
