/*
 * Answers the engine's questions about schemas, tables, fields and indexes by resolving an integer
 * handle to the library's record of the object and copying out what is asked. A handle carries the
 * schema in its third byte, the table slot in its second and the field or index slot in its
 * lowest. Field values travel through Value: fieldValue reads one from the table's record buffer,
 * by the direct plain path or the library's readers, and ValSetFld checks, converts and stores one
 * there. Names become handles in ListToTab and getTabDescr. The kept index copies are the one
 * state held here between calls; the rest is looked up anew in each call.
 */
#include "engine/tableaccess.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "basic/cdatetime.h"
#include "basic/conv.h"
#include "basic/cproc.h"
#include "dbm/dbcursor.h"
#include "dbm/dbexpr.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "dbm/dbrecords.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "expr/incheck.h"
#include "itypes/num.h"
#include "misc/byteenc.h"
#include "ob3cpp/storagetype.h"

namespace {

// The integer digits and the decimals a number has.
std::pair<int32_t, int32_t> digitsOf(const Num &n) {
  int32_t integer = 0;
  int32_t decimals = 0;
  n.totDigits(integer, decimals);
  return {integer, decimals};
}

// The int range as numbers (Num of INT32_MAX would be the high value).
const Num &intMaximum() {
  static const Num n("2147483647");
  return n;
}
// The lower bound is one above INT32_MIN, because an int field holds INT32_MIN as its null. A num
// of -2147483648 is therefore refused as an overflow instead of being stored as null.
const Num &intMinimum() {
  static const Num n("-2147483647");
  return n;
}

// The mark of a failed read: callers test for the class VT_UNSET. It carries no reason, so the
// message has to be set before this is returned.
Value failed() {
  Value v;
  v.setType(VT_UNSET);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Schemas

bool schemaOpen(int32_t schema) { return _GetSchPtr(schema) != nullptr; }

// The result is never null: a schema that is not open and an owner without a name both give "", so
// it can go straight into a message.
const char *ownerName(int32_t schema) {
  const s_schema *sp = _GetSchPtr(schema);
  const char *name = sp != nullptr ? UserName(sp->owner) : nullptr;
  return name != nullptr ? name : "";
}

const char *schemaNameOf(int32_t schema) {
  const s_schema *sp = _GetSchPtr(schema);
  return sp == nullptr || sp->name.isNull() ? "" : toCharPtr(sp->name);
}

String schemaDescr(int32_t schema) {
  const s_schema *sp = _GetSchPtr(schema);
  return sp != nullptr ? sp->descr : String();
}

// 0 is also the answer for a schema that is not open; a caller that must tell the two apart asks
// schemaOpen first.
uint16_t schemaOwner(int32_t schema) {
  const s_schema *sp = _GetSchPtr(schema);
  return sp != nullptr ? sp->owner : uint16_t{0};
}

int16_t schemaLevel(int32_t schema) {
  const s_schema *sp = _GetSchPtr(schema);
  return sp != nullptr ? sp->user_privg : int16_t{0};
}

// The schema must be open. The first entry that matches both id and kind decides, with id compared
// in its low 16 bits; -1 means no entry, which differs from an entry whose bits are 0.
int32_t schemaEntryLevel(int32_t schema, int32_t id, int32_t kind) {
  const s_schema *sp = _GetSchPtr(schema);
  for (const dbprivg &e : sp->privg)
    if (e.id == static_cast<uint16_t>(id) && e.kind() == kind) return e.bits();
  return -1;
}

// Only the front entry of the rights list is read, so this relies on that entry standing first. An
// empty list gives level 0. The schema must be open.
int32_t everybodysLevel(int32_t schema) {
  const s_schema *sp = _GetSchPtr(schema);
  return sp->privg.empty() ? 0 : sp->privg.front().bits();
}

std::vector<int32_t> tablesOf(int32_t schema) {
  std::vector<int32_t> tables;
  const s_schema *sp = _GetSchPtr(schema);
  // Slot 0 is skipped: table slots count from 1, as tableStillListed also assumes.
  for (int32_t slot = 1; slot < sp->t_alloc(); ++slot) {
    const s_tabslot &ts = sp->t[static_cast<size_t>(slot)];
    // Aliases are left out, so a table is listed once however many aliases are open on it. Slot 3
    // of schema 0x020000 gives the handle 0x020300, its low byte 0 naming the table itself.
    if (ts.table != nullptr && ts.alias_ot == 0) tables.push_back((schema & 0xff0000) | slot << 8);
  }
  return tables;
}

// ---------------------------------------------------------------------------
// Tables

std::optional<TableInfo> tableInfo(int32_t table) {
  const s_table *tp = _GetTabPtr(table);
  if (tp == nullptr) return std::nullopt;
  TableInfo t;
  t.name = tp->name;
  t.descr = tp->descr;
  t.recordLength = tp->d.len;
  t.fields = tp->d.n_fields;
  t.indexes = static_cast<int32_t>(tp->indexes.size());
  // A table without a schema record keeps the defaults of TableInfo for the schema's name, owner
  // and level.
  if (tp->schema != nullptr) {
    t.schemaName = tp->schema->name;
    t.owner = tp->schema->owner;
    t.schemaLevel = tp->schema->user_privg;
  }
  return t;
}

// The two counts alone, for callers that need no copy of the names and texts that tableInfo takes
// along.
std::optional<TableSize> tableSize(int32_t table) {
  const s_table *tp = _GetTabPtr(table);
  if (tp == nullptr) return std::nullopt;
  return TableSize{tp->d.n_fields, static_cast<int32_t>(tp->indexes.size())};
}

const char *tableNameOf(int32_t table) {
  const s_table *tp = _GetTabPtr(table);
  return tp->name.isNull() ? "" : toCharPtr(tp->name);
}

// A record length of 0 marks a description whose fields are not loaded; such a table counts as not
// attached although its handle resolves.
bool tableAttached(int32_t table) {
  const s_table *tp = _GetTabPtr(table);
  return tp != nullptr && tp->d.len != 0;
}

// Goes to the schema array and the slot directly, without _GetTabPtr. For 0x020300 that is slot 3
// of schema 2; slot 0 and slots past the allocation are refused before the array is indexed.
bool tableStillListed(int32_t table) {
  const s_schema *sp = opened_schemas[(table >> 16) & 0xff];
  const int32_t slot = (table >> 8) & 0xff;
  if (sp == nullptr || slot < 1 || slot >= sp->t_alloc()) return false;
  const s_table *tp = sp->t[static_cast<size_t>(slot)].table;
  return tp != nullptr && tp->d.len != 0;
}

int32_t recordLength(int32_t table) {
  const s_table *tp = _GetTabPtr(table);
  return tp != nullptr ? tp->d.len : 0;
}

uint16_t tableUserPrivileges(int32_t table) { return _FindUserPrivg(_GetTabPtr(table)); }

// Compares the resolved descriptions, not the handles, so two different handles count as one table
// when they share a description. Field bits are masked off first, and the null test keeps two
// unresolvable handles from being equal.
bool sameUnderlyingTable(int32_t a, int32_t b) {
  const s_table *tb = _GetTabPtr(b & 0xffff00);
  return tb != nullptr && _GetTabPtr(a & 0xffff00) == tb;
}

// ---------------------------------------------------------------------------
// Fields

FieldInfo fieldInfoOf(const s_field &f) {
  FieldInfo i;
  i.type = f.type;
  i.itype = f.d.f_itype;
  i.length = f.length;
  i.ndec = f.ndec;
  i.dim = f.d.dim;
  i.attrib = f.attrib;
  i.offset = f.offset;
  i.notNull = (f.flags & FLD_NOT_NULL) != 0;
  return i;
}

std::optional<FieldInfo> fieldInfo(int32_t field) {
  const s_field *f = _GetFldPtr(field);
  if (f == nullptr) return std::nullopt;
  return fieldInfoOf(*f);
}

const char *fieldName(int32_t field) {
  const char *name = GetFldName(field);
  return name != nullptr ? name : "";
}

const String &fieldNameOf(const s_field &f) { return f.name; }
const String &fieldDescrOf(const s_field &f) { return f.descr; }

s_field *fieldRecord(int32_t field) { return _GetFldPtr(field); }

const InCheck *fieldInCheck(int32_t field) {
  const s_field *f = _GetFldPtr(field);
  return f != nullptr ? f->inCheck.get() : nullptr;
}

// Also true for a check that is present only in its stored form, where fieldInCheck still gives
// null.
bool fieldHasInCheck(int32_t field) {
  const s_field *f = _GetFldPtr(field);
  return f != nullptr && (f->inCheck || !f->storedInCheck.empty());
}

namespace {

// The bytes of a field that is not an array, by one resolution of its
// handle (the description and the place in its table's record buffer):
// null where the library's own reader must answer (the self field, an
// array, no record buffer).
const char *plainPlace(int32_t handle, const s_field *f, s_table *tp) {
  if (f == nullptr || (handle & 0xff) == 0 || f->d.dim != 0) return nullptr;
  return _GetFldBuff(_TabSlotBuff(tp, handle), f, tp, 0, "fieldValue");
}

// The plain form of a resolved field: its type class in the storage that
// class usually has.
PlainField plainOf(int32_t handle, const s_field *f, s_table *tp) {
  PlainField p;
  const char *place = plainPlace(handle, f, tp);
  if (place == nullptr) return p;
  // The class alone does not say how the bytes are laid out: num and float share one storage form,
  // and an int may be stored otherwise than as a long. A pair not listed here stays NONE, and
  // fieldValue then takes the library's reader.
  const int16_t storage = f->d.f_itype;
  switch (f->type) {
    case VT_INT: p.form = storage == itype::kLong ? PlainField::INT : PlainField::NONE; break;
    case VT_NUM: p.form = storage == itype::kNum ? PlainField::NUM : PlainField::NONE; break;
    case VT_FLOAT: p.form = storage == itype::kNum ? PlainField::FLOAT : PlainField::NONE; break;
    case VT_CHAR: p.form = storage == itype::kChar ? PlainField::CHAR : PlainField::NONE; break;
    case VT_DATE: p.form = storage == itype::kDate ? PlainField::DATE : PlainField::NONE; break;
    case VT_TIME: p.form = storage == itype::kTime ? PlainField::TIME : PlainField::NONE; break;
    default: break;
  }
  // The place and sizes are filled in only together with a form, so callers must test form before
  // they use them.
  if (p.form == PlainField::NONE) return p;
  p.place = place;
  p.length = f->length;
  p.decimals = f->ndec;
  return p;
}

}  // namespace

// The place points into the table's record buffer. A caller may resolve the field once and call
// plainValue for each record, which reads whatever the buffer holds at that moment.
PlainField plainField(int32_t handle) {
  s_table *tp = nullptr;
  const s_field *f = _XGetFldPtr(handle, tp);
  return plainOf(handle, f, tp);
}

Value plainValue(const PlainField &p) {
  Value v;
  switch (p.form) {
    case PlainField::INT:
      v.setInt(ldlong(p.place));
      v.setWidth(10);
      break;
    case PlainField::NUM:
    case PlainField::FLOAT: {
      Num n;
      ldnum(&n, p.place);
      if (p.form == PlainField::NUM) v.setNum(n, p.length, p.decimals); else v.setFloat(n, p.length, p.decimals);
      break;
    }
    case PlainField::CHAR:
      v = p.place;
      v.setWidth(p.length);
      break;
    case PlainField::DATE:
      v.setDate(ldshort(p.place));
      v.setWidth(10);
      break;
    case PlainField::TIME:
      // The two bytes count as unsigned: a stored 40000, which is -25536 as a signed short,
      // becomes 40000 again.
      v.setTime(static_cast<uint16_t>(ldshort(p.place)));
      v.setWidth(8);
      break;
    case PlainField::NONE: return v;
  }
  v.setFlag(1);
  return v;
}

Value fieldValue(int32_t handle, int32_t row) {
  // The description by one lookup of the handle (a field read per row).
  s_table *tp = nullptr;
  const s_field *f = _XGetFldPtr(handle, tp);
  // The common storage forms straight from the record's bytes, as the
  // library's readers decode them; every other form, and an array element,
  // through those readers (which report a storage that does not match).
  const PlainField plain = plainOf(handle, f, tp);
  if (plain.form != PlainField::NONE) return plainValue(plain);
  // A handle without a field gets class -1, which no case takes, so it ends in the default branch
  // with "ER_FLD_READ".
  const int16_t t = f == nullptr ? int16_t{-1} : f->type;
  const int32_t length = f == nullptr ? -1 : f->length;
  const int32_t decimals = f == nullptr ? -1 : f->ndec;
  Value v;
  switch (t) {
    case VT_NUM: v.setNum(NFld(handle, row), length, decimals); break;
    case VT_FLOAT: v.setFloat(NFld(handle, row), length, decimals); break;
    case VT_CHAR: {
      const char *text = SFld(handle, row);
      v = text != nullptr ? text : "";
      v.setWidth(length);
      break;
    }
    case VT_DATE: v.setDate(DFld(handle, row)); v.setWidth(10); break;
    case VT_TIME: v.setTime(TFld(handle, row)); v.setWidth(8); break;
    case VT_BOOL: v.setBool(IFld(handle, row)); v.setWidth(1); break;
    case VT_INT: v.setInt(LFld(handle, row)); v.setWidth(10); break;
    case VT_OBJECT: {
      const DbObject o = ObjFld(handle, row);
      v.setObject(o.classId, o.recordNo);
      v.setWidth(length);
      break;
    }
    case VT_BINARY: {
      int32_t id[3];
      if (!BinFld(handle, id, row)) {
        RunMsg("ER_FLD_READ", fieldName(handle), TypeName(t));
        return failed();
      }
      // The field's three words are followed by the handles of the field and of its table, so that
      // the value still tells where it came from after it leaves the record.
      int32_t words[VALUE_BINARY_WORDS] = {id[0], id[1], id[2], -1, -1};
      BinaryOwner(handle, words[3], words[4]);
      v.setBinary(words);
      v.setWidth(length);
      break;
    }
    default:
      RunMsg("ER_FLD_READ", fieldName(handle), TypeName(t));
      return failed();
  }
  v.setFlag(1);
  return v;
}

// The checks run in a fixed order: empty text, text to date or time, size, class, then the store,
// so a refused value leaves the field as it was. The work is done on a copy, since UPDATE stores
// the same value into several array elements.
int ValSetFld(int32_t field, uint16_t row, Value *v, int32_t) {
  const s_field *f = _GetFldPtr(field);
  const char *name = fieldName(field);
  if (f == nullptr) return RunMsg("ER_FLD_NOTF", name);
  const int16_t ft = f->type;
  const int32_t length = f->length;
  const int32_t decimals = (ft == VT_NUM || ft == VT_FLOAT) ? f->ndec : 0;
  Value value = *v;
  // Empty text clears a field of any class, so it must be caught before the date and time parsing
  // and the class check, which would refuse it.
  if (value.type() == VT_CHAR && *value.text() == 0) {
    if ((f->flags & FLD_NOT_NULL) != 0) return RunMsg("ER_SET_NULL", name);
    SetFld(field, "", row);
    return 0;
  }
  if (value.type() == VT_CHAR && (ft == VT_DATE || ft == VT_TIME)) {
    const std::string text = value.text();
    if (ft == VT_DATE) {
      const DATE d = StrToD(text.c_str());
      if (d == C_NULL_DATE) return RunMsg("ER_INV_DATE", text.c_str());
      value.setDate(d);
    } else {
      const TIME t = StrToT(text.c_str());
      if (t == C_NULL_TIME) return RunMsg("ER_INV_TIME", text.c_str());
      value.setTime(t);
    }
  }
  // For length 7 with 2 decimals at most 5 integer digits fit: 123456.7 has 6 and is refused, and
  // so is 1.234 with its 3 decimals, rather than being rounded. Nulls have no digits to count and
  // pass.
  if (ft == VT_NUM && (value.type() == VT_NUM || value.type() == VT_INT) && !value.isNull()) {
    Num n;
    if (value.type() == VT_INT) LToNum(value.integer(), &n); else n = value.num();
    const auto [integer, dec] = digitsOf(n);
    if (integer > length - decimals || dec > decimals) return RunMsg("ER_OVERFLOW", name, length);
  }
  // Text is refused, not cut: with length 5, five bytes fit and six do not.
  if (ft == VT_CHAR && value.type() == VT_CHAR && static_cast<int32_t>(std::strlen(value.text())) > length)
    return RunMsg("ER_OVERFLOW", name, length);
  // Besides equal classes three pairs pass: num into float, num into int and int into num. Text
  // for a date or time field has already changed its class above.
  const bool converts = value.type() == VT_NUM && (ft == VT_FLOAT || ft == VT_INT);
  if (value.type() != ft && !converts && !(value.type() == VT_INT && ft == VT_NUM))
    return RunMsg("ER_INC_OP", "Set", TypeName(value.type()), TypeName(ft));
  switch (ft) {
    case VT_NUM:
    case VT_FLOAT: {
      Num n;
      if (value.type() == VT_INT) {
        // A null int becomes a default Num instead of being converted, as its integer is only the
        // null mark.
        if (value.isNull()) n = Num(); else LToNum(value.integer(), &n);
      } else {
        n = value.num();
      }
      // Any storage form of a number field (scaled integers too).
      _SetNFld(field, &n, row);
      return 0;
    }
    case VT_CHAR: SetFld(field, value.text(), row); return 0;
    case VT_DATE: SetDFld(field, value.date(), row); return 0;
    case VT_TIME: SetTFld(field, value.time(), row); return 0;
    case VT_BOOL: SetIFld(field, value.boolean(), row); return 0;
    case VT_INT: {
      // This is the int null, and it stays in place when a null num is assigned.
      int32_t l = INT32_MIN;
      if (value.type() == VT_INT) {
        l = value.integer();
      } else if (!value.isNull()) {
        // An int field takes the int range only: NumToL would store the
        // null or the high value for anything outside it.
        const Num &n = value.num();
        if (n < intMinimum() || n > intMaximum()) return RunMsg("ER_OVERFLOW", name, length);
        l = NumToL(&n);
      }
      SetLFld(field, l, row);
      return 0;
    }
    default: return RunMsg("ER_FLD_WRITE", name, TypeName(ft));
  }
}

String ZelInDescr(int32_t field, s_field *f, uint16_t row) {
  if (f == nullptr) return String();
  // The value in the library's text form, which the in-list reads back: a
  // char field's characters, the others as GetFld writes them.
  std::string text;
  if (f->type == VT_CHAR) {
    const char *t = SFld(field, row);
    text = t != nullptr ? t : "";
  } else {
    // The buffer grows with the field: at least DB_FLD_TEXT bytes, or the field's length and a NUL
    // when that is more.
    std::vector<char> buffer(static_cast<size_t>(std::max<int32_t>(DB_FLD_TEXT, f->length + 1)), '\0');
    const char *t = GetFld(field, buffer.data(), row);
    text = t != nullptr ? t : "";
  }
  if (text.empty()) return String();
  const char *shown = InListDescr(f, text.c_str());
  return shown != nullptr ? String(shown) : String();
}

void BinaryOwner(int32_t field, int32_t &d, int32_t &e) {
  s_table *tp = nullptr;
  if (_XGetFldPtr(field, tp) == nullptr || tp == nullptr) {
    d = e = -1;
    return;
  }
  // The table handle comes from the resolved description, and the field's low byte is added to it:
  // table 0x020300 and field 5 give d = 0x020305 and e = 0x020300.
  e = _TableHandle(tp);
  d = e | (field & 0xff);
}

// ---------------------------------------------------------------------------
// Indexes

std::optional<IndexInfo> indexInfo(int32_t index) {
  const s_table *tp = _GetTabPtr(index & ~0xff);
  const size_t slot = static_cast<size_t>(index & 0xff);
  // Slots not in use are still described, with inUse false; callers that want live indexes test it
  // or call liveIndex.
  if (tp == nullptr || tp->d.len == 0 || slot >= tp->indexes.size()) return std::nullopt;
  const s_index &ix = tp->indexes[slot];
  IndexInfo i;
  i.name = ix.name;
  i.inUse = ix.in_use == IND_IN_USE;
  i.unique = (ix.flags & IND_UNIQUE) != 0;
  i.unnamed = (ix.flags & IND_UNNAMED) != 0;
  i.number = ix.number;
  i.parts.reserve(ix.fields.size());
  for (const s_index_field &p : ix.fields)
    i.parts.push_back({p.field, (p.flags & KEY_DESCENDING) != 0, (p.flags & KEY_NOT_NULL) != 0, p.offset, p.len});
  return i;
}

std::optional<IndexInfo> liveIndex(int32_t index) {
  std::optional<IndexInfo> i = indexInfo(index);
  if (i && !i->inUse) i.reset();
  return i;
}

namespace {

// The kept copy of an index slot is what the library's record of it holds.
bool holdsDefinition(const IndexInfo &i, const s_index &ix) {
  // Every member that indexInfo copies must be compared here or in the loop below; one left out
  // would let keptLiveIndex return an outdated copy. The equal part counts also keep the loop
  // within ix.fields.
  if (!i.inUse || ix.in_use != IND_IN_USE || i.unique != ((ix.flags & IND_UNIQUE) != 0) ||
      i.unnamed != ((ix.flags & IND_UNNAMED) != 0) || i.number != ix.number || i.parts.size() != ix.fields.size() ||
      !(i.name == ix.name))
    return false;
  for (size_t n = 0; n < i.parts.size(); ++n) {
    const KeyPartInfo &a = i.parts[n];
    const s_index_field &b = ix.fields[n];
    if (a.field != b.field || a.descending != ((b.flags & KEY_DESCENDING) != 0) ||
        a.notNull != ((b.flags & KEY_NOT_NULL) != 0) || a.offset != b.offset || a.length != b.len)
      return false;
  }
  return true;
}

}  // namespace

// The pointer belongs to the kept table and must not be freed. Its address stays the same over
// later calls, but a later call for the same index may rewrite what it points to.
const IndexInfo *keptLiveIndex(int32_t index) {
  // One kept copy per index handle (schema, table slot and index slot are
  // its three low bytes); a slot whose definition changed is read afresh.
  static std::unordered_map<int32_t, std::unique_ptr<IndexInfo>> kept;
  const s_table *tp = _GetTabPtr(index & ~0xff);
  const size_t slot = static_cast<size_t>(index & 0xff);
  if (tp == nullptr || tp->d.len == 0 || slot >= tp->indexes.size() || tp->indexes[slot].in_use != IND_IN_USE)
    return nullptr;
  // Creates an empty entry on the first request for a handle. Bits above the third byte are
  // dropped, so handles that differ only there share one copy.
  std::unique_ptr<IndexInfo> &k = kept[index & 0xffffff];
  if (k != nullptr && holdsDefinition(*k, tp->indexes[slot])) return k.get();
  std::optional<IndexInfo> fresh = indexInfo(index);
  if (!fresh) return nullptr;
  // A changed definition is moved into the existing object, so pointers handed out earlier show
  // the new definition instead of dangling.
  if (k == nullptr) k = std::make_unique<IndexInfo>(std::move(*fresh));
  else *k = std::move(*fresh);
  return k.get();
}

// Asking can create: number -1 means the index does not exist yet, and _CreateIndex is then tried.
// The number is tested again because a result of 0 alone does not prove that one was assigned.
bool indexCreated(int32_t index) {
  s_index *ix = _GetIndPtr(index);
  return ix != nullptr && (ix->number != -1 || (_CreateIndex(ix) == 0 && ix->number != -1));
}

// Both arguments are whole record images, not extracted keys; 0 means equal keys. UPDATE compares
// the old and the new image under slot 0, the primary index, to see whether the key moves.
int32_t keyCompare(int32_t index, const char *a, const char *b) { return _KeyCmp(_GetIndPtr(index), a, b); }

std::optional<std::vector<int32_t>> cursorProjection(int32_t cursor) {
  const s_dbcur *cur = _GetCurPtr(cursor);
  // No result means that the cursor does not exist, which differs from a cursor with an empty
  // field list.
  if (cur == nullptr) return std::nullopt;
  return cur->fields;
}

// ---------------------------------------------------------------------------
// Table references

int32_t ListToTab(Node *ref, Environ &env) {
  // Accepts the reference cell that holds the name list, or the name list itself.
  Node *names = ref != nullptr && holdsSublist(ref->vtype) ? ref->car.listval : ref;
  const char *schemaName = names != nullptr ? names->car.text : nullptr;
  const char *tableName = names != nullptr && names->cdr != nullptr ? names->cdr->car.text : nullptr;
  int32_t schema = -1;
  if (schemaName != nullptr) {
    // The session's schema aliases are asked first, so an alias hides an open schema of the same
    // name.
    schema = env.findSchAlias(String(schemaName));
    if (schema < 0) schema = FindSchema(schemaName);
    if (schema < 0) return RunMsg("ER_SCH_NOTF", schemaName);
  } else {
    schema = FindSchema(nullptr);
    if (schema < 0) return RunMsg("ER_SCH_NCUR");
  }
  const int32_t table = tableName != nullptr ? FindDbTable(schema, tableName) : -1;
  if (table < 0) return RunMsg("ER_TAB_NOTF", tableName != nullptr ? tableName : "");
  return table;
}

int32_t getTabDescr(const String &schema, const String &table) {
  const char *s = schema.isNull() ? nullptr : toCharPtr(schema);
  int32_t handle = FindSchema(s);
  // Unlike ListToTab, a schema that is not open yet is opened here, and it stays open afterwards.
  // Failure gives -1, with no engine message set by this function.
  if (handle < 0) handle = OpenSchema(s, 16);
  if (handle < 0) return -1;
  return FindDbTable(handle, table.isNull() ? nullptr : toCharPtr(table));
}
