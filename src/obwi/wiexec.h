// Running outside commands from the window interface: as a process the
// window manager follows (WiExecCmd), through a shell with the whole screen
// handed over (ExecShell), or with its output shown page by page in a pop-up
// window (ExecPipe). The command texts are the caller's: running them is the
// job. Every child gets the process's environment as it stands, descriptors
// 0, 1 and 2 only, default dispositions for the signals start-up ignores and
// an empty signal mask. Waits are for the call's own child only, retried on
// EINTR after actOnSignal().
#pragma once

#include <cstdint>

// The process-service hook: given the running program's pid, its name and
// the title, it takes the process over; its result is WiExecCmd's.
using ExecServHook = int (*)(int pid, char *program, char *title);

// The most words of a command line (program and arguments) and the room of
// its private copy.
constexpr int WI_EXEC_MAX_WORDS = 50;
constexpr int WI_EXEC_LINE_SIZE = 2048;

// Splits line in place into at most maxWords words, pointers into line,
// followed by a null pointer (words has room for maxWords + 1): a word ends
// at white space, which is then skipped; a word that starts with " or '
// runs to the next occurrence of the same quote not preceded by a backslash
// (the quotes are dropped, and the backslash before a kept quote is
// removed). A quote left open runs to the end of the line. Past maxWords
// words the rest of the line is ignored. Returns the number of words.
int WiSplitCommand(char *line, char **words, int maxWords);

extern "C" {

// Installs (null: removes) the process-service hook.
void SetExecServ(ExecServHook hook);

// Runs commandLine's program (no shell) and waits for it, announced to the
// window manager; with a hook installed the running program is handed to
// it instead (detached: no zombie is left) and the hook's result returned.
// Result: the exit code; -1 for a line too long for its copy, no word, a
// failed fork or wait, a program that could not run (exit code 10) or one
// ended by a signal.
int32_t WiExecCmd(const char *title, const char *commandLine);

// Runs command through the shell with the terminal handed over, the
// process's privileges given up first. The shell's exit code, or -1.
int32_t ExecShell(const char *command);

// Runs command through the shell, its output and errors shown page by page
// in a window. 0 when the command succeeded, -1 otherwise.
int32_t ExecPipe(const char *command, int32_t height, int32_t width, int32_t border, const char *title);

}  // extern "C"
