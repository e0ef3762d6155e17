// The database access library: schemas, tables, fields and indexes of the
// Marquena database server, named by packed 32-bit handles, over one
// DbConnection per server. Every call sends its request through the
// connection and gives a status (0 or a handle; -1 failure, -2 locked or in
// use); the reason sits in _io_errno_ / _io_err_detail and, for a server's
// refusal, in the last Exception. Invalid handles are fatal errors.
//
// Handle: bits 16-23 schema slot (1 or 2; 0 the current schema), bits 8-15
// table slot (1 and up; 0 the current table), bits 0-7 field number + 1
// (0 = "self"), index slot or cursor slot.
#pragma once

#include <cstdint>
#include <memory>

#include "dbm/dbrecords.h"
#include "except/exception.h"

class DbConnection;
class DbExpr;
class Privilege;

// The library's last error (1..21, each with an "IO_" key) and its detail.
extern int32_t _io_errno_;
extern int32_t _io_err_detail;

enum DbError : int32_t {
  IO_ALTER_PERM = 1,
  IO_CANT_CONNECT = 2,
  IO_CANT_CREAT = 3,
  IO_CANT_MKDIR = 4,
  IO_CANT_OPEN = 5,
  IO_DIF_CPU = 6,
  IO_EXIST = 7,
  IO_ILLEGAL_MASK = 8,
  IO_SCH_CORRUPTED = 9,
  IO_SCH_LOCKED = 10,
  IO_SCH_NOT_FOUND = 11,
  IO_TAB_REFERENCE = 12,
  IO_TEMP_PERM = 13,
  IO_TOO_MANY = 14,
  IO_TRANS_CORRUPT = 15,
  IO_USE_PERM = 16,
  IO_NO_SYMBOLS = 17,
  IO_CHECK_TAB = 18,
  IO_CHECK_FLD = 19,
  IO_NULL_VALUE = 20,
  IO_NO_PERMS = 21,
};

// The message key of an error number (assertion failure for another number).
const char *_detailMsg(int32_t error);

// Open-mode bits of OpenSchema.
constexpr int16_t SCH_LOCK = 1;
constexpr int16_t SCH_FATAL = 4;
constexpr int16_t SCH_CREATED = 16;
constexpr int16_t SCH_LOCK_800 = 0x800;
constexpr int16_t SCH_FULL_CHECK = static_cast<int16_t>(0x8000);

// The protocol version this library speaks; a server at or below 1100 is
// refused.
constexpr int32_t DB_PROTOCOL_VERSION = 1101;

// ---- schemas (opening, closing, navigation) ----
int32_t OpenSchema(const char *name, int16_t mode);
int32_t OpenSchemaVersion(const char *name, int16_t mode, int32_t version);
int32_t SchemaVersion(int32_t schema);
int32_t VersionNumber(const char *name, int16_t version);
int32_t FindSchema(const char *name);
int32_t FindSchemaVersion(const char *name, int32_t version);
int32_t FindNextSchema(int32_t schema);
int32_t CurrentSchema();
int32_t SwitchToSchema(int32_t schema);
void CloseSchema(int32_t schema);
int32_t CloseAllSchemas();
const char *GetSchemas();
int32_t dbmsType();

// The catalog of table class ids of every open schema.
int32_t findDbTable(int32_t classId);
void addDbTable(int32_t classId, int32_t table);
bool delDbTable(int32_t classId);
// The same lookup for the class id of a DbObject (an object reference).
int32_t findDbObject(int32_t classId);

// ---- transactions ----
bool BeginTrans(int32_t mode);
bool BeginTransaction();
bool OptimisticTransaction();
bool EndTrans(bool sync, bool restart);
bool EndTransaction();
bool EndSyncTransaction();
bool TransOk();
void CorruptTrans();
bool InTransaction();
// A transaction is begun (BeginTrans) or open on a connection: the
// library's writes then wait for its end instead of committing each.
bool TransactionBegun();
int32_t GetTransMode();
int32_t RollBack();
// Never to be called: an unconditional assertion failure.
void SaneTrans();

// ---- definitions ----
int32_t CreateSchema(const char *name, const char *description);
// Entry points kept for callers of the library that do nothing: a schema's
// description and its modification are not changed after CREATE, and a
// table's requests go out as they are made.
void SetDescrSchema();
void _ModifySchema();
void _FlushTable();
bool DbFlushReq(int32_t schema);
bool DbCheckPoint(int32_t schema);
int32_t DropSchema(int32_t schema, bool checkpoint = false);
int32_t _DropSchema(int32_t schema, bool checkpoint);
int32_t CreateTable(int32_t schema, const char *name, const char *description, int16_t flags,
                    int32_t unused, int32_t nFields);
int32_t _ReCreateTable(int32_t schema, const char *name, const char *description, int16_t flags,
                       int32_t unused, int32_t nFields);
int32_t AddTabField(int32_t table, const char *name, const char *description, int16_t dim,
                    int16_t typeClass, int16_t attrib, int16_t length, int16_t ndec, int16_t flags,
                    const char *deflt, const char *mask);
int32_t CreateIndex(int32_t table, const char *name, int16_t flags, int32_t unused = 0);
int32_t AddIndField(int32_t index, int32_t field, int16_t flags, int16_t start, int16_t length);
int32_t CompleteIndex(int32_t index);
int32_t _CreateIndex(s_index *index);
int32_t DropIndex(int32_t index);
int32_t DropTable(int32_t table);
int32_t DeleteTable(int32_t table);
int32_t RenameTable(int32_t table, const char *name);
bool RenameField();
int32_t SetCollateSet(int32_t field, const char *name);
int32_t SetObjReference(int32_t field, int32_t index);
// Defaults, checks and in-checks of a sent table's fields and of the table.
// Each expression is resolved against its field (the table) first; one that
// does not resolve, a check naming an index or field that does not exist,
// and a refusal of the server give -1 with nothing changed here, the caller
// keeping what it passed. On success the field (table) owns it. Null
// clears the attribute. A display text goes with an in-list only.
int32_t SetDeflt(int32_t field, DbExpr *expr);
int32_t SetRelCheck(int32_t field, DbExpr *expr);
int32_t SetTabRelCheck(int32_t table, DbExpr *expr);
int32_t _SetInCheck(int32_t field, InCheck *check, const char *text);
int32_t SetInCheck(int32_t field, InCheck *check);

// ---- locks ----
int32_t LockSchema(int32_t schema, int32_t flags);
int32_t FreeSchema(int32_t schema);
// flags: 0x4000 share, else exclusive; 1 marks the connection as having
// locked; 2 does not wait. 0 granted, -2 locked, -3 the transaction refused
// or corrupt, -1 another failure (the refusal kept as the last exception).
int32_t LockTable(int32_t table, int32_t flags);
void FreeTable(int32_t table);
void FlushTable(int32_t table);

// ---- aliases: second slots over a table with their own record buffer ----
int32_t CreateAlias(int32_t table);
void DeleteAlias(int32_t alias);
void DeleteAllAlias(int32_t schema);
int32_t CopyAliasRecord(int32_t a, int32_t b);
// Frees the alias slots of a table (at its drop).
void _DeleteTableAliases(s_table *tp);

// ---- counts and the definition check sum ----
int32_t TabNRecords(int32_t table);
int32_t TabActualSize(int32_t table);
uint16_t DbCheckSum(int32_t schema);
// A different sum is reported through the fatal path ("IO_CHKSUM_ERR").
void DbVerifyCheckSum(int32_t schema, uint16_t expected);

// ---- lookups and catalog texts (texts live in a ring of four) ----
int32_t FindDbTable(int32_t schema, const char *name);
int32_t FindDbField(int32_t table, const char *name);
int32_t FindDbIndex(int32_t table, const char *name);
int32_t TabNFields(int32_t table);
int32_t IndNFields(int32_t index);
const char *GetTables(int32_t schema);
const char *GetTabFlds(int32_t table);
const char *GetIndices(int32_t table);
const char *GetIndFlds(int32_t index);
const char *GetFldName(int32_t field);
const char *GetFldDesc(int32_t field);
int32_t GetFldType(int32_t field);
int32_t GetFldLen(int32_t field);
int32_t GetFldNDec(int32_t field);
const char *GetIndName(int32_t index);
const char *GetTabDescr(int32_t table);
const char *GetSchDescr(int32_t schema);
// The caller's privileges on a table (0 while it is not attached).
uint16_t TabUserPrivg(int32_t table);

// ---- changing privileges (kept here; the flush calls send them) ----
// Kinds: 1 user, 0 group, 2 everyone (id -1). False when the caller may not
// change them (nothing changed): schema levels only the owner or uid 0;
// table bits (a right r, bits 0-3, or its grant bit r + 6) only with the
// caller's grant bit r + 6.
bool _AddSchemaPriv(int32_t schema, int32_t level, int32_t id, int32_t kind, bool replace);
bool _AddGrantPrivilege(int32_t table, int32_t bits, int32_t id, int32_t kind);
bool _RevokePrivilege(int32_t table, int32_t bits, int32_t id, int32_t kind);
// SetPrivg with the schema's list and owner / every table's list; true when
// the server accepted (and the library's own transaction committed).
bool _FlushSchPrivileges(int32_t schema);
bool _FlushTabPrivileges(int32_t schema);
// True, and the new owner, when the server accepted (a uid past 16 bits is
// refused here).
bool ChownSchema(int32_t schema, int32_t uid);
// Table a takes a copy of table b's list.
void CopyPrivg(int32_t a, int32_t b);

// ---- library internals used across the library ----
// Schema slots 0..2 (0 the current one).
extern s_schema *opened_schemas[3];
// The resolvers below run several times for every row a query reads (a
// field read, a fetch): they are inline, defined at the end of this
// header, and call out only on their failure paths.
inline s_schema *_GetSchPtr(int32_t handle);
int32_t _SetSchPtr(int32_t slot, s_schema *sp);
int32_t _FindSchSlot(const String &server, const String &name, int32_t version);
int32_t _NewSchSlot(const String &server, const String &name, int32_t version);
void _FreeSchSlot(int32_t slot);
// The table of a handle, attached when it was not (a refused attach leaves
// it detached: d.len 0, _io_errno_ 5).
inline s_table *_GetTabPtr(int32_t handle);
// _GetTabPtr's path for a slot without an attached table: stops on an
// empty slot (tp null), else attaches it.
s_table *_TabPtrNotAttached(s_table *tp, int32_t handle);
int32_t _AttachTable(s_table *tp);
// Resolves the table's check and its fields' defaults and checks against
// the table (an attached table's, or one declared here).
void _ResolveTableExprs(s_table *tp);
// The record buffer of the handle's slot: d.len + 4 zero bytes made on first
// use (again when the definition's length changed); null while the table is
// detached.
inline char *_GetTabBuff(int32_t handle);
// The same for a handle whose table tp is resolved already (_GetTabPtr of
// the handle): no second lookup.
inline char *_TabSlotBuff(s_table *tp, int32_t handle);
int32_t _SetTabPtr(s_schema *sp, int32_t slot, s_table *tp);
int32_t _NewTabSlot(s_schema *sp, const String &name);
int32_t _FindTabSlot(s_schema *sp, const String &name);
void _FreeTbSlot(s_schema *sp, int32_t slot);
// The field of a handle (the shared "self" record for low byte 0); null
// while its table is detached.
inline s_field *_GetFldPtr(int32_t handle);
inline s_field *_XGetFldPtr(int32_t handle, s_table *&tp);
s_field *_GetSelfField();
s_index *_GetIndPtr(int32_t handle);
int32_t _FindIndSlot(s_table *tp, const char *name);
String _ExtractServer(const String &name, String &schema);
String _AddSchemaSuffix(const String &name);
bool _BeginTrans(DbConnection *conn, bool onlyIfUser);
// 0; -1 (_io_errno_ 15, the refusal the last Exception) when the library
// began the transaction and its commit was refused.
int32_t _EndTrans(DbConnection *conn);
// Ends the library's own transaction after a refusal, keeping the refusal
// (the last exception and _io_errno_); gives result.
int32_t _EndTransKeeping(DbConnection *conn, int32_t result);
// Rolls back the library's own transaction without a commit and without a
// report (the caller reported the failure), keeping the last exception and
// _io_errno_; a caller's transaction is left open as it is. Afterwards the
// library trusts its next own transaction again.
void _RollBackOwnTrans();
int32_t _OpenSchema(const String &server, const String &name, int32_t version, int16_t mode,
                    int32_t slot, DbConnection *conn);
bool _CloseSchema(int32_t schema);
int32_t _ReOpenSchema(int32_t schema);
int32_t _GetSchemaVersion(const char *name, int32_t version);
// Privileges: the wire set and the library's list, by the schema rule
// (levels 1/2/4/8 <-> cumulative 1/3/7/15) or the table rule (bits 0-3 and
// 6-9 kept).
void obToMrqPrivilege(Privilege &p, const std::vector<dbprivg> &list, bool schemaRule);
void mrqToObPrivileges(const Privilege &p, std::vector<dbprivg> &list, bool schemaRule);
int16_t _FindSchPrivg(const s_schema *sp);
uint16_t _FindUserPrivg(const s_table *tp);
// The compiled form of a field's mask (display template, NUL, attribute
// list, NUL); a mask beginning with the byte 1 names the environment
// variable that holds it. False (compiled empty) when it does not compile.
bool _CompileFieldMask(const String &mask, std::vector<char> &compiled);
// Frees a table record and everything it owns (fields, indexes, buffers).
void _FreeTable(s_table *tp);
// Keeps the last exception whole (its class and fields) through the
// requests made while it lives (a Disconnect, an end of transaction) and
// records it again when it goes.
class KeepException {
 public:
  KeepException() : saved_(Exception::last().clone()) {}
  ~KeepException() { Exception::last(*saved_); }
  KeepException(const KeepException &) = delete;
  KeepException &operator=(const KeepException &) = delete;

 private:
  std::unique_ptr<Exception> saved_;
};

// Closes every schema at the process's stop (registered once) and routes
// lock notifications to the warning handler.
void _RegisterStopAndNotif();
// Reports text through the fatal path (the process stops when a fatal
// handler is installed).
void _DbFatal(const char *key, const char *arg);  // arg null: the text has no directive
void _DbFatalHandle(const char *key, int32_t handle);

// ---- the resolvers (declared above) ----

inline s_schema *_GetSchPtr(int32_t handle) {
  const int32_t slot = (handle >> 16) & 0xff;
  s_schema *sp = slot <= 2 ? opened_schemas[slot] : nullptr;
  if (sp == nullptr) _DbFatalHandle(slot != 0 ? "IO_INV_SCHEMA" : "IO_NO_CURR_SCHEMA", handle);
  return sp;
}

inline s_table *_GetTabPtr(int32_t handle) {
  s_schema *sp = _GetSchPtr(handle);
  const int32_t slot = (handle >> 8) & 0xff;
  s_table *tp = slot < sp->t_alloc() ? sp->t[static_cast<size_t>(slot)].table : nullptr;
  if (tp != nullptr && tp->d.len != 0) return tp;
  return _TabPtrNotAttached(tp, handle);
}

inline char *_TabSlotBuff(s_table *tp, int32_t handle) {
  if (tp == nullptr || tp->d.len == 0) return nullptr;
  int32_t slot = (handle >> 8) & 0xff;
  if (slot == 0) slot = tp->slot;
  std::vector<char> &buffer = tp->schema->t[static_cast<size_t>(slot)].buffer;
  if (buffer.size() != static_cast<size_t>(tp->d.len) + 4) buffer.assign(static_cast<size_t>(tp->d.len) + 4, 0);
  return buffer.data();
}

inline char *_GetTabBuff(int32_t handle) { return _TabSlotBuff(_GetTabPtr(handle), handle); }

inline s_field *_XGetFldPtr(int32_t handle, s_table *&tp) {
  tp = _GetTabPtr(handle & ~0xff);
  if (tp == nullptr || tp->d.len == 0) return nullptr;
  const int32_t n = handle & 0xff;
  if (n == 0) return _GetSelfField();
  if (n - 1 >= tp->d.n_fields) {
    _DbFatalHandle("IO_INV_FIELD", handle);
    return nullptr;
  }
  return tp->field(n - 1);
}

inline s_field *_GetFldPtr(int32_t handle) {
  s_table *tp = nullptr;
  return _XGetFldPtr(handle, tp);
}
