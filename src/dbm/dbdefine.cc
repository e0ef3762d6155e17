// Definitions: creating and dropping schemas, declaring and sending tables
// with their fields, declaring and creating indexes, dropping and renaming,
// and the field attributes served so far. Every modifying call runs inside
// _BeginTrans / _EndTrans: outside a user transaction the library's own
// transaction is committed before the call returns, and a refused commit
// makes the call fail (-1, error 15).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "basic/cproc.h"
#include "dbconn/dbconnection.h"
#include "dbm/dbcursor.h"
#include "dbm/dbexpr.h"
#include "dbm/dbm.h"
#include "ob3cpp/obfield.h"
#include "dbm/obincheck.h"
#include "except/exception.h"
#include "misc/assertion.h"
#include "misc/handlers.h"

namespace {

// CreateSchema, CreateTable and the names the server gives to unnamed tables keep to this length.
constexpr int32_t kNameChars = 10;
constexpr int32_t kRenameChars = 14;

String cut(const String &s, int32_t n) { return String(s, std::min(s.length(), n)); }

// A record that is not in slot 1 is taken to be in slot 2, so the caller must pass an opened
// schema.
int32_t schemaSlotOf(const s_schema *sp) { return opened_schemas[1] == sp ? 1 : 2; }

// Callers that pass refusal(...) as the argument have Exception::last() read before the
// transaction is ended, because arguments are evaluated first.
int32_t endRefused(DbConnection *conn, int32_t result) { return _EndTransKeeping(conn, result); }

// The result of a refused drop, rename or creation by the exception code:
// 3 (no privilege) error 13 for a temporary object else 1; 6 (in use) -2;
// another code or none -1 (the exception stays for the caller).
int32_t refusal(bool temporary, int32_t otherError) {
  const int32_t code = Exception::last().code();
  if (code == NoPrivilege().code()) {
    _io_errno_ = temporary ? IO_TEMP_PERM : IO_ALTER_PERM;
    return -1;
  }
  // The in-use case leaves _io_errno_ as it was; the caller knows it by the -2 alone.
  if (code == BeingUsed().code()) return -2;
  // Drops and renames pass 0 and so keep the present _io_errno_; creations pass IO_CANT_CREAT.
  if (code != 0 && otherError != 0) _io_errno_ = otherError;
  return -1;
}

// Server form of the library's table flags, field flags and key-part flags.
int32_t convTabFlags(int16_t f) {
  // The results are or-ed into one word: TAB_CSTAMP with TAB_SEND_RECNO gives 1 | 0x20 = 0x21.
  // TAB_RECREATE is not translated here; _CreateTable sends it as a word of its own.
  return ((f & TAB_CSTAMP) != 0 ? 1 : 0) | ((f & TAB_SEND_CSTAMP) != 0 ? 2 : 0) |
         ((f & TAB_SEND_RECNO) != 0 ? 0x20 : 0);
}
int32_t convFldFlags(int16_t f) {
  int32_t r = 0;
  if ((f & FLD_NOT_NULL) != 0) r |= 1;
  if ((f & FLD_CHECK_DIGIT) != 0) r |= 0x10;
  if ((f & FLD_CD_DASH) != 0) r |= 0x40;
  if ((f & FLD_CD_SLASH) != 0) r |= 0x20;
  if ((f & FLD_STAMPS) != 0) r |= 2;
  // Both flags give 8, so the server sees the same field flag whether or not AddIndField has
  // turned a creation stamp into a key stamp.
  if ((f & (FLD_CSTAMP | FLD_KEY_STAMP)) != 0) r |= 8;
  if ((f & FLD_MSTAMP) != 0) r |= 4;
  return r;
}
int32_t convIndexFieldFlags(int16_t f) {
  // The direction is always sent, as 1 or 2, and not-null adds 4: a descending part that must not
  // be null gives 6, a part without flags gives 1.
  return ((f & KEY_DESCENDING) != 0 ? 2 : 1) | ((f & KEY_NOT_NULL) != 0 ? 4 : 0);
}

// Names the stamp fields: "cuid" (a number of length 5), "cdate", "ctime"
// are creation stamps, "muid", "mdate", "mtime" modification stamps. The
// table flag the field brings (2, 4 or 0).
int16_t _CalcStampField(s_field &f) {
  // A field with more than one element is never a stamp, whatever its name.
  if (f.d.dim > 1) return 0;
  const char *n = toCharPtr(f.name);
  const bool uid = f.type == 0 && f.length == 5;
  const bool date = f.type == 2;
  const bool time = f.type == 3;
  // The comparison is case-sensitive and relies on AddTabField having lowered the name. Type and
  // length count as well: a "cuid" of length 10 stays an ordinary field.
  if ((uid && !std::strcmp(n, "cuid")) || (date && !std::strcmp(n, "cdate")) || (time && !std::strcmp(n, "ctime"))) {
    f.flags |= FLD_CSTAMP;
    return TAB_CSTAMP;
  }
  if ((uid && !std::strcmp(n, "muid")) || (date && !std::strcmp(n, "mdate")) || (time && !std::strcmp(n, "mtime"))) {
    f.flags |= FLD_MSTAMP;
    return TAB_MSTAMP;
  }
  return 0;
}

// Sends a declared table: Attach with its whole definition. 0, or -1.
int32_t _CreateTable(int32_t handle, s_table *tp) {
  DbConnection *conn = tp->conn;
  // Each default is compiled for its field and must resolve against the
  // table before anything is sent.
  for (int32_t i = 0; i < tp->d.n_fields; ++i) {
    s_field &f = *tp->field(i);
    if (f.deflt || f.defaultText.isNull()) continue;
    // Field numbers in a handle count from 1 in the low byte, as 0 there means the table itself;
    // the third field (i = 2) gives a handle ending in 3.
    auto e = std::make_unique<DbExpr>(f.defaultText, _TableHandle(tp) | (i + 1), 0);
    if (!e->resolveFields()) {
      _io_errno_ = IO_CANT_CREAT;
      return -1;
    }
    f.storedDeflt.resize(static_cast<size_t>(e->storeLength()));
    e->store(f.storedDeflt.data());
    f.deflt = std::move(e);
  }
  if (!_BeginTrans(conn, false)) {
    _io_errno_ = IO_TRANS_CORRUPT;
    return -1;
  }
  const bool unnamed = (tp->flags & TAB_UNNAMED) != 0;
  DbConnection &c = *conn;
  // The words are taken by position, so their order is fixed. The third is 3 for a table declared
  // again and 1 for a new one, and the field count must match the number of field groups sent by
  // the loop below.
  c(tp->schema->objid, SvMessage::Attach) << int32_t{32} << int32_t{1}
                                          << int32_t{(tp->flags & TAB_RECREATE) != 0 ? 3 : 1} << tp->name
                                          << tp->descr << convTabFlags(tp->flags) << tp->param
                                          << int32_t{tp->d.n_fields};
  for (int32_t i = 0; i < tp->d.n_fields; ++i) {
    const s_field &f = *tp->field(i);
    c << f.name << f.descr << int32_t{f.d.dim} << int32_t{f.type} << int32_t{f.attrib} << int32_t{f.length}
      << int32_t{f.ndec} << convFldFlags(f.flags);
    if (f.deflt) {
      c << *f.deflt;
    } else {
      // An empty expression holds the place of a missing default, so that the mask and collating
      // set after it stay in position.
      c << Expr();
    }
    c << f.mask << f.collate;
  }
  const int32_t objid = c.execute();
  if (objid == -1) return endRefused(conn, refusal(unnamed, IO_CANT_CREAT));
  int32_t classId = 0;
  // The object id is the result of execute; the class id follows in the reply, and then, for an
  // unnamed table alone, the name the server chose. They must be read in this order.
  c >> classId;
  String name;
  if (unnamed) c >> name;
  if (c.failed() || classId <= 0 || (unnamed && !name)) {
    // A table this library cannot name: the library's own transaction is
    // rolled back so that the server keeps nothing of it.
    _io_errno_ = IO_SCH_CORRUPTED;
    _RollBackOwnTrans();
    return -1;
  }
  if (unnamed) tp->name = cut(name, kNameChars);
  tp->objid = objid;
  tp->classId = classId;
  // The low byte is cleared because the class belongs to the table, while the handle passed in may
  // carry a field number.
  addDbTable(classId, handle & ~0xff);
  if (_EndTrans(conn) != 0) {
    // The commit was refused: the server holds no such table.
    delDbTable(classId);
    tp->objid = -1;
    tp->classId = 0;
    return -1;
  }
  return 0;
}

// A new table record for a declaration of nFields fields.
void declare(s_table *tp, const char *description, int16_t flags, int32_t nFields) {
  // The record length starts behind the prefix, which makes this the offset of the first field. A
  // length of 0 is what AddTabField and CreateIndex refuse.
  tp->d.len = DB_PREFIX_LEN;
  tp->d.n_fields = 0;
  tp->flags = flags;
  tp->fieldCap = static_cast<uint8_t>(nFields);
  tp->fields = std::make_unique<s_field[]>(static_cast<size_t>(nFields));
  tp->indexes.clear();
  tp->d.n_indexes = 0;
  tp->n_cursors = 0;
  tp->param = 1024;
  tp->descr = String(description);
  tp->user_privg = 1023;
  tp->recno_index = -1;
}

// The shared checks of CreateTable and _ReCreateTable on the field count.
bool fieldCountOk(int32_t nFields) {
  if (nFields == 0) {
    _DbFatal("IO_NEED_TABFIELDS", nullptr);
    return false;
  }
  if (nFields < 0 || nFields > DB_MAX_FIELDS) {
    _io_errno_ = IO_TOO_MANY;
    return false;
  }
  return true;
}

// Removes index slot n of its table; the later indexes move down one slot.
void _ClearIndex(s_table *tp, int32_t n) {
  // The erase destroys this record and shifts those behind it, so s_index pointers from this slot
  // on go stale. Index handles carry the slot too: one that named slot 3 names the former slot 4
  // after slot 1, 2 or 3 is removed.
  tp->indexes.erase(tp->indexes.begin() + n);
  tp->d.n_indexes = static_cast<uint8_t>(tp->indexes.size());
  if (tp->recno_index != -1) {
    // The low byte holds the slot and the rest is left alone. With slot 3 recorded, removing slot
    // 1 makes it 2, removing slot 3 resets it to -1, and removing slot 5 changes nothing.
    const int32_t r = tp->recno_index & 0xff;
    if (r == n) {
      tp->recno_index = -1;
    } else if (r > n) {
      tp->recno_index -= 1;
    }
  }
}

// SetAttrib to the table object of a field: the reply word, or -1.
template <class Value>
int32_t setAttrib(s_table *tp, int32_t field, int32_t kind, const Value &value) {
  if (!_BeginTrans(tp->conn, false)) return -1;
  DbConnection &c = *tp->conn;
  // The field counts from 0 here but from 1 in handles, hence the "- 1" in the callers; -1 stands
  // for the table itself, as SetTabRelCheck sends it.
  c(tp->objid, SvMessage::SetAttrib) << field << kind;
  c << value;
  const int32_t r = c.execute();
  if (r == -1) return endRefused(tp->conn, -1);
  // The reply is passed on after _EndTrans has succeeded, so setExprAttrib and _SetInCheck replace
  // their local copies for accepted changes alone.
  return _EndTrans(tp->conn) != 0 ? -1 : r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Schemas

int32_t CreateSchema(const char *name, const char *description) {
  String schema;
  const String server = _ExtractServer(String(name), schema);
  schema = _AddSchemaSuffix(schema);
  const int32_t slot = _NewSchSlot(server, schema, -1);
  if (slot == -1) {
    _io_errno_ = IO_TOO_MANY;
    return -1;
  }
  // A server named in the caller's statement that cannot be reached, or is
  // not listed in SERVERS, fails the call, never the process; without a
  // name the first listed server is used (none listed is fatal).
  DbConnection *conn = DbConnection::findServer(
      server, true,
      server.isNull() ? DbConnection::abortOnInit | DbConnection::abortOnError : DbConnection::abortOnError);
  if (conn == nullptr) {
    _io_errno_ = IO_CANT_CREAT;
    return -1;
  }
  if (!_BeginTrans(conn, false)) {
    DbConnection::dispose(conn);
    _io_errno_ = IO_TRANS_CORRUPT;
    return -1;
  }
  (*conn)(SvMessage::Attach) << int32_t{16} << int32_t{0} << int32_t{1} << schema << description;
  const int32_t objid = conn->execute();
  int32_t dropped = 0;
  *conn >> dropped;
  if (objid == -1) {
    _io_errno_ = IO_CANT_CREAT;
    const KeepException refused;
    endRefused(conn, -1);
    DbConnection::dispose(conn);
    return -1;
  }
  conn->addSchema(schema);
  auto *sp = new s_schema();
  sp->objid = objid;
  sp->conn = conn;
  sp->mode = SCH_CREATED;
  sp->name = cut(schema, kNameChars);
  sp->descr = String(description);
  sp->server = server;
  sp->version = -1;
  sp->owner = static_cast<uint16_t>(ProcUserId());
  sp->user_privg = 8;
  // The record must be in its slot before LockSchema, which works on the handle.
  const int32_t handle = _SetSchPtr(slot, sp);
  LockSchema(handle, 1);
  _RegisterStopAndNotif();
  if (_EndTrans(conn) != 0) {
    // Nothing was created: the record goes without a word to the server,
    // whose attach went with the transaction.
    const KeepException refused;
    // The slot is freed before the record is deleted, so that it does not point to freed memory.
    _FreeSchSlot(slot);
    delete sp;
    DbConnection::dispose(conn);
    _io_errno_ = IO_TRANS_CORRUPT;
    return -1;
  }
  return handle;
}

// Pushes waiting messages out: with none queued it returns false, otherwise it executes a request
// whose reply is ignored, since the round trip is all that is wanted.
bool DbFlushReq(int32_t schema) {
  DbConnection *c = _GetSchPtr(schema)->conn;
  if (c->nMessages() == 0) return false;
  (*c)(SvMessage::GetInfo) << int32_t{16};
  c->execute();
  return true;
}

bool DbCheckPoint(int32_t schema) {
  DbConnection *c = _GetSchPtr(schema)->conn;
  (*c)(SvMessage::CheckPoint) << int32_t{0};
  // Any of the bits 2, 4 and 0x10 in the reply means failure. A reply of -1 has all bits set and
  // so counts as failure too, while 0, 1 or 8 would pass.
  return (c->execute() & 0x16) == 0;
}

int32_t DropSchema(int32_t schema, bool checkpoint) { return _DropSchema(schema, checkpoint); }

// Returns 0, -2 when the lock is not obtained or the schema is in use, and -1 for other failures.
int32_t _DropSchema(int32_t schema, bool checkpoint) {
  s_schema *sp = _GetSchPtr(schema);
  if (LockSchema(schema, 1) != 0) return -2;
  DbConnection *c = sp->conn;
  (*c)(SvMessage::Drop) << sp->name;
  if (c->execute() == -1) {
    // The lock taken for the drop goes with the refusal.
    const KeepException refusal;
    // The code is saved now because the result is chosen after FreeSchema has run.
    const int32_t code = Exception::last().code();
    if (code == NoPrivilege().code()) _io_errno_ = IO_ALTER_PERM;
    FreeSchema(schema);
    return code == BeingUsed().code() ? -2 : -1;
  }
  if (checkpoint) {
    (*c)(SvMessage::CheckPoint) << int32_t{0};
    if ((c->execute() & 0x16) != 0) return -1;
  }
  c->delSchema(sp->name);
  sp->objid = -1;
  // A schema handle has its slot from bit 16 up, so slot 2 gives 0x20000. This comes last: sp is
  // not to be used once the schema is closed.
  CloseSchema(schemaSlotOf(sp) << 16);
  return 0;
}

// ---------------------------------------------------------------------------
// Tables

int32_t CreateTable(int32_t schema, const char *name, const char *description, int16_t flags, int32_t,
                    int32_t nFields) {
  s_schema *sp = _GetSchPtr(schema);
  if (!fieldCountOk(nFields)) return -1;
  const bool unnamed = (flags & TAB_UNNAMED) != 0;
  // The name is cut and lowered before the lookup, so names that differ later than the tenth
  // character collide: "customers_old" and "customers_new" both become "customers_".
  const String tname = unnamed ? String() : cut(String(name), kNameChars).toLower();
  if (!unnamed && _FindTabSlot(sp, tname) != -1) {
    _io_errno_ = IO_EXIST;
    return -1;
  }
  const int32_t slot = _NewTabSlot(sp, tname);
  if (slot == -1) {
    _io_errno_ = IO_TOO_MANY;
    return -1;
  }
  auto *tp = new s_table();
  declare(tp, description, flags, nFields);
  tp->name = tname;
  tp->schema = sp;
  tp->conn = sp->conn;
  // Marks the table as not sent; setters, RenameTable, _CreateIndex and DeleteTable test for it.
  tp->objid = -1;
  tp->slot = slot;
  tp->mode = sp->mode;
  return _SetTabPtr(sp, slot, tp);
}

// Declares a listed table anew in the same record and slot, again to be filled by AddTabField.
// TAB_RECREATE makes the later Attach replace the definition instead of adding one.
int32_t _ReCreateTable(int32_t schema, const char *name, const char *description, int16_t flags, int32_t,
                       int32_t nFields) {
  s_schema *sp = _GetSchPtr(schema);
  const int32_t slot = _FindTabSlot(sp, String(name));
  if (slot == -1) {
    _io_errno_ = IO_EXIST;
    return -1;
  }
  if (!fieldCountOk(nFields)) return -1;
  s_table *tp = sp->t[static_cast<size_t>(slot)].table;
  // The cursors must go first: declare frees the fields of the old definition and sets the cursor
  // count to 0.
  _DeleteTabCursors(tp, 0);
  declare(tp, description, static_cast<int16_t>(flags | TAB_RECREATE), nFields);
  sp->t[static_cast<size_t>(slot)].buffer.clear();
  return _SetTabPtr(sp, slot, tp);
}

// Returns the handle of the new field, or -1. The call that fills the last declared place also
// sends the whole table, so its -1 can come from the server as well.
int32_t AddTabField(int32_t table, const char *name, const char *description, int16_t dim,
                    int16_t typeClass, int16_t attrib, int16_t length, int16_t ndec, int16_t flags,
                    const char *deflt, const char *mask) {
  s_table *tp = _GetTabPtr(table);
  if (tp->d.len == 0) return -1;  // a listed table whose attach was refused
  // A table whose declared fields are all present takes no more, which also covers a table already
  // sent.
  if (tp->d.n_fields >= tp->fieldCap) {
    _DbFatalHandle("IO_TOO_MUCH_FIELDS", table);
    return -1;
  }
  // A field may have no name; it then skips the duplicate check and the stamp test.
  const String fname = name == nullptr || *name == '\0' ? String() : String(name).toLower();
  if (!fname.isNull()) {
    for (int32_t i = 0; i < tp->d.n_fields; ++i) {
      if (tp->field(i)->name == fname) {
        _io_errno_ = IO_EXIST;
        return -1;
      }
    }
  }
  // Type, length and size are tried out on a probe, so a refused call leaves the table and its
  // next field untouched.
  s_field probe;
  probe.d.dim = dim < 0 ? 0 : dim;
  probe.type = typeClass;
  // The length of type 0 is limited to 28, so 40 becomes 28. CalcItype and FieldSize must see the
  // limited value.
  probe.length = typeClass == 0 ? std::min<int16_t>(length, 28) : length;
  probe.d.f_itype = CalcItype(typeClass, probe.length);
  if (probe.length < 0 || tp->d.len + FieldSize(probe) > DB_MAX_RECORD) {
    _io_errno_ = IO_TOO_MANY;
    return -1;
  }
  std::vector<char> compiled;
  const String fmask(mask);
  if (fmask && (flags & FLD_COMPILE_MASK) != 0 && !_CompileFieldMask(fmask, compiled)) {
    _io_errno_ = IO_ILLEGAL_MASK;
    return -1;
  }
  const int32_t n = tp->d.n_fields;
  s_field &f = *tp->field(n);
  f.name = fname;
  f.descr = String(description);
  f.mask = fmask;
  f.compiledMask = std::move(compiled);
  f.d = probe.d;
  f.type = typeClass;
  f.attrib = attrib;
  f.length = probe.length;
  f.ndec = static_cast<uint8_t>(ndec);
  // FLD_COMPILE_MASK is a request to this call and is not kept with the field.
  f.flags = static_cast<int16_t>(flags & ~FLD_COMPILE_MASK);
  // Fields lie one behind the other: with a length of 20 so far and a field of size 6, the offset
  // is 20 and the next field starts at 26.
  f.offset = static_cast<uint16_t>(tp->d.len);
  // BuildObField works from this record, so type, length and offset are filled in before it.
  f.fld.reset(BuildObField(&f));
  f.objRef = ObjectId();
  f.defaultText = String(deflt);
  tp->d.len = static_cast<uint16_t>(tp->d.len + FieldSize(f));
  tp->d.n_fields = static_cast<uint8_t>(n + 1);
  // The stamp flags must be set before _CreateTable below, which sends them with the table and its
  // fields.
  if (!fname.isNull()) tp->flags |= _CalcStampField(f);
  if (tp->d.n_fields == tp->fieldCap && _CreateTable(table, tp) != 0) return -1;
  // The field number replaces the low byte of the handle: the third field of table 0x10200 is
  // 0x10203.
  return (table & ~0xff) | (n + 1);
}

int32_t DropTable(int32_t table) {
  // Another table's in-check names it: it stays (a table that refers to
  // itself can be dropped).
  const int32_t other = _FindTabReference(table, false);
  if (other != -1) {
    _io_errno_ = IO_TAB_REFERENCE;
    _io_err_detail = other;
    return -1;
  }
  return DeleteTable(table);
}

// Drops the table without the reference check that DropTable makes first.
int32_t DeleteTable(int32_t table) {
  s_table *tp = _GetTabPtr(table);
  s_schema *sp = tp->schema;
  const int32_t slot = tp->slot;
  if (tp->objid == -1 && tp->classId == 0) {
    // Declared here and never sent: the server knows nothing of it.
    _FreeTable(tp);
    _FreeTbSlot(sp, slot);
    return 0;
  }
  if (!_BeginTrans(tp->conn, false)) {
    _io_errno_ = IO_TRANS_CORRUPT;
    return -1;
  }
  // The connection is copied because tp is gone when _EndTrans needs it.
  DbConnection *conn = tp->conn;
  (*conn)(sp->objid, SvMessage::Drop) << int32_t{32} << int32_t{1} << tp->name;
  if (conn->execute() == -1) return endRefused(conn, refusal((tp->flags & TAB_UNNAMED) != 0, 0));
  delDbTable(tp->classId);
  // Cursors and aliases are removed while the table record still exists; the record goes next and
  // its slot last.
  _DeleteTabCursors(tp, 0);
  _DeleteTableAliases(tp);
  _FreeTable(tp);
  _FreeTbSlot(sp, slot);
  return _EndTrans(conn);
}

int32_t RenameTable(int32_t table, const char *name) {
  s_table *tp = _GetTabPtr(table);
  if (tp->objid == -1) return -1;
  if (_FindTabSlot(tp->schema, String(name)) != -1) {
    _io_errno_ = IO_EXIST;
    return -1;
  }
  if (!_BeginTrans(tp->conn, false)) {
    _io_errno_ = IO_TRANS_CORRUPT;
    return -1;
  }
  (*tp->conn)(tp->objid, SvMessage::Rename) << name;
  if (tp->conn->execute() == -1) return endRefused(tp->conn, refusal(false, 0));
  const String old = tp->name;
  // The new name is taken over after the server has accepted it, and the old one is put back if
  // the commit is refused.
  tp->name = cut(String(name), kRenameChars);
  if (_EndTrans(tp->conn) != 0) {
    tp->name = old;
    return -1;
  }
  return 0;
}

bool RenameField() { return true; }

// ---------------------------------------------------------------------------
// Indexes

int32_t CreateIndex(int32_t table, const char *name, int16_t flags, int32_t) {
  s_table *tp = _GetTabPtr(table);
  if (tp->d.len == 0) return -1;
  if ((tp->flags & TAB_UNNAMED) != 0) flags |= IND_UNNAMED;
  if ((flags & IND_UNNAMED) == 0 && _FindIndSlot(tp, name) != -1) {
    _io_errno_ = IO_EXIST;
    return -1;
  }
  if (tp->indexes.size() >= static_cast<size_t>(DB_MAX_INDEXES)) {
    _io_errno_ = IO_TOO_MANY;
    return -1;
  }
  const int32_t slot = static_cast<int32_t>(tp->indexes.size());
  // Growing the vector may move the existing records, so s_index pointers obtained earlier must
  // not be used after this. Handles stay valid, as they carry the slot.
  s_index &ix = tp->indexes.emplace_back();
  ix.name = name == nullptr ? String() : String(name, std::min<int32_t>(static_cast<int32_t>(std::strlen(name)), 64)).toLower();
  ix.in_use = IND_IN_USE;
  // The index in slot 0 is made unique whatever the caller asked for.
  ix.flags = static_cast<int16_t>(flags | (slot == 0 ? IND_UNIQUE : 0));
  ix.table = tp;
  ix.conn = tp->conn;
  // -1 means not sent: AddIndField then still takes parts, _CreateIndex may send the index, and
  // DropIndex removes it without asking the server.
  ix.number = -1;
  tp->d.n_indexes = static_cast<uint8_t>(tp->indexes.size());
  // Index slots count from 0 in the handle, unlike field numbers, which count from 1.
  return (table & ~0xff) | slot;
}

// Adds one key part, a field or, when the low byte of the field handle is 0, the record number.
// The refusals come before the field or table flags are changed, so a refused part leaves no
// trace.
int32_t AddIndField(int32_t index, int32_t field, int16_t flags, int16_t start, int16_t length) {
  s_index *ix = _GetIndPtr(index);
  if (ix == nullptr) return -1;
  s_table *tp = ix->table;
  const bool first = ix == &tp->indexes[0];
  // An index that begins with the record number takes no further parts.
  if (!ix->fields.empty() && ix->fields[0].itype == itype::kRecno) return -1;
  if (ix->number != -1) return -1;
  s_index_field part;
  part.flags = flags;
  const int32_t n = field & 0xff;
  if (n != 0) {
    if (n > tp->d.n_fields) return -1;
    s_field &f = *tp->field(n - 1);
    if (f.d.dim > 1 || f.type == 9) return -1;
    int32_t plen = ItypeSize(f.d.f_itype, f.length);
    int32_t offset = f.offset;
    if (f.type == 1) {
      if (start < 0 || start >= f.length || length < 0 || start + length > f.length) return -1;
      // A part of a type 1 field may cover a slice of it, and length 0 means up to its end. For a
      // field of length 20 at offset 40, start 5 with length 0 gives 15 bytes at offset 45.
      plen = length == 0 ? f.length - start : length;
      offset += start;
    }
    if (ix->len + plen > DB_MAX_KEY) return -1;
    for (const s_index_field &p : ix->fields) {
      // Two parts may not start at the same byte, even with different lengths, while slices of one
      // field with different starts are allowed. The record number is left out because its offset
      // of 0 is no real position.
      if (p.offset == offset && p.itype != itype::kRecno) {
        _io_errno_ = IO_EXIST;
        return -1;
      }
    }
    if (first && (f.flags & FLD_MSTAMP) != 0) return -1;
    if (first && (f.flags & FLD_CSTAMP) != 0) {
      // In the first index a creation stamp becomes a key stamp, and the table flag records it.
      f.flags = static_cast<int16_t>((f.flags & ~FLD_CSTAMP) | FLD_KEY_STAMP);
      tp->flags |= TAB_SEND_CSTAMP;
    }
    part.itype = f.d.f_itype;
    part.len = static_cast<uint8_t>(plen);
    part.offset = static_cast<uint16_t>(offset);
    // The table slot sits above the low byte, which holds the field number: field 3 of slot 2
    // gives 0x203. _CreateIndex reads a low byte of 0 as the record number.
    part.field = tp->slot << 8 | n;
  } else {
    for (const s_index_field &p : ix->fields) {
      if (p.itype == itype::kRecno) {
        _io_errno_ = IO_EXIST;
        return -1;
      }
    }
    if (ix->len + 4 > DB_MAX_KEY) return -1;
    part.itype = itype::kRecno;
    part.len = 4;
    part.offset = 0;
    part.field = tp->slot << 8;
    if (first) tp->flags |= TAB_SEND_RECNO;
  }
  ix->fields.push_back(part);
  ix->n_fields = static_cast<uint16_t>(ix->fields.size());
  ix->len = static_cast<uint16_t>(ix->len + part.len);
  return 0;
}

int32_t _CreateIndex(s_index *ix) {
  // The table must have been sent, and an index that has its number is not sent twice.
  if (ix == nullptr || ix->number != -1 || ix->table->objid == -1) return -1;
  s_table *tp = ix->table;
  if (!_BeginTrans(ix->conn, false)) {
    _io_errno_ = IO_TRANS_CORRUPT;
    return -1;
  }
  const bool unnamed = (ix->flags & IND_UNNAMED) != 0;
  DbConnection &c = *ix->conn;
  // The second word is 2 for a unique index or 1, plus 0x10 if it is named: a named unique index
  // sends 0x12, an unnamed one that is not unique sends 1.
  c(tp->objid, SvMessage::Create) << (unnamed ? String() : ix->name)
                                  << int32_t{((ix->flags & IND_UNIQUE) != 0 ? 2 : 1) | (unnamed ? 0 : 0x10)}
                                  << int32_t{ix->n_fields};
  for (const s_index_field &p : ix->fields) {
    const int32_t n = p.field & 0xff;
    if (n == 0) {
      // The record number also sends four words, as a field part does, so the groups stay equally
      // long.
      c << int32_t{-1} << int32_t{0} << int32_t{0} << int32_t{0};
    } else {
      const s_field &f = *tp->field(n - 1);
      // The server gets the field counted from 0 and the start within the field: a part at offset
      // 45 of a field at offset 40 sends 5.
      c << int32_t{n - 1} << convIndexFieldFlags(p.flags) << int32_t{p.offset - f.offset} << int32_t{p.len};
    }
  }
  const int32_t number = c.execute();
  if (number == -1) {
    const int32_t r = endRefused(ix->conn, refusal(unnamed, IO_CANT_CREAT));
    // The exception is read again after the transaction has ended, so endRefused has to leave it
    // in place.
    if ((ix->flags & IND_FATAL) != 0 && Exception::last().code() == NoPrivilege().code())
      _DbFatal(_detailMsg(_io_errno_), toCharPtr(ix->name));
    // An index in use gives -1 here, whereas DropIndex passes the result on unchanged.
    return r < 0 ? -1 : r;
  }
  ix->number = number;
  if (_EndTrans(ix->conn) != 0) {
    ix->number = -1;
    return -1;
  }
  return 0;
}

int32_t CompleteIndex(int32_t index) { return _CreateIndex(_GetIndPtr(index)); }

int32_t DropIndex(int32_t index) {
  s_index *ix = _GetIndPtr(index);
  if (ix == nullptr) return -1;
  s_table *tp = ix->table;
  const int32_t slot = index & 0xff;
  if (ix->number == -1) {
    _ClearIndex(tp, slot);
    return 0;
  }
  if (!_BeginTrans(ix->conn, false)) {
    _io_errno_ = IO_TRANS_CORRUPT;
    return -1;
  }
  (*ix->conn)(tp->objid, SvMessage::Drop) << ix->number;
  if (ix->conn->execute() == -1) {
    const bool unnamed = (ix->flags & IND_UNNAMED) != 0;
    const int32_t r = endRefused(ix->conn, refusal(unnamed, 0));
    if ((ix->flags & IND_FATAL) != 0 && Exception::last().code() == NoPrivilege().code())
      _DbFatal(_detailMsg(_io_errno_), toCharPtr(ix->name));
    return r;
  }
  // Taken before _ClearIndex, which destroys the record ix points to.
  DbConnection *conn = ix->conn;
  _ClearIndex(tp, slot);
  return _EndTrans(conn);
}

// ---------------------------------------------------------------------------
// Field attributes

int32_t SetCollateSet(int32_t field, const char *name) {
  s_table *tp = nullptr;
  s_field *f = _XGetFldPtr(field, tp);
  if (f == nullptr) return -1;
  f->collate = String(name);
  // For a table not yet sent, recording the name is enough: the Attach in _CreateTable carries it.
  if (tp->objid == -1) return 0;
  return setAttrib(tp, (field & 0xff) - 1, 8, f->collate);
}

int32_t SetObjReference(int32_t field, int32_t index) {
  s_table *tp = nullptr;
  s_field *f = _XGetFldPtr(field, tp);
  const s_index *ix = _GetIndPtr(index);
  if (f == nullptr || ix == nullptr) return -1;
  // The reference pairs the class id of the index's table with the index number, so the index has
  // to be completed before its number means anything.
  f->objRef = ObjectId(static_cast<uint32_t>(ix->table->classId), static_cast<uint32_t>(ix->number));
  if (tp->objid == -1) return -1;
  return setAttrib(tp, (field & 0xff) - 1, 32, f->objRef);
}

// ---------------------------------------------------------------------------
// Defaults, checks and in-checks

namespace {

// The field of a handle with its table, for a setter: null unless the
// table is attached and sent and the handle names one of its fields.
s_field *setterField(int32_t field, s_table *&tp) {
  // A low byte of 0 names the table, not a field.
  if ((field & 0xff) == 0) return nullptr;
  s_field *f = _XGetFldPtr(field, tp);
  return f == nullptr || tp->objid == -1 ? nullptr : f;
}

// Resolves expr for handle (a field's, or the table's): true for none.
bool resolvesFor(DbExpr *expr, int32_t handle) {
  if (expr == nullptr) return true;
  expr->setInfo(handle, 0);
  return expr->resolveFields();
}

std::vector<char> storedForm(const DbExpr *expr) {
  std::vector<char> form;
  if (expr == nullptr || expr->isNull()) return form;
  form.resize(static_cast<size_t>(expr->storeLength()));
  expr->store(form.data());
  return form;
}

// Sends an expression attribute; on success the expression (owned from
// then on) and its stored form replace slot and stored.
int32_t setExprAttrib(s_table *tp, int32_t field, int32_t kind, DbExpr *expr, std::unique_ptr<Expr> &slot,
                      std::vector<char> &stored) {
  // A null expression is sent as an empty one, which is how an attribute is taken away. After a
  // failure the expression still belongs to the caller.
  const int32_t r = setAttrib(tp, field, kind, expr == nullptr ? Expr() : static_cast<const Expr &>(*expr));
  if (r < 0) return r;
  stored = storedForm(expr);
  // The slot deletes its former expression here, so expr must not be the one it already holds.
  slot.reset(expr);
  return r;
}

// Lets setAttrib send an in-check with its display text through one operator<<, like any other
// value. It keeps bare pointers, so both must outlive the sending.
class InCheckForm {
 public:
  InCheckForm(const InCheck *check, const char *text) : check_(check), text_(text) {}
  friend Connection &operator<<(Connection &c, const InCheckForm &f) {
    if (f.check_ == nullptr || !*f.check_) {
      InCheck::sendEmpty(c);
    } else if (f.check_->getType() == IN_CHECK_INTEGRITY) {
      static_cast<const ObIntegrity *>(f.check_)->send(c);
    } else {
      static_cast<const ObInList *>(f.check_)->send(c);
      // The text follows an in-list alone; the empty and integrity forms end without it.
      c << f.text_;
    }
    return c;
  }

 private:
  const InCheck *check_;
  const char *text_;
};

}  // namespace

// Returns a negative value on failure; on success the field owns expr, and null removes the
// default. The expression is resolved against this field before anything is sent.
int32_t SetDeflt(int32_t field, DbExpr *expr) {
  s_table *tp = nullptr;
  s_field *f = setterField(field, tp);
  if (f == nullptr || !resolvesFor(expr, _TableHandle(tp) | (field & 0xff))) return -1;
  return setExprAttrib(tp, (field & 0xff) - 1, 4, expr, f->deflt, f->storedDeflt);
}

int32_t SetRelCheck(int32_t field, DbExpr *expr) {
  s_table *tp = nullptr;
  s_field *f = setterField(field, tp);
  if (f == nullptr || !resolvesFor(expr, _TableHandle(tp) | (field & 0xff))) return -1;
  return setExprAttrib(tp, (field & 0xff) - 1, 2, expr, f->check, f->storedCheck);
}

int32_t SetTabRelCheck(int32_t table, DbExpr *expr) {
  s_table *tp = _GetTabPtr(table & ~0xff);
  // The check is resolved for the table handle without a field number, as it belongs to the table
  // as a whole.
  if (tp == nullptr || tp->d.len == 0 || tp->objid == -1 || !resolvesFor(expr, _TableHandle(tp))) return -1;
  return setExprAttrib(tp, -1, 16, expr, tp->check, tp->storedCheck);
}

// Validates and builds the stored form first, then sends, and changes the field last. A failure
// therefore leaves the old in-check in force and the new one with the caller.
int32_t _SetInCheck(int32_t field, InCheck *check, const char *text) {
  s_table *tp = nullptr;
  s_field *f = setterField(field, tp);
  if (f == nullptr) return -1;
  // A display text goes with an in-list only.
  if (text != nullptr && (check == nullptr || check->getType() != IN_CHECK_IN_LIST)) return -1;
  std::vector<char> stored;
  if (check != nullptr && *check) {
    // An integrity check's index and every field it names must exist, and
    // the stored form must stay within its bound.
    if (!_InCheckRefsExist(check) || check->storeLength() > IN_CHECK_MAX_STORED) return -1;
    stored.resize(static_cast<size_t>(check->storeLength()));
    StoreInCheck(check, stored.data(), static_cast<int32_t>(stored.size()));
  }
  const int32_t r = setAttrib(tp, (field & 0xff) - 1, 1, InCheckForm(check, text));
  if (r < 0) return r;
  f->storedInCheck = std::move(stored);
  // From here on the field owns the check, and the previous one is deleted.
  f->inCheck.reset(check);
  f->inListText = String(text);
  return r;
}

int32_t SetInCheck(int32_t field, InCheck *check) { return _SetInCheck(field, check, nullptr); }
