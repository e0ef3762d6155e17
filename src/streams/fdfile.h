// Streams on a file descriptor, and the process-wide streams: stdOut,
// stdErr (descriptors 1 and 2, 1024-byte buffers), stdIn (descriptor 0) and
// stdMsg, where the system writes its trace (stdErr until a program points
// it elsewhere). They are built on first use, never destroyed, and the
// output streams are flushed at exit. The streams never close their descriptor.
#pragma once

#include "streams/stream.h"

class InputFdFile : public InputStream {
 public:
  InputFdFile(int fd, int16_t bufSize);

 protected:
  // Reads up to bufSize bytes; an interrupted read acts on the signal and
  // reads again.
  char fill() override;

 private:
  int fd;
};

class OutputFdFile : public OutputStream {
 public:
  OutputFdFile(int fd, int16_t bufSize);
  ~OutputFdFile() override;

  // Writes the buffered bytes (continuing after a short write); a failure
  // sets the error flag, EPIPE goes to brokenPipe() first.
  void flush() override;
  void endMsg() override;
  // libMsg("HITANY") and a newline, then the key pressed.
  int pause() override;
  // a, a blank, b and a newline; 0 when the first character of a is pressed,
  // 1 for that of b, -1 when the input ends first.
  int pause(const String &a, const String &b) override;

 private:
  int fd;
};

OutputFdFile &stdOut();
OutputFdFile &stdErr();
InputFdFile &stdIn();
// The trace stream; assign through the reference to redirect it.
OutputStream *&stdMsg();
