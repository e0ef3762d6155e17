/*
 * Swaps a signal's handler through one sigaction call, which also yields the handler that was
 * replaced.
 */
#include "misc/sighandler.h"

#include <signal.h>

SignalHandler Signal(int sig, SignalHandler handler) {
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(sig, &action, &previous) != 0) return SIG_ERR;
  return previous.sa_handler;
}
