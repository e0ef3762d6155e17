// Signal installs a process-wide signal handler and gives back the one it
// replaces, with the semantics the system relies on everywhere: the handler
// stays installed after it runs and interrupted system calls restart.
#pragma once

using SignalHandler = void (*)(int);

// The previous handler, or SIG_ERR when sig cannot be caught.
SignalHandler Signal(int sig, SignalHandler handler);
