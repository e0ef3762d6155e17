// OsFile: the library's logical file, a name and an extension over one
// physical part (PhysFile) or, opened through a PhysLayout, over the parts
// of a layout entry, read and written at explicit 64-bit offsets.
// Descriptors come from the process-wide cache of PhysFile, so a program may
// keep more OsFiles than it may hold descriptors. The OsFile owns its parts
// and its own copy of the layout entry (the layout may go away before it);
// errNo keeps the last operating-system error of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

#include "itypes/string.h"
#include "itypes/time.h"
#include "osfile/layout.h"
#include "osfile/physfile.h"

class OsFile {
 public:
  // Open mode bits.
  static constexpr int32_t READ = 0x001;
  static constexpr int32_t WRITE = 0x002;
  static constexpr int32_t CREATE = 0x010;
  static constexpr int32_t TRUNCATE = 0x020;
  static constexpr int32_t OPEN_NOW = 0x040;  // check at once that it opens
  static constexpr int32_t APPEND = 0x200;
  static constexpr int32_t EXCLUSIVE = 0x400;  // only with CREATE
  static constexpr int32_t SYNC = 0x800;

  OsFile() = default;
  // The name is the whole physical name.
  OsFile(const String &name, int32_t mode);
  OsFile(const String &dir, const String &name, const String &ext, int32_t mode);
  // A multi-part file: see the layout form of open.
  OsFile(PhysLayout *layout, const String &logicalName, const String &ext, int32_t mode, int32_t bs,
         const String &name);
  OsFile(const OsFile &) = delete;
  OsFile &operator=(const OsFile &) = delete;

  // Hooks for a caching layer on top; false here.
  virtual bool syncCache() { return false; }
  virtual bool flush() { return false; }
  virtual ~OsFile();

  // Replaces any parts by one in dir and applies the mode; true when no
  // error was recorded.
  bool open(const String &dir, const String &name, const String &ext, int32_t mode);
  // Replaces any parts by those of the first layout entry matching the
  // logical name (one part per directory of the entry) and applies the
  // mode. The file's name is name, or the logical name when name is empty;
  // bs is the block size the offsets are mapped with (> 0 unless packed).
  // False, with errNo set, when no entry matches or bs does not fit.
  bool open(PhysLayout *layout, const String &logicalName, const String &ext, int32_t mode, int32_t bs,
            const String &name);
  void close();
  void closeAndDelete();

  // A multi-part file splits the transfer at part boundaries, so that each
  // byte goes to the part and place its logical offset maps to; a read
  // ends at the first part that has no more data. A negative offset is
  // refused there (EINVAL).
  int32_t read(void *buf, off_t offset, int32_t size);
  int32_t write(const void *buf, off_t offset, int32_t size);
  int32_t awrite(const void *buf, off_t offset, int32_t size) { return write(buf, offset, size); }
  void waitForWrites() {}
  int sync();

  // Single-part operations.
  int getFd();
  String fullName();
  bool isOpen();
  PhysFile *path();
  off_t size();
  Time mtime();
  uid_t owner();
  // The fatal "OSFOPERNOTALLOWED" error on a multi-part file.
  void checkMethod(const char *op) const;

  // Multi-part operations: the physical name of part i, a read from part i
  // at an offset inside it, the part itself, and whether the layout entry
  // is a packed one.
  String fullName(int32_t i);
  int32_t read(int32_t i, void *buf, off_t offset, int32_t size);
  PhysFile *pfiles(int32_t i);
  bool isPacked() const { return plentry_d != nullptr && plentry_d->packedEntry() != nullptr; }

  const String &name() const { return name_; }
  const String &ext() const { return ext_; }
  const String &logicalName() const { return logicalName_; }
  String nameExt() const;
  int32_t nparts() const { return nparts_d; }
  int64_t nObjReads() const { return nObjReads_; }
  int64_t nObjWrites() const { return nObjWrites_; }
  void resetCounters();
  int errNo() const { return errNo_; }
  void errNo(int e) { errNo_ = e; }
  bool ok() const { return errNo_ == 0; }
  explicit operator const void *() const { return ok() ? this : nullptr; }
  bool operator!() const { return !ok(); }
  void bsize(int32_t b) { bsize_ = b; }

  static int64_t nReads() { return PhysFile::totalReads(); }
  static int64_t nWrites() { return PhysFile::totalWrites(); }
  static void syncAllCache();
  static void flushAll();
  static void setHandler(PhysFile::ErrorHandler h) { PhysFile::errFunc = h; }

  // The open(2) flags of a mode.
  static int openFlags(int32_t mode);

 private:
  bool applyMode(int32_t mode);
  // A read or write of a multi-part file, part by part.
  int32_t mapped(char *buf, off_t offset, int32_t size, bool writing);

  String name_;
  String ext_;
  int errNo_ = 0;
  String logicalName_;  // a layout's name; null for a single-part file
  int32_t nparts_d = 0;
  std::unique_ptr<PhysFile[]> pfiles_d;
  std::unique_ptr<PhysLayoutEntry> plentry_d;  // null for a single-part file
  int32_t bsize_ = 0;
  int64_t nObjReads_ = 0;
  int64_t nObjWrites_ = 0;
};

// stat of the named file into st (an internal buffer when null); -1 for a
// null or high-value name.
int statFile(const String &name, struct stat *st);
