// The definitions the database server keeps: schemas, their tables with
// fields and indexes, and the privilege lists. Each definition has a stored
// form (a word stream led by a format word, see encode/decode), the value of
// its catalog record in LMDB, and the checks of the limits that every client
// library relies on. Definitions are plain values; Catalog holds the
// committed ones, PendingDefinitions the changes of a transaction.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "itypes/string.h"
#include "itypes/timestamp.h"

class Connection;
class Privilege;

// The limits a definition is checked against when it is made, so that every
// client library can attach it.
namespace deflimits {
constexpr int32_t kMaxSchemaName = 10;
constexpr int32_t kMaxTableName = 14;
constexpr int32_t kTableNameSignificant = 10;  // table names are unique on these
constexpr int32_t kMaxIndexName = 64;
constexpr int32_t kMaxFieldName = 64;
constexpr int32_t kMaxText = 255;  // descriptions, masks, collating sets
constexpr int32_t kMaxNumberLength = 28;
constexpr int32_t kMaxFields = 255;
constexpr int32_t kMaxNamedIndexes = 255;
constexpr int32_t kMaxNamedTables = 240;
constexpr int32_t kMaxTemporaryTables = 12;  // a client's, per schema
constexpr int32_t kMaxKeyLength = 255;       // a key is shorter than 256 bytes
constexpr int32_t kMaxRecordLength = 65535;
constexpr int32_t kMaxFieldWidth = 32767;  // of a field's length and dim
constexpr int32_t kRecordPrefix = 32;
}  // namespace deflimits

// Schema-level rights as the stored lists hold them (cumulative masks: a
// level includes every level below it).
constexpr int32_t kRightUse = 1;
constexpr int32_t kRightTemp = 2;
constexpr int32_t kRightManip = 4;
constexpr int32_t kRightAlter = 8;
// Every table right with its grant right (bits 0-3 and 6-9).
constexpr int32_t kAllTableRights = 0x3CF;

struct PrivEntry {
  uint16_t id = 0;
  uint16_t idtype = 0;
  uint16_t priv = 0;
  friend bool operator==(const PrivEntry &, const PrivEntry &) = default;
};
using PrivList = std::vector<PrivEntry>;

// Whether uid (of group gid) holds a right of mask on a list owned by owner
// (Privilege::allowed: the owner and uid 0 hold all).
bool privAllowed(const PrivList &l, int32_t owner, int32_t uid, int32_t gid, int32_t mask);
void writePrivList(Connection &c, const PrivList &l);
// Reads a list in that form; false for a malformed one (a count out of
// bounds, an entry whose values do not fit).
bool readPrivList(Connection &c, PrivList &l);
// Whether uid (of group gid) may grant every right of mask
// (Privilege::canGrant: the owner and uid 0 may grant all).
bool privCanGrant(const PrivList &l, int32_t owner, int32_t uid, int32_t gid, int32_t mask);

// Field type classes.
constexpr int32_t kClassNumber = 0;
constexpr int32_t kClassChar = 1;
constexpr int32_t kClassTime = 3;
constexpr int32_t kClassBinary = 9;
constexpr int32_t kClassInteger = 10;

// Server field flags (as the library sends them).
constexpr int32_t kFieldStamp = 2;
constexpr int32_t kFieldModStamp = 4;
constexpr int32_t kFieldCreationStamp = 8;

// Index kinds as the create sends them: bit 0 clear for a unique index,
// 0x10 for a named (permanent) one.
constexpr int32_t kIndexUnique = 2;
constexpr int32_t kIndexPlain = 1;
constexpr int32_t kIndexNamed = 0x10;
// Key-part flags: 1 ascending, 2 descending, plus 4 not null.
constexpr int32_t kPartDescending = 2;
constexpr int32_t kPartNotNull = 4;
// The field number of the record-number key part.
constexpr int32_t kRecnoPart = -1;

// Server table flags derived at attach.
constexpr int32_t kTabCreationStamp = 1;
constexpr int32_t kTabKeyStamp = 2;
constexpr int32_t kTabKeyRecno = 4;

struct FieldDef {
  std::string name;  // lower case as sent; empty in an unnamed table
  std::string description;
  int32_t dim = 0;
  int32_t typeClass = 0;
  int32_t attribute = 0;
  int32_t length = 0;
  int32_t ndec = 0;
  int32_t flags = 0;
  std::vector<int32_t> defaultForm;  // the Expr's connection form as received
  // The field's check (SetAttrib 2) and in-check (SetAttrib 1: the kind,
  // the body, for an in-list its display text) in their connection forms
  // as received; empty for none.
  std::vector<int32_t> checkForm;
  std::vector<int32_t> inCheckForm;
  std::string mask;
  std::string collate;
  int32_t refClass = 0;  // the referenced object (SetAttrib 32)
  int32_t refInstance = 0;

  // Bytes of one element, and of the field in the record.
  int32_t elementSize() const;
  int32_t size() const { return elementSize() * (dim < 2 ? 1 : dim); }
  bool scalar() const { return dim < 2; }
  friend bool operator==(const FieldDef &, const FieldDef &) = default;
};

struct KeyPart {
  int32_t field = 0;  // 0-based, or kRecnoPart
  int32_t flags = 1;
  int32_t start = 0;
  int32_t length = 0;
  friend bool operator==(const KeyPart &, const KeyPart &) = default;
};

struct IndexDef {
  int32_t number = 0;
  std::string name;
  int32_t kind = 0;
  std::vector<KeyPart> parts;
  // A temporary index of a named table: the slot its entries lie under
  // (EntrySlot; 0: its number). Never stored.
  int32_t slot = 0;
  bool named() const { return (kind & kIndexNamed) != 0; }
  bool unique() const { return (kind & 1) == 0; }
  friend bool operator==(const IndexDef &, const IndexDef &) = default;
};

struct TableDef {
  int32_t classId = 0;
  int32_t schemaId = 0;
  std::string name;
  std::string description;
  int32_t flags = 0;  // as the create sent them
  int32_t param = 0;
  std::vector<FieldDef> fields;
  std::vector<IndexDef> indexes;  // in number order
  int32_t nextIndex = 0;          // index numbers are never reused
  PrivList privileges;
  std::vector<int32_t> checkForm;  // the table's check (SetAttrib 16), as received
  TimeStamp changed;         // the last committed change
  bool temporary = false;    // an unnamed table: its creator's alone, never stored
  int32_t creator = 0;       // the creating client of a temporary table

  // The first index: the lowest-numbered one in the attach reply (for an
  // unnamed table any index); null when there is none.
  const IndexDef *firstIndex() const;
  // The server table flags derived from the fields and the first index.
  int32_t derivedFlags() const;
  // The e word of field n: 1 for a creation stamp in the first index's key.
  int32_t stampInKey(int32_t n) const;
  // Member by member (a record form is kept while the definition it was
  // made of is equal to the one at hand).
  friend bool operator==(const TableDef &, const TableDef &) = default;
};

struct SchemaDef {
  int32_t id = 0;
  std::string name;  // as created; compared without case
  std::string description;
  int32_t owner = 0;
  PrivList privileges;
};

// Names compare without case; table names on their first ten characters.
std::string lowerName(const std::string &s);
bool sameSchemaName(const std::string &a, const std::string &b);
bool sameTableName(const std::string &a, const std::string &b);
bool sameIndexName(const std::string &a, const std::string &b);

// The text of a received String: false for the high value, which no
// definition may hold. NULs are kept.
bool textOf(const String &s, std::string &out);
// The String of a kept text (empty gives null).
String stringOf(const std::string &s);

// The limit checks: the empty text when the definition is within them, else
// what InvalidData names.
std::string checkSchemaName(const std::string &name);
std::string checkTableName(const std::string &name);
// The fields and the record of a table being created (named: its fields
// must have names).
std::string checkFields(const std::vector<FieldDef> &fields, bool named);
// A new index of table t.
std::string checkIndex(const TableDef &t, const IndexDef &ix);

// Stored forms: a format word, then the fields in order as a word stream.
std::vector<int32_t> encode(const SchemaDef &s);
std::vector<int32_t> encode(const TableDef &t);
bool decode(const std::vector<int32_t> &w, SchemaDef &s);
bool decode(const std::vector<int32_t> &w, TableDef &t);

// A 32-bit word as the four bytes of a stored key part, big-endian (the
// foundation's stlong), so that memcmp orders keys by their words as
// unsigned: the catalog's table keys, the class ids, index numbers and
// record-number trailers of the record and entry keys.
std::string be32(int32_t v);
