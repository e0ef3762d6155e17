// The records as one client sees them: the committed records and index
// entries of the RecordStore with the client's write set laid over them
// (IndexView), and the pieces that the record and cursor requests share to
// read a key as a client sends it and to write a delivered record's prefix.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "except/exception.h"
#include "mrqsrv/catalog.h"
#include "mrqsrv/definitions.h"
#include "mrqsrv/recordform.h"
#include "mrqsrv/recordstore.h"
#include "mrqsrv/replystream.h"
#include "mrqsrv/requeststream.h"

// The modes of find, get and free (the mode bits of the flags word).
constexpr int32_t kModeEqual = 1;
constexpr int32_t kModeNext = 2;
constexpr int32_t kModeEqualNext = 3;
constexpr int32_t kModePrevious = 4;
constexpr int32_t kModeEqualPrevious = 5;
constexpr int32_t kModeFirst = 8;
constexpr int32_t kModeLast = 16;

// Table rights.
constexpr int32_t kRightInsert = 1;
constexpr int32_t kRightDelete = 2;
constexpr int32_t kRightUpdate = 4;
constexpr int32_t kRightSelect = 8;

// The smallest string above every string that starts with s (same length);
// nullopt when s is all 0xFF.
std::optional<std::string> successor(std::string s);

// Whether record writes maintain the index (a named index, or any index of
// a temporary table); the others are filled by InsKey alone.
bool maintained(const TableDef &t, const IndexDef &ix);

// The entries of the write set's new versions in ix, made when first asked
// for (then kept with every change); none for an index that record writes
// do not maintain (its entries lie in its slot, slotOf).
const std::map<std::string, int32_t> &pendingEntries(WriteSet &ws, const RecordForm &form, const TableDef &t,
                                                     const IndexDef &ix);

// Where the entries of ix lie for a client with write set ws: a slot that
// a build pass of its transaction filled, else the index's own (its number
// until a pass outside a transaction or a commit gave it another).
int32_t slotOf(const WriteSet &ws, int32_t classId, const IndexDef &ix);

// The merged view of one index: the committed entries with the client's
// write set laid over them. Keys are the image and the record number's
// 4-byte trailer; every entry of one index has the same length.
class IndexView {
 public:
  IndexView(RecordStore &store, WriteSet &ws, const RecordForm &form, const TableDef &t, const IndexDef &ix);

  // The first entry at or after from (image and trailer bytes); with a
  // bound, only one whose image starts with it (the walk ends there: the
  // entries of records the write set deleted are never walked over past
  // it).
  bool firstFrom(const std::string &from, IndexEntry &e, const std::string &bound = std::string()) const;
  // The last entry before before (nullopt: the end of the index).
  bool lastBefore(const std::optional<std::string> &before, IndexEntry &e) const;
  // Whether the first entry with exactly image (the lowest record number
  // holding it) names another record than recno: a unique key's check.
  bool heldByOther(const std::string &image, int32_t recno) const;
  // The entry that mode finds for the key image (n leading parts of
  // prefixLen bytes) and trailer (the record id that follows the key of a
  // non-unique index).
  bool find(int32_t mode, const std::string &image, size_t prefixLen, bool withTrailer, int32_t trailer,
            IndexEntry &e) const;

  // A walk over the merged entries in one direction: forward from the first
  // entry at or after `at`, backward from the last one before it (nullopt:
  // from the end). One LMDB cursor serves the whole walk; nothing may write
  // to the store while it lives.
  class Walk {
   public:
    Walk(const IndexView &v, const std::optional<std::string> &at, bool backward);
    bool next(IndexEntry &e);

   private:
    IndexScan committed_;
    const std::map<std::string, int32_t> &pending_;
    std::map<std::string, int32_t>::const_iterator mine_;
    bool backward_;
    bool haveCommitted_ = false;
    IndexEntry c_;
  };

 private:
  RecordStore &store_;
  int32_t cls_;
  int32_t slot_;  // where the committed entries lie (slotOf)
  const RecnoSet *skip_;
  const std::map<std::string, int32_t> &pending_;  // image + trailer -> record number
};

// A record of the merged view.
bool viewGet(RecordStore &store, const WriteSet &ws, int32_t cls, int32_t recno, StoredRecord &r);
// The same through a lookup of the table's committed records (a walk's).
bool viewGet(RecordLookup &committed, const WriteSet &ws, int32_t cls, int32_t recno, StoredRecord &r);

std::unique_ptr<Exception> duplicate(const TableDef &t, const IndexDef &ix);

// The prefix that a delivered record carries: record number, modification
// stamp and, for a table with creation-stamp fields, the creation stamp.
void writePrefix(ReplyStream &out, const TableDef &t, const StoredRecord &r);
// The same with the table's creation-stamp flag found once (a block's).
void writePrefix(ReplyStream &out, bool creationStamp, const StoredRecord &r);
// The same words at to (room for kPrefixMaxWords); the words written.
constexpr int32_t kPrefixMaxWords = 5;
int32_t putPrefix(int32_t *to, bool creationStamp, const StoredRecord &r);

// The index of t with that number: a stored one, or a temporary index of
// the client; null when there is none.
const IndexDef *indexOf(Catalog &cat, const TableDef &t, int32_t number, int32_t client);

// A key as the client sends it for ix: the parts, and for a non-unique
// index the record id after them.
struct ReceivedKey {
  std::string rec;
  int32_t recno = 0;
  int32_t trailer = 0;
  std::string image;
};
// False with why.
bool readKey(RequestStream &in, const RecordForm &form, const IndexDef &ix, ReceivedKey &k, std::string &why);
