/*
 * Translates the ObjectIds inside an in-check between two numberings, one keyed by class id and
 * one by handle. A received check passes through convertOb once, in place; sending builds the
 * server form value by value and leaves the check itself unchanged. Field numbers shift by one
 * between the forms, index slots do not.
 */
#include "dbm/obincheck.h"

#include "dbm/dbm.h"
#include "expr/anyvalue.h"
#include "itypes/connection.h"

namespace {

constexpr int16_t kObjectIdTag = 8;

// {class id, number} -> {0, table | number + add}; false when no open table
// has the class id or the number does not fit the handle's low byte.
bool toLibraryForm(AnyValue *v, int32_t add) {
  if (v == nullptr || v->getType() != kObjectIdTag) return true;
  const ObjectId id = toObjectId(*v);
  const int32_t table = findDbTable(static_cast<int32_t>(id.classId()));
  // Server field numbers start at 0, but low byte 0 is the table handle itself, so fields pass add
  // as 1: {50, 2} with table 0x10200 becomes {0, 0x10203}.
  const uint32_t low = id.instId() + static_cast<uint32_t>(add);
  if (table == -1 || low > 0xff) return false;
  *v = AnyValue(ObjectId(0, static_cast<uint32_t>(table) | low));
  return true;
}

// {0, table | low} -> {class id of the table, low - sub}.
ObjectId toServerForm(const ObjectId &id, int32_t sub) {
  const int32_t handle = static_cast<int32_t>(id.instId());
  // The table must still be open here, because its record supplies the class id.
  s_table *tp = _GetTabPtr(handle & ~0xff);
  return ObjectId(static_cast<uint32_t>(tp->classId), static_cast<uint32_t>((handle & 0xff) - sub));
}

void sendValue(Connection &c, const AnyValue *v) {
  if (v != nullptr && v->getType() == kObjectIdTag) {
    c << AnyValue(toServerForm(toObjectId(*v), 1));
  } else {
    c << (v == nullptr ? AnyValue() : *v);
  }
}

}  // namespace

bool convertOb(InCheck &check, s_schema *schema) {
  if (schema == nullptr) return false;
  for (int32_t i = 0; i < check.nKeyValues(); ++i) {
    if (!toLibraryForm(check.keyValue(i), 1)) return false;
  }
  for (int32_t i = 0; i < check.nDspFields(); ++i) {
    if (!toLibraryForm(check.dspField(i), 1)) return false;
  }
  if (check.getType() == IN_CHECK_INTEGRITY) {
    auto &integrity = static_cast<Integrity &>(check);
    const ObjectId id = integrity.index();
    const int32_t table = findDbTable(static_cast<int32_t>(id.classId()));
    // The slot goes in unshifted; above 0xff it would spill into the table bits of the handle.
    if (table == -1 || id.instId() > 0xff) return false;
    integrity.setIndex(ObjectId(0, static_cast<uint32_t>(table) | id.instId()));
  }
  return true;
}

void sendConvertedOb(const InCheck &check, Connection &c) {
  c << check.getType() << int32_t{check.negation() ? 1 : 0} << check.nKeyValues()
    << check.nDspFields();
  for (int32_t i = 0; i < check.nKeyValues(); ++i) sendValue(c, check.keyValue(i));
  for (int32_t i = 0; i < check.nDspFields(); ++i) sendValue(c, check.dspField(i));
}

void ObIntegrity::send(Connection &c) const {
  if (!*this) {
    InCheck::sendEmpty(c);
    return;
  }
  sendConvertedOb(*this, c);
  // The index follows the values, with 0 subtracted because convertOb added nothing to it.
  c << toServerForm(index(), 0);
}

void ObInList::send(Connection &c) const {
  if (!*this) {
    InCheck::sendEmpty(c);
    return;
  }
  sendConvertedOb(*this, c);
}
