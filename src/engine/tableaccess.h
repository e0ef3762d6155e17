// TableAccess: the query engine's one way into the database library's
// records of open schemas, tables, fields and indexes. Only this file pair
// resolves handles to the library's records (its _Get...Ptr resolvers) and
// reads or writes their members; the rest of the engine names tables,
// fields and indexes by handle and learns about them here, as plain values
// copied out of the records. A record pointer outside this pair is opaque:
// the calls whose signatures carry one (ZelInDescr, the SHOW type mapping)
// pass it back here to be read.
//
// Every call takes a handle that the caller got from the library (a table
// handle with or without its low byte, a field or index handle); a handle
// whose slot holds nothing gives the "not found" answer of the call, never
// a record of another table.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/node.h"
#include "engine/value.h"
#include "itypes/string.h"

class Environ;
class InCheck;
struct s_field;

// What the engine reads of a field.
struct FieldInfo {
  int16_t type = -1;     // the type class (a ValueType code)
  int16_t itype = 0;     // the storage type (ob3cpp/storagetype.h)
  int16_t length = 0;    // digits or characters
  uint8_t ndec = 0;      // decimals
  int16_t dim = 0;       // elements of an array, 0 for a scalar
  int16_t attrib = 0;    // the creator's word: the engine's SQL type index
  uint16_t offset = 0;   // in the record buffer
  bool notNull = false;  // the field refuses a null value
};

// One key part of an index.
struct KeyPartInfo {
  int32_t field = 0;        // table-relative field handle; low byte 0: the record number
  bool descending = false;
  // The index holds no key whose part is null: a range over it needs a
  // constant bound on the part, and it never stands for the whole table.
  bool notNull = false;
  // The part's bytes in the record buffer: a part on a piece of a text
  // field is shorter than the field, or lies elsewhere in it.
  uint16_t offset = 0;
  uint8_t length = 0;
};

// What the engine reads of an index (an index slot of a table).
struct IndexInfo {
  String name;
  bool inUse = false;   // a slot of a live index (a dropped one's slot is kept)
  bool unique = false;
  bool unnamed = false;  // a temporary index of the engine's own
  int32_t number = -1;   // the server's index number, -1 until created
  std::vector<KeyPartInfo> parts;
};

// What the engine reads of a table and its schema.
struct TableInfo {
  String name;           // as stored (null for an unnamed table)
  String descr;
  String schemaName;
  uint16_t owner = 0;        // the schema owner's user id
  int16_t schemaLevel = 0;   // the caller's level on the schema (1 USE .. 8 ALTER)
  int32_t recordLength = 0;  // record bytes with the 32-byte prefix; 0: not attached
  int32_t fields = 0;        // field count
  int32_t indexes = 0;       // index slots
};

// ---------------------------------------------------------------------------
// Schemas

// The schema handle names an open schema.
bool schemaOpen(int32_t schema);
// The login name of the schema's owner ("" when unknown).
const char *ownerName(int32_t schema);
// The schema's name as the library keeps it.
const char *schemaNameOf(int32_t schema);
// The schema's description (null when none), its owner's user id and the
// caller's level on it (0 for a schema that is not open).
String schemaDescr(int32_t schema);
uint16_t schemaOwner(int32_t schema);
int16_t schemaLevel(int32_t schema);
// The level an entry of the schema's privilege list holds (id and kind as
// the list keeps them), or -1 without an entry; the default entry's level
// (0 for an empty list).
int32_t schemaEntryLevel(int32_t schema, int32_t id, int32_t kind);
int32_t everybodysLevel(int32_t schema);
// Every allocated slot of the schema that holds a table of its own, in slot
// order (free slots of dropped tables and alias slots passed over), as
// table handles with the schema's bits.
std::vector<int32_t> tablesOf(int32_t schema);

// ---------------------------------------------------------------------------
// Tables

// The table's record and schema values; none when the handle resolves to
// no table.
std::optional<TableInfo> tableInfo(int32_t table);
// The counts of tableInfo alone (no texts copied), for the planner.
struct TableSize {
  int32_t fields = 0;   // field count
  int32_t indexes = 0;  // index slots
};
std::optional<TableSize> tableSize(int32_t table);
// The table's name as stored ("" for an unnamed table).
const char *tableNameOf(int32_t table);
// The table's definition is attached (resolved and its record known).
bool tableAttached(int32_t table);
// Whether a listed table is still there: another command of the client may
// have dropped it, or closed its schema, meanwhile. Unlike the calls above
// it never touches a handle that is gone (the library stops the process on
// one).
bool tableStillListed(int32_t table);
// Record bytes of the table with the prefix (0: not attached).
int32_t recordLength(int32_t table);
// The caller's privileges on the table as its lists give them.
uint16_t tableUserPrivileges(int32_t table);
// Two handles (tables or aliases, any low byte) name the same table. b is
// resolved first; a table that b does not name is no table's twin.
bool sameUnderlyingTable(int32_t a, int32_t b);

// ---------------------------------------------------------------------------
// Fields

// The field's values; none when the handle names no field. Low byte 0 is
// the table's "self" field (the record's own object, type class 8).
std::optional<FieldInfo> fieldInfo(int32_t field);
// The same from a field record handed over by a call that carries one.
FieldInfo fieldInfoOf(const s_field &f);
// The field's name ("" when the handle names none).
const char *fieldName(int32_t field);
// The name and the description of a field record as stored (null for
// none).
const String &fieldNameOf(const s_field &f);
const String &fieldDescrOf(const s_field &f);
// The field record of a handle, opaque, for the calls that take one; null
// when the handle names no field.
s_field *fieldRecord(int32_t field);
// The field's in-check (null when none) and whether it has one, compiled
// or still in its stored form.
const InCheck *fieldInCheck(int32_t field);
bool fieldHasInCheck(int32_t field);

// The value of element row of a field of the current record, flagged as a
// field's value (flag 1); VT_UNSET with "ER_FLD_READ" for a field whose
// type has no value form.
Value fieldValue(int32_t handle, int32_t row);

// A field that is not an array, stored in the form its type class usually
// has, read straight from its table's record buffer by a caller that
// decodes the bytes itself, as fieldValue decodes them: where the bytes lie
// and their form. form NONE: the field needs fieldValue (another storage,
// an array, the self field, a field or table that is gone, no record
// buffer). The place is the current record's: it follows every record that
// a fetch delivers into the buffer, and stays valid while no table is
// attached, detached, altered or re-read and no record buffer is made
// afresh. A caller takes it again at each point where another command may
// have run (a reply of rows: between two of its rows only the query's own
// fetch runs, once its first row is in the buffers).
struct PlainField {
  enum Form : uint8_t { NONE, INT, NUM, FLOAT, CHAR, DATE, TIME };
  const char *place = nullptr;
  Form form = NONE;
  int32_t length = 0;    // the field's declared length (a value's width)
  int32_t decimals = 0;  // a number's declared decimals
};
PlainField plainField(int32_t handle);
// The Value fieldValue gives for a plain field (form not NONE).
Value plainValue(const PlainField &p);

// Sets element row of a field of the current record from v; 0 or -1 (the
// error text recorded).
int ValSetFld(int32_t field, uint16_t row, Value *v, int32_t unused);

// The display text of a field's current value (element row) in the field's
// in-list check: the null text when the value is empty or the list has no
// entry for it.
String ZelInDescr(int32_t field, s_field *f, uint16_t row);

// The words d and e of a binary value read from field: the field and its
// table as handles of the table itself (a field of an alias names the
// aliased table), which is what a reader of the object asks about.
void BinaryOwner(int32_t field, int32_t &d, int32_t &e);

// ---------------------------------------------------------------------------
// Indexes

// The index slot named by the handle (table | slot); none past the table's
// slots. A slot that holds no live index is given with inUse false.
std::optional<IndexInfo> indexInfo(int32_t index);
// The same for a live index only: none for a slot that holds none.
std::optional<IndexInfo> liveIndex(int32_t index);
// liveIndex without a copy per call, for the planner, which asks about the
// same indexes many times a plan and plans afresh at every run: a kept
// copy, taken once and given again while the library's record of the
// index still holds what the copy holds (compared member by member at
// every call, so that a changed, dropped or re-made definition is read
// afresh). Null for a slot that holds no live index. The copy stays valid
// until the next call for the same index slot finds its definition
// changed.
const IndexInfo *keptLiveIndex(int32_t index);
// The live index has its server number, the index created on the server
// first while it has none; false when that fails or the handle names no
// live index.
bool indexCreated(int32_t index);
// The order of two record images (whole record buffers of the index's
// table) by the index's key: below 0, 0, above 0.
int32_t keyCompare(int32_t index, const char *a, const char *b);
// The projection of a database cursor (field handles; empty: whole
// records); none when the handle names no cursor.
std::optional<std::vector<int32_t>> cursorProjection(int32_t cursor);

// ---------------------------------------------------------------------------
// Table references

// The table handle of a table reference [table (schema, table)]: the schema
// among the session's aliases, then by name, else the current one; -1 with
// "ER_SCH_NOTF", "ER_SCH_NCUR" or "ER_TAB_NOTF".
int32_t ListToTab(Node *ref, Environ &env);
// The table handle by schema and table name, the schema opened when it is
// not open yet; -1 when either is not found.
int32_t getTabDescr(const String &schema, const String &table);
