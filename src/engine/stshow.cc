// SHOW, SHOW ... STATISTICS and SHOW TYPE: the catalogue of the open
// schemas, their tables, columns, keys and indexes, and the SQL types, as
// rows in the column sets of the ODBC 2 catalogue results (FULL, KEYS,
// STATISTICS, TYPE) or with the message file's headings. A listing shows
// what the library has of the schemas the process opened: who may open a
// schema, and so see its catalogue, is the database server's check.
#include "engine/stshow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "basic/cproc.h"
#include "dbm/dbm.h"
#include "engine/columndef.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/rowheader.h"
#include "engine/statement.h"
#include "engine/stsupport.h"
#include "engine/tableaccess.h"
#include "engine/value.h"
#include "lib/shadowconn.h"

namespace {

// Also serves as the end mark of StShowType's cursor_. It cannot collide there, because that
// cursor holds row numbers 0 to 15 or their complements, -1 to -16.
constexpr int32_t NULL_LONG = INT32_MIN;

// One SQL type as a listing reports it. In length, as in precision, -1 means that the value comes
// from the field.
struct SqlSqlTypeRow {
  int32_t code;
  const char *name;
  int32_t precision;  // -1: computed from the field
  int32_t length;
};

// Indexed by the result of mapDefaultTy, so the order of the rows is fixed: the SQL_ constants
// below and the numbers returned by that function are positions in this table. Row 17 repeats CHAR
// for fields of internal type 8.
constexpr SqlSqlTypeRow SQL_TYPES[18] = {
    {1, "CHAR", -1, -1},       {12, "VARCHAR", -1, -1},   {3, "DEC", -1, -1},
    {2, "NUM", -1, -1},        {-7, "BIT", 1, 1},         {-6, "TINYINT", 3, 1},
    {5, "SMALLINT", 5, 2},     {4, "INT", 10, 4},         {-5, "BIGINT", 20, 20},
    {7, "REAL", 7, 4},         {6, "FLOAT", 15, 8},       {8, "DOUBLE", 15, 8},
    {9, "DATE", 10, 6},        {10, "TIME", 8, 6},        {-7, "BOOL", 1, 1},
    {-4, "BINARY", 2147483647, 2147483647}, {-1, "TEXT", 2147483647, 2147483647},
    {1, "CHAR", -1, -1},
};

// The SQL type indexes of the columns that SHOW declares; -1 for a column
// headed by the message file.
constexpr int32_t SQL_CHAR = 0;
constexpr int32_t SQL_VARCHAR = 1;
constexpr int32_t SQL_SMALLINT = 6;
constexpr int32_t SQL_INT = 7;
constexpr int32_t SQL_NONE = -1;

// The index needs no check here, since mapDefaultTy returns nothing outside 0 to 17.
const SqlSqlTypeRow &sqlRow(const s_field *f) { return SQL_TYPES[mapDefaultTy(f)]; }

const char *nameText(const String &name) { return name.isNull() ? "" : toCharPtr(name); }

// A column with a literal heading or (msg) the text of a "msg" key.
void column(RowHeader &h, ColumnDef::Type type, const char *heading, int32_t width, int32_t length, int32_t sqlType,
            bool msg = false) {
  h.addColumn(type, width, 0, String(msg ? MsgMsg(heading) : heading), length, sqlType);
}
void text(RowHeader &h, const char *heading, int32_t width, int32_t length, int32_t sqlType = SQL_VARCHAR) {
  column(h, ColumnDef::CT_STRING, heading, width, length, sqlType);
}
// The heading is a key of the message file, and the column gets SQL_NONE because it has no
// counterpart in the catalogue result sets.
void msgText(RowHeader &h, const char *key, int32_t width, int32_t length) {
  column(h, ColumnDef::CT_STRING, key, width, length, SQL_NONE, true);
}
void shortCol(RowHeader &h, const char *heading) { column(h, ColumnDef::CT_INT, heading, 5, 6, SQL_SMALLINT); }
void longCol(RowHeader &h, const char *heading) { column(h, ColumnDef::CT_INT, heading, 10, 11, SQL_INT); }

// A text value, cut to its column's width (a row never passes the room the
// row header gives it); null as the null String.
void put(ShadowConnection *c, const char *t, int32_t width) {
  // A null pointer and an empty text are different values to the receiver, so null is handled
  // before strlen, which must not see it. A literal nullptr argument selects this overload.
  if (t == nullptr) {
    *c << NULL_STRING;
    return;
  }
  const size_t n = std::min<size_t>(std::strlen(t), static_cast<size_t>(width));
  *c << String(t, static_cast<int32_t>(n));
}
// Unlike the pointer overload, a null String is sent as an empty text, not as null.
void put(ShadowConnection *c, const String &t, int32_t width) { put(c, t.isNull() ? "" : toCharPtr(t), width); }
void put(ShadowConnection *c, int32_t v) { *c << v; }

// An id without a name gives an empty text, so the owner column is not null.
const char *userName(int32_t uid) {
  const char *n = UserName(uid);
  return n != nullptr ? n : "";
}

// A fresh row header for a run (a command run again declares anew).
RowHeader *freshHeader(RowHeader *&h) {
  // The pointer is taken by reference so that the statement's own member is replaced. Pointers to
  // the previous header are invalid after this call.
  delete h;
  h = new RowHeader();
  return h;
}

// The schema of a SHOW: a schema alias of the session, else an open schema.
int32_t resolveSchema(const char *name, Environ &env) {
  // The alias is tried first, so it hides an open schema of the same name.
  const int32_t alias = env.findSchAlias(String(name));
  if (alias >= 0) return alias;
  const int32_t schema = FindSchema(name);
  if (schema < 0) return RunMsg("ER_SCH_NOTF", name);
  // A result of 0 from FindSchema stands for the current schema and is replaced by its actual
  // number. Only a negative result is a failure.
  return schema == 0 ? CurrentSchema() : schema;
}

// An attached table of the schema, or -1 with the message recorded.
int32_t resolveTable(int32_t schema, const char *name) {
  const int32_t t = FindDbTable(schema, name);
  if (t < 0) return RunMsg("ER_TAB_NOTF", name);
  // The schema sits in bits 16 to 23 of a table number, and the low byte is left for a field or
  // index. For example, schema 0x020000 and table 0x000300 give 0x020300, whose fifth field is
  // 0x020305.
  const int32_t table = t | (schema & 0xff0000);
  if (!tableAttached(table)) return RunMsg("ER_TAB_DESCRIBE", name, ServerReason().c_str());
  return table;
}

// The texts of the field cell [schema, table, field] of a SHOW.
struct ShowNames {
  // Both pointers borrow the text of the argument nodes and are usable only as long as those nodes
  // live. A null schema asks for the list of schemas, a null table for the tables of one schema.
  const char *schema = nullptr;
  const char *table = nullptr;
};
ShowNames namesOf(Node *spec) {
  ShowNames n;
  // Anything but an N_FIELD cell leaves both names null, which selects the list of open schemas.
  // The name list must have at least two cells, because the second is read without a test.
  Node *names = spec != nullptr && spec->vtype == N_FIELD ? spec->car.listval : nullptr;
  if (names != nullptr) {
    n.schema = names->car.text;
    n.table = names->cdr->car.text;
  }
  return n;
}

// The columns that describe a column's SQL type, in the key and the full
// column listings, and their values for a field.
void columnTypeColumns(RowHeader &h) {
  // These six columns must keep the order in which putColumnType sends its values.
  text(h, "COLUMN_NAME", 16, 16);
  shortCol(h, "DATA_TYPE");
  text(h, "TYPE_NAME", 16, 16);
  longCol(h, "PRECISION");
  longCol(h, "LENGTH");
  shortCol(h, "SCALE");
}
// Sends exactly one value for each column declared by columnTypeColumns, cut to the same widths. A
// column added to one of the two must be added to the other.
void putColumnType(ShadowConnection *c, const char *name, const s_field *f) {
  put(c, name, 16);
  put(c, mapDataType(f));
  put(c, mapDataName(f), 16);
  put(c, calcPrecision(f));
  put(c, calcLength(f));
  put(c, calcScale(f));
}

// Gives null for a missing cell and for one that holds no list, so callers can pass optional
// arguments straight in.
Node *sublistOf(Node *cell) { return cell != nullptr && holdsSublist(cell->vtype) ? cell->car.listval : nullptr; }

}  // namespace

// Returns a row number of SQL_TYPES. A declared attribute from 0 to 17 decides by itself;
// otherwise the internal type picks a default, for example type 0 gives row 3, NUM, and type 5
// gives row 14, BOOL. Types not listed become row 7, INT.
int32_t mapDefaultTy(const s_field *f) {
  const FieldInfo i = fieldInfoOf(*f);
  if (i.attrib >= 0 && i.attrib <= 17) return i.attrib;
  switch (i.type) {
    case 0: return 3;
    case 1: return 0;
    case 2: return 12;
    case 3: return 13;
    case 4: return 10;
    case 5: return 14;
    case 8: return 17;
    case 9: return 15;
    default: return 7;
  }
}

int32_t mapDataType(const s_field *f) { return sqlRow(f).code; }
const char *mapDataName(const s_field *f) { return sqlRow(f).name; }

// Types of fixed size take the table's value. CHAR, VARCHAR, DEC and NUM have -1 there and report
// the declared length of the field.
int32_t calcPrecision(const s_field *f) {
  const int32_t p = sqlRow(f).precision;
  return p != -1 ? p : fieldInfoOf(*f).length;
}

int32_t calcLength(const s_field *f) {
  const int32_t l = sqlRow(f).length;
  if (l != -1) return l;
  const FieldInfo i = fieldInfoOf(*f);
  // A numeric field needs room for a sign and a decimal point beside its digits, so a length of 10
  // is reported as 12.
  return i.type == 0 ? i.length + 2 : i.length;
}

// Decided by the internal type, not by the SQL row, so the field's attribute plays no part. Types
// for which a scale has no meaning give NULL_LONG.
int32_t calcScale(const s_field *f) {
  const FieldInfo i = fieldInfoOf(*f);
  if (i.type == 0) return i.ndec;
  return i.type == 5 || i.type == 10 ? 0 : NULL_LONG;
}

// Tells in which base the precision counts: 10 for type 0, 2 for types 4 and 10, and NULL_LONG for
// the rest.
int32_t calcRadix(const s_field *f) {
  const FieldInfo i = fieldInfoOf(*f);
  if (i.type == 0) return 10;
  return i.type == 4 || i.type == 10 ? 2 : NULL_LONG;
}

// Bits 0 to 3 are the privileges i, d, u and s, and the matching grant bits lie six places higher.
// With grant set, a letter appears only if the privilege and its grant bit are both present. For
// example, 0x209 gives "i--s" without grant and "---s" with it.
const char *permLetters(uint16_t privileges, bool grant) {
  static char buffer[5];
  const uint16_t c = (grant ? privileges & (privileges >> 6) : privileges) & 15;
  static const char LETTERS[] = "idus";
  for (int i = 0; i < 4; ++i) buffer[i] = (c & (1 << i)) != 0 ? LETTERS[i] : '-';
  buffer[4] = '\0';
  return buffer;
}

// ---------------------------------------------------------------------------
// SHOW

int StShow::run(int phase, Environ &env) {
  // The work is done in phase 2. The other phases report success and leave the state of the
  // statement untouched.
  if (phase != 1 && phase != 2) return 0;
  if (phase == 1) return 0;
  Node *spec = sublistOf(args_);
  const ShowNames names = namesOf(spec);
  // The cells of spec are, in order, the field cell, the full flag and the keys flag. A missing
  // cell counts as 0.
  const bool full = spec != nullptr && spec->cdr != nullptr && spec->cdr->car.ival != 0;
  const bool keys = spec != nullptr && spec->cdr != nullptr && spec->cdr->cdr != nullptr && spec->cdr->cdr->car.ival != 0;
  // A command can run again, so each position is reset before anything can fail. With table_ at
  // -1, sendRow sends no rows for a table that was not resolved.
  schema_ = -1;
  table_ = -1;
  nextSchema_ = 0;
  tables_.clear();
  position_ = 0;
  // Names are resolved before the row header is replaced, so an unknown schema or table returns
  // with the earlier header still in place.
  if (names.schema != nullptr) {
    schema_ = resolveSchema(names.schema, env);
    if (schema_ < 0) return -1;
    if (names.table != nullptr) {
      table_ = resolveTable(schema_, names.table);
      if (table_ < 0) return -1;
    } else {
      // Every table to list is attached now, so that the rows cannot fail.
      for (int32_t t : tablesOf(schema_)) {
        if (!tableAttached(t)) return RunMsg("ER_TAB_DESCRIBE", tableNameOf(t), ServerReason().c_str());
        tables_.push_back(t);
      }
    }
  }
  RowHeader &h = *freshHeader(rowHeader_);
  h.initOutput(sublistOf(args_ != nullptr ? args_->cdr : nullptr));
  // The branches test schema, table, keys and full in the order that sendRow and the show methods
  // follow. Each set of columns must match the values its method sends, in number, order and
  // width. For one table, keys wins over full; without a table, keys has no effect.
  if (names.schema == nullptr) {
    msgText(h, "M_VAR_NAME", 14, 0);
    msgText(h, "M_DESCR", 30, 30);
    msgText(h, "M_OWNER", 10, 10);
    msgText(h, "M_PERMS", 5, 5);
    msgText(h, "M_ALIAS", 16, 16);
  } else if (names.table == nullptr && full) {
    text(h, "TABLE_QUALIFIER", 8, 8);
    text(h, "TABLE_OWNER", 8, 8);
    text(h, "TABLE_NAME", 16, 16);
    text(h, "TABLE_TYPE", 16, 16);
    text(h, "REMARKS", 254, 254);
  } else if (names.table == nullptr) {
    msgText(h, "M_TAB_NAME", 14, 0);
    msgText(h, "M_DESCR", 40, 40);
    msgText(h, "M_PERMS", 5, 5);
    msgText(h, "M_GRANT", 5, 5);
  } else if (keys) {
    shortCol(h, "SCOPE");
    columnTypeColumns(h);
  } else if (full) {
    text(h, "TABLE_QUALIFIER", 8, 8);
    text(h, "TABLE_OWNER", 8, 8);
    text(h, "TABLE_NAME", 16, 16);
    columnTypeColumns(h);
    shortCol(h, "RADIX");
    shortCol(h, "NULLABLE");
    text(h, "REMARKS", 254, 254);
  } else {
    msgText(h, "M_FLD_NAME", 14, 0);
    msgText(h, "M_FLD_TYPE", 10, 10);
    msgText(h, "M_DESCR", 50, 50);
  }
  return 0;
}

// Sends one row and returns 1, or returns 0 when the listing is finished. The arguments are read
// again on each call, while the position is kept in the members that run has reset.
int StShow::sendRow(ShadowConnection *c) {
  Node *spec = sublistOf(args_);
  const ShowNames names = namesOf(spec);
  const bool keys = spec != nullptr && spec->cdr != nullptr && spec->cdr->cdr != nullptr && spec->cdr->cdr->car.ival != 0;
  if (names.schema == nullptr) return showActSch(c);
  if (names.table == nullptr) return showSchema(c);
  if (table_ < 0) return 0;
  // The table can disappear between two rows, so it is looked up again before each one and the
  // listing then ends with a message.
  if (!tableStillListed(table_)) return RunMsg("ER_TAB_NOTF", names.table);
  return keys ? showTableKeys(c) : showTable(c);
}

namespace {
// Reads the same flag as run does, so the rows follow the columns that were declared.
bool fullOf(Node *args) {
  Node *spec = sublistOf(args);
  return spec != nullptr && spec->cdr != nullptr && spec->cdr->car.ival != 0;
}
}  // namespace

int StShow::showActSch(ShadowConnection *c) {
  // A negative value stays in nextSchema_ once the last schema has been passed, so further calls
  // keep returning 0 instead of starting over.
  if (nextSchema_ < 0) return 0;
  const int32_t schema = FindNextSchema(nextSchema_);
  nextSchema_ = schema;
  if (schema < 0) return 0;
  const int32_t version = SchemaVersion(schema);
  const char *name = schemaNameOf(schema);
  // Only version 0 shows its name in the first column. Another version leaves it null and is
  // identified in the last column: version 2 of "stock" appears there as "stock [2]".
  put(c, version == 0 ? name : nullptr, 14);
  put(c, schemaDescr(schema), 30);
  put(c, userName(schemaOwner(schema)), 10);
  // Only the exact values 1, 2, 4 and 8 have a word. Any other value, including a combination such
  // as 3, shows dashes.
  const char *level = "-----";
  switch (schemaLevel(schema)) {
    case 1: level = "USE"; break;
    case 2: level = "TEMP"; break;
    case 4: level = "MANIP"; break;
    case 8: level = "ALTER"; break;
    default: break;
  }
  put(c, level, 5);
  if (version == 0) {
    put(c, name, 16);
  } else {
    const std::string alias = std::string(name) + " [" + std::to_string(version) + "]";
    put(c, alias.c_str(), 16);
  }
  return 1;
}

int StShow::showSchema(ShadowConnection *c) {
  int32_t table = -1;
  // Tables that have disappeared since run are skipped without a message. position_ moves on
  // before the row is sent, so the next call continues with the following table.
  while (table < 0 && position_ < static_cast<int32_t>(tables_.size())) {
    const int32_t t = tables_[static_cast<size_t>(position_++)];
    if (tableStillListed(t)) table = t;
  }
  if (table < 0) return 0;
  const std::optional<TableInfo> tp = tableInfo(table);
  char padded[11];
  // The name is both padded and cut to 10 characters, which with the terminator fills the buffer
  // of 11. "item" becomes "item" followed by six blanks.
  std::snprintf(padded, sizeof padded, "%-*.*s", 10, 10, tableNameOf(table));
  if (fullOf(args_)) {
    put(c, schemaNameOf(schema_), 8);
    put(c, ownerName(schema_), 8);
    put(c, padded, 16);
    put(c, "TABLE", 16);
    put(c, tp->descr, 254);
  } else {
    const uint16_t privileges = tableUserPrivileges(table);
    put(c, padded, 14);
    put(c, tp->descr, 40);
    // Each text is sent before the next is made: they share one buffer.
    put(c, permLetters(privileges, false), 5);
    put(c, permLetters(privileges, true), 5);
  }
  return 1;
}

int StShow::showTable(ShadowConnection *c) {
  // position_ counts the fields already sent. Field numbers start at 1, hence the increment before
  // use: in table 0x020300 the first row reads field 0x020301.
  if (position_ >= TabNFields(table_)) return 0;
  const s_field *f = fieldRecord((table_ & ~0xff) | ++position_);
  const FieldInfo i = fieldInfoOf(*f);
  const char *fname = nameText(fieldNameOf(*f));
  if (fullOf(args_)) {
    put(c, nullptr, 8);
    put(c, ownerName(schema_), 8);
    put(c, tableNameOf(table_), 16);
    putColumnType(c, fname, f);
    put(c, calcRadix(f));
    // NULLABLE is 1 for every column, which in ODBC means that nulls are accepted.
    put(c, 1);
    put(c, fieldDescrOf(*f), 254);
    return 1;
  }
  std::string name = fname;
  // An array field shows its dimension after the name, as in "qty[3]"; a dimension of 0 marks a
  // plain field.
  if (i.dim != 0) name += "[" + std::to_string(i.dim) + "]";
  std::string type = TypeName(i.type);
  if (i.type == 1) {
    type += "(" + std::to_string(i.length) + ")";
  } else if (i.type == 0) {
    // Decimals appear only when there are some: length 8 with 2 decimals gives "(8,2)", with none
    // "(8)". put later cuts the finished text to 10 characters.
    type += "(" + std::to_string(i.length) + (i.ndec != 0 ? "," + std::to_string(i.ndec) : "") + ")";
  }
  put(c, name.c_str(), 14);
  put(c, type.c_str(), 10);
  put(c, fieldDescrOf(*f), 50);
  return 1;
}

int StShow::showTableKeys(ShadowConnection *c) {
  // With the low byte cleared this is index number 0 of the table, and its parts are what the
  // listing reports as the key. A table without that index gives no rows.
  const std::optional<IndexInfo> ix = indexInfo(table_ & ~0xff);
  if (!ix) return 0;
  while (position_ < static_cast<int32_t>(ix->parts.size())) {
    const KeyPartInfo &part = ix->parts[static_cast<size_t>(position_++)];
    // The part's field number is completed with the schema bits before the lookup.
    const s_field *f = fieldRecord((schema_ & 0xff0000) | part.field);
    // The record-number part ("self", of the object class) is no column.
    if (f == nullptr || fieldInfoOf(*f).type == 8) continue;
    // SCOPE 0 is ODBC's value for an identifier that is valid only while the row is current.
    put(c, 0);
    putColumnType(c, nameText(fieldNameOf(*f)), f);
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// SHOW ... STATISTICS

int StShowStats::run(int phase, Environ &env) {
  // Both names must resolve here, as there is no listing without a table. index_ and part_ restart
  // at 0, and table_ stays at -1 if a lookup fails, so that sendRow then sends nothing.
  if (phase != 2) return 0;
  const ShowNames names = namesOf(sublistOf(args_));
  index_ = 0;
  part_ = 0;
  table_ = -1;
  schema_ = resolveSchema(orEmpty(names.schema), env);
  if (schema_ < 0) return -1;
  table_ = resolveTable(schema_, orEmpty(names.table));
  if (table_ < 0) return -1;
  RowHeader &h = *freshHeader(rowHeader_);
  h.initOutput(sublistOf(args_ != nullptr ? args_->cdr : nullptr));
  text(h, "TABLE_QUALIFIER", 128, 128);
  text(h, "TABLE_OWNER", 128, 128);
  text(h, "TABLE_NAME", 128, 128);
  shortCol(h, "NOT_UNIQUE");
  text(h, "INDEX_QUALIFIER", 128, 128);
  text(h, "INDEX_NAME", 128, 128);
  shortCol(h, "TYPE");
  shortCol(h, "SEQ_IN_INDEX");
  text(h, "COLUMN_NAME", 128, 128);
  text(h, "COLLATION", 1, 1, SQL_CHAR);
  longCol(h, "CARDINALITY");
  longCol(h, "PAGES");
  text(h, "FILTER_CONDITION", 128, 128);
  return 0;
}

int StShowStats::sendRow(ShadowConnection *c) {
  if (table_ < 0) return 0;
  if (!tableStillListed(table_)) return RunMsg("ER_TAB_NOTF", orEmpty(namesOf(sublistOf(args_)).table));
  // The index number takes the low byte of the table number and counts up from 0. The first number
  // without an index ends the listing, so a gap in the numbering would hide the indexes behind it.
  while (const std::optional<IndexInfo> ix = indexInfo((table_ & ~0xff) | index_)) {
    // When the parts of an index are used up, the loop goes on to the next index within the same
    // call. An index without parts therefore yields no row.
    if (part_ >= static_cast<int32_t>(ix->parts.size())) {
      ++index_;
      part_ = 0;
      continue;
    }
    // The increment happens here, so part_ is already the number counted from 1 that SEQ_IN_INDEX
    // needs further down.
    const KeyPartInfo &part = ix->parts[static_cast<size_t>(part_++)];
    const s_field *f = fieldRecord((schema_ & 0xff0000) | part.field);
    put(c, nullptr, 128);
    put(c, ownerName(schema_), 128);
    put(c, tableNameOf(table_), 128);
    // The column says NOT_UNIQUE, so the flag is inverted: a unique index sends 0.
    put(c, ix->unique ? 0 : 1);
    put(c, nullptr, 128);
    put(c, ix->name, 128);
    // 3 is ODBC's type for an index that is neither clustered nor hashed.
    put(c, 3);
    put(c, part_);
    // A part without a field record still gets a row here, under the name "self", so the sequence
    // numbers of an index have no holes.
    put(c, f != nullptr ? fieldNameOf(*f) : String("self"), 128);
    put(c, part.descending ? "D" : "A", 1);
    put(c, NULL_LONG);
    put(c, NULL_LONG);
    put(c, nullptr, 128);
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// SHOW TYPE

namespace {

// One row of the SHOW TYPE result. The members are in column order, and the table below fills them
// by position, so moving one shifts the values of all its rows.
struct SqlTypeRow {
  const char *typeName;
  int32_t dataType, precision;
  const char *literalPrefix, *literalSuffix, *createParams;
  int32_t nullable, caseSensitive, searchable, unsignedAttribute, money, autoIncrement;
  const char *localTypeName;
  int32_t minScale, maxScale;
};

constexpr int32_t N = NULL_LONG;
// Sorted by type name, the order in which a full listing sends the rows. Each dataType occurs
// once, so a search by code finds at most one row; the codes must agree with those in SQL_TYPES.
constexpr SqlTypeRow TYPE_INFO[16] = {
    {"BIGINT", -5, 20, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, nullptr, N, N},
    {"BINARY", -4, -4, nullptr, nullptr, nullptr, 1, 0, 0, N, 0, N, nullptr, N, N},
    {"BIT", -7, 1, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, N, nullptr, N, N},
    {"CHAR", 1, 256, "'", "'", "max length", 1, 1, 3, N, 0, N, nullptr, N, N},
    {"DATE", 9, 10, "'", "'", nullptr, 1, 0, 2, N, 0, N, nullptr, N, N},
    {"DECIMAL", 3, 28, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, nullptr, N, N},
    {"DOUBLE PRECISION", 8, 15, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, nullptr, N, N},
    {"FLOAT", 6, 15, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, nullptr, N, N},
    {"INTEGER", 4, 10, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, nullptr, N, N},
    {"NUMERIC", 2, 28, nullptr, nullptr, "precision, scale", 1, 0, 2, 0, 0, 0, nullptr, N, N},
    {"REAL", 7, 7, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, nullptr, N, N},
    {"SMALLINT", 5, 5, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, nullptr, N, N},
    {"TEXT", -1, -4, nullptr, nullptr, nullptr, 1, 0, 0, N, 0, N, nullptr, N, N},
    {"TIME", 10, 8, "'", "'", nullptr, 1, 0, 2, N, 0, N, nullptr, N, N},
    {"TINYINT", -6, 3, nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, nullptr, N, N},
    {"VARCHAR", 12, 256, "'", "'", "max length", 1, 1, 3, N, 0, N, nullptr, N, N},
};
// Must equal the size of TYPE_INFO, since it bounds the search and marks the last row of the
// listing.
constexpr int32_t TYPE_ROWS = 16;

}  // namespace

int StShowType::run(int phase, Environ &) {
  if (phase != 2) return 0;
  // No argument or 0 asks for all types, which is unambiguous because no row has the code 0.
  const int32_t n = args_ != nullptr ? args_->car.ival : 0;
  // Set to the end mark first, so a code that is not found leaves sendRow with nothing to send.
  cursor_ = NULL_LONG;
  freshHeader(rowHeader_);
  if (n == 0) {
    cursor_ = 0;
  } else {
    // A single type is stored as the complement of its row, which is negative even for row 0.
    // INTEGER, code 4, is row 8 and gives -9; plain negation could not tell row 0 from the start
    // of a full listing.
    for (int32_t row = 0; row < TYPE_ROWS; ++row)
      if (TYPE_INFO[row].dataType == n) cursor_ = ~row;
    if (cursor_ == NULL_LONG) return RunMsg("ER_TYPE_NOTF", n);
  }
  RowHeader &h = *rowHeader_;
  h.initOutput(sublistOf(args_ != nullptr ? args_->cdr : nullptr));
  text(h, "TYPE_NAME", 16, 16);
  shortCol(h, "DATA_TYPE");
  longCol(h, "PRECISION");
  text(h, "LITERAL_PREFIX", 8, 8);
  text(h, "LITERAL_SUFFIX", 8, 8);
  text(h, "CREATE_PARAMS", 32, 32);
  // These six headings must stay in the order of the values in sendRow's loop.
  for (const char *heading : {"NULLABLE", "CASE_SENSITIVE", "SEARCHABLE", "UNSIGNED_ATTRIBUTE", "MONEY", "AUTO_INCREMENT"})
    shortCol(h, heading);
  text(h, "LOCAL_TYPE_NAME", 8, 8);
  shortCol(h, "MIN_SCALE");
  shortCol(h, "MAX_SCALE");
  return 0;
}

int StShowType::sendRow(ShadowConnection *c) {
  if (cursor_ == NULL_LONG) return 0;
  // Undoes the complement of a single type, so -9 becomes row 8 again; a full listing uses the
  // cursor as it is.
  const int32_t row = cursor_ < 0 ? ~cursor_ : cursor_;
  const SqlTypeRow &t = TYPE_INFO[row];
  put(c, t.typeName, 16);
  put(c, t.dataType);
  put(c, t.precision);
  put(c, t.literalPrefix, 8);
  put(c, t.literalSuffix, 8);
  put(c, t.createParams, 32);
  for (int32_t v : {t.nullable, t.caseSensitive, t.searchable, t.unsignedAttribute, t.money, t.autoIncrement}) put(c, v);
  put(c, t.localTypeName, 8);
  put(c, t.minScale);
  put(c, t.maxScale);
  // A single type is finished after one row and a full listing after row 15. Otherwise the cursor
  // moves to the next row.
  cursor_ = cursor_ < 0 || cursor_ == TYPE_ROWS - 1 ? NULL_LONG : cursor_ + 1;
  return 1;
}
