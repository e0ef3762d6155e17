#include "obwi/wiexec.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "basic/conv.h"
#include "misc/processconfig.h"
#include "obwi/wi.h"
#include "obwi/wiinternal.h"

namespace {

ExecServHook execServ = nullptr;

// Exit code of a child whose program could not be run.
constexpr int kExecFailed = 10;
// An output line of ExecPipe: at most 127 characters.
constexpr int kPipeLine = 128;
// The frame word of the pipe window.
constexpr int32_t kPipeFrame = 753;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// In a child, before its program: only descriptors 0 to 2 stay open, the
// signals start-up ignores get their default action back and nothing is
// blocked. (Handlers are reset by exec itself.)
void prepareChild() {
  for (int sig : {SIGHUP, SIGALRM, SIGUSR1, SIGUSR2, SIGCHLD}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  closefrom(3);
}

// Waits for pid, retrying on EINTR after acting on a recorded signal.
// False when the wait failed.
bool waitChild(pid_t pid, int &status) {
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
    actOnSignal();
  }
  return true;
}

// The exit code of a wait status; -1 for a child ended by a signal.
int32_t exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Reads one byte from fd, retrying on EINTR; false at its end.
bool readByte(int fd, char &c) {
  for (;;) {
    const ssize_t n = read(fd, &c, 1);
    if (n == 1) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

bool dropPrivileges();

// Starts argv's program detached from this process (a child that forks it
// and ends at once): nothing of it is left to reap. The running program's
// pid, or -1.
pid_t startDetached(char **argv) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t middle = fork();
  if (middle < 0) {
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (middle == 0) {
    close(report[0]);
    const pid_t program = fork();
    if (program == 0) {
      if (!dropPrivileges()) _exit(kExecFailed);
      prepareChild();
      execvp(argv[0], argv);
      _exit(kExecFailed);
    }
    ssize_t ignored = write(report[1], &program, sizeof program);
    (void)ignored;
    _exit(0);
  }
  close(report[1]);
  pid_t program = -1;
  size_t got = 0;
  while (got < sizeof program) {
    const ssize_t n = read(report[0], reinterpret_cast<char *>(&program) + got, sizeof program - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(report[0]);
  int status = 0;
  waitChild(middle, status);
  return got == sizeof program ? program : -1;
}

// Gives up the process's privileges for good, in the login's order: with
// root's effective user the supplementary groups become the real user's
// (none when that user is unknown), then the group and user ids become the
// real ones. False when a step failed.
bool dropPrivileges() {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (geteuid() == 0) {
    const struct passwd *pw = getpwuid(uid);
    if (pw != nullptr ? initgroups(pw->pw_name, gid) != 0 : setgroups(0, nullptr) != 0) return false;
  }
  return setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0;
}

// Ends the command whose process group pid leads and reaps it: SIGTERM to
// the group, then, once the leader has ended or after a second, SIGKILL to
// what is left of it (while the unreaped leader still holds the group's
// id, so that the signal cannot reach another group). False when the wait
// failed.
bool endGroup(pid_t pid, int &status) {
  kill(-pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    siginfo_t info {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    usleep(10000);
  }
  kill(-pid, SIGKILL);
  return waitChild(pid, status);
}

// The output lines of a pipe (at most kPipeLine - 1 characters each, the
// line end removed; a longer line goes on as the next), read without
// stdio so that an interrupt is seen as it comes.
class PipeLines {
 public:
  enum Got { LINE, END, INTERRUPTED };
  explicit PipeLines(int fd) : fd_(fd) {}
  ~PipeLines() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  Got next(char (&line)[kPipeLine]) {
    size_t n = 0;
    for (;;) {
      if (at_ == fill_) {
        if (fd_ < 0) return n > 0 ? finish(line, n) : END;
        const ssize_t got = read(fd_, buf_, sizeof buf_);
        if (got < 0 && errno == EINTR) {
          if (pendingSignal == SIGINT) return INTERRUPTED;
          actOnSignal();
          continue;
        }
        if (got <= 0) {
          close();
          continue;
        }
        at_ = 0;
        fill_ = static_cast<size_t>(got);
      }
      const char c = buf_[at_++];
      if (c == '\n') return finish(line, n);
      line[n++] = c;
      if (n == kPipeLine - 1) return finish(line, n);
    }
  }

 private:
  static Got finish(char (&line)[kPipeLine], size_t n) {
    line[n] = '\0';
    return LINE;
  }
  int fd_;
  char buf_[4096];
  size_t at_ = 0, fill_ = 0;
};

// Writes text at the start of a window row.
void putRow(int32_t row, const char *text) {
  WiMoveTo(row, 0);
  WiEraEol();
  WiPuts(text);
}

}  // namespace

int WiSplitCommand(char *line, char **words, int maxWords) {
  int n = 0;
  char *p = line;
  while (*p != '\0' && n < maxWords) {
    if (*p == '"' || *p == '\'') {
      // The quoted text moves left over the opening quote and the dropped
      // backslashes; the closing quote ends the word.
      const char quote = *p++;
      char *out = p - 1;
      words[n++] = out;
      while (*p != '\0' && *p != quote) {
        if (*p == '\\' && p[1] == quote) ++p;
        *out++ = *p++;
      }
      if (*p == quote) ++p;
      *out = '\0';
    } else {
      words[n++] = p;
      while (*p != '\0' && !isBlank(*p)) ++p;
      if (*p != '\0') *p++ = '\0';
    }
    while (isBlank(*p)) ++p;
  }
  words[n] = nullptr;
  return n;
}

extern "C" {

void SetExecServ(ExecServHook hook) { execServ = hook; }

int32_t WiExecCmd(const char *title, const char *commandLine) {
  if (commandLine == nullptr) return -1;
  const size_t length = strlen(commandLine);
  if (length >= WI_EXEC_LINE_SIZE) return -1;
  char line[WI_EXEC_LINE_SIZE];
  memcpy(line, commandLine, length + 1);
  char *words[WI_EXEC_MAX_WORDS + 1];
  if (WiSplitCommand(line, words, WI_EXEC_MAX_WORDS) == 0) return -1;
  char noTitle[] = "";
  char *titleText = title != nullptr ? const_cast<char *>(title) : noTitle;
  std::fflush(nullptr);

  if (execServ != nullptr) {
    const pid_t pid = startDetached(words);
    if (pid < 0) return -1;
    return execServ(pid, words[0], titleText);
  }

  // The child waits on the gate until the window manager has been told of
  // it (and has handed it the terminal), so nothing it writes lands in the
  // windows' screen.
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(gate[0]);
    close(gate[1]);
    return -1;
  }
  if (pid == 0) {
    close(gate[1]);
    // No byte: the caller went away before the announcement; run nothing.
    char go;
    if (!readByte(gate[0], go)) _exit(kExecFailed);
    if (!dropPrivileges()) _exit(kExecFailed);
    prepareChild();
    execvp(words[0], words);
    _exit(kExecFailed);
  }
  close(gate[0]);
  WiCreateProces(pid, words[0], titleText, 0);
  ssize_t released = write(gate[1], "g", 1);
  (void)released;
  close(gate[1]);
  int status = 0;
  int32_t result = waitChild(pid, status) ? exitCode(status) : -1;
  if (result == kExecFailed) result = -1;
  WiDeleteProces(pid);
  return result;
}

int32_t ExecShell(const char *command) {
  if (command == nullptr) return -1;
  const int32_t parent = WiDefPar();
  const int32_t w = WiCreate(parent, 0, 0, WiHeight(parent), WiWidth(parent), 0, "", 0);
  if (w < 0) {
    wiBell();
    return -1;
  }
  WiRefresh();
  WiResettty();
  std::fflush(nullptr);
  // As a shell escape does: the keyboard's interrupt and quit go to the
  // shell, not to this process, while it runs.
  struct sigaction ignore = {}, oldInt = {}, oldQuit = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  // A child that could not give up its privileges says so on this pipe
  // (closed unwritten by the shell's exec) and runs nothing.
  int report[2] = {-1, -1};
  int32_t result = -1;
  const pid_t pid = pipe2(report, O_CLOEXEC) == 0 ? fork() : -1;
  if (pid == 0) {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    if (!dropPrivileges()) {
      ssize_t ignored = write(report[1], "x", 1);
      (void)ignored;
      _exit(127);
    }
    prepareChild();
    execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
    _exit(127);
  }
  if (report[1] >= 0) close(report[1]);
  if (pid > 0) {
    char failed;
    const bool refused = readByte(report[0], failed);
    int status = 0;
    if (waitChild(pid, status) && !refused) result = exitCode(status);
  }
  if (report[0] >= 0) close(report[0]);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  WiSettty();
  WiDelete(w);
  WiRedraw();
  return result;
}

int32_t ExecPipe(const char *command, int32_t height, int32_t width, int32_t border, const char *title) {
  if (command == nullptr) return -1;
  if (title == nullptr) title = "";
  const std::string k1 = wiKeyName(WI_KEY_ESC);
  const std::string k2 = wiKeyName(WI_KEY_ENTER);
  char prompt[256];
  std::snprintf(prompt, sizeof prompt,
                "\033[7m  \033[7;1m%s\033[7m: Continuar   \033[7;1m%s\033[7m: Fin  \033[0m", k2.c_str(), k1.c_str());
  const char *endFormat = "\033[7m  Fin (status=%d). Presione una tecla  \033[0m";

  // The whole command runs in a process group of its own (so that it can be
  // ended whole), its output and errors both on the pipe, its input
  // /dev/null (the keys are the window's), without the process's
  // privileges.
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    wiBell();
    return -1;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    wiBell();
    return -1;
  }
  if (pid == 0) {
    setpgid(0, 0);
    const int none = open("/dev/null", O_RDONLY);
    if (none < 0 || dup2(none, 0) < 0 || dup2(out[1], 1) < 0 || dup2(out[1], 2) < 0 || !dropPrivileges()) _exit(127);
    prepareChild();
    execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);  // (also here: the child may not have run yet)
  close(out[1]);
  PipeLines in(out[0]);
  bool ended = false;  // the command was ended before its output was read
  // Ends the command: the pipe closed, the child reaped; its status.
  auto finish = [&]() -> int32_t {
    in.close();
    int status = 0;
    const bool waited = ended ? endGroup(pid, status) : waitChild(pid, status);
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
  };

  char endSample[128];
  std::snprintf(endSample, sizeof endSample, endFormat, 0);
  const int32_t parent = WiDefPar();
  const int32_t h = height > 0 ? height : 10;
  int32_t wd = width;
  if (StrDspLen(endSample) + 2 > wd) wd = StrDspLen(endSample) + 2;
  if (StrDspLen(title) + 2 > wd) wd = StrDspLen(title) + 2;
  const int32_t w = WiCreate(parent, WiLine(parent) + 2, WiCol(parent) + 2, h, wd, kPipeFrame, title, 0);
  if (w < 0) {
    finish();
    wiBell();
    return -1;
  }
  WiRefresh();
  WiWrap(0);

  // A page holds height - 1 output lines; the last row is the prompt's.
  const int32_t pageLines = h > 1 ? h - 1 : 1;
  bool stopped = false;
  int32_t row = 0;
  char buf[kPipeLine];
  for (;;) {
    const PipeLines::Got got = in.next(buf);
    if (got == PipeLines::INTERRUPTED) {
      // The keyboard's interrupt is this window's: it ends the command
      // (which has its own process group) and is then handled.
      ended = true;
      pendingSignal = 0;
      break;
    }
    if (got == PipeLines::END) break;
    if (row == pageLines) {
      putRow(h - 1, prompt);
      if (WiGetc() == WI_KEY_ESC) {
        // The command may run on (tail -f) or wait (sleep): end it.
        stopped = true;
        ended = true;
        break;
      }
      WiErase();
      // A border word of 0 keeps the window's own frame (a frame word of 0
      // would take the frame away from the second page on).
      WiSetBorder(border != 0 ? border : kPipeFrame, title);
      row = 0;
    }
    putRow(row++, buf);
  }
  const int32_t status = finish();
  if (!stopped) {
    char endLine[128];
    std::snprintf(endLine, sizeof endLine, endFormat, static_cast<int>(status));
    putRow(h - 1, endLine);
    WiGetc();
  }
  WiDelete(w);
  return status;
}

}  // extern "C"
