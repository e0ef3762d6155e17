// InCheck, Integrity and InList: the lists, and the reader of the
// connection form. The reader trusts nothing it receives: the counts are
// bounded before a list is sized, and a short or malformed stream leaves
// no check and no half-read values behind.
#include "expr/incheck.h"

#include "itypes/connection.h"
#include "itypes/string.h"
#include "misc/byteenc.h"

namespace {

// Lists start empty and grow in steps of this many slots.
constexpr int32_t LIST_BLOCK = 8;

int32_t nonNegative(int32_t n) { return n < 0 ? 0 : n; }

// Deletes every value of the list and makes it n empty slots.
void resetList(PtrArray<AnyValue> &list, int32_t n) {
  // The list owns its values, so they are deleted before clear() drops the pointers. Deleting an
  // empty slot does nothing, so a partly filled list is handled too.
  for (int32_t i = 0; i < list.dim(); ++i) delete list.elem(i);
  list.clear();
  list.reAlloc(n);
}

// Reads list.dim() values into the list's slots; false when the stream
// fails on the way.
bool readValues(Connection &c, PtrArray<AnyValue> &list) {
  for (int32_t i = 0; i < list.dim(); ++i) {
    AnyValue *v = new AnyValue;
    c >> *v;
    // The value goes into its slot before the failure test, so that the caller's clearLists() also
    // deletes the one whose read failed.
    list[i] = v;
    if (c.failed()) return false;
  }
  return true;
}

// Bytes of a value's buffer form (the tag and what follows it).
int32_t valueStoreLength(const AnyValue *v) {
  // The result must match what storeValue() writes, because storeLength() sums these figures. A
  // kind with a 4-byte value takes 2 + 4 = 6 bytes; an empty slot, or a kind not listed below,
  // counts as the tag alone.
  constexpr int32_t tag = 2;
  if (v == nullptr) return tag;
  switch (v->getType()) {
    case 0: return tag + Num::storeLength();
    case 1: return tag + string(*v).storeLength();
    case 2: case 3: case 5: return tag + 4;
    case 6: case 8: return tag + 8;
    default: return tag;
  }
}

// Writes an empty slot as a default-constructed AnyValue, so that the number of values written
// equals the count stored ahead of them.
void storeValue(const AnyValue *v, char *&p) {
  if (v == nullptr) {
    AnyValue().store(p);
  } else {
    v->store(p);
  }
}

void st16(int32_t v, char *&p) {
  stshort(v, p);
  p += 2;
}

// Reads 4 bytes and moves p past them; with fewer left before end, both p and v stay as they were.
bool ld32(const char *&p, const char *end, int32_t &v) {
  if (end - p < 4) return false;
  v = ldlong(p);
  p += 4;
  return true;
}

// Reads a count and that many values from [p, end) into the list.
bool loadValues(const char *&p, const char *end, int32_t n, PtrArray<AnyValue> &list) {
  resetList(list, n);
  // A list that did not get its n slots is caught here, before the loop writes into slots that do
  // not exist.
  if (list.dim() != n) return false;
  for (int32_t i = 0; i < n; ++i) {
    auto *v = new AnyValue;
    list[i] = v;
    if (v->load(p, end) != 0) return false;
  }
  return true;
}

bool loadValues(FILE *f, int32_t n, PtrArray<AnyValue> &list) {
  resetList(list, n);
  if (list.dim() != n) return false;
  for (int32_t i = 0; i < n; ++i) {
    auto *v = new AnyValue;
    list[i] = v;
    if (v->load(f) != 0) return false;
  }
  return true;
}

// The argument before is 0 or a count that has already passed this test. Bounding n first keeps
// before + n at 16384 or less, so the sum cannot overflow. With before at 8192, n = 0 passes and n
// = 1 is refused.
bool countOk(int32_t n, int32_t before) {
  return n >= 0 && n <= IN_CHECK_MAX_VALUES && before + n <= IN_CHECK_MAX_VALUES;
}

}  // namespace

InCheck::InCheck() : keyValues(0, LIST_BLOCK), dspFields(0, LIST_BLOCK) {}

// Even with false the check becomes defined, since setNegation() makes negated non-null.
InCheck::InCheck(bool negated) : InCheck() { setNegation(negated); }

InCheck::InCheck(int32_t nKeys, int32_t nDsp, bool negated)
    : negated(negated), keyValues(nonNegative(nKeys), LIST_BLOCK), dspFields(nonNegative(nDsp), LIST_BLOCK) {}

InCheck::InCheck(Connection &c) : InCheck() { readBody(c); }

InCheck::~InCheck() { clearLists(); }

int32_t InCheck::getType() const { return IN_CHECK_NONE; }

int32_t InCheck::addKeyVal(const AnyValue &v) {
  AnyValue *copy = new AnyValue(v);
  const int32_t i = keyValues.add(copy);
  // The list owns the copy only once add() has given an index; on a negative result it must be
  // deleted here.
  if (i < 0) delete copy;
  return i;
}

int32_t InCheck::addDspFld(const AnyValue &v) {
  AnyValue *copy = new AnyValue(v);
  const int32_t i = dspFields.add(copy);
  if (i < 0) delete copy;
  return i;
}

void InCheck::setNValues(int32_t n) {
  // The values that fall off the end are owned: delete them first.
  for (int32_t i = nonNegative(n); i < keyValues.dim(); ++i) {
    delete keyValues.elem(i);
    // The slot is emptied so that no pointer to a deleted value is left when the list is resized.
    // Going from 4 slots to 1 empties slots 1 to 3; growing skips the loop.
    keyValues[i] = nullptr;
  }
  keyValues.reAlloc(nonNegative(n));
}

int32_t InCheck::receive(Connection &c) {
  int32_t kind = 0;
  c >> kind;
  return c.failed() ? -1 : kind;
}

void InCheck::sendEmpty(Connection &c) { c << IN_CHECK_NONE; }

int32_t InCheck::readBody(Connection &c) {
  clearLists();
  // From here negated stays null until everything has been read, so each early return leaves an
  // undefined check.
  negated = Boolean();
  int32_t neg = 0;
  int32_t nKeys = 0;
  int32_t nDsp = 0;
  c >> neg >> nKeys >> nDsp;
  if (c.failed()) return -1;
  // Each count is checked on its own first, so that the sum cannot overflow.
  if (nKeys < 0 || nDsp < 0 || nKeys > IN_CHECK_MAX_VALUES || nDsp > IN_CHECK_MAX_VALUES ||
      nKeys + nDsp > IN_CHECK_MAX_VALUES) {
    c.setFailed();
    return -1;
  }
  resetList(keyValues, nKeys);
  resetList(dspFields, nDsp);
  if (keyValues.dim() != nKeys || dspFields.dim() != nDsp || !readValues(c, keyValues) ||
      !readValues(c, dspFields)) {
    clearLists();
    c.setFailed();
    return -1;
  }
  // Any non-zero word means negated here, whereas the buffer form read by loadBody() accepts just
  // 0 and 1.
  negated = Boolean(neg != 0);
  return 0;
}

void InCheck::clearLists() {
  resetList(keyValues, 0);
  resetList(dspFields, 0);
}

Integrity::Integrity(bool negated, const ObjectId &index) : InCheck(negated), index_(index) {}

Integrity::Integrity(const ObjectId &index, int32_t nKeys, int32_t nDsp, bool negated)
    : InCheck(nKeys, nDsp, negated), index_(index) {}

Integrity::Integrity(Connection &c) : InCheck(c) {
  if (c.failed()) return;
  // The index follows the values in this form, while the stored forms put it before the counts. It
  // is read into a local, so index_ is set only after a good read.
  ObjectId id;
  c >> id;
  if (c.failed()) {
    clearLists();
    negated = Boolean();
    return;
  }
  index_ = id;
}

int32_t Integrity::getType() const { return IN_CHECK_INTEGRITY; }

int32_t InList::getType() const { return IN_CHECK_IN_LIST; }

int32_t InList::maxDspLen() const {
  int32_t longest = 0;
  for (int32_t i = 0; i < dspFields.dim(); ++i) {
    const AnyValue *v = dspFields.elem(i);
    if (v == nullptr || v->isNull()) continue;
    const int32_t len = toString(*v).length();
    if (len > longest) longest = len;
  }
  return longest;
}

// ---- stored forms ----

int32_t InCheck::storeLength() const {
  if (!*this || getType() == IN_CHECK_NONE) return 2;
  // Kind, negated byte and two counts make 11 bytes, or 19 with an index. An in-list with one
  // 4-byte key and no display values takes 11 + 6 = 17.
  int32_t n = 2 + 1 + 4 + 4 + (getType() == IN_CHECK_INTEGRITY ? 8 : 0);
  for (int32_t i = 0; i < keyValues.dim(); ++i) n += valueStoreLength(keyValues.elem(i));
  for (int32_t i = 0; i < dspFields.dim(); ++i) n += valueStoreLength(dspFields.elem(i));
  return n;
}

void InCheck::store(char *&p) const {
  if (!*this || getType() == IN_CHECK_NONE) {
    st16(IN_CHECK_NONE, p);
    return;
  }
  st16(getType(), p);
  *p++ = negation() ? 1 : 0;
  // The cast relies on IN_CHECK_INTEGRITY coming only from an Integrity; a new subclass must not
  // return that kind unless it derives from it.
  if (getType() == IN_CHECK_INTEGRITY) static_cast<const Integrity *>(this)->index().store(p);
  stlong(keyValues.dim(), p);
  p += 4;
  for (int32_t i = 0; i < keyValues.dim(); ++i) storeValue(keyValues.elem(i), p);
  stlong(dspFields.dim(), p);
  p += 4;
  for (int32_t i = 0; i < dspFields.dim(); ++i) storeValue(dspFields.elem(i), p);
}

int InCheck::store(FILE *f) const {
  if (!*this || getType() == IN_CHECK_NONE) return stShort(f, IN_CHECK_NONE) < 0 ? -1 : 0;
  // A failed write is remembered in r while the later fields are still tried, so -1 says that some
  // write failed, not which one or how much reached the file.
  int r = stShort(f, static_cast<int16_t>(getType())) < 0 || stBool(f, negation()) < 0 ? -1 : 0;
  if (getType() == IN_CHECK_INTEGRITY && static_cast<const Integrity *>(this)->index().store(f) != 0) r = -1;
  if (stInt(f, keyValues.dim()) < 0) r = -1;
  for (int32_t i = 0; i < keyValues.dim(); ++i) {
    const AnyValue *v = keyValues.elem(i);
    if ((v == nullptr ? AnyValue().store(f) : v->store(f)) != 0) r = -1;
  }
  if (stInt(f, dspFields.dim()) < 0) r = -1;
  for (int32_t i = 0; i < dspFields.dim(); ++i) {
    const AnyValue *v = dspFields.elem(i);
    if ((v == nullptr ? AnyValue().store(f) : v->store(f)) != 0) r = -1;
  }
  return r;
}

int32_t InCheck::loadKind(const char *&p, const char *end) {
  if (end - p < 2) return -1;
  const int32_t kind = ldshort(p);
  p += 2;
  return kind;
}

int32_t InCheck::loadKind(FILE *f) {
  const int16_t kind = ldShort(f);
  return feof(f) != 0 || ferror(f) != 0 ? -1 : kind;
}

int32_t InCheck::loadBody(const char *&p, const char *end) {
  clearLists();
  negated = Boolean();
  const char *q = p;
  int32_t nKeys = 0, nDsp = 0;
  bool ok = end - q >= 1 && (q[0] == 0 || q[0] == 1);
  const bool neg = ok && q[0] == 1;
  ++q;
  ObjectId index;
  if (ok && getType() == IN_CHECK_INTEGRITY) {
    ok = end - q >= 8;
    if (ok) index.load(q);
  }
  // The order of this chain matters: each count is bounded before its list is sized, and nDsp is
  // judged together with the nKeys read before it.
  ok = ok && ld32(q, end, nKeys) && countOk(nKeys, 0) && loadValues(q, end, nKeys, keyValues) &&
       ld32(q, end, nDsp) && countOk(nDsp, nKeys) && loadValues(q, end, nDsp, dspFields);
  if (!ok) {
    clearLists();
    return -1;
  }
  if (getType() == IN_CHECK_INTEGRITY) static_cast<Integrity *>(this)->setIndex(index);
  negated = Boolean(neg);
  p = q;
  return 0;
}

// Unlike the buffer form, this one does not put the reading position back on failure: bytes
// already taken from the FILE stay consumed.
int32_t InCheck::loadBody(FILE *f) {
  clearLists();
  negated = Boolean();
  const bool neg = ldBool(f);
  ObjectId index;
  bool ok = feof(f) == 0 && ferror(f) == 0;
  if (ok && getType() == IN_CHECK_INTEGRITY) ok = index.load(f) == 0;
  int32_t nKeys = ok ? ldInt(f) : -1;
  ok = ok && feof(f) == 0 && countOk(nKeys, 0) && loadValues(f, nKeys, keyValues);
  int32_t nDsp = ok ? ldInt(f) : -1;
  ok = ok && feof(f) == 0 && countOk(nDsp, nKeys) && loadValues(f, nDsp, dspFields);
  if (!ok) {
    clearLists();
    return -1;
  }
  if (getType() == IN_CHECK_INTEGRITY) static_cast<Integrity *>(this)->setIndex(index);
  negated = Boolean(neg);
  return 0;
}
