// Streams on a logical file (OsFile): positioned reads and writes through
// the descriptor cache. A stream either uses a file it does not own or owns
// the OsFile it creates (deleted with the stream).
#pragma once

#include "itypes/time.h"
#include "osfile/osfile.h"
#include "streams/stream.h"

class InputFile : public InputStream {
 public:
  explicit InputFile(int16_t bufSize);
  InputFile(OsFile &file, int16_t bufSize);
  InputFile(const String &name, const String &ext, int16_t bufSize);
  // Tries each directory of the colon-separated list (null: $PATH; an empty
  // entry is the current directory) and keeps the first where the file
  // opens; the error flag when none does.
  InputFile(const String &dirs, const String &name, const String &ext, int16_t bufSize);
  ~InputFile() override;

  // Opens for reading and checks at once that the file exists.
  bool open(const String &name, const String &ext);
  // Moves inside the current buffer without reading when p lies in it.
  off_t seek(off_t p);
  off_t tell() const { return pos - count; }
  Time mtime();
  OsFile *osFile() const { return file; }

 protected:
  char fill() override;

 private:
  bool openIn(const String &dir, const String &name, const String &ext);
  int32_t refill();

  OsFile *file = nullptr;
  bool owned = false;
};

class OutputFile : public OutputStream {
 public:
  explicit OutputFile(int16_t bufSize);
  OutputFile(OsFile &file, int16_t bufSize);
  OutputFile(const String &name, const String &ext, int16_t append, int16_t bufSize);
  ~OutputFile() override;

  // Opens for writing at once: created if needed, truncated, or appended to.
  bool open(const String &name, const String &ext, int16_t append);
  void flush() override;
  off_t seek(off_t p);
  off_t tell() const { return pos + buffered(); }
  // Flushes and syncs the file; 0 without a file.
  int sync();
  // Makes descriptor fd a copy of the file's descriptor (0, or -1). The
  // file is switched to append mode first, so that what is written through
  // fd and through the stream never overwrites each other.
  int capture(int fd);

 private:
  OsFile *file = nullptr;
  bool owned = false;
};
