// The database server as a program: mrqsrvMain runs the server of one name
// from its server file to its stop, the way `mrqsrv NAME [-f]` does (the
// program's main only starts the process and hands over its arguments).
#pragma once

// Serves until stopped: reads $MARQUENA/servers/NAME.sv, creates the IPC
// objects, opens the data directory, prints "mrqsrv NAME ready" on standard
// output and serves; at the stop rolls back open transactions, syncs and
// removes the semaphore set, then the queues. daemon: forks first; the
// parent prints the ready line and returns 0 once the child serves, 1 when
// it could not start. The exit status: 0 after a stop, 1 when the server
// could not start or its queues failed.
int mrqsrvMain(const char *name, bool daemon);
