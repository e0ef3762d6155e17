// Schemas: names, slots, versions, opening and closing, navigation, the
// catalog of table class ids and the library-wide items.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "basic/cmsg.h"
#include "basic/cproc.h"
#include "dbconn/dbconnection.h"
#include "dbconn/privilege.h"
#include "dbm/dbcursor.h"
#include "dbm/dbm.h"
#include "except/exception.h"
#include "misc/assertion.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"

// A failed open returns -1 and leaves its IO_ code here. _OpenSchema itself does not clear the
// code on success, so read it only after a failure.
int32_t _io_errno_ = 0;
int32_t _io_err_detail = 0;
// Slots 1 and 2 hold the open schemas. Slot 0 is a second pointer to the current one, so searches
// start at 1 and a release must clear slot 0 as well. A handle is the slot shifted left by 16,
// with the table slot from bit 8: table 4 of schema slot 2 is 0x20400.
s_schema *opened_schemas[3] = {nullptr, nullptr, nullptr};

namespace {

// The library's build stamp, registered at start-up with the library's
// name. It lives beside OpenSchema, so every program that opens a schema
// links it.
const LibraryInfo libmrqdb(String("libmrqdb"),
                           String("Marquena database access library\n"
                                  "protocol 1101\n"
                                  "schemas, tables, fields and indexes\n"
                                  "over DbConnection\n"
                                  "64-bit build"));

constexpr int32_t kNameChars = 10;

// The first ten characters of a schema name, lower-cased, as slots compare
// them.
String slotName(const String &name) { return String(name, std::min(name.length(), kNameChars)).toLower(); }

// Compares only the first ten characters, ignoring case, so "Warehouse_A" and "warehouse_B" are
// the same name here. A null server matches a schema from any server, but a given one does not
// match a schema opened without a server. The version is the server's number, not the caller's.
bool slotMatches(const s_schema *sp, const String &server, const String &name, int32_t version) {
  if (sp == nullptr || slotName(sp->name) != slotName(name) || sp->version != version) return false;
  return server.isNull() || (!sp->server.isNull() && sp->server == server);
}

void notifWarning(const String &text) { warningText(text); }

// The connection of a schema name as the version calls find it.
DbConnection *findConnection(const String &server, const String &name, DbConnection::ConnMode mode) {
  // The key reads "server/name", or just the name without a server. A connection returned from
  // here must be balanced by a dispose, or handed to a schema record that takes over that duty.
  const String key = server.isNull() ? name : server + "/" + name;
  return DbConnection::findSchema(key, true, mode);
}

// The catalog: pairs sorted by class id.
struct CatalogEntry {
  int32_t classId;
  int32_t handle;
};
std::vector<CatalogEntry> &catalog() {
  // The vector is never destroyed, so closing schemas while the process is ending can still remove
  // pairs from it.
  static auto *c = new std::vector<CatalogEntry>();
  return *c;
}
std::vector<CatalogEntry>::iterator catalogFind(int32_t id) {
  // Yields the first entry whose id is not below the wanted one, possibly end(), so callers must
  // compare the id themselves. With ids 17 and 40, looking for 20 yields the entry of 40, which is
  // also where addDbTable has to insert 20 to keep the order.
  auto &c = catalog();
  return std::lower_bound(c.begin(), c.end(), id,
                          [](const CatalogEntry &e, int32_t k) { return e.classId < k; });
}

// Parses the table list of GetTables ("name:classid" entries separated by
// TAB) into the schema's slots; false for a list that does not hold exactly
// `count` well-formed entries.
bool readTableList(s_schema *sp, int32_t schemaHandle, const String &list, int32_t count) {
  int32_t at = 0;
  const int32_t len = list.isNull() ? 0 : list.length();
  if (list.length() == String::HIGH_LENGTH) return false;
  for (int32_t i = 1; i <= count; ++i) {
    if (at >= len) return false;
    int32_t end = list.index('\t', at);
    if (end < 0) end = len;
    const String entry = list(at, end - at);
    // Steps over the TAB, or one past the end after the last entry. For "items:17", TAB,
    // "orders:18" (length 18) it goes 0, 9, 19, and 19 is length + 1. A trailing TAB makes the
    // length 19 while this still ends at 19, so the list is refused.
    at = end + 1;
    const int32_t colon = entry.index(':');
    // Refuses a missing colon (-1), an empty name (0) and an empty number. A second colon lands in
    // the digits and fails the check below.
    if (colon <= 0 || colon == entry.length() - 1) return false;
    const String name = entry(0, colon);
    const String digits = entry(colon + 1);
    for (int32_t k = 0; k < digits.length(); ++k) {
      if (digits[k] < '0' || digits[k] > '9') return false;
    }
    // Ten digits are enough for INT32_MAX and cannot overflow the 64-bit conversion; the range
    // check afterwards does the rest.
    if (digits.length() > 10) return false;
    const int64_t id = std::strtoll(toCharPtr(digits), nullptr, 10);
    if (id <= 0 || id > INT32_MAX) return false;
    // The slot takes the table before the next entry can fail, so when a later entry is malformed
    // openError still finds and frees the earlier tables.
    auto *tp = new s_table();
    tp->conn = sp->conn;
    tp->schema = sp;
    tp->classId = static_cast<int32_t>(id);
    tp->name = String(name, std::min(name.length(), 14));
    // Tables start at slot 1; slot 0 is counted but holds no listed table. The third table of
    // schema slot 1 gets the handle 0x10300.
    tp->slot = i;
    sp->t[static_cast<size_t>(i)].table = tp;
    addDbTable(tp->classId, schemaHandle | i << 8);
  }
  // Nothing may follow the last entry.
  return count == 0 ? len == 0 : at == len + 1;
}

// Frees the tables of a schema record (and their catalog pairs), sending a
// Detach for each attached one when `detach` is set.
void releaseTables(s_schema *sp, bool detach) {
  for (int32_t s = 1; s < sp->t_alloc(); ++s) {
    s_tabslot &slot = sp->t[static_cast<size_t>(s)];
    s_table *tp = slot.table;
    // An alias slot is only reset: its table pointer is not freed here, and no catalog pair or
    // Detach goes with it.
    if (tp == nullptr || slot.alias_ot != 0) {
      slot = s_tabslot();
      continue;
    }
    // The pair goes first, because the class id is read from the table record that is freed below.
    delDbTable(tp->classId);
    // An object id of -1 means the server has nothing attached for this table, so there is nothing
    // to detach.
    if (detach && tp->objid != -1 && sp->objid != -1) {
      (*sp->conn)(sp->objid, SvMessage::Detach) << tp->objid;
      sp->conn->execute();
    }
    _FreeTable(tp);
    slot = s_tabslot();
  }
  sp->t.clear();
  sp->n_tables = 0;
}

// Releases a half-open schema: its slot, its record and its connection.
int32_t openError(int32_t error, s_schema *sp, int32_t slot, const String &name, int32_t detail) {
  // Copied because sp is deleted before the mode is tested. For the same reason the name passed in
  // must not be a reference into *sp.
  const int16_t mode = sp->mode;
  // The refusal stays the last exception through the detach and disconnect.
  {
    const KeepException refusal;
    releaseTables(sp, false);
    if (sp->conn != nullptr) {
      // The id is still -1 when the server refused the attach; then only the connection is given
      // back.
      if (sp->objid != -1) {
        (*sp->conn)(SvMessage::Detach) << sp->objid;
        sp->conn->execute();
      }
      DbConnection::dispose(sp->conn);
    }
    // _SetSchPtr had made this schema current, so this clears slot 0 too, and a failed open leaves
    // no current schema.
    _FreeSchSlot(slot);
    delete sp;
  }
  if ((mode & SCH_FATAL) != 0) _DbFatal(_detailMsg(error), toCharPtr(name));
  // Set last, so that neither the clean-up calls nor the fatal message can overwrite the result
  // the caller reads.
  _io_err_detail = detail;
  _io_errno_ = error;
  return -1;
}

// Reads the schema's enumerations; false when the stream failed.
bool readEnums(DbConnection &c, s_schema *sp) {
  int32_t n = 0;
  c >> n;
  // The counts come from the server. Testing the stream at each step ends the loops at once when
  // the reply is shorter than its counts claim; a negative count of enumerations is refused at the
  // end.
  for (int32_t i = 0; i < n && !c.failed(); ++i) {
    s_enum e;
    int32_t values = 0;
    c >> e.name >> values;
    for (int32_t k = 0; k < values && !c.failed(); ++k) {
      s_enum_value v;
      c >> v.name >> v.value;
      e.values.push_back(std::move(v));
    }
    sp->enums.push_back(std::move(e));
  }
  return !c.failed() && n >= 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors

const char *_detailMsg(int32_t error) {
  // The position is the error code, so the order must follow the IO_ numbers: 7 gives "IO_EXIST".
  // Codes start at 1, hence the null entry. A new code needs both its key here and a higher bound
  // below.
  static const char *const keys[] = {
      nullptr,           "IO_ALTER_PERM",    "IO_CANT_CONNECT", "IO_CANT_CREAT",   "IO_CANT_MKDIR",
      "IO_CANT_OPEN",    "IO_DIF_CPU",       "IO_EXIST",        "IO_ILLEGAL_MASK", "IO_SCH_CORRUPTED",
      "IO_SCH_LOCKED",   "IO_SCH_NOT_FOUND", "IO_TAB_REFERENCE", "IO_TEMP_PERM",   "IO_TOO_MANY",
      "IO_TRANS_CORRUPT", "IO_USE_PERM",     "IO_NO_SYMBOLS",   "IO_CHECK_TAB",    "IO_CHECK_FLD",
      "IO_NULL_VALUE",   "IO_NO_PERMS"};
  OB_ASSERT_TEXT(error >= 1 && error <= IO_NO_PERMS, "error >= 1 && error <= 21");
  return error >= 1 && error <= IO_NO_PERMS ? keys[error] : "";
}

// Callers still set their error code and return -1 afterwards, so they do not depend on the report
// ending the process.
void _DbFatal(const char *key, const char *arg) {
  if (arg == nullptr) {
    error(String(__DbErrmsg(key)));
  } else {
    error(String(__DbErrmsg(key)), arg);
  }
}

void _RegisterStopAndNotif() {
  static bool registered = false;
  if (!registered) {
    // Registered once however many schemas are opened, since a single call closes both slots.
    OnStop([] { CloseAllSchemas(); });
    registered = true;
  }
  DbConnection::setNotifHandler(notifWarning);
}

void _DbFatalHandle(const char *key, int32_t handle) { error(String(__DbErrmsg(key)), handle); }

// ---------------------------------------------------------------------------
// Names and slots

String _ExtractServer(const String &name, String &schema) {
  // The first slash splits: "north/sales" returns "north" and sets the schema to "sales". Without
  // a slash the whole name is the schema.
  const int32_t slash = name.index('/');
  if (slash < 0) {
    schema = name;
    return String();
  }
  schema = name(slash + 1);
  return name(0, slash);
}

// Must be applied exactly once: with the suffix "_t", a second pass would turn "sales_t" into
// "sales_t_t". _OpenSchema therefore expects a name that already has it. The suffix also counts
// towards the ten characters that slots compare.
String _AddSchemaSuffix(const String &name) {
  const char *suffix = std::getenv("SCHEMA_SUFFIX");
  if (suffix == nullptr || *suffix == '\0') return name;
  return name + suffix;
}

int32_t _SetSchPtr(int32_t slot, s_schema *sp) {
  OB_ASSERT(slot >= 0 && slot <= 2);
  opened_schemas[slot] = sp;
  opened_schemas[0] = sp;
  return slot << 16;
}

int32_t _FindSchSlot(const String &server, const String &name, int32_t version) {
  for (int32_t s = 1; s <= 2; ++s) {
    if (slotMatches(opened_schemas[s], server, name, version)) return s;
  }
  return -1;
}

int32_t _NewSchSlot(const String &server, const String &name, int32_t version) {
  // A -1 means either already open or no free slot. OpenSchemaVersion looks for the open schema
  // first, so there it can only mean that both slots are taken.
  if (_FindSchSlot(server, name, version) != -1) return -1;
  for (int32_t s = 1; s <= 2; ++s) {
    if (opened_schemas[s] == nullptr) return s;
  }
  return -1;
}

// Clears the pointers only; the caller still owns the record and deletes it afterwards.
void _FreeSchSlot(int32_t slot) {
  if (slot < 1 || slot > 2) return;
  if (opened_schemas[0] == opened_schemas[slot]) opened_schemas[0] = nullptr;
  opened_schemas[slot] = nullptr;
}

// ---------------------------------------------------------------------------
// Versions

int32_t _GetSchemaVersion(const char *name, int32_t version) {
  // Version 0 asks for the current version and is answered with -1 without a request.
  if (version == 0) return -1;
  String schema;
  const String server = _ExtractServer(String(name), schema);
  DbConnection *c = findConnection(server, _AddSchemaSuffix(schema),
                                   DbConnection::abortOnInit | DbConnection::abortOnError);
  if (c == nullptr) return -1;
  (*c)(SvMessage::GetVersInfo) << int32_t{0} << version;
  const int32_t r = c->execute();
  DbConnection::dispose(c);
  return r;
}

int32_t VersionNumber(const char *name, int16_t version) {
  // Numbers returned here are one above the server's: 4 becomes 5, and -1 becomes 0. The smallest
  // date gives 0 without a request, the high date 32766 is widened to INT32_MAX, and a reply of
  // INT32_MAX is passed through because adding one would overflow.
  if (version == INT16_MIN) return 0;
  String schema;
  const String server = _ExtractServer(String(name), schema);
  DbConnection *c = findConnection(server, _AddSchemaSuffix(schema),
                                   DbConnection::abortOnInit | DbConnection::abortOnError);
  if (c == nullptr) return 0;
  (*c)(SvMessage::GetVersInfo) << int32_t{1} << (version == 32766 ? INT32_MAX : int32_t{version});
  const int32_t r = c->execute();
  DbConnection::dispose(c);
  return r == INT32_MAX ? r : r + 1;
}

// The current version, -1 in the record, reads as 0, the same number OpenSchema passes.
int32_t SchemaVersion(int32_t schema) { return _GetSchPtr(schema)->version + 1; }

// ---------------------------------------------------------------------------
// Opening

int32_t OpenSchema(const char *name, int16_t mode) { return OpenSchemaVersion(name, mode, 0); }

int32_t OpenSchemaVersion(const char *name, int16_t mode, int32_t version) {
  // The server's number of a version: -1 (the current one) or a number
  // that the attach of a table can still send as number + 1.
  const int32_t iversion = _GetSchemaVersion(name, version);
  if (iversion < -1 || iversion == INT32_MAX) {
    _io_errno_ = IO_SCH_NOT_FOUND;
    return -1;
  }
  String schema;
  const String server = _ExtractServer(String(name), schema);
  schema = _AddSchemaSuffix(schema);
  const int32_t found = _FindSchSlot(server, schema, iversion);
  // A schema that is already open just becomes current again. The new mode is not applied, so a
  // lock asked for here is not taken.
  if (found != -1) return _SetSchPtr(found, opened_schemas[found]);
  const int32_t slot = _NewSchSlot(server, schema, iversion);
  if (slot == -1) {
    if ((mode & SCH_FATAL) != 0) _DbFatal(_detailMsg(IO_TOO_MANY), name);
    _io_errno_ = IO_TOO_MANY;
    return -1;
  }
  DbConnection *conn = findConnection(server, schema,
                                      (mode & SCH_FATAL) != 0
                                          ? DbConnection::abortOnInit | DbConnection::abortOnError
                                          : DbConnection::abortOnError);
  if (conn == nullptr) {
    _io_errno_ = IO_CANT_CONNECT;
    return -1;
  }
  // From here the connection belongs to the schema record: openError disposes of it on failure,
  // CloseSchema later on success.
  return _OpenSchema(server, schema, iversion, mode, slot, conn);
}

int32_t _OpenSchema(const String &server, const String &name, int32_t version, int16_t mode,
                    int32_t slot, DbConnection *conn) {
  auto *sp = new s_schema();
  // The slot is filled before the first request, so LockSchema can work through the handle and
  // openError has a slot to free.
  const int32_t handle = _SetSchPtr(slot, sp);
  sp->name = String(name, std::min(name.length(), kNameChars));
  sp->server = server;
  sp->version = version;
  sp->mode = mode;
  sp->objid = -1;
  sp->conn = conn;
  _RegisterStopAndNotif();

  DbConnection &c = *conn;
  c(SvMessage::Attach) << int32_t{16} << int32_t{1} << int32_t{0} << name;
  const int32_t objid = c.execute();
  int32_t protocol = 0;
  int32_t owner = 0;
  // The reply is read in wire order before the refusal is examined, because a refusal for lack of
  // privilege reports the owner as its detail.
  c >> protocol >> owner >> sp->descr;
  sp->owner = static_cast<uint16_t>(owner);
  Privilege privg;
  c >> privg;
  // readEnums stands first because it consumes the stream and must run whatever the owner is. An
  // owner outside 16 bits was already narrowed above, but is refused through this flag.
  const bool bodyOk = readEnums(c, sp) && owner >= 0 && owner <= 0xffff;
  if (objid == -1) {
    const int32_t code = Exception::last().code();
    if (code == NoPrivilege().code()) return openError(IO_USE_PERM, sp, slot, name, sp->owner);
    if (code == Locked().code()) return openError(IO_SCH_LOCKED, sp, slot, name, 0);
    return openError(IO_SCH_NOT_FOUND, sp, slot, name, 2);
  }
  // Set only after the attach succeeded; from now on a failure also detaches the schema on the
  // server.
  sp->objid = objid;
  // The top bit is masked off before the comparison, so 1101 passes and 1100 is refused. A broken
  // stream could leave the protocol at 0, so it skips this message and is reported as corrupt
  // below.
  if ((protocol & 0x7fffffff) <= 1100 && !c.failed()) {
    error(String("Incompatible Marquena Protocol Version (Cl: %ld, Sv: %ld)"), DB_PROTOCOL_VERSION,
          protocol);
    return openError(IO_SCH_CORRUPTED, sp, slot, name, 0);
  }
  if (!bodyOk) return openError(IO_SCH_CORRUPTED, sp, slot, name, 0);
  mrqToObPrivileges(privg, sp->privg, true);
  sp->user_privg = _FindSchPrivg(sp);

  c(objid, SvMessage::GetTables);
  const int32_t count = c.execute();
  String list;
  c >> list;
  // Every table needs a slot below the bound, slot 0 counted.
  if (c.failed() || count < 0 || count >= DB_MAX_TABLE_SLOTS)
    return openError(IO_SCH_CORRUPTED, sp, slot, name, 0);
  // The check above keeps the count at 251 or less, so count + 1 fits the byte.
  sp->n_tables = static_cast<uint8_t>(count + 1);
  // Rounds up to a multiple of four with at least one spare slot until the cap: 2 tables get 4
  // slots, 3 get 8, and 251 get 252, which is exactly enough with slot 0.
  sp->t.resize(static_cast<size_t>(std::min((count + 5) & ~3, DB_MAX_TABLE_SLOTS)));
  if (!readTableList(sp, handle, list, count)) return openError(IO_SCH_CORRUPTED, sp, slot, name, 0);

  // The lock comes last because it needs the finished handle; if it is refused, the whole open is
  // undone.
  const int32_t lockFlags = ((mode & SCH_LOCK) != 0 ? 1 : 0) | ((mode & SCH_LOCK_800) != 0 ? 0x800 : 0);
  if (lockFlags != 0 && LockSchema(handle, lockFlags) != 0)
    return openError(IO_SCH_LOCKED, sp, slot, name, 0);
  return handle;
}

// ---------------------------------------------------------------------------
// Closing

bool _CloseSchema(int32_t schema) {
  s_schema *sp = _GetSchPtr(schema);
  DbConnection *c = sp->conn;
  // A false return leaves the schema open and untouched. On success the connection is still not
  // disposed of, so that _ReOpenSchema can use it again.
  if (!c->isValid()) return false;
  // Only the last user of a connection is held back by an open transaction; while others share it,
  // the connection outlives this schema.
  if (c->inTransaction() && c->nRef() <= 1) {
    warning(String(__DbErrmsg("IO_CANT_CLOSESCH")), toCharPtr(sp->name));
    return false;
  }
  // Dependents go first: cursors and aliases refer to tables, and the tables are detached before
  // the schema that holds them.
  DeleteAllCursors(schema);
  DeleteAllAlias(schema);
  releaseTables(sp, true);
  if (sp->objid != -1) {
    (*c)(SvMessage::Detach) << sp->objid;
    c->execute();
  }
  int32_t slot = (schema >> 16) & 0xff;
  // Slot 0 in a handle means the current schema. The real slot is needed because _FreeSchSlot
  // ignores 0.
  if (slot == 0) slot = opened_schemas[1] == sp ? 1 : 2;
  _FreeSchSlot(slot);
  delete sp;
  return true;
}

void CloseSchema(int32_t schema) {
  // Fetched beforehand, since a successful close deletes the record that holds it.
  DbConnection *c = _GetSchPtr(schema)->conn;
  if (_CloseSchema(schema)) DbConnection::dispose(c);
}

int32_t CloseAllSchemas() {
  for (int32_t s = 1; s <= 2; ++s) {
    if (opened_schemas[s] != nullptr) CloseSchema(s << 16);
  }
  return -1;
}

int32_t _ReOpenSchema(int32_t schema) {
  s_schema *sp = _GetSchPtr(schema);
  int32_t slot = (schema >> 16) & 0xff;
  if (slot == 0) slot = opened_schemas[1] == sp ? 1 : 2;
  // These are copies because closing deletes the record. Name and version are already in their
  // final form, so _OpenSchema is called directly, without a second suffix or version lookup. The
  // same slot keeps the schema handle's value, but pointers to the old records become stale.
  const String server = sp->server;
  const String name = sp->name;
  const int32_t version = sp->version;
  const int16_t mode = static_cast<int16_t>(sp->mode & ~SCH_CREATED);
  DbConnection *conn = sp->conn;
  if (!_CloseSchema(slot << 16)) return -1;
  return _OpenSchema(server, name, version, mode, slot, conn);
}

// ---------------------------------------------------------------------------
// Navigation

int32_t FindSchema(const char *name) { return FindSchemaVersion(name, 0); }

int32_t FindSchemaVersion(const char *name, int32_t version) {
  // Without a name this asks whether there is a current schema, and 0 is a valid handle for it;
  // test for -1, not for zero.
  if (name == nullptr) return opened_schemas[0] != nullptr ? 0 : -1;
  const int32_t iversion = _GetSchemaVersion(name, version);
  const int32_t slot = _FindSchSlot(String(), _AddSchemaSuffix(String(name)), iversion);
  return slot == -1 ? -1 : slot << 16;
}

int32_t CurrentSchema() {
  // Turns the pointer in slot 0 back into a handle with a real slot number, which stays meaningful
  // after another schema becomes current.
  for (int32_t s = 1; s <= 2; ++s) {
    if (opened_schemas[s] != nullptr && opened_schemas[s] == opened_schemas[0]) return s << 16;
  }
  return -1;
}

int32_t FindNextSchema(int32_t schema) {
  // A handle of 0 starts the walk at slot 1 here instead of meaning the current schema; pass each
  // result back in until -1.
  for (int32_t s = ((schema >> 16) & 0xff) + 1; s <= 2; ++s) {
    if (opened_schemas[s] != nullptr) return s << 16;
  }
  return -1;
}

int32_t SwitchToSchema(int32_t schema) {
  // Taken before the switch, so the caller can restore it by passing the result back. A handle
  // with slot 0 changes nothing and just reports the current schema.
  const int32_t previous = CurrentSchema();
  const int32_t slot = (schema >> 16) & 0xff;
  if (slot == 0 && previous == -1) return -1;
  _GetSchPtr(schema);
  if (slot != 0) opened_schemas[0] = opened_schemas[slot];
  return previous;
}

const char *GetSchemas() {
  // The returned text lives in this buffer and lasts only until the next call.
  static String buffer;
  buffer = DbConnection::accessiblesSchemas(String());
  return buffer.isNull() ? nullptr : toCharPtr(buffer);
}

int32_t dbmsType() { return 1; }

// ---------------------------------------------------------------------------
// Catalog

int32_t findDbTable(int32_t classId) {
  auto it = catalogFind(classId);
  return it != catalog().end() && it->classId == classId ? it->handle : -1;
}

int32_t findDbObject(int32_t classId) { return findDbTable(classId); }

void SetDescrSchema() {}

void _ModifySchema() {}

void _FlushTable() {}

void addDbTable(int32_t classId, int32_t table) {
  auto it = catalogFind(classId);
  if (it != catalog().end() && it->classId == classId) {
    // A class id has one entry at most, so adding it again redirects it to the new handle.
    it->handle = table;
  } else {
    catalog().insert(it, CatalogEntry{classId, table});
  }
}

bool delDbTable(int32_t classId) {
  auto it = catalogFind(classId);
  if (it == catalog().end() || it->classId != classId) return false;
  catalog().erase(it);
  return true;
}
