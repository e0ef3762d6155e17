#include "osfile/physfile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "misc/assertion.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "msgtable/message.h"
#include "osfile/filelock.h"
#include "osfile/osfile.h"
#include "streams/fdfile.h"

PhysFile::ErrorHandler PhysFile::errFunc = nullptr;
PhysFile *PhysFile::first_sd = nullptr;
int PhysFile::openFiles_sd = 0;
int PhysFile::maxFiles_sd = -1;
int64_t PhysFile::nReads_sd = 0;
int64_t PhysFile::nWrites_sd = 0;

namespace {

// Files we create without an explicit mode: never writable by others.
constexpr mode_t CREATE_MODE = 0644;

// Set when an installed handler declined: errors met while the process
// stops are not reported again.
bool abortUnderWay = false;

String ioText(const String &name, const char *op, const void *buf, off_t offset, int32_t size) {
  std::string t = std::string(toCharPtr(name)) + ": " + op + "(" +
                  std::to_string(reinterpret_cast<uintptr_t>(buf)) + ", " + std::to_string(offset) + ", " +
                  std::to_string(size) + ")";
  return String(t.c_str());
}

}  // namespace

PhysFile::~PhysFile() { close(); }

void PhysFile::open(OsFile *owner, const String &dir) {
  close();
  osfile_ = owner;
  path_ = dir;
}

OsFile *PhysFile::osfile() const {
  OB_ASSERT_TEXT(osfile_ != nullptr, "osfile_d != (0)");
  return osfile_;
}

String PhysFile::fullName() const {
  String n;
  if (path_.length() > 0) n = path_ + "/";
  n += osfile()->name();
  if (osfile()->ext().length() > 0) n = n + "." + osfile()->ext();
  return n;
}

void PhysFile::unlink() {
  if (next_ == nullptr) return;
  if (next_ == this) {
    first_sd = nullptr;
  } else {
    prev_->next_ = next_;
    next_->prev_ = prev_;
    if (first_sd == this) first_sd = next_;
  }
  next_ = prev_ = nullptr;
}

void PhysFile::toFront() {
  if (first_sd == this) return;
  unlink();
  if (first_sd == nullptr) {
    next_ = prev_ = this;
  } else {
    next_ = first_sd;
    prev_ = first_sd->prev_;
    prev_->next_ = this;
    first_sd->prev_ = this;
  }
  first_sd = this;
}

void PhysFile::release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    --openFiles_sd;
  }
  unlink();
}

void PhysFile::close() {
  if (fd_ >= 0) forgetRecordLocks(fd_);  // the kernel drops them with the descriptor
  release();
}

// Closes the least recently used descriptor other than this part's, never
// one of a file we hold a record lock on (closing any descriptor of such a
// file would drop the lock). False when none may be closed.
bool PhysFile::freeOne() {
  if (first_sd == nullptr) return false;
  for (PhysFile *p = first_sd->prev_;; p = p->prev_) {
    if (p != this && p->fd_ >= 0 && !holdsRecordLock(p->fd_)) {
      p->release();
      return true;
    }
    if (p == first_sd) return false;
  }
}

int PhysFile::acquire(const char *op, bool check) {
  if (osfile()->name().length() == 0) {
    do errno = EBADF;
    while (osError(String(op)) != 0);
    return -1;
  }
  toFront();
  if (fd_ >= 0) return fd_;
  if (maxFiles_sd >= 0 && openFiles_sd >= maxFiles_sd) {
    while (!freeOne()) {
      errno = EMFILE;
      if (check || osError(String(op)) == 0) {
        osfile()->errNo(EMFILE);
        unlink();
        return -1;
      }
    }
  }
  const String name = fullName();
  for (;;) {
    int fd = ::open(toCharPtr(name), flags_ | O_CLOEXEC, CREATE_MODE);
    if (fd >= 0) {
      fd_ = fd;
      flags_ &= ~(O_EXCL | O_TRUNC);
      ++openFiles_sd;
      return fd_;
    }
    if (errno == EINTR) {
      actOnSignal();
      continue;
    }
    if (errno == EMFILE && freeOne()) {
      // The limit is what we held when the system refused, less some room
      // for descriptors opened outside the cache.
      freeOne();
      maxFiles_sd = openFiles_sd;
      freeOne();
      continue;
    }
    osfile()->errNo(errno);
    if (check || osError(String(op)) == 0) {
      unlink();
      return -1;
    }
  }
}

int PhysFile::checkOpen() { return acquire("open", true) >= 0 ? 0 : -1; }

int PhysFile::fd() { return acquire("fd", false); }

int32_t PhysFile::read(void *buf, off_t offset, int32_t size) {
  for (;;) {
    int fd = acquire("read", false);
    if (fd < 0) return -1;
    ssize_t n = pread(fd, buf, static_cast<size_t>(size), offset);
    if (n >= 0) {
      ++reads_;
      ++nReads_sd;
      return static_cast<int32_t>(n);
    }
    if (errno == EINTR) {
      actOnSignal();
      continue;
    }
    if (osError(ioText(fullName(), "read", buf, offset, size)) == 0) return -1;
  }
}

int32_t PhysFile::write(const void *buf, off_t offset, int32_t size) {
  const char *p = static_cast<const char *>(buf);
  int32_t done = 0;
  for (;;) {
    int fd = acquire("write", false);
    if (fd < 0) return -1;
    ssize_t n = pwrite(fd, p + done, static_cast<size_t>(size - done), offset + done);
    if (n > 0 || (n == 0 && done == size)) {
      done += static_cast<int32_t>(n);
      if (done < size) continue;
      ++writes_;
      ++nWrites_sd;
      return size;
    }
    if (n < 0 && errno == EINTR) {
      actOnSignal();
      continue;
    }
    if (n == 0) errno = ENOSPC;  // no progress: report rather than spin
    if (osError(ioText(fullName(), "write", buf, offset, size)) == 0) return -1;
    done = 0;  // a retry runs the whole operation again
  }
}

int PhysFile::sync() {
  if (writes_ == 0) return 0;
  for (;;) {
    int fd = acquire("sync", false);
    if (fd < 0) return -1;
    if (fsync(fd) == 0) break;
    if (errno == EINTR) {
      actOnSignal();
      continue;
    }
    if (osError(String("sync")) == 0) return -1;
  }
  reads_ = writes_ = 0;
  return 0;
}

namespace {
// fstat of the part with the error routine; false when it declined.
bool statPart(PhysFile &part, const char *op, struct stat &st) {
  for (;;) {
    int fd = part.fd();
    if (fd < 0) return false;
    if (fstat(fd, &st) == 0) return true;
    if (part.osError(String(op)) == 0) return false;
  }
}
}  // namespace

off_t PhysFile::size() {
  struct stat st;
  return statPart(*this, "size", st) ? st.st_size : -1;
}

Time PhysFile::mtime() {
  struct stat st;
  return statPart(*this, "mtime", st) ? osTime(st.st_mtime) : Time();
}

uid_t PhysFile::owner() {
  struct stat st;
  return statPart(*this, "owner", st) ? st.st_uid : static_cast<uid_t>(-1);
}

int PhysFile::osError(const String &op) {
  if (abortUnderWay) return 0;
  const int err = errno;
  osfile()->errNo(err);
  const String name = fullName();
  const String text = doFormat("%S: %s (%d)\n\tOsFile: %S\n", &op, "", err, &name);
  int retry = 0;
  if (errFunc == nullptr) {
    // Nobody to ask: show the failure and give up. Standard input is never
    // read here; it may be a client's connection or the program's data.
    displayError(text);
  } else if (errFunc(toCharPtr(text), err) == 0) {
    retry = 1;
  } else {
    abortUnderWay = true;
    stop(-1);
  }
  errno = err;
  return retry;
}

void PhysFile::tryLockMsg(bool waiting) {
  if (waiting) {
    *stdMsg() << libMsg("TRYLOCK");
    stdMsg()->flush();
  } else {
    stdMsg()->closeMsg();
  }
}
