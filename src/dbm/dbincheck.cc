// The in-checks of fields at work: the integrity lookup, the in-list
// search, their text forms and stored forms, and the C layer of checks.
// Nothing here trusts a check's handles: a field, table or index that does
// not exist makes a lookup fail and a text show what the value holds,
// never a fatal handle error.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dbm/dbexpr.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "ob3cpp/obfield.h"
#include "dbm/obincheck.h"
#include "itypes/objectid.h"

namespace {

// The tag getType() gives for a value that holds an ObjectId; toObjectId is called on a value
// after this test.
constexpr int16_t kObjectIdTag = 8;

s_table *tableIfAny(int32_t handle) { return _TableIfAny(handle); }

}  // namespace

// Tests schema, slot and table record itself before it calls _GetTabPtr, because that resolver
// reports an unknown schema or an empty slot as a fatal error. For 0x010305 the schema is 1 and
// the table slot 3; the low byte plays no part. Schema 0 resolves to the current schema, but table
// slot 0 gives null here.
s_table *_TableIfAny(int32_t handle) {
  const int32_t schema = (handle >> 16) & 0xff;
  if (schema > 2 || opened_schemas[schema] == nullptr) return nullptr;
  s_schema *sp = opened_schemas[schema];
  const int32_t slot = (handle >> 8) & 0xff;
  if (slot == 0 || slot >= sp->t_alloc() || sp->t[static_cast<size_t>(slot)].table == nullptr) return nullptr;
  // This call attaches a table that was not attached yet. A refused attach leaves d.len at 0,
  // which the next line turns into null.
  s_table *tp = _GetTabPtr(handle & ~0xff);
  return tp != nullptr && tp->d.len != 0 ? tp : nullptr;
}

namespace {

// The low byte is the field number plus 1, so 0x010305 gives field(4). Low byte 0, the "self"
// form, gives null, as does a number past the table's last field.
const s_field *fieldIfAny(int32_t handle) {
  s_table *tp = tableIfAny(handle);
  const int32_t n = handle & 0xff;
  return tp == nullptr || n == 0 || n > tp->d.n_fields ? nullptr : tp->field(n - 1);
}

// Unlike a field number, the index slot in the low byte counts from 0, so 0 is a valid index here.
// A slot that is not marked in use gives null.
const s_index *indexIfAny(int32_t handle) {
  s_table *tp = tableIfAny(handle);
  const size_t n = static_cast<size_t>(handle & 0xff);
  if (tp == nullptr || n >= tp->indexes.size() || tp->indexes[n].in_use != IND_IN_USE) return nullptr;
  return &tp->indexes[n];
}

// A field reference is an ObjectId {0, field handle}.
bool isFieldRef(const AnyValue *v) { return v != nullptr && v->getType() == kObjectIdTag && toObjectId(*v).classId() == 0; }
int32_t refHandle(const AnyValue &v) { return static_cast<int32_t>(toObjectId(v).instId()); }

// A constant "\001NAME" stands for the environment variable NAME; a
// missing variable is the null text (a check of client data never stops
// the process).
AnyValue constantValue(const AnyValue &v) {
  if (v.getType() == 1) {
    const String &s = string(v);
    // The length tests come first: an empty text has no first character, and HIGH_LENGTH is a
    // marker, not a count of characters. For "\001HOME" the name passed to getenv starts after the
    // first byte.
    if (s.length() > 0 && s.length() != String::HIGH_LENGTH && s[0] == '\001') return AnyValue(String(std::getenv(toCharPtr(s) + 1)));
  }
  return v;
}

// The text of a value by the value rule of the text forms.
String valueText(const AnyValue *v, int32_t typeClass) {
  if (v == nullptr) return String("\"\"");
  if (isFieldRef(v)) {
    const s_field *f = fieldIfAny(refHandle(*v));
    if (f != nullptr && !f->name.isNull()) return f->name;
    return toString(*v);
  }
  String text = toString(*v);
  // The text form shows the variable's name and not its present value: "\001HOME" becomes $HOME.
  if (v->getType() == 1 && text.length() > 0 && text.length() != String::HIGH_LENGTH && text[0] == '\001')
    return String("$") + String(toCharPtr(text) + 1);
  if (text.isNull()) text = String("");
  // Class 1 is quoted whatever it holds; classes 2 and 3 are quoted except for the words TODAY and
  // HOUR; other classes stay bare. So 12 prints as "12" for class 1 and as 12 for class 4.
  const bool quoted = typeClass == 1 || (typeClass == 2 && text != "TODAY") || (typeClass == 3 && text != "HOUR");
  return quoted ? String("\"") + text + String("\"") : text;
}

// Copies text into dst of size bytes, cut to fit.
void copyText(const String &text, char *dst, int32_t size) {
  if (dst == nullptr || size <= 0) return;
  // One byte is kept for the closing NUL: with size 4, "abcdef" becomes "abc". Null and
  // HIGH_LENGTH texts come out empty.
  const int32_t n = text.isNull() || text.length() == String::HIGH_LENGTH ? 0 : std::min(text.length(), size - 1);
  if (n > 0) memcpy(dst, toCharPtr(text), static_cast<size_t>(n));
  dst[n] = '\0';
}

// The handle with the table part of `table` and the low byte of `handle`.
int32_t retarget(int32_t handle, int32_t oldTable, int32_t newTable) {
  // A handle in another table slot comes back unchanged. Otherwise schema and slot are replaced
  // and the low byte stays: 0x010305 with old table 0x010300 and new table 0x020700 becomes
  // 0x020705.
  if ((handle & 0xff00) != (oldTable & 0xff00)) return handle;
  return (handle & ~0xffff00) | (newTable & 0xffff00) | (handle & 0xff);
}

// The cast rests on getType(), and null passes through as null, so callers need one pointer test
// for both "no check" and "another kind of check".
ObIntegrity *asIntegrity(InCheck *c) {
  return c != nullptr && c->getType() == IN_CHECK_INTEGRITY ? static_cast<ObIntegrity *>(c) : nullptr;
}
const ObIntegrity *asIntegrity(const InCheck *c) {
  return c != nullptr && c->getType() == IN_CHECK_INTEGRITY ? static_cast<const ObIntegrity *>(c) : nullptr;
}
const ObInList *asInList(const InCheck *c) {
  return c != nullptr && c->getType() == IN_CHECK_IN_LIST ? static_cast<const ObInList *>(c) : nullptr;
}

// Makes an empty check of the stored kind and lets load fill it. A result other than 0 frees the
// half-filled check and gives null; on success the caller owns the check. An unknown kind gives
// null without calling load.
template <class Load>
InCheck *makeLoaded(int32_t kind, Load load) {
  std::unique_ptr<InCheck> c;
  if (kind == IN_CHECK_INTEGRITY) {
    c = std::make_unique<ObIntegrity>();
  } else if (kind == IN_CHECK_IN_LIST) {
    c = std::make_unique<ObInList>();
  } else {
    return nullptr;
  }
  return load(*c) == 0 ? c.release() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// ObIntegrity

int32_t ObIntegrity::setKey(int32_t index, int32_t row, const char *record, int32_t table) const {
  // Index -1 means the check's own index. Another handle may name an alias of the index's table,
  // and the key is then built in that alias's record buffer, which is how valid() uses it.
  if (index == -1) index = static_cast<int32_t>(this->index().instId());
  const s_index *ix = indexIfAny(index);
  char *target = ix == nullptr ? nullptr : _GetTabBuff(index);
  if (target == nullptr || record == nullptr) return -1;
  // Values beyond the index's parts are ignored. With fewer values than parts, the remaining parts
  // of the target keep the bytes they had.
  const int32_t parts = std::min<int32_t>(nKeyValues(), static_cast<int32_t>(ix->fields.size()));
  // Every value is read before any is written: record may be the target.
  std::vector<AnyValue> values;
  for (int32_t i = 0; i < parts; ++i) {
    const AnyValue *k = keyValue(i);
    if (k == nullptr) {
      // An absent key value still takes a place, so that values[i] stays matched to index part i.
      values.emplace_back();
    } else if (isFieldRef(k)) {
      // Just the field number of the reference is used; the table comes from the argument, so the
      // record may belong to an alias. A number that does not fit returns -1 before the target has
      // been touched.
      s_table *tp = tableIfAny(table);
      const int32_t n = refHandle(*k) & 0xff;
      if (tp == nullptr || n == 0 || n > tp->d.n_fields) return -1;
      const s_field *f = tp->field(n - 1);
      // The row matters for an array field; a field with dim 0 is read at row 0 whatever row was
      // passed.
      const char *place = _GetFldBuff(const_cast<char *>(record), f, tp, f->d.dim == 0 ? 0 : row, "setKey");
      values.push_back(DbFieldValueAt(*f, place));
    } else {
      values.push_back(constantValue(*k));
    }
  }
  const s_table *it = ix->table;
  for (int32_t i = 0; i < parts; ++i) {
    const s_index_field &p = ix->fields[static_cast<size_t>(i)];
    const int32_t n = p.field & 0xff;
    // Field number 0 in an index part stands for the record id, which lives in the record's prefix
    // and not in a field.
    if (n == 0) {
      const int32_t recno = toInt(values[static_cast<size_t>(i)]);
      memcpy(target + offsetof(record_prefix, recno), &recno, sizeof recno);
      continue;
    }
    const s_field &f = *const_cast<s_table *>(it)->field(n - 1);
    AnyValue v = values[static_cast<size_t>(i)];
    // A text given for another class stands for the value it writes.
    if (v.getType() == 1 && f.type != 1) v = BuildAnyValue(toCharPtr(string(v)), &f);
    char *place = target + f.offset;
    // Where the part begins inside its field. With the field at offset 20 and the part at 24,
    // start is 4, and the value's first characters go to place + 4.
    const int32_t start = p.offset - f.offset;
    if (f.type == 1) {
      // A part of a text field: the characters from its start.
      const String s = ::toString(v);
      const int32_t len = s.isNull() || s.length() == String::HIGH_LENGTH ? 0 : s.length();
      // Clearing first pads a short value and removes what an earlier key left: "ab" in a part of
      // 4 bytes is stored as a, b, 0, 0.
      memset(place + start, 0, p.len);
      if (s.length() == String::HIGH_LENGTH) {
        // The HIGH_LENGTH text has no characters to copy; it is stored as 0xff bytes, the highest
        // in byte order.
        memset(place + start, 0xff, p.len);
      } else {
        memcpy(place + start, toCharPtr(s), static_cast<size_t>(std::min<int32_t>(len, p.len)));
      }
      continue;
    }
    _StoreFieldValue(f, v, place, f.length);
  }
  return 0;
}

// Gives 1 when the check holds, 0 when it does not and -1 when the lookup could not be made. It
// builds the key in an alias of the index's table, searches there, and afterwards restores the
// buffer and the current table, so the caller's position and data are not disturbed.
int32_t ObIntegrity::valid(int32_t field, int32_t row, int32_t alias) const {
  const int32_t index = static_cast<int32_t>(this->index().instId());
  s_table *it = tableIfAny(index);
  s_table *ft = tableIfAny(field);
  const s_index *ix = indexIfAny(index);
  if (it == nullptr || ft == nullptr || ix == nullptr) return -1;
  char *record = _GetTabBuff(field);
  if (record == nullptr) return -1;
  // The key goes into an alias of the index's table: the check's alias
  // when it has one over the same table, else a temporary one (which does
  // not become the current table).
  int32_t via = it == ft && alias > 0 && tableIfAny(alias) == it ? alias & ~0xff : 0;
  int32_t temporary = 0;
  s_schema *sp = it->schema;
  // Slot 0 holds the current table. It is remembered because making and deleting an alias can
  // change it, and is put back after both, also when CreateAlias fails.
  s_table *current = sp->t[0].table;
  if (via == 0) {
    temporary = CreateAlias(_TableHandle(it));
    sp->t[0].table = current;
    if (temporary == -1) return -1;
    via = temporary;
  }
  // Joins the alias's schema and slot with the index's own slot: alias 0x010700 and index 0x010302
  // give 0x010702.
  const int32_t lookup = via | (index & 0xff);
  char *buffer = _GetTabBuff(lookup);
  // This start value stays when there is no buffer or setKey fails, so both end as -1 below and
  // not as "not found".
  int32_t found = -2;
  if (buffer != nullptr) {
    // The lookup writes the found key over its buffer: it is given back.
    const std::vector<char> saved(buffer, buffer + it->d.len + 4);
    const std::vector<char> source(record, record + ft->d.len + 4);
    if (setKey(lookup, row, source.data(), field & ~0xff) == 0) {
      // FindRecord gets the number of parts for a partial key, and 0 when the values cover the
      // index: 2 values on a 3-part index pass 2, 3 values pass 0.
      const int32_t n = nKeyValues() < static_cast<int32_t>(ix->fields.size()) ? nKeyValues() : 0;
      found = FindRecord(lookup, 1, static_cast<int16_t>(n));
    }
    memcpy(buffer, saved.data(), saved.size());
  }
  if (temporary != 0) {
    DeleteAlias(temporary);
    sp->t[0].table = current;
  }
  // A result of -1 counts as "no such record" and is a proper answer; lower results are failures,
  // which negation must not turn into a pass. Record 7 gives 1 for a plain check and 0 for a
  // negated one, and -1 gives the reverse.
  if (found < -1) return -1;
  return (found >= 0) != negation() ? 1 : 0;
}

// Compares the table records behind the handles and not the handles, so an alias of the table
// matches too.
bool ObIntegrity::referenced(int32_t table) const {
  const int32_t index = static_cast<int32_t>(this->index().instId());
  s_table *a = tableIfAny(index);
  return a != nullptr && a == tableIfAny(table);
}

// Moves the index and the field references among key and display values by the rule of retarget.
// Constants are left alone. The values are changed in place through the pointers the check gives
// out.
void ObIntegrity::correctRefs(int32_t oldTable, int32_t newTable) {
  setIndex(ObjectId(0, static_cast<uint32_t>(retarget(static_cast<int32_t>(index().instId()), oldTable, newTable))));
  for (int32_t i = 0; i < nKeyValues(); ++i) {
    AnyValue *v = keyValue(i);
    if (isFieldRef(v)) *v = AnyValue(ObjectId(0, static_cast<uint32_t>(retarget(refHandle(*v), oldTable, newTable))));
  }
  for (int32_t i = 0; i < nDspFields(); ++i) {
    AnyValue *v = dspField(i);
    if (isFieldRef(v)) *v = AnyValue(ObjectId(0, static_cast<uint32_t>(retarget(refHandle(*v), oldTable, newTable))));
  }
}

// The class argument is not used: each key value is quoted by the type of its index part. The last
// key value and the first display value are left out, so three key values show two, as in: in
// orders by byno("A", "B").
String ObIntegrity::toString(int32_t) const {
  const int32_t index = static_cast<int32_t>(this->index().instId());
  s_table *tp = tableIfAny(index);
  const s_index *ix = indexIfAny(index);
  String text(negation() ? "not in " : "in ");
  text = text + (tp != nullptr ? tp->name : String("?"));
  // An index in slot 0 is not named in the text.
  if ((index & 0xff) != 0 && ix != nullptr) text = text + String(" by ") + ix->name;
  if (nKeyValues() - 1 > 0) {
    text = text + String("(");
    for (int32_t i = 0; i < nKeyValues() - 1; ++i) {
      // Class 1 holds when the part's field cannot be found, so a constant is then shown quoted.
      int32_t cls = 1;
      if (ix != nullptr && i < static_cast<int32_t>(ix->fields.size())) {
        // The schema bits come from the index handle, since fieldIfAny needs schema, table slot
        // and field number together.
        const s_field *f = fieldIfAny(ix->fields[static_cast<size_t>(i)].field | (index & 0xff0000));
        if (f != nullptr) cls = f->type;
      }
      if (i > 0) text = text + String(", ");
      text = text + valueText(keyValue(i), cls);
    }
    text = text + String(")");
  }
  if (nDspFields() > 1) {
    // One display value shown is written as :x, several as :(x, y).
    const bool many = nDspFields() - 1 > 1;
    text = text + String(many ? ":(" : ":");
    for (int32_t i = 1; i < nDspFields(); ++i) {
      if (i > 1) text = text + String(", ");
      text = text + valueText(dspField(i), 1);
    }
    if (many) text = text + String(")");
  }
  return text;
}

// ---------------------------------------------------------------------------
// ObInList

int32_t ObInList::find(const AnyValue &v) const {
  // Gives the position of the first equal entry, so of two equal keys the earlier one supplies the
  // display value. Environment constants are looked up anew at each search, and null entries are
  // passed over.
  for (int32_t i = 0; i < nKeyValues(); ++i) {
    const AnyValue *k = keyValue(i);
    if (k != nullptr && cmp(v, constantValue(*k)) == 0) return i;
  }
  return -1;
}

// Keys are quoted by the class given, display values as text. Keys A and B, with a display value
// for A alone, give: in ("A":"Active", "B").
String ObInList::toString(int32_t typeClass) const {
  String text(negation() ? "not in (" : "in (");
  for (int32_t i = 0; i < nKeyValues(); ++i) {
    if (i > 0) text = text + String(", ");
    text = text + valueText(keyValue(i), typeClass);
    // An entry without a display value shows its key alone.
    if (i < nDspFields() && dspField(i) != nullptr) text = text + String(":") + valueText(dspField(i), 1);
  }
  return text + String(")");
}

// A null or empty check refers to nothing and passes. For an integrity check the index must exist
// as well as the fields named.
bool _InCheckRefsExist(const InCheck *c) {
  if (c == nullptr || !*c) return true;
  if (const ObIntegrity *g = asIntegrity(c); g != nullptr && indexIfAny(static_cast<int32_t>(g->index().instId())) == nullptr)
    return false;
  // One loop runs over both lists, key values first: with 2 key values, i = 2 is display value 0.
  for (int32_t i = 0; i < c->nKeyValues() + c->nDspFields(); ++i) {
    const AnyValue *v = i < c->nKeyValues() ? c->keyValue(i) : c->dspField(i - c->nKeyValues());
    // An ObjectId with a class other than 0 is not a field reference and fails here; constants and
    // null values pass.
    if (v != nullptr && v->getType() == kObjectIdTag && (!isFieldRef(v) || fieldIfAny(refHandle(*v)) == nullptr))
      return false;
  }
  return true;
}

// Gives the handle of the first table in the same schema with a field whose integrity check looks
// into this table, or -1. With self false the table's own fields are not searched.
int32_t _FindTabReference(int32_t table, bool self) {
  s_table *target = tableIfAny(table);
  if (target == nullptr) return -1;
  s_schema *sp = target->schema;
  // Taken from the table and not from the argument, whose schema bits may be 0 for the current
  // schema.
  const int32_t schema = _TableHandle(target) & 0xff0000;
  for (int32_t slot = 1; slot < sp->t_alloc(); ++slot) {
    const s_tabslot &ts = sp->t[static_cast<size_t>(slot)];
    // Alias slots share another slot's table, which is searched under its own slot.
    if (ts.table == nullptr || ts.alias_ot != 0) continue;
    // This attaches tables not used so far, so their checks are seen too. A table that cannot be
    // attached is skipped.
    s_table *tp = tableIfAny(schema | slot << 8);
    if (tp == nullptr || (!self && tp == target)) continue;
    for (int32_t i = 0; i < tp->d.n_fields; ++i) {
      if (InCheckReferenced(tp->field(i)->inCheck.get(), table)) return schema | slot << 8;
    }
  }
  return -1;
}

int32_t FindTabReference(int32_t table) { return _FindTabReference(table, true); }

// ---------------------------------------------------------------------------
// Stored forms

InCheck *loadOb(const char *&p, const char *end) {
  // Reading goes through a copy, and p moves on after a stored "none" or a full load. A null
  // result with p moved therefore means no check, and with p unmoved a failed load.
  const char *q = p;
  const int32_t kind = InCheck::loadKind(q, end);
  if (kind == IN_CHECK_NONE) {
    p = q;
    return nullptr;
  }
  InCheck *c = makeLoaded(kind, [&](InCheck &x) { return x.loadBody(q, end); });
  if (c != nullptr) p = q;
  return c;
}

// The file position is not put back after a failure, and null stands for both a stored "none" and
// a failed load.
InCheck *loadOb(FILE *f) {
  const int32_t kind = InCheck::loadKind(f);
  return makeLoaded(kind, [&](InCheck &x) { return x.loadBody(f); });
}

// ---------------------------------------------------------------------------
// The C layer of in-checks

InCheck *CreateIntegrity(int32_t index, int32_t nKeys, int32_t nDsp, bool negated) {
  // The lists are filled by the Add calls: they start empty.
  (void)nKeys;
  (void)nDsp;
  return new ObIntegrity(negated, ObjectId(0, static_cast<uint32_t>(index)));
}

InCheck *CreateIntegrity(int32_t, int32_t, int32_t index, int32_t nKeys, int32_t nDsp, bool negated) {
  return CreateIntegrity(index, nKeys, nDsp, negated);
}

InCheck *CreateInList(int32_t, bool negated) { return new ObInList(negated); }

// A text of the form "\001NAME" is kept as given; the variable is read when the check is applied.
void AddInCheckKeyVal(InCheck *c, const char *text) {
  if (c != nullptr) c->addKeyVal(AnyValue(String(text)));
}
void AddInCheckDspVal(InCheck *c, const char *text) {
  if (c != nullptr) c->addDspFld(AnyValue(String(text)));
}
// The handle is stored without a test that the field exists; _InCheckRefsExist makes that test.
void AddInCheckKeyFld(InCheck *c, int32_t field) {
  if (c != nullptr) c->addKeyVal(AnyValue(ObjectId(0, static_cast<uint32_t>(field))));
}
void AddInCheckDspFld(InCheck *c, int32_t field) {
  if (c != nullptr) c->addDspFld(AnyValue(ObjectId(0, static_cast<uint32_t>(field))));
}

// For checks the caller still owns. Once SetInCheck has succeeded, the field owns the check and it
// must not be deleted here.
void DeleteInCheck(InCheck *c) { delete c; }

InCheck *LoadInCheck(const char *buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return nullptr;
  const char *p = buffer;
  return loadOb(p, buffer + size);
}

// The length is compared with size before a byte is written, so a buffer that is too small is left
// untouched. Gives the number of bytes stored, or -1.
int32_t StoreInCheck(const InCheck *c, char *buffer, int32_t size) {
  if (c == nullptr || buffer == nullptr) return -1;
  const int32_t n = c->storeLength();
  if (n > size) return -1;
  char *p = buffer;
  c->store(p);
  return n;
}

bool InCheckIsInList(const InCheck *c) { return asInList(c) != nullptr; }
bool InCheckIsNegated(const InCheck *c) { return c != nullptr && c->negation(); }

// An integrity check ignores v and reads its key from the record buffer of field's table, so the
// new value must already be there. A lookup that fails (-1) counts as not valid, for a negated
// check too.
bool InCheckValidValue(InCheck *c, const AnyValue &v, int32_t field, int32_t row, int32_t alias) {
  if (c == nullptr || !*c) return true;
  if (const ObIntegrity *i = asIntegrity(c)) return i->valid(field, row, alias) == 1;
  if (const ObInList *l = asInList(c)) return (l->find(v) != -1) != l->negation();
  return true;
}

bool InCheckValid(InCheck *c, const char *text, int32_t field, int32_t row, int32_t alias) {
  if (c == nullptr || !*c) return true;
  const s_field *f = fieldIfAny(field);
  // The text is read as the field's type so that it can equal typed list entries. Without such a
  // field it stays text.
  const AnyValue v = f == nullptr ? AnyValue(String(text)) : BuildAnyValue(text, f);
  return InCheckValidValue(c, v, field, row, alias);
}

// The result points into one static String, so it holds until the next call that finds a
// description; copy it to keep it. Null means no list, no matching entry or an entry without a
// display value.
const char *InListDescr(const s_field *f, const char *text) {
  static String shown;
  if (f == nullptr || text == nullptr) return nullptr;
  const ObInList *l = asInList(f->inCheck.get());
  if (l == nullptr) return nullptr;
  const int32_t i = l->find(BuildAnyValue(text, f));
  if (i < 0 || i >= l->nDspFields() || l->dspField(i) == nullptr) return nullptr;
  // A display value that is no text shows its text form.
  shown = ::toString(*l->dspField(i));
  return toCharPtr(shown);
}

int32_t InListMaxDescrLen(const InCheck *c) {
  const ObInList *l = asInList(c);
  return l == nullptr ? 0 : l->maxDspLen();
}

bool InCheckReferenced(const InCheck *c, int32_t table) {
  const ObIntegrity *i = asIntegrity(c);
  return i != nullptr && i->referenced(table);
}

// Gives 0 when the check is null or not an integrity check.
int32_t IntegrityIndex(const InCheck *c) {
  const ObIntegrity *i = asIntegrity(c);
  return i == nullptr ? 0 : static_cast<int32_t>(i->index().instId());
}

int32_t IntegritySetKey(InCheck *c, int32_t index, int32_t row, const char *record, int32_t table) {
  const ObIntegrity *i = asIntegrity(c);
  return i == nullptr ? -1 : i->setKey(index, row, record, table);
}

void IntegrityCorrectRefs(InCheck *c, int32_t oldTable, int32_t newTable) {
  if (ObIntegrity *i = asIntegrity(c)) i->correctRefs(oldTable, newTable);
}

// -1 tells a missing check from one with an empty list.
int32_t InCheckNKeyVal(const InCheck *c) { return c == nullptr ? -1 : c->nKeyValues(); }
int32_t InCheckNDspFld(const InCheck *c) { return c == nullptr ? -1 : c->nDspFields(); }

// A null key value inside the range counts as a constant, since it is not a field reference.
bool IntegrityKeyValConst(const InCheck *c, int32_t i) {
  const ObIntegrity *g = asIntegrity(c);
  return g != nullptr && i >= 0 && i < g->nKeyValues() && !isFieldRef(g->keyValue(i));
}

// -1 covers a constant, a position out of range and a check of another kind.
int32_t IntegrityGetKeyFld(const InCheck *c, int32_t i) {
  const ObIntegrity *g = asIntegrity(c);
  if (g == nullptr || i < 0 || i >= g->nKeyValues() || !isFieldRef(g->keyValue(i))) return -1;
  return refHandle(*g->keyValue(i));
}

int32_t IntegrityGetDspFld(const InCheck *c, int32_t i) {
  const ObIntegrity *g = asIntegrity(c);
  if (g == nullptr || i < 0 || i >= g->nDspFields() || !isFieldRef(g->dspField(i))) return -1;
  return refHandle(*g->dspField(i));
}

// Gives the value as held: no quotes are added and an environment constant is not resolved. A
// position out of range writes an empty text.
void InCheckGetKeyVal(const InCheck *c, int32_t i, char *dst, int32_t size) {
  const AnyValue *v = c != nullptr && i >= 0 && i < c->nKeyValues() ? c->keyValue(i) : nullptr;
  copyText(v == nullptr ? String() : ::toString(*v), dst, size);
}

void InCheckGetDspVal(const InCheck *c, int32_t i, char *dst, int32_t size) {
  const AnyValue *v = c != nullptr && i >= 0 && i < c->nDspFields() ? c->dspField(i) : nullptr;
  copyText(v == nullptr ? String() : ::toString(*v), dst, size);
}

// A null check writes an empty text. The class given affects in-lists; integrity checks take
// theirs from the index.
void InCheckToString(const InCheck *c, char *dst, int32_t size, int32_t typeClass) {
  String text;
  if (const ObIntegrity *i = asIntegrity(c)) {
    text = i->toString(typeClass);
  } else if (const ObInList *l = asInList(c)) {
    text = l->toString(typeClass);
  }
  copyText(text, dst, size);
}
