// InCheck, Integrity and InList: the lists, and the reader of the
// connection form. The reader trusts nothing it receives: the counts are
// bounded before a list is sized, and a short or malformed stream leaves
// no check and no half-read values behind.
#include "expr/incheck.h"

#include "itypes/connection.h"
#include "itypes/string.h"

namespace {

// Lists start empty and grow in steps of this many slots.
constexpr int32_t LIST_BLOCK = 8;

int32_t nonNegative(int32_t n) { return n < 0 ? 0 : n; }

// Deletes every value of the list and makes it n empty slots.
void resetList(PtrArray<AnyValue> &list, int32_t n) {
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
    list[i] = v;
    if (c.failed()) return false;
  }
  return true;
}

}  // namespace

InCheck::InCheck() : keyValues(0, LIST_BLOCK), dspFields(0, LIST_BLOCK) {}

InCheck::InCheck(bool negated) : InCheck() { setNegation(negated); }

InCheck::InCheck(int32_t nKeys, int32_t nDsp, bool negated)
    : negated(negated), keyValues(nonNegative(nKeys), LIST_BLOCK), dspFields(nonNegative(nDsp), LIST_BLOCK) {}

InCheck::InCheck(Connection &c) : InCheck() { readBody(c); }

InCheck::~InCheck() { clearLists(); }

int32_t InCheck::getType() const { return IN_CHECK_NONE; }

int32_t InCheck::addKeyVal(const AnyValue &v) {
  AnyValue *copy = new AnyValue(v);
  const int32_t i = keyValues.add(copy);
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
