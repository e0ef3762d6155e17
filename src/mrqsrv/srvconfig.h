// SrvConfig: the database server's own file, "$MARQUENA/servers/NAME.sv".
// Beside the client side's keys ("serverid", "schemas", ...) it keeps the
// server's keys: "dbase" (its data directory, required) and the numeric
// tunables. Keys it does not use are accepted and ignored; a numeric key
// with a value that is not a number makes the file invalid (errorText()).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbconn/dbconfigfile.h"

class SrvConfig : public DbConfigFile {
 public:
  // Defaults of the tunables (seconds, or counts).
  static constexpr int32_t kDefaultLockWait = 30;
  static constexpr int32_t kDefaultTransTimeout = 600;
  static constexpr int32_t kDefaultPendLockNotifTime = 5;
  static constexpr int32_t kDefaultLocksPerClient = 10000;
  // Two full schemas: each its schema object and 252 table slots.
  static constexpr int32_t kDefaultMaxAttachsPerClient = 512;
  static constexpr int32_t kDefaultCacheSize = 0;
  // The reply queue's byte limit that the server sets at start
  // ("replyqueuebytes"; 0 keeps the system's): the largest reply fits whole.
  static constexpr int32_t kDefaultReplyQueueBytes = 1 << 20;
  // Seconds a client's queued replies may stay untaken while other replies
  // wait for room ("replywait", at least 1).
  static constexpr int32_t kDefaultReplyWait = 30;
  // The LMDB map's size in MiB ("mapmegabytes", at least 1): the most the
  // data may take; a commit past it is refused.
  static constexpr int32_t kDefaultMapMegabytes = 16384;
  // The space kept on the file system for commits that give space back, in
  // MiB ("reservemegabytes", 0 to 65536; 0 keeps none): see
  // Storage::setDiskReserve.
  static constexpr int32_t kDefaultReserveMegabytes = 8;
  // The clients one user may have ("clientsperuser", at least 1): a quarter
  // of the server's 1024, so that no one user shuts the others out.
  static constexpr int32_t kDefaultClientsPerUser = 256;
  // Whether the server reads cursor blocks ahead while idle ("readahead",
  // 1 by default: with the shared segment's large blocks the walk of the
  // next block overlaps the client's reading of this one; 0 never, for a
  // client without a segment whose 4 KiB blocks gain nothing from it; see
  // bench/RESULTS.md).
  static constexpr int32_t kDefaultReadAhead = 1;
  // Whether the server takes the shared reply segments that clients offer
  // ("sharedreplies", 1 by default; 0: every reply goes in pieces).
  static constexpr int32_t kDefaultSharedReplies = 1;

  // Reads the file of server name (a single path component: no "/" and no
  // ".."). True when it reads, names a usable server id (1..0xFFFFFF) and a
  // data directory, and every numeric key is a number.
  bool load(const String &name);
  // Why load() refused, for the start-up message.
  const std::string &errorText() const { return error_; }

  // The data directory; a relative "dbase" is taken below $MARQUENA.
  const std::string &dbase() const { return dbase_; }
  int32_t lockWait() const { return lockWait_; }
  int32_t transTimeout() const { return transTimeout_; }
  int32_t pendLockNotifTime() const { return pendLockNotifTime_; }
  int32_t locksPerClient() const { return locksPerClient_; }
  int32_t maxAttachsPerClient() const { return maxAttachsPerClient_; }
  int32_t cacheSize() const { return cacheSize_; }
  const std::string &runLogFile() const { return runLogFile_; }
  int32_t replyQueueBytes() const { return replyQueueBytes_; }
  int32_t replyWait() const { return replyWait_; }
  int32_t mapMegabytes() const { return mapMegabytes_; }
  int32_t reserveMegabytes() const { return reserveMegabytes_; }
  int32_t clientsPerUser() const { return clientsPerUser_; }
  bool readAhead() const { return readAhead_ != 0; }
  bool sharedReplies() const { return sharedReplies_ != 0; }

  // Rewrites the file's "schemas" line to the names (comma-separated),
  // keeping every other line; nothing is written when the line already
  // says so. False when the rewrite failed (it has then warned).
  bool storeSchemas(const std::vector<std::string> &names);

  // Whether name can be a server name (one path component).
  static bool validName(const String &name);

 protected:
  void resolveOthers(Token token, const String &key, const String &value, int32_t line) override;

 private:
  void number(int32_t &field, const String &key, const String &value, int32_t line);

  std::string dbase_;
  std::string runLogFile_;
  int32_t lockWait_ = kDefaultLockWait;
  int32_t transTimeout_ = kDefaultTransTimeout;
  int32_t pendLockNotifTime_ = kDefaultPendLockNotifTime;
  int32_t locksPerClient_ = kDefaultLocksPerClient;
  int32_t maxAttachsPerClient_ = kDefaultMaxAttachsPerClient;
  int32_t cacheSize_ = kDefaultCacheSize;
  int32_t replyQueueBytes_ = kDefaultReplyQueueBytes;
  int32_t replyWait_ = kDefaultReplyWait;
  int32_t mapMegabytes_ = kDefaultMapMegabytes;
  int32_t reserveMegabytes_ = kDefaultReserveMegabytes;
  int32_t clientsPerUser_ = kDefaultClientsPerUser;
  int32_t readAhead_ = kDefaultReadAhead;
  int32_t sharedReplies_ = kDefaultSharedReplies;
  std::string error_;
};
