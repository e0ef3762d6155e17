// Test support: a program run in a real terminal. TmuxPane starts a tmux
// server on a socket private to the test (in a directory of its own), with
// one session whose pane of 80 by 24 (or the given size) runs the program;
// keys go in by send-keys, the screen comes out by capture-pane (-e: with
// the attributes as escape sequences), waits have a deadline, and the server
// is killed by its socket (then by its pid) at the end. The pane stays after
// its program ends (remain-on-exit), so its last screen can be read.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class TmuxPane {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDeadline{10000};

  // Whether tmux can be run here.
  static bool available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

  TmuxPane(const std::vector<std::string> &argv, int cols = 80, int rows = 24) {
    char dir[] = "/tmp/tmux_paneXXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    socket_ = dir_ + "/socket";
    std::ofstream(dir_ + "/tmux.conf") << "set -g remain-on-exit on\nset -g status off\n"
                                        << "set -g default-size " << cols << "x" << rows << "\n";
    std::vector<std::string> args = {"new-session", "-d", "-s", "pane", "-x", std::to_string(cols),
                                     "-y", std::to_string(rows)};
    args.insert(args.end(), argv.begin(), argv.end());
    ok_ = tmux(args).first == 0;
    if (ok_) {
      const std::string pid = tmux({"display-message", "-p", "-t", "pane", "#{pid}"}).second;
      serverPid_ = std::atoi(pid.c_str());
    }
  }
  ~TmuxPane() {
    if (!dir_.empty()) {
      tmux({"kill-server"});
      if (serverPid_ > 0) kill(serverPid_, SIGKILL);
      std::system(("rm -rf '" + dir_ + "'").c_str());
    }
  }
  TmuxPane(const TmuxPane &) = delete;
  TmuxPane &operator=(const TmuxPane &) = delete;

  bool ok() const { return ok_; }
  // A directory of the test's own (removed at the end).
  const std::string &dir() const { return dir_; }

  // Keys by their tmux names ("Up", "Enter", "F1", "C-f", "Escape").
  bool sendKeys(const std::vector<std::string> &keys) {
    std::vector<std::string> args = {"send-keys", "-t", "pane"};
    args.insert(args.end(), keys.begin(), keys.end());
    return tmux(args).first == 0;
  }
  // Characters as they stand.
  bool sendText(const std::string &text) { return tmux({"send-keys", "-t", "pane", "-l", text}).first == 0; }

  // The pane's lines, trailing blanks removed; with attributes, each line
  // with the escape sequences of its attributes.
  // With history, the lines scrolled off the top come first.
  std::vector<std::string> screen(bool attributes = false, bool history = false) {
    std::vector<std::string> args = {"capture-pane", "-p", "-t", "pane"};
    if (attributes) args.push_back("-e");
    if (history) args.insert(args.end(), {"-S", "-"});
    std::istringstream in(tmux(args).second);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      line.erase(line.find_last_not_of(' ') + 1);
      lines.push_back(line);
    }
    return lines;
  }
  // The whole screen as one text, for failure messages.
  std::string dump(bool history = false) {
    std::string out;
    for (const std::string &line : screen(false, history)) out += line + "\n";
    return out;
  }

  // Polls until check holds or the deadline passes.
  static bool waitFor(const std::function<bool()> &check, std::chrono::milliseconds deadline = kDeadline) {
    const Clock::time_point end = Clock::now() + deadline;
    for (;;) {
      if (check()) return true;
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool waitForText(const std::string &text, std::chrono::milliseconds deadline = kDeadline) {
    return waitFor([&] { return dump().find(text) != std::string::npos; }, deadline);
  }
  // A tmux format of the pane ("#{alternate_on}", "#{cursor_flag}").
  std::string format(const std::string &f) {
    std::string out = tmux({"display-message", "-p", "-t", "pane", f}).second;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Gives the pane a new size (its program gets SIGWINCH).
  bool resize(int cols, int rows) {
    return tmux({"resize-window", "-t", "pane", "-x", std::to_string(cols), "-y", std::to_string(rows)}).first == 0;
  }
  // Closes the pane (its program's terminal ends).
  bool killPane() { return tmux({"kill-pane", "-t", "pane"}).first == 0; }

 private:
  // Runs tmux on the private socket with the private configuration; its
  // status and standard output.
  std::pair<int, std::string> tmux(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"tmux", "-u", "-S", socket_, "-f", dir_ + "/tmux.conf"};
    all.insert(all.end(), args.begin(), args.end());
    int out[2];
    if (pipe(out) != 0) return {-1, ""};
    const pid_t pid = fork();
    if (pid < 0) return {-1, ""};
    if (pid == 0) {
      dup2(out[1], 1);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 2);
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      // A UTF-8 pane and capture whatever terminal runs the test.
      unsetenv("TMUX");
      setenv("LANG", "C.UTF-8", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      std::vector<char *> argv;
      for (std::string &a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("tmux", argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }

  std::string dir_, socket_;
  bool ok_ = false;
  pid_t serverPid_ = -1;
};
