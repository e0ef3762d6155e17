// Attaching a table: the table's definition as the server sends it at the
// first use of a table of an open schema. Everything in the reply is
// checked before it is used; a reply that does not make a definition every
// call can rely on leaves the table detached with error 9.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "basic/cmask.h"
#include "dbconn/dbconnection.h"
#include "dbconn/privilege.h"
#include "dbm/dbexpr.h"
#include "dbm/dbm.h"
#include "ob3cpp/obfield.h"
#include "dbm/obincheck.h"
#include "misc/assertion.h"
#include "misc/editmask.h"

namespace {

// Library table flags of the server's attach flags.
int16_t convTabFlags(int32_t server) {
  int16_t f = 0;
  if ((server & 1) != 0) f |= TAB_CSTAMP;
  if ((server & 2) != 0) f |= TAB_SEND_CSTAMP;
  if ((server & 4) != 0) f |= TAB_SEND_RECNO;
  return f;
}

// Library field flags of the server's flags word f and the word e.
int16_t convFieldFlags(int32_t f, int32_t e) {
  int16_t r = 0;
  if ((f & 1) != 0) r |= FLD_NOT_NULL;
  if ((f & 0x10) != 0) r |= FLD_CHECK_DIGIT;
  if ((f & 0x40) != 0) r |= FLD_CD_DASH;
  if ((f & 0x20) != 0) r |= FLD_CD_SLASH;
  if ((f & 8) != 0) r |= (e & 1) != 0 ? FLD_KEY_STAMP : FLD_CSTAMP;
  if ((f & 4) != 0) r |= FLD_MSTAMP;
  return r;
}

bool validTypeClass(int32_t c) { return (c >= 0 && c <= 5) || (c >= 8 && c <= 10); }
bool fitsInt16(int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

// An expression of the reply: kept as a DbExpr with its stored form unless
// empty (resolved once the whole definition is in place).
void keepExpr(Expr &e, std::unique_ptr<Expr> &slot, std::vector<char> &stored) {
  if (e.isNull()) return;
  slot = std::make_unique<DbExpr>(e);
  stored.resize(static_cast<size_t>(slot->storeLength()));
  slot->store(stored.data());
}

// One field of the reply into f (its offset the record length so far);
// false for a malformed field.
bool readField(DbConnection &c, s_table &t, s_field &f, int32_t &len) {
  int32_t typeClass = 0, attrib = 0, dim = 0, length = 0, ndec = 0, e = 0, flags = 0;
  Expr deflt;
  c >> f.name >> typeClass >> attrib >> deflt >> f.mask >> dim >> length >> ndec;
  if (c.failed() || !validTypeClass(typeClass) || !fitsInt16(attrib) || dim < 0 || dim > INT16_MAX ||
      ndec < 0 || ndec > 255)
    return false;
  if (typeClass == 10) length = 9;
  if (length < 0 || length > INT16_MAX || (typeClass == 0 && length > 28)) return false;
  f.type = static_cast<int16_t>(typeClass);
  f.attrib = static_cast<int16_t>(attrib);
  f.d.dim = static_cast<int16_t>(dim < 2 ? 0 : dim);
  f.length = static_cast<int16_t>(length);
  f.d.f_itype = CalcItype(typeClass, length);
  f.ndec = static_cast<uint8_t>(ndec);
  keepExpr(deflt, f.deflt, f.storedDeflt);
  if (f.mask[0] == '\001') f.mask = String(std::getenv(toCharPtr(f.mask) + 1));
  _CompileFieldMask(f.mask, f.compiledMask);
  c >> e;
  const int32_t kind = InCheck::receive(c);
  if (kind == IN_CHECK_INTEGRITY) {
    f.inCheck = std::make_unique<ObIntegrity>(c);
  } else if (kind == IN_CHECK_IN_LIST) {
    f.inCheck = std::make_unique<ObInList>(c);
    c >> f.inListText;
  } else if (kind < 0) {
    return false;
  }
  Expr check;
  c >> check >> f.collate >> f.objRef;
  keepExpr(check, f.check, f.storedCheck);
  f.fld.reset(BuildObField(&f));
  c >> f.descr >> flags;
  if (c.failed()) return false;
  f.flags = convFieldFlags(flags, e);
  if ((f.flags & FLD_CSTAMP) != 0) {
    t.flags |= TAB_CSTAMP;
  } else if ((f.flags & FLD_MSTAMP) != 0) {
    t.flags |= TAB_MSTAMP;
  }
  const int32_t size = FieldSize(f);
  if (len + size > DB_MAX_RECORD) return false;
  f.offset = static_cast<uint16_t>(len);
  len += size;
  return true;
}

// One index of the reply; false for a malformed index.
bool readIndex(DbConnection &c, s_table &t, s_index &ix, int32_t slot) {
  int32_t w = 0, parts = 0;
  c >> ix.number >> ix.name >> w >> parts;
  if (c.failed() || ix.number < 0 || parts < 1 || parts > DB_MAX_KEY) return false;
  ix.flags = (w & 1) == 0 ? IND_UNIQUE : 0;
  ix.in_use = IND_IN_USE;
  ix.table = &t;
  ix.conn = t.conn;
  int32_t total = 0;
  for (int32_t p = 0; p < parts; ++p) {
    int32_t n = 0, flags = 0, start = 0, length = 0;
    c >> n >> flags >> start >> length;
    if (c.failed() || n < -1 || n >= t.d.n_fields) return false;
    s_index_field part;
    part.flags = static_cast<int16_t>(((flags & 2) != 0 ? KEY_DESCENDING : 0) | ((flags & 4) != 0 ? KEY_NOT_NULL : 0));
    if (n == -1) {
      part.itype = itype::kRecno;
      part.len = 4;
      part.offset = 0;
      part.field = t.slot << 8;
    } else {
      const s_field &f = *t.field(n);
      if (f.d.dim > 1 || f.type == 9) return false;
      part.itype = f.d.f_itype;
      int32_t plen = ItypeSize(f.d.f_itype, f.length);
      int32_t offset = f.offset;
      if (f.type == 1) {
        if (start < 0 || start >= f.length || length < 0 || start + length > f.length) return false;
        plen = length == 0 ? f.length - start : length;
        offset += start;
      }
      if (plen > DB_MAX_KEY) return false;
      part.len = static_cast<uint8_t>(plen);
      part.offset = static_cast<uint16_t>(offset);
      part.field = t.slot << 8 | (n + 1);
    }
    total += part.len;
    if (total > DB_MAX_KEY) return false;
    ix.fields.push_back(part);
  }
  ix.n_fields = static_cast<uint16_t>(parts);
  ix.len = static_cast<uint16_t>(total);
  if (parts == 1 && ix.fields[0].itype == itype::kRecno && t.recno_index == -1) {
    if ((ix.flags & IND_UNIQUE) == 0) return false;
    t.recno_index = t.slot << 8 | slot;
  }
  return true;
}

}  // namespace

bool _CompileFieldMask(const String &mask, std::vector<char> &compiled) {
  compiled.clear();
  const String text = mask[0] == '\001' ? String(std::getenv(toCharPtr(mask) + 1)) : mask;
  if (!text) return false;
  std::vector<char> source(toCharPtr(text), toCharPtr(text) + text.length() + 1);
  char tst[MASK_BUFFER_SIZE] = {};
  char out[MASK_BUFFER_SIZE] = {};
  if (CompileMask(source.data(), tst, out) != 0) return false;
  compiled.assign(out, out + strnlen(out, MASK_BUFFER_SIZE - 1));
  compiled.push_back('\0');
  compiled.insert(compiled.end(), tst, tst + strnlen(tst, MASK_BUFFER_SIZE - 1));
  compiled.push_back('\0');
  return true;
}

int32_t _AttachTable(s_table *tp) {
  OB_ASSERT_TEXT(tp->d.len == 0, "tp->d.len == 0");
  s_schema *sp = tp->schema;
  DbConnection &c = *tp->conn;
  c(sp->objid, SvMessage::Attach) << int32_t{32} << int32_t{1} << int32_t{0} << tp->name
                                  << sp->version + 1;
  const int32_t objid = c.execute();
  if (objid == -1) {
    // The refusal stays the last exception; the next use tries again.
    _io_errno_ = IO_CANT_OPEN;
    _io_err_detail = 0;
    return -1;
  }

  // The definition is read into a new record and taken over whole.
  s_table t;
  t.name = tp->name;
  t.schema = sp;
  t.conn = tp->conn;
  t.slot = tp->slot;
  int32_t flags = 0, classId = 0, nFields = 0, nIndexes = 0;
  Expr check;
  c >> t.descr >> flags >> t.param >> check >> classId >> nFields;
  bool ok = !c.failed() && classId > 0 && nFields >= 0 && nFields <= DB_MAX_FIELDS;
  if (ok) {
    t.flags = convTabFlags(flags);
    keepExpr(check, t.check, t.storedCheck);
    t.fieldCap = static_cast<uint8_t>(nFields);
    t.fields = std::make_unique<s_field[]>(static_cast<size_t>(nFields));
    int32_t len = DB_PREFIX_LEN;
    for (int32_t i = 0; ok && i < nFields; ++i) {
      ok = readField(c, t, *t.field(i), len);
      if (ok) t.d.n_fields = static_cast<uint8_t>(i + 1);
    }
    t.d.len = static_cast<uint16_t>(len);
  }
  if (ok) {
    c >> nIndexes;
    ok = !c.failed() && nIndexes >= 0 && nIndexes <= DB_MAX_INDEXES;
    for (int32_t i = 0; ok && i < nIndexes; ++i) {
      t.indexes.emplace_back();
      ok = readIndex(c, t, t.indexes.back(), i);
    }
  }
  Privilege privg;
  if (ok) {
    c >> privg;
    ok = !c.failed();
  }
  // In-checks name tables by class id: each must name a table of the open
  // schemas, else the definition cannot be used.
  for (int32_t i = 0; ok && i < t.d.n_fields; ++i) {
    s_field &f = *t.field(i);
    if (f.inCheck) ok = convertOb(*f.inCheck, sp);
  }
  if (!ok) {
    (*tp->conn)(sp->objid, SvMessage::Detach) << objid;
    tp->conn->execute();
    _io_errno_ = IO_SCH_CORRUPTED;
    _io_err_detail = 0;
    return -1;
  }

  tp->descr = t.descr;
  tp->flags = t.flags;
  tp->param = t.param;
  tp->check = std::move(t.check);
  tp->storedCheck = std::move(t.storedCheck);
  if (classId != tp->classId) {
    const int32_t handle = findDbTable(tp->classId);
    delDbTable(tp->classId);
    tp->classId = classId;
    if (handle != -1) addDbTable(classId, handle);
  }
  tp->fieldCap = t.fieldCap;
  tp->d = t.d;
  tp->fields = std::move(t.fields);
  tp->indexes = std::move(t.indexes);
  for (s_index &ix : tp->indexes) ix.table = tp;
  tp->recno_index = t.recno_index;
  tp->mode = sp->mode;
  tp->objid = objid;
  tp->n_cursors = 0;
  mrqToObPrivileges(privg, tp->privg, false);
  tp->user_privg = _FindUserPrivg(tp);
  _ResolveTableExprs(tp);
  return 0;
}

void _ResolveTableExprs(s_table *tp) {
  const int32_t table = _TableHandle(tp);
  // An expression that does not resolve stays unresolved: its check fails
  // and its default gives nothing; it never stops the process.
  if (DbExpr *e = _DbExprOf(tp->check)) {
    e->setInfo(table, 0);
    e->resolveFields();
  }
  for (int32_t i = 0; i < tp->d.n_fields; ++i) {
    s_field &f = *tp->field(i);
    for (DbExpr *e : {_DbExprOf(f.check), _DbExprOf(f.deflt)}) {
      if (e == nullptr) continue;
      e->setInfo(table | (i + 1), 0);
      e->resolveFields();
    }
  }
}
