// InCheck: the in-check a table field may carry, a list of allowed constants
// (InList) or a reference to an index of another table whose keys the value
// must match (Integrity), either of them negatable. The check owns every
// AnyValue in its two lists. The classes hold the data and read the
// connection form; the database library stores, validates and sends them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "arrays/ptrarray.h"
#include "expr/anyvalue.h"
#include "itypes/boolean.h"
#include "itypes/objectid.h"

class Connection;

// Kinds of check, as getType() gives them and as the first word of the
// connection form carries them.
constexpr int32_t IN_CHECK_INTEGRITY = 0;
constexpr int32_t IN_CHECK_IN_LIST = 1;
constexpr int32_t IN_CHECK_NONE = 2;

// The most values (key values and display values together) a received check
// may announce. A check's stored form is at most 8,192 bytes, so no real
// check comes near it; the bound is applied before any list is sized.
constexpr int32_t IN_CHECK_MAX_VALUES = 8192;

class InCheck {
 public:
  // No check: negated null, both lists empty.
  InCheck();
  explicit InCheck(bool negated);
  // Lists pre-sized to nKeys and nDsp empty slots (negative counts as 0).
  InCheck(int32_t nKeys, int32_t nDsp, bool negated);
  // Reads the body of the connection form (negation, counts, the values).
  // A malformed or short body leaves no check (undefined, lists empty) and
  // the connection failed; readBody gives the status.
  explicit InCheck(Connection &c);
  InCheck(const InCheck &) = delete;
  InCheck &operator=(const InCheck &) = delete;

  // Virtual slots, in this order.
  virtual ~InCheck();
  virtual int32_t getType() const;

  // True only when negated is 1 (null counts as false).
  bool negation() const { return static_cast<bool>(negated); }
  void setNegation(bool v) { negated = Boolean(v); }
  // Defined / not defined: negated is not null / is null.
  operator void *() const { return negated.isNull() ? nullptr : const_cast<InCheck *>(this); }
  bool operator!() const { return negated.isNull(); }

  // Append an owned copy of v; its index, or -1 when the list cannot grow.
  int32_t addKeyVal(const AnyValue &v);
  int32_t addDspFld(const AnyValue &v);
  // keyValues becomes n slots (values beyond n are deleted, new slots empty).
  void setNValues(int32_t n);
  int32_t nKeyValues() const { return keyValues.dim(); }
  int32_t nDspFields() const { return dspFields.dim(); }
  // The value in slot n (null for an empty slot); n outside the list stops
  // the process ("isInRange(n)").
  AnyValue *keyValue(int32_t n) const { return keyValues.elem(n); }
  AnyValue *dspField(int32_t n) const { return dspFields.elem(n); }

  // The first word of the connection form: the kind, or -1 when the stream
  // failed.
  static int32_t receive(Connection &c);
  // The form of a field without a check: the kind 2 alone.
  static void sendEmpty(Connection &c);

  // Replaces negation and both lists by the body read from c. Counts that
  // are negative or together above IN_CHECK_MAX_VALUES are refused before
  // anything is sized. Returns 0, or -1 (no check, lists empty, connection
  // failed).
  int32_t readBody(Connection &c);

  // Stored forms (big-endian): the kind in 2 bytes; for an integrity check
  // or an in-list then negated (1 byte, 0 or 1), for an integrity check the
  // index (8 bytes), nKeys (4 bytes) and the key values, nDsp and the
  // display values, each value in the AnyValue buffer form. An undefined
  // check is stored as kind 2 alone. The FILE form carries the same fields
  // in the FILE encodings (kind a short, negated a Boolean, counts as
  // integers, values in the AnyValue FILE form).
  // Bytes that store(char *&) writes.
  int32_t storeLength() const;
  void store(char *&p) const;
  // 0, or -1 when the FILE refused a byte.
  int store(FILE *f) const;
  // The kind at p (p moves past it), or -1 when fewer than 2 bytes remain.
  static int32_t loadKind(const char *&p, const char *end);
  static int32_t loadKind(FILE *f);
  // Reads what follows the kind into this check (an Integrity reads its
  // index too). Counts above IN_CHECK_MAX_VALUES, a negated byte other than
  // 0 or 1, a value that is not whole or a short form give -1: no check,
  // lists empty, p where it was.
  int32_t loadBody(const char *&p, const char *end);
  int32_t loadBody(FILE *f);

 protected:
  Boolean negated;
  PtrArray<AnyValue> keyValues;
  PtrArray<AnyValue> dspFields;

  // Deletes every value; both lists become empty.
  void clearLists();
};

class Integrity : public InCheck {
 public:
  Integrity() = default;
  Integrity(bool negated, const ObjectId &index);
  Integrity(const ObjectId &index, int32_t nKeys, int32_t nDsp, bool negated);
  // The body, then the index; a failed read leaves the index null.
  explicit Integrity(Connection &c);

  int32_t getType() const override;

  void setIndex(const ObjectId &id) { index_ = id; }
  const ObjectId &index() const { return index_; }
  const char *tabName() const { return "tabName"; }
  const char *indName() const { return "indName"; }

 protected:
  ObjectId index_;
};

class InList : public InCheck {
 public:
  InList() = default;
  explicit InList(bool negated) : InCheck(negated) {}
  InList(int32_t nKeys, int32_t nDsp, bool negated) : InCheck(nKeys, nDsp, negated) {}
  explicit InList(Connection &c) : InCheck(c) {}

  int32_t getType() const override;

  // The greatest text length among the non-null display values (the high
  // value counts as INT32_MAX characters); 0 when there are none.
  int32_t maxDspLen() const;
};
