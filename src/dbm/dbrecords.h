// The records the database access library keeps for its open schemas: one
// s_schema per schema slot, one s_table per table slot, with the fields
// (s_field) and indexes (s_index, key parts s_index_field) of attached and
// newly declared tables. A schema owns its tables, a table its fields and
// indexes, a field its expressions, in-check and transfer object. Widths
// follow the handles and the server's limits: at most 252 table slots,
// 255 fields, 255 index slots and 65,535 record bytes a table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "expr/expr.h"
#include "expr/incheck.h"
#include "itypes/objectid.h"
#include "itypes/string.h"
#include "ob3cpp/fieldrecord.h"

class DbConnection;
struct s_schema;
struct s_table;

// A privilege entry as the library keeps it: the id (user or group id, -1 in
// the default entry, 0 in a free entry) and a word whose bits 0-1 are the
// kind (1 user, 0 group, 2 everyone) and bits 2-15 the privilege bits.
struct dbprivg {
  uint16_t id = 0;
  uint16_t word = 0;

  uint16_t kind() const { return word & 3; }
  uint16_t bits() const { return word >> 2; }
};
static_assert(sizeof(dbprivg) == 4, "a privilege entry is 4 bytes");

// Bounds of the counters in the records (a counter never wraps: the call
// that would pass a bound fails with error 14 before any request).
constexpr int32_t DB_MAX_TABLE_SLOTS = 252;
constexpr int32_t DB_MAX_FIELDS = 255;
constexpr int32_t DB_MAX_INDEXES = 255;
constexpr int32_t DB_MAX_RECORD = 65535;
constexpr int32_t DB_MAX_KEY = 255;  // a key is shorter than 256 bytes
constexpr int32_t DB_PREFIX_LEN = 32;

// Table flags (library form).
constexpr int16_t TAB_UNNAMED = 1;
constexpr int16_t TAB_CSTAMP = 2;
constexpr int16_t TAB_MSTAMP = 4;
constexpr int16_t TAB_SEND_CSTAMP = 8;
constexpr int16_t TAB_RECREATE = 0x10;
constexpr int16_t TAB_SEND_RECNO = 0x20;

// Index flags (library form) and key-part flags.
constexpr int16_t IND_UNIQUE = 1;
constexpr int16_t IND_UNNAMED = 2;
constexpr int16_t IND_FATAL = 4;
constexpr int16_t IND_IN_USE = 1024;
constexpr int16_t KEY_DESCENDING = 1;
constexpr int16_t KEY_NOT_NULL = 2;

struct s_index_field {
  int16_t itype = 0;
  int16_t flags = 0;
  uint8_t len = 0;
  uint16_t offset = 0;  // in the record, as the field's
  int32_t field = 0;  // table-relative handle; low byte 0 = the record number
};

struct s_index {
  String name;
  int16_t flags = 0;
  uint16_t len = 0;  // the key's length, the sum of its parts
  uint16_t n_fields = 0;
  int16_t in_use = 0;
  s_table *table = nullptr;
  std::vector<s_index_field> fields;
  int32_t number = -1;  // the server's index number, -1 until created
  DbConnection *conn = nullptr;
};

// A cursor over one table in the order of one index (a slot of the table's
// `c`). The server keeps its position; the library keeps the block of
// records it sent last and moves inside it. Block slots are record buffers
// (d.len + 4 bytes: the record, or a key-only cursor's key parts at their
// record offsets, then the record id high byte first); `from` and `to` are
// record images holding the bound keys, each followed by its trailer.
struct s_dbcur {
  int32_t ind = -1;     // the index handle (schema and table slot filled in); -1 free
  int32_t sflags = 0;   // the creation flags & 0x4003: a locking cursor when non-zero
  int32_t fnrec = 0;    // records left forward / backward of the current one;
  int32_t bnrec = 0;    //   negative when the block ends the range that way
  bool fmore = false;   // the server may still have records forward / backward
  bool bmore = false;
  int32_t flags = 0;    // the local flags (CUR_*)
  int32_t wkflags = 0;  // the copy of the flags the next range request sends
  std::vector<char> block;  // rpb slots
  int32_t pos = 0;          // the current slot; -1 before the first
  std::vector<char> from, to;
  int32_t rpb = 0;               // records per block
  std::vector<int32_t> fields;   // the projection (field handles); empty = whole records
  int32_t objid = -1;
  DbConnection *conn = nullptr;
};

struct s_table {
  String name;  // up to 14 characters (10 for names the server assigns)
  String descr;
  int16_t flags = 0;
  struct {
    uint8_t n_fields = 0;
    uint8_t n_indexes = 0;
    uint16_t len = 0;  // record bytes with the prefix; 0 = not attached
  } d;
  int32_t param = 0;
  std::vector<dbprivg> privg;
  std::vector<char> storedCheck;
  s_schema *schema = nullptr;
  std::unique_ptr<s_field[]> fields;  // capacity `fieldCap`, never reallocated while fields live
  std::vector<s_index> indexes;       // n_indexes entries
  std::vector<s_dbcur> c;             // the cursor slots (n_cursors)
  int16_t mode = 0;
  uint8_t fieldCap = 0;
  uint8_t n_cursors = 0;
  uint16_t user_privg = 0;
  std::unique_ptr<Expr> check;
  int32_t objid = -1;
  DbConnection *conn = nullptr;
  int32_t classId = 0;
  int32_t recno_index = -1;
  int32_t slot = 0;  // its own slot in the schema (1 and up)

  s_field *field(int32_t n) { return &fields[static_cast<size_t>(n)]; }
  const s_field *field(int32_t n) const { return &fields[static_cast<size_t>(n)]; }
};

// The record cache of a table slot: whole record buffers (d.len + 4 bytes
// each) in a ring.
struct s_cache {
  int32_t cache_size = 0;  // bytes
  std::vector<char> cachebuff;
  int32_t next = 0;  // the write offset
  bool wrapped = false;
};

struct s_tabslot {
  std::vector<char> buffer;  // d.len + 4 bytes once used
  std::unique_ptr<s_cache> cache;
  s_table *table = nullptr;
  int32_t alias_ot = 0;
};

struct s_enum_value {
  String name;
  int32_t value = 0;
};
struct s_enum {
  String name;
  std::vector<s_enum_value> values;
};

struct s_schema {
  String name;  // at most 10 characters, the suffix applied
  String descr;
  uint8_t n_tables = 0;  // slots in use, slot 0 counted
  std::vector<dbprivg> privg;
  std::vector<s_enum> enums;
  std::vector<s_tabslot> t;  // t_alloc slots
  int16_t mode = 0;
  uint16_t owner = 0;
  int16_t user_privg = 0;
  String server;
  int32_t objid = -1;
  DbConnection *conn = nullptr;
  int32_t version = -1;

  int32_t t_alloc() const { return static_cast<int32_t>(t.size()); }
};
