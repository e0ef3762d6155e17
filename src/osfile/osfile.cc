/*
 * Presents one logical file that may be stored as several physical files. Opening by directory
 * makes a single part; opening through a layout copies the matching entry and makes one part per
 * directory, and applyMode then gives the parts their flags. Reads and writes go straight to the
 * only part when there is no entry, otherwise through mapped, which splits them at part
 * boundaries. closeAndDelete brings the object back to zero parts, a state the whole-file methods
 * answer with a default value.
 */
#include "osfile/osfile.h"

#include <cerrno>
#include <fcntl.h>

#include "misc/assertion.h"
#include "misc/handlers.h"
#include "msgtable/message.h"

// A constructor has no result, so the outcome of the open is left in errNo_.
OsFile::OsFile(const String &name, int32_t mode) { open(String(), name, String(), mode); }

OsFile::OsFile(const String &dir, const String &name, const String &ext, int32_t mode) {
  open(dir, name, ext, mode);
}

OsFile::OsFile(PhysLayout *layout, const String &logicalName, const String &ext, int32_t mode, int32_t bs,
               const String &name) {
  open(layout, logicalName, ext, mode, bs, name);
}

OsFile::~OsFile() { closeAndDelete(); }

// A mode with neither READ nor WRITE opens for reading. EXCLUSIVE counts only together with
// CREATE, because O_EXCL without O_CREAT has no defined meaning.
int OsFile::openFlags(int32_t mode) {
  int fl = 0;
  if ((mode & READ) && (mode & WRITE)) {
    fl = O_RDWR;
  } else if (mode & WRITE) {
    fl = O_WRONLY;
  } else {
    fl = O_RDONLY;
  }
  if (mode & CREATE) {
    fl |= O_CREAT;
    if (mode & EXCLUSIVE) fl |= O_EXCL;
  }
  if (mode & TRUNCATE) fl |= O_TRUNC;
  if (mode & APPEND) fl |= O_APPEND;
  if (mode & SYNC) fl |= O_SYNC;
  return fl;
}

// plentry_d stays null here, which is how read and write recognise a plain file. The part receives
// a pointer to this object, so the names are set before it is opened.
bool OsFile::open(const String &dir, const String &name, const String &ext, int32_t mode) {
  closeAndDelete();
  logicalName_ = String();
  name_ = name;
  ext_ = ext;
  nparts_d = 1;
  pfiles_d = std::make_unique<PhysFile[]>(1);
  pfiles_d[0].open(this, dir);
  return applyMode(mode);
}

// The previous file is closed before the lookup, so a failed open leaves no parts behind. The
// entry is always looked up by logicalName; name, when given, only replaces the name used for the
// file itself.
bool OsFile::open(PhysLayout *layout, const String &logicalName, const String &ext, int32_t mode, int32_t bs,
                  const String &name) {
  OB_ASSERT_TEXT(bs >= 0, "bz >= 0");
  OB_ASSERT(layout != nullptr);
  closeAndDelete();
  logicalName_ = logicalName;
  name_ = name.length() > 0 ? name : logicalName;
  ext_ = ext;
  bsize_ = bs;
  PhysLayoutEntry *e = layout->find(logicalName);
  if (e == nullptr) {
    error(libMsg("NOPARTS", "%S (extension \"%S\"): no entry of the layout %S matches the file."), &name_, &ext_,
          &layout->fileName());
    errNo_ = ENOENT;
    return false;
  }
  // Striped and ranged parts are cut in blocks: without a block size no
  // offset could be mapped.
  if (bs == 0 && e->packedEntry() == nullptr) {
    error(libMsg("LAYOUTBLOCKSIZE", "%S: line %ld: the parts of %S need a block size above 0."), &layout->fileName(),
          e->line(), &name_);
    errNo_ = EINVAL;
    return false;
  }
  // mapped uses the entry on each transfer, so it must outlive a delEntry or the end of the
  // layout.
  plentry_d = e->clone();
  nparts_d = plentry_d->nParts();
  pfiles_d = std::make_unique<PhysFile[]>(static_cast<size_t>(nparts_d));
  for (int32_t i = 0; i < nparts_d; ++i) pfiles_d[i].open(this, plentry_d->part(i));
  return applyMode(mode);
}

// Clears errNo_ first so that it reflects this open alone. With OPEN_NOW the parts are opened in
// order until one fails, and later ones stay unopened. Without it, a true result does not tell
// whether the files exist.
bool OsFile::applyMode(int32_t mode) {
  errNo_ = 0;
  const int fl = openFlags(mode);
  for (int32_t i = 0; i < nparts_d; ++i) pfiles_d[i].flags(fl);
  if (mode & OPEN_NOW) {
    for (int32_t i = 0; i < nparts_d && errNo_ == 0; ++i) pfiles_d[i].checkOpen();
  }
  resetCounters();
  return errNo_ == 0;
}

// Keeps the parts and the mapping, unlike closeAndDelete.
void OsFile::close() {
  for (int32_t i = 0; i < nparts_d; ++i) pfiles_d[i].close();
}

void OsFile::closeAndDelete() {
  pfiles_d.reset();  // each part closes itself
  plentry_d.reset();
  nparts_d = 0;
}

int32_t OsFile::read(void *buf, off_t offset, int32_t size) {
  ++nObjReads_;
  if (nparts_d == 0) return -1;
  if (plentry_d != nullptr) return mapped(static_cast<char *>(buf), offset, size, false);
  return pfiles_d[0].read(buf, offset, size);
}

int32_t OsFile::write(const void *buf, off_t offset, int32_t size) {
  ++nObjWrites_;
  if (nparts_d == 0) return -1;
  // The write path never writes through buf; one loop serves both ways.
  if (plentry_d != nullptr) return mapped(static_cast<char *>(const_cast<void *>(buf)), offset, size, true);
  return pfiles_d[0].write(buf, offset, size);
}

// Moves the bytes piece by piece, each piece lying within one part. With 64K stripes over two
// directories and 1K blocks, 1000 bytes at offset 65000 become 536 bytes at 65000 in part 0 and
// 464 bytes at 0 in part 1. The first test also keeps offset + size from overflowing.
int32_t OsFile::mapped(char *buf, off_t offset, int32_t size, bool writing) {
  if (offset < 0 || size < 0 || offset > INT64_MAX - size) {
    errNo_ = EINVAL;
    return -1;
  }
  int32_t done = 0;
  while (done < size) {
    off_t inPart = offset + done;
    off_t left = 0;
    const int32_t i = plentry_d->locate(inPart, bsize_, left);
    OB_ASSERT(i >= 0 && i < nparts_d && inPart >= 0 && left > 0);
    // left can be as large as INT64_MAX, so it is narrowed only once it is known to be below the
    // remaining size.
    const int32_t n = left < size - done ? static_cast<int32_t>(left) : size - done;
    const int32_t got = writing ? pfiles_d[i].write(buf + done, inPart, n) : pfiles_d[i].read(buf + done, inPart, n);
    // An error gives -1 even after earlier pieces went through, so a failed write may already have
    // changed part of the range.
    if (got < 0) return -1;
    done += got;
    if (got < n) break;  // that part holds no more: the end of the data
  }
  return done;
}

int OsFile::sync() {
  for (int32_t i = 0; i < nparts_d; ++i) pfiles_d[i].sync();
  return 0;
}

// A packed layout has one part and passes like a plain file. With two or more there is no single
// descriptor, name or size to return.
void OsFile::checkMethod(const char *op) const {
  if (nparts_d > 1) error(libMsg("OSFOPERNOTALLOWED"), op, &name_);
}

int OsFile::getFd() {
  checkMethod("getFd");
  return nparts_d == 0 ? -1 : pfiles_d[0].fd();
}

String OsFile::fullName() {
  checkMethod("fullName");
  return nparts_d == 0 ? String() : pfiles_d[0].fullName();
}

bool OsFile::isOpen() {
  checkMethod("isOpen");
  return nparts_d != 0 && pfiles_d[0].isOpen();
}

PhysFile *OsFile::path() {
  checkMethod("path");
  return nparts_d == 0 ? nullptr : &pfiles_d[0];
}

off_t OsFile::size() {
  checkMethod("size");
  return nparts_d == 0 ? -1 : pfiles_d[0].size();
}

Time OsFile::mtime() {
  checkMethod("mtime");
  return nparts_d == 0 ? Time() : pfiles_d[0].mtime();
}

// uid_t is unsigned on common platforms, so the cast -1 stands for no owner.
uid_t OsFile::owner() {
  checkMethod("owner");
  return nparts_d == 0 ? static_cast<uid_t>(-1) : pfiles_d[0].owner();
}

String OsFile::fullName(int32_t i) {
  OB_ASSERT_TEXT(plentry_d != nullptr, "plentry_d != (0)");
  return pfiles(i)->fullName();
}

// The offset counts inside part i, not in the logical file, and the mapping is bypassed. A file
// opened without a layout fails the assertion even for part 0.
int32_t OsFile::read(int32_t i, void *buf, off_t offset, int32_t size) {
  OB_ASSERT_TEXT(plentry_d != nullptr, "plentry_d != (0)");
  ++nObjReads_;
  return pfiles(i)->read(buf, offset, size);
}

// The pointer is valid until the next open or closeAndDelete, which destroy the parts.
PhysFile *OsFile::pfiles(int32_t i) {
  OB_ASSERT_TEXT(pfiles_d != nullptr, "pfiles_d != (0)");
  OB_ASSERT_TEXT(i >= 0 && i < nparts_d, "i >= 0 && i < nparts_d");
  return &pfiles_d[i];
}

String OsFile::nameExt() const { return ext_.length() > 0 ? name_ + "." + ext_ : name_; }

void OsFile::resetCounters() {
  for (int32_t i = 0; i < nparts_d; ++i) pfiles_d[i].resetCounters();
}

namespace {
// Calls fn on the OsFile of every part in the descriptor ring.
template <class F>
void forEachCached(F fn) {
  PhysFile *first = PhysFile::first();
  if (first == nullptr) return;
  PhysFile *p = first;
  do {
    // The successor is read before fn runs, because fn may change the ring around p. A file with
    // three parts in the ring is visited three times, so fn must bear being repeated.
    PhysFile *next = p->nextInRing();
    fn(p->osfile());
    p = next;
  } while (p != first && p != nullptr);
}
}  // namespace

void OsFile::syncAllCache() {
  forEachCached([](OsFile *f) { f->syncCache(); });
}

void OsFile::flushAll() {
  forEachCached([](OsFile *f) { f->flush(); });
}

// Passing null for st asks only whether the file can be examined; the shared buffer then takes the
// data, which nobody reads.
int statFile(const String &name, struct stat *st) {
  static struct stat own;
  if (!name) return -1;
  return stat(toCharPtr(name), st != nullptr ? st : &own);
}
