// DbExpr and the field values it reads, with the C layer of expressions.
#include "dbm/dbexpr.h"

#include <cstring>

#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "ob3cpp/obfield.h"
#include "itypes/date.h"
#include "itypes/num.h"
#include "itypes/objectid.h"
#include "itypes/time.h"
#include "misc/assertion.h"
#include "misc/byteenc.h"

namespace {

// The result text of DbExpr::execute: 255 characters and a NUL.
constexpr int32_t kResultChars = 255;


// A number of the integer and double storages is value x 10^ndec.
Num unscaled(Num n, int32_t ndec) {
  // With ndec 2 a stored 1234 reads as 12.34.
  if (ndec != 0 && !!n) NumShift(&n, -ndec);
  return n;
}
Num scaled(Num n, int32_t ndec) {
  if (ndec != 0 && !!n) NumShift(&n, ndec);
  return n;
}

// The number an element of a number storage holds (unscaled for 8).
Num storedNum(int32_t itype, const char *e) {
  Num n;
  switch (itype) {
    // The byte is taken as signed, so 0xff reads as -1.
    case itype::kByte: ByteToNum(static_cast<int8_t>(e[0]), &n); break;
    case itype::kShort: IToNum(ldshort(e), &n); break;
    case itype::kLong: LToNum(ldlong(e), &n); break;
    case itype::kDouble: case itype::kUnused: FToNum(lddbl(e), &n); break;
    case itype::kNum: ldnum(&n, e); break;
    default: break;
  }
  return n;
}

}  // namespace

AnyValue DbFieldValueAt(const s_field &f, const char *e) {
  switch (f.type) {
    case 0: case 4: {
      // The kNum storage keeps its own decimal point; the other storages hold a shifted number
      // that has to be shifted back.
      const Num n = storedNum(f.d.f_itype, e);
      return AnyValue(f.d.f_itype == itype::kNum ? n : unscaled(n, f.ndec));
    }
    // The text may fill the field without a NUL, so the search for its end stops at the declared
    // length.
    case 1: return AnyValue(String(static_cast<int32_t>(strnlen(e, static_cast<size_t>(f.length))), e));
    case 2: return AnyValue(Date(ldshort(e)));
    // Stored times go up to 43200, past the signed 16-bit range, hence the unsigned cast.
    case 3: return AnyValue(Time(static_cast<uint16_t>(ldshort(e))));
    case 5: {
      Num n;
      ByteToNum(static_cast<int8_t>(e[0]), &n);
      return AnyValue(n);
    }
    case 8: return AnyValue(ObjectId(static_cast<uint32_t>(ldlong(e)), static_cast<uint32_t>(ldlong(e + 4))));
    case 10: {
      Num n;
      LToNum(ldlong(e), &n);
      return AnyValue(n);
    }
    default: return AnyValue();  // binary: no value of its own
  }
}

namespace {

// The C-level short date of a value's day number (null, high and the
// days beyond the 16-bit range saturate).
int16_t shortDay(const AnyValue &v) {
  const Date d = toDate(v);
  if (d.isNull()) return INT16_MIN;
  const int32_t n = toInt(AnyValue(d));
  // 32765 is the last day stored as itself. Day 40000 and the high date both become 32766.
  if (n == INT32_MAX || n > 32765) return 32766;
  // Days before -32767 end on the value that also means null.
  if (n < -32767) return INT16_MIN;
  return static_cast<int16_t>(n);
}

uint16_t shortTime(const AnyValue &v) {
  const Time t = toTime(v);
  if (t.isNull()) return 0;
  const int32_t s = t.seconds();
  if (s == INT32_MAX) return 43200;
  // Two-second units counted from 1, since 0 means null: 3600 and 3601 seconds both give 1801. The
  // double remainder brings negative seconds into the day first, so -10 becomes 86390 and gives
  // 43196. The last second of the day gives 43200, the same as the high time.
  return static_cast<uint16_t>(((s % 86400) + 86400) % 86400 / 2 + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Field values

AnyValue DbFieldValue(int32_t field, uint16_t row) {
  s_table *tp = nullptr;
  const s_field *f = _XGetFldPtr(field, tp);
  // Field number 0 is the table itself and has no value.
  if (f == nullptr || (field & 0xff) == 0) return AnyValue();
  const char *place = _GetFldBuff(_GetTabBuff(field), f, tp, row, "DbFieldValue");
  return place == nullptr ? AnyValue() : DbFieldValueAt(*f, place);
}

AnyValue BuildAnyValue(const char *text, const s_field *f) {
  const String s(text);
  switch (f->type) {
    // The text holds the number in its shifted form: "1234" with ndec 2 gives 12.34.
    case 0: return AnyValue(unscaled(toNum(s), f->ndec));
    case 1: return AnyValue(s);
    case 2: return AnyValue(toDate(s));
    case 3: return AnyValue(toTime(s));
    case 4: case 5: return AnyValue(toNum(s));
    case 8: {
      // "*(class,instance)" as the text form writes it, or the instance.
      unsigned long a = 0, b = 0;
      // Both numbers must be read; a text such as "*(5" matches only one and is handed to ObjectId
      // whole. A null text must not reach sscanf.
      if (text != nullptr && std::sscanf(text, "*(%lu,%lu)", &a, &b) == 2)
        return AnyValue(ObjectId(static_cast<uint32_t>(a), static_cast<uint32_t>(b)));
      return AnyValue(ObjectId(s));
    }
    case 10: return AnyValue(toNum(s));
    default: return AnyValue();
  }
}

// Writes a value in the field's storage form, the reverse of DbFieldValueAt. It chooses by storage
// rather than by declared type and returns false, with nothing written, where the two do not go
// together.
bool _StoreFieldValue(const s_field &f, const AnyValue &v, char *place, int32_t length) {
  switch (f.d.f_itype) {
    case itype::kChar: {
      const String s = toString(v);
      const int32_t room = std::min<int32_t>(f.length, length);
      // With a field length of 10 and 11 bytes available, 11 are cleared and the text always ends
      // in a NUL; with 4 available, 4 are cleared and there is none. Whenever length reaches
      // f.length, place must hold f.length + 1 bytes.
      memset(place, 0, static_cast<size_t>(room) + (room == f.length ? 1 : 0));
      // HIGH_LENGTH is a marker and not a count, so it must be caught before the copy; the high
      // text is stored as 0xff bytes.
      if (s.length() == String::HIGH_LENGTH) {
        memset(place, 0xff, static_cast<size_t>(room));
      } else if (!s.isNull()) {
        memcpy(place, toCharPtr(s), static_cast<size_t>(std::min(s.length(), room)));
      }
      return true;
    }
    case itype::kByte: case itype::kShort: case itype::kLong: case itype::kDouble: case itype::kUnused: case itype::kNum: {
      Num n = toNum(v);
      if (f.type == 2 || f.type == 3) return false;
      // The reverse of the shift on reading: 12.34 with ndec 2 is stored as 1234, while kNum keeps
      // its point.
      if (f.type == 0 && f.d.f_itype != itype::kNum) n = scaled(n, f.ndec);
      switch (f.d.f_itype) {
        case itype::kByte: place[0] = static_cast<char>(toByte(n)); break;
        case itype::kShort: stshort(toShort(n), place); break;
        case itype::kLong: stlong(NumToL(&n), place); break;
        case itype::kNum: stnum(&n, place); break;
        default: stdbl(NumToF(&n), place); break;
      }
      return true;
    }
    case itype::kDate: stshort(shortDay(v), place); return true;
    case itype::kTime: stshort(shortTime(v), place); return true;
    case itype::kObject: {
      const ObjectId id = toObjectId(v);
      // Class id first, then instance, four bytes each, as DbFieldValueAt reads them.
      stlong(static_cast<int32_t>(id.classId()), place);
      stlong(static_cast<int32_t>(id.instId()), place + 4);
      return true;
    }
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// DbExpr

DbExpr::DbExpr(const String &source, int32_t field, uint16_t row, EnumResolver enumResolver)
    : Expr(source, nullptr, enumResolver), field_(field), row_(row) {}

DbExpr::DbExpr(int32_t field, uint16_t row) : field_(field), row_(row) {}

DbExpr::DbExpr(const char *buffer, int32_t size) {
  if (buffer != nullptr && size > 0) load(buffer, size);
}

DbExpr::DbExpr(const DbExpr &e) : Expr(e), field_(e.field_), row_(e.row_), resolved_(e.resolved_) {}

DbExpr::DbExpr(const Expr &e) : Expr(e) {}

DbExpr::~DbExpr() = default;

int32_t _TableHandle(const s_table *tp) {
  // Slot 3 of the schema in opened_schemas[2] gives 0x20300, and of any other schema 0x10300. The
  // low byte stays 0 for a field number to be added.
  return (tp->schema == opened_schemas[2] ? 2 : 1) << 16 | tp->slot << 8;
}

// The cast is unchecked: the pointer must really hold a DbExpr. Ownership stays with the
// unique_ptr.
DbExpr *_DbExprOf(const std::unique_ptr<Expr> &e) { return static_cast<DbExpr *>(e.get()); }

void DbExpr::setInfo(int32_t field, uint16_t row) {
  // Another table means other field numbers: resolve again (an alias slot
  // of the same table keeps them).
  if ((field & ~0xff) != (field_ & ~0xff) &&
      (field == -1 || field_ == -1 || _TableIfAny(field) != _TableIfAny(field_)))
    resolved_ = false;
  // A change of row or of field within one table keeps the resolved state, so an expression can be
  // run over many rows after a single resolveFields.
  field_ = field;
  row_ = row;
}

bool DbExpr::resolveFields() {
  // Cleared first, so a failed attempt leaves the expression unresolved and execute, value and
  // evalBool refuse to run it.
  resolved_ = false;
  if (isNull() || field_ == -1) return false;
  resolved_ = resolveObjects();
  return resolved_;
}

int32_t DbExpr::resolveGlobalObj(const String &name) {
  OB_ASSERT_TEXT(field_ != -1, "f != (-1)");
  // An empty name means the expression's own field. Results count from 0, so field number 3 gives
  // 2; execGlobalObjGet adds the 1 again.
  if (name.isNull()) return (field_ & 0xff) - 1;
  s_table *tp = _GetTabPtr(field_ & ~0xff);
  // A table with no record length yet has no fields to search.
  if (tp == nullptr || tp->d.len == 0) return -1;
  for (int32_t i = 0; i < tp->d.n_fields; ++i) {
    if (!tp->field(i)->name.isNull() && icmp(tp->field(i)->name, name) == 0) return i;
  }
  return -1;
}

void DbExpr::execGlobalObjGet() {
  // The operands come off in a fixed order: id, row flag, name, and a row only if the flag is set.
  // All are popped before any return.
  const int32_t id = toInt(pop());
  const bool hasRow = toBool(pop());
  pop();  // the name
  if (hasRow) pop();
  if (evalFailed()) return;
  if (field_ == -1 || id < 0) {
    runFailure("UNEXISTENTOBJ", String());
    return;
  }
  // A row popped above is not used; the value is read at row_.
  push(DbFieldValue((field_ & ~0xff) | (id + 1), row_));
}

void DbExpr::execGlobalObjSet() {
  pop();
  const bool hasRow = toBool(pop());
  pop();
  if (hasRow) pop();
  if (evalFailed()) return;
  scratch_ = AnyValue();
  // The target handed out is scratch_ and not the record, so an assignment inside an expression
  // does not change the field.
  push(AnyValue(&scratch_));
}

const char *DbExpr::execute() {
  // One buffer serves all expressions: the next execute overwrites the text, so callers must copy
  // what they want to keep.
  static char result[kResultChars + 1];
  if (!resolved_) return nullptr;
  const AnyValue v = eval();
  if (evalFailed() || v.isVoid()) return nullptr;
  const String s = toString(v);
  // Null and high texts give an empty string, longer ones are cut at 255 characters; nullptr is
  // left for unresolved, failed or void results.
  const int32_t n = s.isNull() || s.length() == String::HIGH_LENGTH ? 0 : std::min(s.length(), kResultChars);
  if (n > 0) memcpy(result, toCharPtr(s), static_cast<size_t>(n));
  result[n] = '\0';
  return result;
}

AnyValue DbExpr::value() {
  if (!resolved_) return AnyValue();
  const AnyValue v = eval();
  return evalFailed() ? AnyValue() : v;
}

bool DbExpr::evalBool() {
  if (!resolved_) return false;
  const AnyValue v = eval();
  // A failed evaluation counts as false, so callers cannot tell it from a condition that does not
  // hold.
  return !evalFailed() && toBool(v);
}

// ---------------------------------------------------------------------------
// The C layer of expressions

DbExpr *CreateDbExpr(const char *text, int32_t field, uint16_t row) { return new DbExpr(String(text), field, row); }

// The caller owns the result and releases it with DeleteDbExpr.
DbExpr *CreateBuffDbExpr(const char *buffer, int32_t size) { return new DbExpr(buffer, size); }

void DeleteDbExpr(DbExpr *e) { delete e; }

bool ResolveFieldsDbExpr(DbExpr *e) { return e != nullptr && e->resolveFields(); }

bool ChkSyntaxDbExpr(const DbExpr *e) { return e != nullptr && !e->isNull(); }

int32_t AddressDbExpr(const DbExpr *e) { return e == nullptr ? 0 : e->address(); }

int32_t StoreDbExpr(const DbExpr *e, char *buffer) { return e == nullptr ? 0 : e->store(buffer); }

int32_t LoadDbExpr(DbExpr *e, const char *buffer, int32_t size) {
  if (e == nullptr) return -1;
  const int32_t r = e->load(buffer, size);
  // Success returns the length the loaded expression would take when stored, not the result of
  // load.
  return r < 0 ? -1 : e->storeLength();
}

int32_t GetLenDbExpr(const DbExpr *e) { return e == nullptr ? 0 : e->storeLength(); }

const char *StringDbExpr(const DbExpr *e) { return e == nullptr ? nullptr : toCharPtr(e->getExpr()); }

void SetDbExpr(DbExpr *e, int32_t field, uint16_t row) {
  if (e != nullptr) e->setInfo(field, row);
}

bool EvalDbExpr(DbExpr *e) { return e != nullptr && e->evalBool(); }

const char *ExecDbExpr(DbExpr *e) { return e == nullptr ? nullptr : e->execute(); }

bool HaveFieldsDbExpr(const DbExpr *e) { return e != nullptr && e->haveLValue(); }
