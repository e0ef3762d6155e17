#pragma once
// Support of the end-to-end tests whose clients are library processes
// (forked children that make their own IPC connection): a check that
// reports on standard error and ends the child's body with 1, and the
// pipes on which children take turns.
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "dbm/dbm.h"
#include "except/exception.h"

// The code of the child's last exception (0 for none).
inline int32_t lastCode() {
  Exception::init(false);
  return Exception::last().code();
}

#define REQUIRE(c)                                                                                          \
  do {                                                                                                      \
    if (!(c)) {                                                                                             \
      std::fprintf(stderr, "%s:%d: %s (_io_errno_ %d, exception %d)\n", __FILE__, __LINE__, #c, _io_errno_, \
                   lastCode());                                                                             \
      return 1;                                                                                             \
    }                                                                                                       \
  } while (0)

// One direction of a turn between two children: post() lets the other go
// on, wait() blocks until it may (false after the timeout).
class Turn {
 public:
  Turn() {
    if (pipe(fd_) != 0) fd_[0] = fd_[1] = -1;
  }
  ~Turn() {
    close(fd_[0]);
    close(fd_[1]);
  }
  Turn(const Turn &) = delete;
  Turn &operator=(const Turn &) = delete;
  void post() const { (void)!write(fd_[1], "x", 1); }
  bool wait(int seconds = 60) const {
    pollfd p{fd_[0], POLLIN, 0};
    char c;
    return poll(&p, 1, seconds * 1000) == 1 && read(fd_[0], &c, 1) == 1;
  }

 private:
  int fd_[2];
};

// An index of table t over one field part: 0, or -1 when a step failed.
inline int32_t indexOn(int32_t t, const char *name, int16_t flags, int32_t field, int16_t partFlags = 0) {
  const int32_t ix = CreateIndex(t, name, flags);
  if (ix < 0 || AddIndField(ix, field, partFlags, 0, 0) != 0) return -1;
  return CompleteIndex(ix);
}
