#include "osfile/filelock.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <utility>

#include "misc/processconfig.h"

namespace {

// Files (device, inode) on which a lock of ours may be held.
using FileKey = std::pair<dev_t, ino_t>;

std::set<FileKey> &lockedFiles() {
  static std::set<FileKey> *files = new std::set<FileKey>;
  return *files;
}

bool fileKey(int fd, FileKey &key) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  key = {st.st_dev, st.st_ino};
  return true;
}

struct flock region(short type, off_t start, off_t len) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = start == -1 ? SEEK_CUR : SEEK_SET;
  fl.l_start = start == -1 ? 0 : start;
  fl.l_len = len;
  return fl;
}

// fcntl with the blocking-wait rule: an interrupted wait acts on the signal
// and waits again.
int lockCall(int fd, int cmd, struct flock *fl) {
  for (;;) {
    int rc = fcntl(fd, cmd, fl);
    if (rc == 0 || errno != EINTR) return rc;
    actOnSignal();
  }
}

}  // namespace

int lockFile(int fd, bool lock, bool test, off_t start, off_t len) {
  if (!lock && !test) return 0;
  struct flock fl = region(F_WRLCK, start, len);
  if (!lock) {
    if (lockCall(fd, F_GETLK, &fl) != 0) return -1;
    if (fl.l_type == F_UNLCK) return 0;
    errno = EACCES;
    return -1;
  }
  if (lockCall(fd, test ? F_SETLK : F_SETLKW, &fl) != 0) {
    if (errno == 0) errno = EACCES;
    return -1;
  }
  FileKey key;
  if (fileKey(fd, key)) lockedFiles().insert(key);
  return 0;
}

int freeFile(int fd, off_t start, off_t len) {
  struct flock fl = region(F_UNLCK, start, len);
  int rc = lockCall(fd, F_SETLK, &fl);
  FileKey key;
  // Only a release of the whole file is sure to leave no lock behind.
  if (rc == 0 && start == 0 && len == 0 && fileKey(fd, key)) lockedFiles().erase(key);
  return rc;
}

pid_t fdLockOwner(int fd, off_t start, off_t len) {
  struct flock fl = region(F_WRLCK, start, len);
  if (lockCall(fd, F_GETLK, &fl) != 0) return -1;
  return fl.l_type == F_UNLCK ? 0 : fl.l_pid;
}

bool holdsRecordLock(int fd) {
  if (lockedFiles().empty()) return false;
  FileKey key;
  // A descriptor we cannot identify is kept open: closing it might drop a lock.
  if (!fileKey(fd, key)) return true;
  return lockedFiles().count(key) != 0;
}

void forgetRecordLocks(int fd) {
  FileKey key;
  if (!lockedFiles().empty() && fileKey(fd, key)) lockedFiles().erase(key);
}
