// Test support: wmhost running a script in a tmux pane of its own, with the
// log of its calls' results (ZEL_WMHOST is the host's path).
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testenv/startup.h"
#include "wm/tmux_pane.h"

// wmhost with a script in a pane of its own.
class HostInPane {
 public:
  // With privateTmp the host runs in a mount namespace of its own whose /tmp
  // is the directory privtmp() (the test's own directory stays where it is),
  // under a shell that writes its exit status for exitStatus(): tmux can be
  // slow to reap a pane's process under load, so its "Pane is dead" line is
  // no proof of the end.
  explicit HostInPane(const std::string &script, bool privateTmp = false) {
    startTestProcess("wm_test");
    char dir[] = "/tmp/wm_hostXXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    std::ofstream(dir_ + "/script") << script;
    std::vector<std::string> argv = {ZEL_WMHOST, dir_ + "/script", dir_ + "/log"};
    if (privateTmp) {
      mkdir(privtmp().c_str(), 01777);
      const std::string d = "'" + dir_ + "'";
      argv.insert(argv.begin(), {"unshare", "-m", "--propagation", "private", "sh", "-c",
                                 "mount --bind " + d + " /mnt && mount --bind /mnt/privtmp /tmp && mkdir -p " + d +
                                     " && mount --bind /mnt " + d + " && umount -l /mnt && \"$0\" \"$@\"; echo $? > " + d +
                                     "/status.new && mv " + d + "/status.new " + d + "/status"});
    }
    pane_ = std::make_unique<TmuxPane>(argv);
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
  // The host's exit status once it has ended (privateTmp only), -1 when it
  // has not ended by the deadline.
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
  std::string dir_;
  std::unique_ptr<TmuxPane> pane_;
};


#define REQUIRE_TMUX() \
  if (!TmuxPane::available()) GTEST_SKIP() << "needs tmux"
