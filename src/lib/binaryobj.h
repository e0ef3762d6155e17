// Binary objects (long texts, images) live outside the records, each in a
// file of its own in the object repository of the database server's
// configuration; a record field holds only the object's BinaryObjId. A
// client reads, writes, discards and inspects an object through a
// BinaryObjServer, the object it gets by attaching the name space
// "BinaryObjServer" (factory type "NSBinaryObjServer"); the contents move
// in chunks through its numbered methods.
//
// Files: named by the id's 20 hexadecimal digits in the repository; never
// reached through a symbolic link; regular files only; created 0640 (the
// repository's group decides who reads others' objects). New contents
// replace the old only when complete: they are written to a temporary file
// in the repository, synced, and renamed over the object when the client
// closes it (an empty chunk, another id, its detach). A store cut off by a
// failed write, a Disconnect, the connection's end or the process's stop
// is removed and the old contents stay: no temporary file outlives the
// process that wrote it (abandonStores, also a stop handler).
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "itypes/string.h"
#include "lib/shadowobject.h"

class Connection;

class BinaryObjId {
 public:
  BinaryObjId() = default;
  BinaryObjId(int32_t a, int32_t b, int32_t c) : a_(a), b_(b), c_(c) {}
  // The three hexadecimal fields of the text form (8, 8 and 4 digits).
  explicit BinaryObjId(const String &text);

  // "%08X%08X%04X" of a, b and c: 20 digits for a c within 0..65535.
  String toString() const;
  // The object's file: the repository of server (its ".sv" configuration),
  // "/", the text form. Null when the server has no repository or c is
  // outside 0..65535 (every name has the 20 digits the text form reads).
  String path(const String &server) const;

  // Stored form: 20 bytes, five big-endian words a, b, c, e, d.
  static int32_t storeLength() { return 20; }
  void store(char *&p) const;
  void load(const char *&p);

  bool operator==(const BinaryObjId &o) const { return a_ == o.a_ && b_ == o.b_ && c_ == o.c_; }
  bool operator!=(const BinaryObjId &o) const { return !(*this == o); }

  int32_t a() const { return a_; }
  int32_t b() const { return b_; }
  int32_t c() const { return c_; }
  int32_t d() const { return d_; }
  int32_t e() const { return e_; }
  void setD(int32_t d) { d_ = d; }
  void setE(int32_t e) { e_ = e; }

  friend Connection &operator<<(Connection &c, const BinaryObjId &id);
  friend Connection &operator>>(Connection &c, BinaryObjId &id);

 private:
  int32_t a_ = 0, b_ = 0, c_ = 0;
  int32_t d_ = -1;
  int32_t e_ = -1;  // the database handle of the object's schema and table
};

// Word-stream form: five longs a, b, c, e, d.
Connection &operator<<(Connection &c, const BinaryObjId &id);
Connection &operator>>(Connection &c, BinaryObjId &id);

class BinaryObjServer : public ShadowObject {
 public:
  // The bytes one get moves at most.
  static constexpr int32_t BUFFER_BYTES = 1000;
  // Objects stay below 2^31 bytes.
  static constexpr off_t MAX_OBJECT = INT32_MAX;

  BinaryObjServer();
  // Closes the open object: a complete store is put in place, unless the
  // connection failed (then it is removed).
  ~BinaryObjServer() override;

  void objMethodExec(Client *c) override;
  int32_t objectType() const override { return 1024; }
  String objType() override { return String("NameSpace"); }

  // The methods (numbers 0 to 3). Every body begins with the id; each
  // answers 0 or -3 (no file, no right, a bad id, a failed read or write);
  // a get that reads nothing answers -1.
  void getBinaryObj();
  void storeBinaryObj();
  void discardBinaryObj();
  void getBinaryInfo();

  // Removes the temporary file of every store still open in the process
  // (the client did not close it); the old contents stay. Run at a
  // Disconnect and, as a stop handler, at every stop of the process.
  static void abandonStores();

  // The database server whose repository holds id's objects: in the query
  // server the server of the schema of id's word e; else this process's.
  String serverName(const BinaryObjId &id) const;

 private:
  enum class Open { None, Reading, Writing };
  // The file of id when the caller may use it for `rights` (any of them, on
  // the table of word e); null otherwise.
  String fileOf(const BinaryObjId &id, uint16_t rights) const;
  // Ends the open object: a write is synced and put in place when keep is
  // true, else removed. False when a write could not be put in place.
  bool close(bool keep);

  int64_t position = -1;
  char *buffer_ = nullptr;
  int fd_ = -1;
  Open open_ = Open::None;
  bool writeFailed_ = false;
  String path_;      // the object's file
  String tempPath_;  // the file a store writes
  BinaryObjId current;
};

// Registers the name-space factory "NSBinaryObjServer" (called once at the
// server's start, before the factories are made).
void registerBinaryObjServer();
