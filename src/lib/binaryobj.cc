/*
 * Serves binary objects, each a file in a server's object repository, to a client that reads,
 * stores, discards or queries them by id. A request is read from scon, its id is turned into a
 * path by fileOf, which also checks the caller's table rights, and a result code goes back, with
 * data where there is some. Reading and storing run over several requests: one handle (open_, fd_,
 * position, for the id in current) is carried from call to call. New contents grow in a temporary
 * file, and close(true) renames it over the object.
 */
#include "lib/binaryobj.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dbconn/configfile.h"
#include "dbconn/dbconnection.h"
#include "dbm/dbm.h"
#include "itypes/connection.h"
#include "lib/namespace.h"
#include "lib/shadowconn.h"
#include "misc/byteenc.h"
#include "misc/processconfig.h"

namespace {

// Reply values of the methods.
constexpr int32_t kNothingRead = -1;
// Sent alike for a missing right, an unusable file and a failed read or write, so the client
// cannot tell these apart.
constexpr int32_t kRefused = -3;

// Table rights as the library keeps them.
constexpr uint16_t kInsert = 1, kDelete = 2, kUpdate = 4, kSelect = 8;

// The largest c that fits the four hex digits toString gives it; a larger one would lengthen the
// file name.
constexpr int32_t kMaxC = 0xffff;

// A regular file at path, never through a symbolic link.
bool regularFile(const String &path, struct stat &st) {
  return lstat(toCharPtr(path), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes n bytes whole; false on a failed write.
bool writeAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure too, or the loop could spin without progress.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Replies carry 32-bit words, so a file of 3,000,000,000 bytes is reported as 2,147,483,647.
int32_t saturated(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

class NSBinaryObjServer : public ShadowObjectNameSpace {
 public:
  ShadowObject *generate() override { return new BinaryObjServer; }
  const TypeInfo &type() const override;
  static void chain() { new NSBinaryObjServer; }
};

const TypeInfo &typeInfo() {
  static TypeInfo info("NSBinaryObjServer", NSBinaryObjServer::chain);
  return info;
}

const TypeInfo &NSBinaryObjServer::type() const { return typeInfo(); }

}  // namespace

void registerBinaryObjServer() { (void)typeInfo(); }

// ---------------------------------------------------------------------------
// BinaryObjId

BinaryObjId::BinaryObjId(const String &text) {
  // Reads the first 20 characters as hex fields of 8, 8 and 4 digits and ignores what follows:
  // "0000000A0000000B000C" gives 10, 11 and 12. A null or shorter text leaves the members as they
  // were initialised, and e_ and d_ are not part of the text.
  const char *t = toCharPtr(text);
  if (t == nullptr || std::strlen(t) < 20) return;
  auto field = [t](int at, int n) {
    // The zeroed ninth byte ends the copied digits, so strtoul cannot run on into the next field.
    char part[9] = {};
    std::memcpy(part, t + at, static_cast<size_t>(n));
    return static_cast<int32_t>(std::strtoul(part, nullptr, 16));
  };
  a_ = field(0, 8);
  b_ = field(8, 8);
  c_ = field(16, 4);
}

String BinaryObjId::toString() const {
  char text[32];
  std::snprintf(text, sizeof text, "%08X%08X%04X", static_cast<unsigned>(a_), static_cast<unsigned>(b_),
                static_cast<unsigned>(c_));
  return String(text);
}

// Gives a null String when c is out of range, the server's configuration cannot be read or it
// names no repository. The file name consists of hex digits alone, so it holds no path separator.
String BinaryObjId::path(const String &server) const {
  if (c_ < 0 || c_ > kMaxC) return String();
  ConfigFile config;
  if (!config.read(server, 'i') || config.objectRepository().isNull()) return String();
  return config.objectRepository() + String("/") + toString();
}

void BinaryObjId::store(char *&p) const {
  // Word e goes before d. load and both Connection operators use the same order, so a change here
  // must be made in all four.
  for (int32_t w : {a_, b_, c_, e_, d_}) {
    stlong(w, p);
    p += 4;
  }
}

void BinaryObjId::load(const char *&p) {
  int32_t *words[] = {&a_, &b_, &c_, &e_, &d_};
  for (int32_t *w : words) {
    *w = ldlong(p);
    p += 4;
  }
}

Connection &operator<<(Connection &c, const BinaryObjId &id) {
  return c << id.a_ << id.b_ << id.c_ << id.e_ << id.d_;
}

Connection &operator>>(Connection &c, BinaryObjId &id) { return c >> id.a_ >> id.b_ >> id.c_ >> id.e_ >> id.d_; }

// ---------------------------------------------------------------------------
// BinaryObjServer

namespace {

// The store objects alive in the process, for abandonStores: the registry
// never destroys its objects at the process's end.
// Never destroyed: a store may outlive the static destructors.
std::vector<BinaryObjServer *> &liveStores() {
  static auto *stores = new std::vector<BinaryObjServer *>;
  return *stores;
}

}  // namespace

BinaryObjServer::BinaryObjServer() : buffer_(new char[BUFFER_BYTES]) {
  onStop(&BinaryObjServer::abandonStores);  // registered once
  liveStores().push_back(this);
}

BinaryObjServer::~BinaryObjServer() {
  // A store that the connection's end cut off is not the client's object.
  close(scon != nullptr && scon->readError() == ShadowConnection::NO_READ_ERROR);
  delete[] buffer_;
  std::vector<BinaryObjServer *> &stores = liveStores();
  // Without this, abandonStores would call close on a destroyed object.
  stores.erase(std::remove(stores.begin(), stores.end(), this), stores.end());
}

// Drops unfinished stores: close(false) removes the temporary file, and an object already in the
// repository keeps its old contents.
void BinaryObjServer::abandonStores() {
  for (BinaryObjServer *store : liveStores()) store->close(false);
}

void BinaryObjServer::objMethodExec(Client *) {
  static void (BinaryObjServer::*const methods[])() = {
      &BinaryObjServer::getBinaryObj, &BinaryObjServer::storeBinaryObj, &BinaryObjServer::discardBinaryObj,
      &BinaryObjServer::getBinaryInfo};
  // The 4 is the length of the table above and must change with it.
  runMethod(methods, 4);
}

String BinaryObjServer::serverName(const BinaryObjId &id) const {
  // Bits 16 to 23 of e are the schema slot and bits 8 to 15 the table slot: 0x00010300 means
  // schema 1, table 3.
  const int32_t slot = (id.e() >> 16) & 0xff;
  if (id.e() == -1 || slot < 1 || slot > 2 || opened_schemas[slot] == nullptr) return String();
  const s_schema *sp = opened_schemas[slot];
  if (!sp->server.isNull()) return sp->server;
  return sp->conn != nullptr ? sp->conn->serverName() : String();
}

String BinaryObjServer::fileOf(const BinaryObjId &id, uint16_t rights) const {
  // Word e names a table of a schema open here; the caller's rights on it
  // decide.
  const String server = serverName(id);
  if (server.isNull()) return String();
  // serverName has given a name, so the schema slot is 1 or 2 and its pointer is set; this index
  // relies on that check coming first.
  s_schema *sp = opened_schemas[(id.e() >> 16) & 0xff];
  const int32_t slot = (id.e() >> 8) & 0xff;
  if (slot < 1 || slot >= sp->t_alloc() || sp->t[static_cast<size_t>(slot)].table == nullptr) return String();
  // One matching bit is enough: a caller passing kInsert | kUpdate accepts either right.
  if ((TabUserPrivg(id.e() & 0xffff00) & rights) == 0) return String();
  return id.path(server);
}

// Ends the open handle and resets the state; current stays, so the next request for the same id
// opens it anew from the start. keep matters only for a store: true puts it in place, false
// discards it. The result is false for a store that was not put in place, and true when reading or
// when nothing was open.
bool BinaryObjServer::close(bool keep) {
  bool ok = true;
  if (open_ == Open::Writing) {
    keep = keep && !writeFailed_;
    // The data must reach the disk before the rename, or a crash could leave the object's name on
    // incomplete contents. The rename replaces the old object in one step, so a failure up to
    // there leaves it whole.
    ok = keep && fsync(fd_) == 0;
    ::close(fd_);
    ok = ok && ::rename(toCharPtr(tempPath_), toCharPtr(path_)) == 0;
    if (!ok) unlink(toCharPtr(tempPath_));
  } else if (open_ == Open::Reading) {
    ::close(fd_);
  }
  fd_ = -1;
  open_ = Open::None;
  position = -1;
  writeFailed_ = false;
  return ok;
}

// Sends the next piece of an object, opening it on the first request. With n = 4 a 10-byte object
// normally comes as 4, 4 and 2 bytes, then kNothingRead, which also closes the handle.
void BinaryObjServer::getBinaryObj() {
  BinaryObjId id;
  int32_t n = 0;
  *scon >> id >> n;
  if (!scon->bodyOk()) return;
  // A handle opened for writing is closed (the store put in place) first;
  // another table in word e is another handle (its rights are checked).
  if (id != current || id.e() != current.e() || open_ == Open::Writing) close(true);
  current = id;
  if (open_ == Open::None) {
    const String file = fileOf(id, kSelect);
    struct stat st {};
    const int fd = file.isNull() ? -1 : open(toCharPtr(file), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // fstat examines the descriptor already open, so the file tested is the very one that will be
    // read, whatever happens to the name meanwhile.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      scon->prepare(kRefused);
      scon->reply();
      return;
    }
    fd_ = fd;
    open_ = Open::Reading;
    path_ = file;
    position = 0;
  }
  ssize_t got = 0;
  // A count below 1 leaves got at 0 and so ends like the end of the file: the handle is closed and
  // kNothingRead sent.
  if (n >= 1) {
    const size_t want = static_cast<size_t>(n < BUFFER_BYTES ? n : BUFFER_BYTES);
    do {
      got = pread(fd_, buffer_, want, position);
    } while (got < 0 && errno == EINTR);
  }
  if (got < 0) {
    close(false);
    scon->prepare(kRefused);
    scon->reply();
    return;
  }
  if (got == 0) {
    close(false);
    scon->prepare(kNothingRead);
    scon->reply();
    return;
  }
  position += got;
  scon->prepare(0);
  *scon << String(static_cast<int32_t>(got), buffer_);
  scon->reply();
}

// Appends one chunk per request. The first non-null chunk opens the temporary file and a null
// chunk completes the store; a null chunk with nothing open changes nothing.
void BinaryObjServer::storeBinaryObj() {
  BinaryObjId id;
  String chunk;
  *scon >> id >> chunk;
  if (!scon->bodyOk()) return;
  int32_t result = 0;
  if (open_ != Open::None && (id != current || id.e() != current.e() || open_ == Open::Reading)) {
    // Moving to another object completes the earlier store. If that fails, this request is refused
    // and its chunk is not written.
    if (!close(true)) result = kRefused;
  }
  current = id;
  const bool high = chunk.length() == String::HIGH_LENGTH;
  if (result == 0 && open_ == Open::None && !chunk.isNull() && !high) {
    // New contents go to a temporary file next to the object.
    const String file = fileOf(id, kInsert | kUpdate);
    struct stat st {};
    const bool exists = !file.isNull() && lstat(toCharPtr(file), &st) == 0;
    // Renaming over a file needs rights on the directory only, so the access test is what makes a
    // read-only object refuse new contents.
    if (file.isNull() || (exists && (!S_ISREG(st.st_mode) || access(toCharPtr(file), W_OK) != 0))) {
      result = kRefused;
    } else {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%d.tmp", static_cast<int>(getpid()));
      tempPath_ = file + String(suffix);
      // O_EXCL fails on an existing name, so a leftover from an earlier process with the same id
      // has to go first.
      unlink(toCharPtr(tempPath_));
      const int fd = open(toCharPtr(tempPath_), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
      if (fd < 0) {
        result = kRefused;
      } else {
        // The umask may have taken bits from the mode given to open; this sets exactly 0640.
        fchmod(fd, 0640);
        fd_ = fd;
        open_ = Open::Writing;
        path_ = file;
        position = 0;
      }
    }
  }
  if (result == 0 && open_ == Open::Writing) {
    if (chunk.isNull()) {
      // The empty chunk ends the object: it is put in place.
      if (!close(true)) result = kRefused;
    } else if (!high) {
      const int64_t len = chunk.length();
      // position is the number of bytes written so far, so the limit is tested before the chunk
      // reaches the disk. Passing it discards the whole store, not just this chunk.
      if (position + len > MAX_OBJECT || !writeAll(fd_, toCharPtr(chunk), static_cast<size_t>(len))) {
        writeFailed_ = true;
        close(false);
        result = kRefused;
      } else {
        position += len;
      }
    }
  }
  scon->prepare(result);
  scon->reply();
}

void BinaryObjServer::discardBinaryObj() {
  BinaryObjId id;
  *scon >> id;
  if (!scon->bodyOk()) return;
  // An open store of this id and table is put in place first, so that the unlink below removes it
  // as well; under another table it is discarded.
  if (id == current) close(open_ == Open::Writing && id.e() == current.e());
  const String file = fileOf(id, kUpdate | kDelete);
  struct stat st {};
  const bool ok = !file.isNull() && regularFile(file, st) && access(toCharPtr(file), W_OK) == 0 &&
                  unlink(toCharPtr(file)) == 0;
  scon->prepare(ok ? 0 : kRefused);
  scon->reply();
}

// Leaves the open handle alone, so it can be asked in the middle of a read or a store. During a
// store it reports the object in place, since the new contents still have their temporary name.
void BinaryObjServer::getBinaryInfo() {
  BinaryObjId id;
  *scon >> id;
  if (!scon->bodyOk()) return;
  const String file = fileOf(id, kSelect);
  struct stat st {};
  if (file.isNull() || !regularFile(file, st)) {
    scon->prepare(kRefused);
    scon->reply();
    return;
  }
  scon->prepare(0);
  *scon << saturated(st.st_mtime) << saturated(st.st_size);
  scon->reply();
}
