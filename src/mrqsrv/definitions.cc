/*
 * Holds the rules for schema, table, field and index definitions and turns these definitions into
 * words for the catalog and back. The check functions return an empty string when a definition is
 * acceptable and otherwise the text of the first rule it breaks. Each encode writes a format word
 * and then the members in a fixed order, and the matching decode reads them in that same order,
 * testing counts before it sizes a vector. Privilege lists pass through the same stream helpers
 * and are loaded into a Privilege object whenever a right has to be decided.
 */
#include "mrqsrv/definitions.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

#include "dbconn/privilege.h"
#include "itypes/connection.h"
#include "misc/byteenc.h"
#include "ob3cpp/obfield.h"
#include "mrqsrv/replystream.h"
#include "mrqsrv/requeststream.h"

namespace {

// The format word of the stored forms; a record of another format is a
// damaged catalog.
constexpr int32_t kSchemaFormat = 0x53430001;
// Tables: format 1 without checks, format 2 with the checks and in-checks
// after the indexes (format 1 records are read as tables without checks).
constexpr int32_t kTableFormat1 = 0x54420001;
constexpr int32_t kTableFormat = 0x54420002;

bool validClass(int32_t c) { return (c >= 0 && c <= 5) || (c >= 8 && c <= 10); }

// Whether a field of class c and length n has a storage: the client
// library's mapping (ob3cpp) asserts on any other, and neither a peer's
// definition nor a damaged stored one may stop the server.
bool storable(int32_t c, int32_t n) { return validClass(c) && (c != kClassNumber || n <= deflimits::kMaxNumberLength); }

// The bytes one element of a field of class c and length n takes: the
// library's storage of the class, or 0 for a field without one (the check
// refuses those).
int32_t storageSize(int32_t c, int32_t n) { return storable(c, n) ? ItypeSize(CalcItype(c, n), n) : 0; }

std::string tooLong(const char *what, int32_t max) { return std::string(what) + " longer than " + std::to_string(max); }

void putText(Connection &c, const std::string &s) { c << stringOf(s); }
// The result tells only whether textOf accepted the string. A stream that has run out shows in
// c.failed(), which the callers test further on.
bool getText(Connection &c, std::string &s) {
  String v;
  c >> v;
  return textOf(v, s);
}

// The count goes first because getWords has no other way to know where the list ends; an empty
// list is a single 0.
void putWords(Connection &c, const std::vector<int32_t> &w) {
  c << static_cast<int32_t>(w.size());
  for (int32_t x : w) c.pushWord(x);
}
bool getWords(Connection &c, std::vector<int32_t> &w) {
  int32_t n = 0;
  c >> n;
  // The count is tested before the resize, since a negative one would turn into a huge size_t and
  // a damaged large one into a huge allocation.
  if (c.failed() || n < 0 || n > ReplyStream::kMaxReplyWords) return false;
  w.resize(static_cast<size_t>(n));
  for (int32_t &x : w) c.popWord(x);
  return !c.failed();
}

void putPrivs(Connection &c, const PrivList &l) {
  c << static_cast<int32_t>(l.size());
  for (const PrivEntry &e : l) c << static_cast<int32_t>(e.id) << static_cast<int32_t>(e.idtype) << static_cast<int32_t>(e.priv);
}
bool getPrivs(Connection &c, PrivList &l) {
  int32_t n = 0;
  c >> n;
  if (c.failed() || n < 0 || n > Privilege::kMaxEntries) return false;
  l.resize(static_cast<size_t>(n));
  for (PrivEntry &e : l) {
    int32_t id = 0, type = 0, priv = 0;
    c >> id >> type >> priv;
    // This test must stay ahead of the casts below, which keep only 16 bits: an id of 65537 would
    // otherwise be stored as 1.
    if (!PrivPerm::fits(id, type, priv)) return false;
    e = PrivEntry{static_cast<uint16_t>(id), static_cast<uint16_t>(type), static_cast<uint16_t>(priv)};
  }
  return !c.failed();
}

}  // namespace

namespace {

// Adds to whatever p already holds, so the callers pass a fresh Privilege to have the decision
// rest on this list alone.
void fillPrivilege(Privilege &p, const PrivList &l) {
  for (const PrivEntry &e : l) p.add(e.id, e.idtype, e.priv);
}

}  // namespace

bool privAllowed(const PrivList &l, int32_t owner, int32_t uid, int32_t gid, int32_t mask) {
  Privilege p;
  fillPrivilege(p, l);
  return p.allowed(owner, uid, gid, mask);
}

void writePrivList(Connection &c, const PrivList &l) { putPrivs(c, l); }

bool readPrivList(Connection &c, PrivList &l) { return getPrivs(c, l); }

bool privCanGrant(const PrivList &l, int32_t owner, int32_t uid, int32_t gid, int32_t mask) {
  Privilege p;
  fillPrivilege(p, l);
  return p.canGrant(owner, uid, gid, mask);
}

// Gives 0 for a class or number length without a storage instead of reaching the library's
// assertion, so it can be called on a definition not yet checked.
int32_t FieldDef::elementSize() const { return storageSize(typeClass, length); }

// In a permanent table unnamed indexes are passed over, while in a temporary table the first entry
// counts whatever its name. The pointer leads into the indexes vector and is invalid once that
// vector changes; it is null when no index qualifies.
const IndexDef *TableDef::firstIndex() const {
  for (const IndexDef &ix : indexes)
    if (ix.named() || temporary) return &ix;
  return nullptr;
}

// Gives 1 only if field n carries the creation stamp flag and is also a part of the first index; a
// stamp in a later index does not count. The caller must pass a valid field number, as n is used
// as a subscript without a test.
int32_t TableDef::stampInKey(int32_t n) const {
  const IndexDef *first = firstIndex();
  if (first == nullptr || (fields[static_cast<size_t>(n)].flags & kFieldCreationStamp) == 0) return 0;
  for (const KeyPart &p : first->parts)
    if (p.field == n) return 1;
  return 0;
}

// Computed afresh from the fields and the first index; the stored flags member is not consulted.
// For example, a stamp in field 2 with first index parts 0 and 2 gives both kTabCreationStamp and
// kTabKeyStamp, but with parts 0 and 1 only kTabCreationStamp.
int32_t TableDef::derivedFlags() const {
  int32_t f = 0;
  for (size_t n = 0; n < fields.size(); ++n) {
    if (fields[n].flags & kFieldCreationStamp) f |= kTabCreationStamp;
    if (stampInKey(static_cast<int32_t>(n))) f |= kTabKeyStamp;
  }
  if (const IndexDef *first = firstIndex()) {
    for (const KeyPart &p : first->parts)
      if (p.field == kRecnoPart) f |= kTabKeyRecno;
  }
  return f;
}

std::string lowerName(const std::string &s) {
  std::string l = s;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 0x7F have where char is signed.
  for (char &c : l) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return l;
}

bool sameSchemaName(const std::string &a, const std::string &b) { return lowerName(a) == lowerName(b); }
// Only the leading kTableNameSignificant bytes count, so two names that differ only after them are
// the same table. The cut comes before the comparison, and shorter names are compared whole.
bool sameTableName(const std::string &a, const std::string &b) {
  const size_t n = deflimits::kTableNameSignificant;
  return lowerName(a.substr(0, n)) == lowerName(b.substr(0, n));
}
bool sameIndexName(const std::string &a, const std::string &b) { return lowerName(a) == lowerName(b); }

// A null string becomes an empty one, so the two cannot be told apart afterwards. A length of
// HIGH_LENGTH is refused before it can be used as a byte count, and out then keeps its old value.
bool textOf(const String &s, std::string &out) {
  if (s.length() == String::HIGH_LENGTH) return false;
  out = s.isNull() ? std::string() : std::string(toCharPtr(s), static_cast<size_t>(s.length()));
  return true;
}

String stringOf(const std::string &s) { return String(static_cast<int32_t>(s.size()), s.data()); }

// The bytes are compared as unsigned, so those above 0x7F are accepted, while the space and all
// control characters are refused.
std::string checkSchemaName(const std::string &name) {
  if (name.empty()) return "schema name empty";
  if (static_cast<int32_t>(name.size()) > deflimits::kMaxSchemaName) return tooLong("schema name", deflimits::kMaxSchemaName);
  for (unsigned char c : name)
    if (c <= ' ' || c == 0x7F || c == ',' || c == ':' || c == '/') return "schema name with a forbidden character";
  return {};
}

// The set of forbidden characters is built with its explicit length of 3, because a string made
// from the bare literal would end at the NUL and leave it out of the search.
std::string checkTableName(const std::string &name) {
  if (name.empty()) return "table name empty";
  if (static_cast<int32_t>(name.size()) > deflimits::kMaxTableName) return tooLong("table name", deflimits::kMaxTableName);
  // A NUL would cut the name in the table list the library reads.
  if (name.find_first_of(std::string(":\t\0", 3)) != std::string::npos) return "table name with a forbidden character";
  return {};
}

// With named false, empty and repeated names are let through, but the length limit on names still
// holds. The tests of class, length and dim come before f.size() is asked for, so the record sum
// is built only from fields that have a storage.
std::string checkFields(const std::vector<FieldDef> &fields, bool named) {
  using namespace deflimits;
  if (fields.empty()) return "table without fields";
  if (static_cast<int32_t>(fields.size()) > kMaxFields) return "more than " + std::to_string(kMaxFields) + " fields";
  int64_t record = kRecordPrefix;
  for (size_t n = 0; n < fields.size(); ++n) {
    const FieldDef &f = fields[n];
    if (!validClass(f.typeClass)) return "field type class " + std::to_string(f.typeClass);
    if (f.length < 0 || f.dim < 0 || f.ndec < 0 || f.ndec > 255) return "field length, dim or decimals out of range";
    if (f.typeClass == kClassNumber && f.length > kMaxNumberLength)
      return "number length above " + std::to_string(kMaxNumberLength);
    if (f.typeClass == kClassChar && f.length > kMaxRecordLength) return "field length above the record length";
    if (f.dim > kMaxRecordLength) return "field dim above the record length";
    // The client library (and the transfer objects both ends share) holds
    // lengths and dims in 16 bits.
    if (f.length > kMaxFieldWidth || f.dim > kMaxFieldWidth)
      return "field length or dim above " + std::to_string(kMaxFieldWidth);
    if (static_cast<int32_t>(f.name.size()) > kMaxFieldName) return tooLong("field name", kMaxFieldName);
    if (static_cast<int32_t>(f.description.size()) > kMaxText || static_cast<int32_t>(f.mask.size()) > kMaxText ||
        static_cast<int32_t>(f.collate.size()) > kMaxText)
      return tooLong("field text", kMaxText);
    if (named) {
      if (f.name.empty()) return "field without a name";
      // Each name is compared with the ones before it, without regard to case, so "Id" followed by
      // "ID" is refused at the second field.
      for (size_t m = 0; m < n; ++m)
        if (lowerName(fields[m].name) == lowerName(f.name)) return "field name twice";
    }
    // The sum starts at kRecordPrefix, not at 0, and is tested after each field, so the loop ends
    // at the first field that takes the record over the limit.
    record += f.size();
    if (record > kMaxRecordLength) return "record longer than " + std::to_string(kMaxRecordLength) + " bytes";
  }
  return {};
}

// Checks ix as a candidate for t and expects that it is not yet in t.indexes: a named index
// already in the list would be found as its own duplicate, and the count test allows for one more
// entry. The fields of t must be in place, since the key parts are checked against them.
std::string checkIndex(const TableDef &t, const IndexDef &ix) {
  using namespace deflimits;
  if (ix.kind != kIndexUnique && ix.kind != kIndexPlain && ix.kind != (kIndexUnique | kIndexNamed) &&
      ix.kind != (kIndexPlain | kIndexNamed))
    return "index kind " + std::to_string(ix.kind);
  if (static_cast<int32_t>(ix.name.size()) > kMaxIndexName) return tooLong("index name", kMaxIndexName);
  // A temporary table holds its unnamed indexes in the same list.
  if ((ix.named() || t.temporary) && static_cast<int32_t>(t.indexes.size()) >= kMaxNamedIndexes)
    return "more than " + std::to_string(kMaxNamedIndexes) + " indexes";
  if (ix.parts.empty()) return "index without key parts";
  int32_t key = 0;
  for (size_t n = 0; n < ix.parts.size(); ++n) {
    const KeyPart &p = ix.parts[n];
    // The library sends the record-number part with flags 0.
    const int32_t dir = p.flags & ~kPartNotNull;
    // The not-null bit has been masked out of dir, so it may go with either direction. What
    // remains must be exactly 1 or kPartDescending; 0 passes for the record number alone.
    if (dir != 1 && dir != kPartDescending && !(p.field == kRecnoPart && dir == 0))
      return "key part flags " + std::to_string(p.flags);
    for (size_t m = 0; m < n; ++m)
      if (ix.parts[m].field == p.field) return "key part twice";
    // The record number is no entry of t.fields, so it is dealt with before the field lookup and
    // has nothing a start or length could select.
    if (p.field == kRecnoPart) {
      if (p.start != 0 || p.length != 0) return "record-number part with a start or length";
      if (ix.parts.size() == 1 && !ix.unique()) return "record-number index not unique";
      key += 4;
      continue;
    }
    if (p.field < 0 || p.field >= static_cast<int32_t>(t.fields.size())) return "key part of no field";
    const FieldDef &f = t.fields[static_cast<size_t>(p.field)];
    if (!f.scalar() || f.typeClass == kClassBinary) return "key part of an array or binary field";
    if (f.typeClass == kClassChar) {
      // A length of 0 means the rest of the field from start. In a field of length 20 with start
      // 5, length 0 takes 15 bytes, 15 is accepted as well and 16 is refused. The max lets start 0
      // pass on a field of length 0. Comparing with f.length - p.start avoids a sum of start and
      // length that could overflow.
      if (p.start < 0 || p.start >= std::max(f.length, 1) || p.length < 0 || p.length > f.length - p.start)
        return "key part outside its field";
      key += p.length == 0 ? f.length - p.start : p.length;
    } else {
      // Parts of other classes cover the whole element, which may be given as 0 or as its exact
      // size.
      if (p.start != 0 || (p.length != 0 && p.length != f.elementSize())) return "key part outside its field";
      key += f.elementSize();
    }
    if (key > kMaxKeyLength) return "key of 256 bytes or more";
  }
  if (ix.named()) {
    for (const IndexDef &o : t.indexes)
      if (o.named() && sameIndexName(o.name, ix.name)) return "index name twice";
  }
  return {};
}

// The order of the writes is the stored form, so any change here needs the same change in decode
// and a way to tell older records apart.
std::vector<int32_t> encode(const SchemaDef &s) {
  ReplyStream w;
  w << kSchemaFormat << s.id;
  putText(w, s.name);
  putText(w, s.description);
  w << s.owner;
  putPrivs(w, s.privileges);
  return w.words();
}

// Members are filled as they are read, so after a false result s may be partly overwritten and
// must not be used.
bool decode(const std::vector<int32_t> &words, SchemaDef &s) {
  RequestStream r(words.data(), static_cast<int32_t>(words.size()));
  int32_t format = 0;
  r >> format >> s.id;
  if (format != kSchemaFormat || !getText(r, s.name) || !getText(r, s.description)) return false;
  r >> s.owner;
  return getPrivs(r, s.privileges) && !r.failed();
}

// Writes the newer format in every case, so a table read from a format 1 record gets the later
// form the next time it is encoded.
std::vector<int32_t> encode(const TableDef &t) {
  ReplyStream w;
  w << kTableFormat << t.classId << t.schemaId;
  putText(w, t.name);
  putText(w, t.description);
  w << t.flags << t.param << t.nextIndex << t.changed;
  putPrivs(w, t.privileges);
  w << static_cast<int32_t>(t.fields.size());
  for (const FieldDef &f : t.fields) {
    putText(w, f.name);
    putText(w, f.description);
    w << f.dim << f.typeClass << f.attribute << f.length << f.ndec << f.flags;
    putWords(w, f.defaultForm);
    putText(w, f.mask);
    putText(w, f.collate);
    w << f.refClass << f.refInstance;
  }
  w << static_cast<int32_t>(t.indexes.size());
  for (const IndexDef &ix : t.indexes) {
    w << ix.number;
    putText(w, ix.name);
    w << ix.kind << static_cast<int32_t>(ix.parts.size());
    for (const KeyPart &p : ix.parts) w << p.field << p.flags << p.start << p.length;
  }
  putWords(w, t.checkForm);
  // The checks follow the indexes rather than sitting with their fields, which keeps the part
  // before them laid out alike in both formats. No count is written here; decode relies on the
  // field count read earlier.
  for (const FieldDef &f : t.fields) {
    putWords(w, f.checkForm);
    putWords(w, f.inCheckForm);
  }
  return w.words();
}

// Accepts both table formats, which differ only in the tail after the indexes. As with the schema,
// a false result can leave t partly filled.
bool decode(const std::vector<int32_t> &words, TableDef &t) {
  RequestStream r(words.data(), static_cast<int32_t>(words.size()));
  int32_t format = 0, n = 0;
  r >> format >> t.classId >> t.schemaId;
  if ((format != kTableFormat && format != kTableFormat1) || !getText(r, t.name) || !getText(r, t.description)) return false;
  r >> t.flags >> t.param >> t.nextIndex >> t.changed;
  if (!getPrivs(r, t.privileges)) return false;
  r >> n;
  if (r.failed() || n < 0 || n > deflimits::kMaxFields) return false;
  t.fields.resize(static_cast<size_t>(n));
  for (FieldDef &f : t.fields) {
    if (!getText(r, f.name) || !getText(r, f.description)) return false;
    r >> f.dim >> f.typeClass >> f.attribute >> f.length >> f.ndec >> f.flags;
    if (!storable(f.typeClass, f.length)) return false;  // every form of the record needs its storage
    if (!getWords(r, f.defaultForm) || !getText(r, f.mask) || !getText(r, f.collate)) return false;
    r >> f.refClass >> f.refInstance;
  }
  r >> n;
  // checkIndex limits the number of indexes only for named ones and temporary tables, so the count
  // has its own bound here, ahead of the resize.
  if (r.failed() || n < 0 || n > 65535) return false;
  t.indexes.resize(static_cast<size_t>(n));
  for (IndexDef &ix : t.indexes) {
    int32_t parts = 0;
    r >> ix.number;
    if (!getText(r, ix.name)) return false;
    r >> ix.kind >> parts;
    if (r.failed() || parts < 0 || parts > 256) return false;
    ix.parts.resize(static_cast<size_t>(parts));
    for (KeyPart &p : ix.parts) r >> p.field >> p.flags >> p.start >> p.length;
  }
  // The caller's t may hold an earlier definition, and resize keeps existing elements. Without the
  // clearing, a format 1 record would leave the old checks in place.
  t.checkForm.clear();
  for (FieldDef &f : t.fields) {
    f.checkForm.clear();
    f.inCheckForm.clear();
  }
  if (format == kTableFormat) {
    if (!getWords(r, t.checkForm)) return false;
    for (FieldDef &f : t.fields) {
      if (!getWords(r, f.checkForm) || !getWords(r, f.inCheckForm)) return false;
    }
  }
  // Catches a failure in the reads that were not tested one by one, such as the key parts of the
  // last index in a format 1 record.
  return !r.failed();
}

// The string has 4 bytes for every value and may contain zero bytes, so it has to be handled by
// its size and not as a C string.
std::string be32(int32_t v) {
  std::string s(4, '\0');
  stlong(v, s.data());
  return s;
}
