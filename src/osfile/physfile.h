// PhysFile: one physical part of an OsFile, with the process-wide cache of
// open descriptors that all parts share. A part opens its descriptor on
// first use; when the process reaches the descriptor limit (learned from
// the first EMFILE) the least recently used part is closed, and reopened
// later without O_TRUNC/O_EXCL so that it keeps its data. Parts with a
// descriptor form a ring ordered by use (first_sd most recent). Every
// failure goes through osError, which may ask for a retry.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "itypes/string.h"
#include "itypes/time.h"

class OsFile;

class PhysFile {
 public:
  // The installed error handler (null by default): called with the error
  // text and errno; 0 asks for a retry, anything else stops the process.
  using ErrorHandler = int (*)(const char *text, int err);
  static ErrorHandler errFunc;

  PhysFile() = default;
  PhysFile(const PhysFile &) = delete;
  PhysFile &operator=(const PhysFile &) = delete;
  ~PhysFile();

  void open(OsFile *owner, const String &dir);
  // Releases the descriptor (if any) and leaves the ring.
  void close();
  // The descriptor, opened if needed; -1 when it cannot be had.
  int fd();
  bool isOpen() const { return fd_ >= 0; }
  // Directory "/" (when not empty), name, "." extension (when not empty).
  String fullName() const;
  const String &path() const { return path_; }

  // The count read (maybe short) or -1.
  int32_t read(void *buf, off_t offset, int32_t size);
  // The full size, or -1; a short write goes on with the rest.
  int32_t write(const void *buf, off_t offset, int32_t size);
  // fsync when there were writes since the last sync; 0 or -1.
  int sync();
  // From fstat; -1, the null Time and (uid_t)-1 on failure.
  off_t size();
  Time mtime();
  uid_t owner();

  OsFile *osfile() const;
  // The open(2) flags used from the next open on.
  void flags(int fl) { flags_ = fl; }
  int flags() const { return flags_; }
  // Opens the descriptor now, without the error routine: 0, or -1 with the
  // owner's errNo set. The check form of "open now".
  int checkOpen();
  int64_t nReads() const { return reads_; }
  int64_t nWrites() const { return writes_; }
  void resetCounters() { reads_ = writes_ = 0; }

  // The error routine for operation op: non-zero asks for a retry.
  int osError(const String &op);

  // Writes the waiting-for-a-lock message to stdMsg, or ends it.
  static void tryLockMsg(bool waiting);

  // Process-wide cache state.
  static PhysFile *first() { return first_sd; }
  static int openFiles() { return openFiles_sd; }
  static int maxFiles() { return maxFiles_sd; }
  static int64_t totalReads() { return nReads_sd; }
  static int64_t totalWrites() { return nWrites_sd; }
  // The next part in the ring (towards the least recently used).
  PhysFile *nextInRing() const { return next_; }

 private:
  int acquire(const char *op, bool check);
  void toFront();
  void unlink();
  void release();
  bool freeOne();

  String path_;
  int fd_ = -1;
  int64_t writes_ = 0;
  int64_t reads_ = 0;
  int flags_ = 0;
  OsFile *osfile_ = nullptr;
  PhysFile *next_ = nullptr;  // ring links, both null outside the ring
  PhysFile *prev_ = nullptr;

  static PhysFile *first_sd;
  static int openFiles_sd;
  static int maxFiles_sd;
  static int64_t nReads_sd;
  static int64_t nWrites_sd;
};
