// Write (exclusive) record locks on regions of a file, and the process's own
// account of the files it holds such locks on. POSIX drops every lock of a
// process on a file when any of its descriptors of that file is closed, so
// the descriptor cache asks holdsRecordLock() before it closes one.
#pragma once

#include <sys/types.h>

// lock without test waits for the lock; lock with test tries once; test
// alone only asks whether the region could be locked; neither does nothing.
// start -1 means the current position, len 0 runs to the end of the file.
// 0 on success (or a free region); -1 otherwise, errno EACCES when the
// system gave no error of its own.
int lockFile(int fd, bool lock, bool test, off_t start, off_t len);
// Releases such a lock; the result of the system call.
int freeFile(int fd, off_t start, off_t len);
// The process id holding a write lock on the region, 0 when it is free, -1
// when the system call fails.
pid_t fdLockOwner(int fd, off_t start, off_t len);

// True when this process may hold a record lock on the file of fd (locked
// through lockFile and not released as a whole since). Errs on the side of
// "locked": a partly released file still counts.
bool holdsRecordLock(int fd);
// The file of fd is about to be closed by us: the kernel drops its locks.
void forgetRecordLocks(int fd);
