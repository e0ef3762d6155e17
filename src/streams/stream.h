// Buffered byte streams: Stream holds a buffer and its cursor, InputStream
// and OutputStream add the inline byte operations, the text forms and the
// stored byte forms. Refilling and flushing go through the virtual fill()
// and flush() of the concrete streams, so the inline paths are the same for
// all. A stream owns its buffer; `count` is the bytes left to read (input)
// or the room left before the next flush (output).
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "itypes/date.h"
#include "itypes/string.h"
#include "itypes/time.h"

class Stream {
 public:
  static constexpr char END = 0x10;
  static constexpr char ERR = 0x20;

  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;
  virtual ~Stream();

  bool ok() const { return (state & (END | ERR)) == 0; }
  bool operator!() const { return !ok(); }
  explicit operator const void *() const { return ok() ? this : nullptr; }
  void addState(char s) { state = static_cast<char>(state | s); }
  void clearError() { state = static_cast<char>(state & ~(END | ERR)); }
  void reset() {
    count = 0;
    state = 0;
    pos = 0;
  }

 protected:
  explicit Stream(int16_t size);

  int16_t bufSize;
  int16_t count = 0;
  char *cur;
  char *buf;
  off_t pos = 0;  // input: end of what was read; output: start of the buffer
  char state = 0;
};

class InputStream : public Stream {
 public:
  bool eof() const { return (state & END) != 0; }
  bool withError() const { return (state & ERR) != 0; }

  // One byte; false (c is 0) at the end of the input or on an error.
  bool getByte(char &c) {
    if (--count >= 0) {
      c = *cur++;
      return true;
    }
    c = fill();
    return ok();
  }

  InputStream &operator>>(char &c);
  InputStream &operator>>(unsigned char &c);
  // The 4-byte big-endian form.
  InputStream &operator>>(int32_t &v);
  // A line: get(s, '\n').
  InputStream &operator>>(String &s);
  // Bytes up to stop (consumed, not stored) or the end; carriage returns
  // dropped. stop 0 reads a word of letters and digits (the byte after it is
  // consumed). A text longer than String::MAX_LENGTH keeps its beginning.
  InputStream &get(String &s, char stop);
  // Puts c back before the next byte; the error flag when nothing was read
  // from the current buffer.
  InputStream &unget(char c);

 protected:
  explicit InputStream(int16_t size) : Stream(size) {}
  // Reads more input and returns its first byte, leaving count at the bytes
  // after it. At the end or on an error: sets the flag, count 0, returns 0.
  virtual char fill();
};

class OutputStream : public Stream {
 public:
  OutputStream &put(char c) {
    if (--count < 0 && !makeRoom()) return *this;
    *cur++ = c;
    return *this;
  }

  virtual void flush();
  virtual void endMsg();
  virtual void closeMsg();
  virtual int pause();
  virtual int pause(const String &a, const String &b);

  OutputStream &operator<<(char c) { return put(c); }
  OutputStream &operator<<(unsigned char c) { return put(static_cast<char>(c)); }
  // Up to the NUL; null writes nothing, (char*)1 "(high value)".
  OutputStream &operator<<(const char *t);
  OutputStream &operator<<(const String &s);
  // Signed decimal; the null long writes nothing.
  OutputStream &operator<<(int32_t v);
  // Lower-case hexadecimal, right-aligned in 10 characters.
  OutputStream &operator<<(const void *p);
  OutputStream &operator<<(bool b);
  OutputStream &operator<<(Date d);
  OutputStream &operator<<(Time t);
  OutputStream &operator<<(OutputStream &(*manip)(OutputStream &)) { return manip(*this); }

  // Bytes written since the buffer was last emptied.
  int32_t buffered() const { return static_cast<int32_t>(cur - buf); }

 protected:
  explicit OutputStream(int16_t size) : Stream(size) {}
  // Buffered bytes are dropped without being written, and room is made:
  // what a flush does once the error flag is set.
  void discard();

 private:
  bool makeRoom();
  void write(const char *t);
};

OutputStream &flush(OutputStream &os);
OutputStream &endl(OutputStream &os);
OutputStream &endMsg(OutputStream &os);

// Stored byte forms on streams: bytes as they are, shorts and longs
// big-endian, doubles as their 8 bytes in host order. A load that meets the
// end gives 0 and leaves the stream's flag set.
void store(OutputStream &os, char c);
void store(OutputStream &os, signed char c);
void store(OutputStream &os, unsigned char c);
void store(OutputStream &os, int16_t v);
void store(OutputStream &os, int32_t v);
void store(OutputStream &os, double v);
void load(InputStream &is, char &c);
void load(InputStream &is, signed char &c);
void load(InputStream &is, unsigned char &c);
void load(InputStream &is, int16_t &v);
void load(InputStream &is, int32_t &v);
void load(InputStream &is, double &v);
