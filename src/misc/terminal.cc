#include "misc/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct TerminalState {
  struct termios saved;
  bool set = false;
};

TerminalState &terminal() {
  static TerminalState t;
  return t;
}

}  // namespace

int32_t setTerminal() {
  TerminalState &t = terminal();
  if (t.set) return 0;
  struct termios raw;
  if (tcgetattr(0, &t.saved) != 0) return -1;
  raw = t.saved;
  raw.c_lflag = ISIG;  // no canonical input, no echo; signals still generated
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  raw.c_oflag ^= OPOST;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 1;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  if (tcsetattr(0, TCSANOW, &raw) != 0) return -1;
  t.set = true;
  return 0;
}

void resetTerminal() {
  TerminalState &t = terminal();
  if (!t.set) return;
  // The whole saved state goes back, modes as well as control characters,
  // so that the terminal is never left without echo or line editing.
  tcsetattr(0, TCSANOW, &t.saved);
  t.set = false;
}

bool terminalIsSet() { return terminal().set; }

int32_t getChar() {
  bool setHere = !terminalIsSet() && setTerminal() == 0;
  unsigned char byte;
  ssize_t r;
  do {
    r = read(0, &byte, 1);
  } while (r < 0 && errno == EINTR);
  if (setHere) resetTerminal();
  if (r != 1) return NO_TERMINAL_CHAR;
  return static_cast<signed char>(byte);
}
