#include "streams/file.h"

#include <fcntl.h>
#include <unistd.h>

#include "misc/assertion.h"
#include "misc/environ.h"

namespace {
constexpr int32_t READ_MODE = OsFile::READ | OsFile::OPEN_NOW;
// Output files open at once, so that a file that cannot be created fails
// the open rather than the first flush, and an empty output still makes it.
constexpr int32_t WRITE_MODE = OsFile::WRITE | OsFile::CREATE | OsFile::TRUNCATE | OsFile::OPEN_NOW;
constexpr int32_t APPEND_MODE = OsFile::WRITE | OsFile::CREATE | OsFile::APPEND | OsFile::OPEN_NOW;
}  // namespace

InputFile::InputFile(int16_t size) : InputStream(size) { OB_ASSERT(size > 0); }

InputFile::InputFile(OsFile &f, int16_t size) : InputStream(size), file(&f) { OB_ASSERT(size > 0); }

InputFile::InputFile(const String &name, const String &ext, int16_t size) : InputStream(size) {
  OB_ASSERT(size > 0);
  open(name, ext);
}

InputFile::InputFile(const String &dirs, const String &name, const String &ext, int16_t size)
    : InputStream(size) {
  OB_ASSERT(size > 0);
  String list = dirs.isNull() ? String(readEnvVar("PATH")) : dirs;
  const char *p = toCharPtr(list);
  if (list.length() == String::HIGH_LENGTH) p = "";
  for (;;) {
    const char *colon = p;
    while (*colon != '\0' && *colon != ':') ++colon;
    if (openIn(String(static_cast<int32_t>(colon - p), p), name, ext)) return;
    if (*colon == '\0') break;
    p = colon + 1;
  }
  addState(ERR);
}

InputFile::~InputFile() {
  if (owned) delete file;
}

bool InputFile::openIn(const String &dir, const String &name, const String &ext) {
  if (!owned) {
    file = new OsFile;
    owned = true;
  }
  if (!file->open(dir, name, ext, READ_MODE)) return false;
  reset();
  cur = buf;
  return true;
}

bool InputFile::open(const String &name, const String &ext) {
  if (openIn(String(), name, ext)) return true;
  addState(ERR);
  return false;
}

// Reads the block at pos into the buffer: the count, 0 at the end (END set)
// or -1 (ERR set). cur is at the block's start and count its length.
int32_t InputFile::refill() {
  int32_t n = file != nullptr ? file->read(buf, pos, bufSize) : -1;
  cur = buf;
  count = static_cast<int16_t>(n > 0 ? n : 0);
  if (n > 0) {
    pos += n;
  } else {
    addState(n == 0 ? END : ERR);
  }
  return n;
}

char InputFile::fill() {
  if (refill() <= 0) return 0;
  --count;
  return *cur++;
}

off_t InputFile::seek(off_t p) {
  const off_t held = (cur - buf) + count;
  const off_t start = pos - held;
  if (p >= start && p < pos) {
    cur = buf + (p - start);
    count = static_cast<int16_t>(pos - p);
    return p;
  }
  state = static_cast<char>(state & ~END);
  pos = p - p % bufSize;
  const off_t blockStart = pos;
  int32_t n = refill();
  if (n <= 0) return p;
  const off_t into = p - blockStart;
  if (into <= n) {
    cur = buf + into;
    count = static_cast<int16_t>(n - into);
  } else {
    cur = buf + n;
    count = 0;
  }
  return p;
}

Time InputFile::mtime() { return file != nullptr ? file->mtime() : Time(); }

OutputFile::OutputFile(int16_t size) : OutputStream(size) { OB_ASSERT(size > 0); }

OutputFile::OutputFile(OsFile &f, int16_t size) : OutputStream(size), file(&f) { OB_ASSERT(size > 0); }

OutputFile::OutputFile(const String &name, const String &ext, int16_t append, int16_t size)
    : OutputStream(size) {
  OB_ASSERT(size > 0);
  open(name, ext, append);
}

OutputFile::~OutputFile() {
  flush();
  if (owned) delete file;
}

bool OutputFile::open(const String &name, const String &ext, int16_t append) {
  flush();
  if (!owned) {
    file = new OsFile;
    owned = true;
  }
  reset();
  cur = buf;
  if (file->open(String(), name, ext, append ? APPEND_MODE : WRITE_MODE)) return true;
  addState(ERR);
  return false;
}

void OutputFile::flush() {
  const int32_t n = buffered();
  if ((state & ERR) == 0 && n > 0) {
    if (file == nullptr || file->write(buf, pos, n) != n) {
      addState(ERR);
    } else {
      pos += n;
    }
  }
  discard();
}

off_t OutputFile::seek(off_t p) {
  flush();
  pos = p;
  return p;
}

int OutputFile::sync() {
  if (file == nullptr) return 0;
  flush();
  return file->sync();
}

int OutputFile::capture(int fd) {
  if (file == nullptr) return -1;
  flush();
  PhysFile *part = file->path();
  const int own = file->getFd();
  if (part == nullptr || own < 0) return -1;
  // The open file description is shared with fd: both append from now on,
  // and so does any descriptor the cache opens for the file later.
  part->flags(part->flags() | O_APPEND);
  const int fl = fcntl(own, F_GETFL);
  if (fl < 0 || fcntl(own, F_SETFL, fl | O_APPEND) < 0) return -1;
  return dup2(own, fd) < 0 ? -1 : 0;
}
