/*
 * Moves bytes between stream buffers and file descriptors. fill loads a buffer and flush empties
 * one; both repeat a call that a signal interrupted and turn other failures into the ERR state.
 * The standard streams live until the process ends, so no destructor flushes them and the exit
 * handler does it instead.
 */
#include "streams/fdfile.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "misc/assertion.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "misc/terminal.h"
#include "msgtable/message.h"

InputFdFile::InputFdFile(int d, int16_t size) : InputStream(size), fd(d) { OB_ASSERT(size > 0); }

char InputFdFile::fill() {
  for (;;) {
    ssize_t n = ::read(fd, buf, static_cast<size_t>(bufSize));
    if (n > 0) {
      pos += n;
      // The first byte is the return value, so cur and count cover only the rest: a read of 10
      // bytes leaves cur at buf + 1 and count at 9.
      cur = buf + 1;
      count = static_cast<int16_t>(n - 1);
      return buf[0];
    }
    if (n < 0 && errno == EINTR) {
      actOnSignal();
      continue;
    }
    count = 0;
    addState(n == 0 ? END : ERR);
    return 0;
  }
}

OutputFdFile::OutputFdFile(int d, int16_t size) : OutputStream(size), fd(d) { OB_ASSERT(size > 0); }

OutputFdFile::~OutputFdFile() { flush(); }

void OutputFdFile::flush() {
  // Once ERR is set, buffered bytes are dropped without a write, and the buffer is emptied so that
  // later output finds room.
  if (state & ERR) {
    discard();
    return;
  }
  const char *p = buf;
  while (p < cur) {
    ssize_t n = ::write(fd, p, static_cast<size_t>(cur - p));
    if (n > 0) {
      p += n;
      pos += n;
      continue;
    }
    if (n < 0 && errno == EINTR) {
      actOnSignal();
      continue;
    }
    if (n < 0 && errno == EPIPE) brokenPipe();
    addState(ERR);
    break;
  }
  discard();
}

void OutputFdFile::endMsg() { ::endl(*this); }

int OutputFdFile::pause() {
  *this << libMsg("HITANY");
  ::endl(*this);
  return getChar();
}

int OutputFdFile::pause(const String &a, const String &b) {
  *this << a << ' ' << b;
  ::endl(*this);
  for (;;) {
    int32_t key = getChar();
    if (key == NO_TERMINAL_CHAR) return -1;  // nobody left to answer
    if (key == a[0]) return 0;
    if (key == b[0]) return 1;
  }
}

namespace {

void flushStdStreams() {
  stdOut().flush();
  stdErr().flush();
}

// Registers the flush at exit once, with the first stream built.
void flushAtExit() {
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(flushStdStreams);
  }
}

}  // namespace

OutputFdFile &stdOut() {
  // The comma operator runs flushAtExit before the stream is built; the static makes this happen
  // once.
  static OutputFdFile *s = (flushAtExit(), new OutputFdFile(1, 1024));
  return *s;
}

OutputFdFile &stdErr() {
  static OutputFdFile *s = (flushAtExit(), new OutputFdFile(2, 1024));
  return *s;
}

InputFdFile &stdIn() {
  static InputFdFile *s = new InputFdFile(0, 1024);
  return *s;
}

OutputStream *&stdMsg() {
  static OutputStream *s = &stdErr();
  return s;
}
