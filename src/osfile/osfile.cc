#include "osfile/osfile.h"

#include <fcntl.h>

#include "misc/handlers.h"
#include "msgtable/message.h"

OsFile::OsFile(const String &name, int32_t mode) { open(String(), name, String(), mode); }

OsFile::OsFile(const String &dir, const String &name, const String &ext, int32_t mode) {
  open(dir, name, ext, mode);
}

OsFile::~OsFile() { closeAndDelete(); }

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

bool OsFile::open(const String &dir, const String &name, const String &ext, int32_t mode) {
  closeAndDelete();
  name_ = name;
  ext_ = ext;
  nparts_d = 1;
  pfiles_d = std::make_unique<PhysFile[]>(1);
  pfiles_d[0].open(this, dir);
  return applyMode(mode);
}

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

void OsFile::close() {
  for (int32_t i = 0; i < nparts_d; ++i) pfiles_d[i].close();
}

void OsFile::closeAndDelete() {
  pfiles_d.reset();  // each part closes itself
  nparts_d = 0;
}

int32_t OsFile::read(void *buf, off_t offset, int32_t size) {
  ++nObjReads_;
  if (nparts_d == 0) return -1;
  return pfiles_d[0].read(buf, offset, size);
}

int32_t OsFile::write(const void *buf, off_t offset, int32_t size) {
  ++nObjWrites_;
  if (nparts_d == 0) return -1;
  return pfiles_d[0].write(buf, offset, size);
}

int OsFile::sync() {
  for (int32_t i = 0; i < nparts_d; ++i) pfiles_d[i].sync();
  return 0;
}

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

uid_t OsFile::owner() {
  checkMethod("owner");
  return nparts_d == 0 ? static_cast<uid_t>(-1) : pfiles_d[0].owner();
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

int statFile(const String &name, struct stat *st) {
  static struct stat own;
  if (!name) return -1;
  return stat(toCharPtr(name), st != nullptr ? st : &own);
}
