// wmhost: a host program of the window manager for tests. It installs the
// window manager on its terminal and runs a script of window-interface
// calls, one a line ("name numbers... text"), writing each call's result
// to a log file, one line each, flushed at once. Texts take the escapes
// \e (ESC), \n, \t, \\ and \xNN. Usage: wmhost SCRIPT LOG.
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "obsystem/obsmenu.h"
#include "obsystem/obsystem.h"
#include "obwi/wi.h"
#include "obwi/wiexec.h"
#include "obwi/wimenu.h"
#include "wm/wm.h"

namespace {

FILE *logFile = nullptr;

void logLine(const std::string &line) {
  std::fprintf(logFile, "%s\n", line.c_str());
  std::fflush(logFile);
}

std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'e') {
      out += '\033';
    } else if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// One script line: its numbers and the text after them.
struct Call {
  std::vector<int32_t> n;
  std::string text;
  int32_t operator[](size_t i) const { return i < n.size() ? n[i] : 0; }
};

Call parse(std::istringstream &in, size_t numbers) {
  Call call;
  for (size_t i = 0; i < numbers; ++i) {
    long v = 0;
    in >> v;
    call.n.push_back(static_cast<int32_t>(v));
  }
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  call.text = unescape(rest);
  return call;
}

std::string num(const char *name, int32_t v) { return std::string(name) + " " + std::to_string(v); }

// Runs command through the shell as a program announced to the window
// manager. The child starts only once the announcement has given it the
// terminal (a pipe holds it), so nothing it writes lands in the windows.
int32_t runAnnounced(const std::string &command) {
  std::fflush(nullptr);
  int gate[2];
  if (pipe(gate) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(gate[1]);
    char go;
    while (read(gate[0], &go, 1) < 0) {
    }
    close(gate[0]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(gate[0]);
  WiCreateProces(pid, "sh", "run", 0);
  close(gate[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  WiDeleteProces(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lines of the test menu: "Line 01" and on, with a few that start
// with other letters (one after blanks) and one of only blanks.
std::vector<std::string> menuLines;
char *menuLine(void *, int32_t i) {
  return i >= 1 && i <= static_cast<int32_t>(menuLines.size()) ? menuLines[static_cast<size_t>(i - 1)].data()
                                                               : nullptr;
}
void makeMenuLines(int32_t count) {
  menuLines.clear();
  for (int32_t i = 1; i <= count; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "Line %02d", static_cast<int>(i));
    menuLines.emplace_back(line);
  }
  if (count >= 7) {
    menuLines[2] = "kiwi fruit";
    menuLines[6] = "  Mango";
  }
}
// The execute callback: logs the index and shows a message (a dialog) over
// the menu.
int menuExecute(void *, int32_t index) {
  logLine(num("exec", index));
  return WiMsg("Running %d", static_cast<int>(index));
}

struct Command {
  size_t numbers;
  std::function<void(const Call &)> run;
};

const std::map<std::string, Command> &commands() {
  static const std::map<std::string, Command> table = {
      {"create", {7, [](const Call &c) { logLine(num("create", WiCreate(c[0], c[1], c[2], c[3], c[4], c[5], c.text.c_str(), c[6]))); }}},
      {"delete", {1, [](const Call &c) { WiDelete(c[0]); }}},
      {"deleteall", {0, [](const Call &) { WiDeleteAll(); }}},
      {"switch", {1, [](const Call &c) { logLine(num("switch", WiSwitchTo(c[0]))); }}},
      {"refresh", {0, [](const Call &) { WiRefresh(); }}},
      {"redraw", {0, [](const Call &) { WiRedraw(); }}},
      {"border", {1, [](const Call &c) { WiSetBorder(c[0], c.text.c_str()); }}},
      {"puts", {0, [](const Call &c) { WiPuts(c.text.c_str()); }}},
      {"moveto", {2, [](const Call &c) { WiMoveTo(c[0], c[1]); }}},
      {"rmoveto", {2, [](const Call &c) { WiRMoveTo(c[0], c[1]); }}},
      {"setattr", {1, [](const Call &c) { WiSetAttr(c[0]); }}},
      {"backgr", {1, [](const Call &c) { WiSetBackGr(c[0]); }}},
      {"wrap", {1, [](const Call &c) { WiWrap(c[0]); }}},
      {"cursor", {1, [](const Call &c) { WiCursor(c[0]); }}},
      {"eraeol", {0, [](const Call &) { WiEraEol(); }}},
      {"eraeop", {0, [](const Call &) { WiEraEop(); }}},
      {"erase", {0, [](const Call &) { WiErase(); }}},
      {"eraline", {0, [](const Call &) { WiEraLine(); }}},
      {"dellines", {2, [](const Call &c) { WiDelLines(c[0], c[1]); }}},
      {"inslines", {2, [](const Call &c) { WiInsLines(c[0], c[1]); }}},
      {"delline", {1, [](const Call &c) { WiDelLine(c[0]); }}},
      {"insline", {1, [](const Call &c) { WiInsLine(c[0]); }}},
      {"delchar", {2, [](const Call &c) { WiDelChar(c[0], c[1]); }}},
      {"inschar", {2, [](const Call &c) { WiInsChar(c[0], c[1]); }}},
      {"setscroll", {4, [](const Call &c) { WiSetScroll(c[0], c[1], c[2], c[3]); }}},
      {"scroll", {1, [](const Call &c) { WiScroll(c[0]); }}},
      {"getc", {0, [](const Call &) { logLine(num("getc", WiGetc())); }}},
      {"gets",
       {1,
        [](const Call &c) {
          std::vector<char> buf(static_cast<size_t>(c[0] > 0 ? c[0] : 1), '\0');
          std::strncpy(buf.data(), c.text.c_str(), buf.size() - 1);
          WiGets(buf.data(), buf.size());
          logLine(std::string("gets ") + buf.data());
        }}},
      {"getfield",
       {2,
        [](const Call &c) {
          std::vector<char> buf(static_cast<size_t>(c[0] > 0 ? c[0] : 1), '\0');
          std::strncpy(buf.data(), c.text.c_str(), buf.size() - 1);
          const int32_t key = WiGetField(0, buf.data(), buf.size(), 0, c[1], 0, 0, nullptr, nullptr);
          logLine(num("getfield", key) + " " + buf.data());
        }}},
      {"inchar", {2, [](const Call &c) { logLine(num("inchar", WiInChar(c[0], c[1]))); }}},
      {"inattr", {2, [](const Call &c) { logLine(num("inattr", WiInAttr(c[0], c[1]))); }}},
      {"keyhelp",
       {1,
        [](const Call &c) {
          char buf[32];
          WiKeyHelp(static_cast<int8_t>(c[0]), buf, sizeof buf);
          logLine(std::string("keyhelp ") + buf);
        }}},
      {"current", {0, [](const Call &) { logLine(num("current", WiCurrent())); }}},
      {"resettty", {0, [](const Call &) { WiResettty(); }}},
      {"settty", {0, [](const Call &) { WiSettty(); }}},
      {"run", {0, [](const Call &c) { logLine(num("run", runAnnounced(c.text))); }}},
      {"execcmd", {0, [](const Call &c) { logLine(num("execcmd", WiExecCmd("run", c.text.c_str()))); }}},
      {"shell", {0, [](const Call &c) { logLine(num("shell", ExecShell(c.text.c_str()))); }}},
      {"pipe", {3, [](const Call &c) { logLine(num("pipe", ExecPipe(c.text.c_str(), c[0], c[1], c[2], "Pipe"))); }}},
      // Real user and group ids n, effective root, with root's groups 0 and
      // 1 (a set-user-id program started by n).
      {"realids",
       {1,
        [](const Call &c) {
          const gid_t groups[] = {0, 1};
          const bool ok = setgroups(2, groups) == 0 && setresgid(static_cast<gid_t>(c[0]), 0, 0) == 0 &&
                          setresuid(static_cast<uid_t>(c[0]), 0, 0) == 0;
          logLine(num("realids", ok ? 0 : -1));
        }}},
      // menu COUNT LINES WIDTH FLAGS EXECUTE TITLE
      {"menu",
       {5,
        [](const Call &c) {
          makeMenuLines(c[0]);
          logLine(num("menu", PopUpMenu(c[1], c[2], c.text.c_str(), menuLine, nullptr,
                                        c[4] != 0 ? menuExecute : nullptr, nullptr, c[3])));
        }}},
      {"lmenu", {0, [](const Call &c) { logLine(num("lmenu", PopUpLMenu(6, 10, c.text.c_str(), "One", "Two", "Three", nullptr))); }}},
      {"dialog", {2, [](const Call &c) { logLine(num("dialog", WiDialog(c[0], c[1], "Question", "%s", c.text.c_str()))); }}},
      {"msg", {0, [](const Call &c) { logLine(num("msg", WiMsg("%s", c.text.c_str()))); }}},
      // The group's menu file NAME, run with the messages shown as dialogs.
      {"mno",
       {0,
        [](const Call &c) {
          displayHandler(WiHandler);
          displayErrorHandler(WiHandler);
          ObSMenu menu{String(), String()};
          ObSystem::loadMenu(&menu, ObSystem::mnoFullName(String(c.text.c_str())));
          logLine(num("mno", menu.execute()));
        }}},
      {"sync",
       {0,
        [](const Call &) {
          WiRefresh();
          logLine("sync");
        }}},
      {"pid", {0, [](const Call &) { logLine(num("pid", getpid())); }}},
      // The signal n raised (a fatal one ends the host).
      {"raise", {1, [](const Call &c) { raise(c[0]); }}},
      // The signal recorded and not yet acted on (0 when none).
      {"pending", {0, [](const Call &) { logLine(num("pending", pendingSignal)); }}},
      // A line read from the terminal as a plain program reads it (after resettty).
      {"readline",
       {0,
        [](const Call &) {
          char line[256] = "";
          if (std::fgets(line, sizeof line, stdin) != nullptr) line[strcspn(line, "\r\n")] = '\0';
          logLine(std::string("readline ") + line);
        }}},
  };
  return table;
}

}  // namespace

int main(int argc, char **argv) {
  startUp(String("wmhost"), argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: wmhost SCRIPT LOG\n");
    return 2;
  }
  std::ifstream script(argv[1]);
  logFile = std::fopen(argv[2], "a");
  if (!script || logFile == nullptr) {
    std::fprintf(stderr, "wmhost: cannot open %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  if (!installWindowManager()) {
    std::fprintf(stderr, "wmhost: no terminal to draw on\n");
    return 2;
  }
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    if (name.empty() || name[0] == '#') continue;
    const auto it = commands().find(name);
    if (it == commands().end()) {
      logLine("unknown " + name);
      continue;
    }
    it->second.run(parse(in, it->second.numbers));
  }
  logLine("end");
  removeWindowManager();
  stop(0);
}
