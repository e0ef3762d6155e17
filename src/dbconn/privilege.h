// Privilege: the access entries of a schema or table as the database server
// keeps them: who (a user, a group, everyone) holds which rights, and the
// word-stream form they travel in. The set owns its entries. Invariant: a
// non-empty set has the everyone entry at index 0 (add puts one in front of a
// first entry of another kind).
#pragma once

#include <cstdint>

#include "arrays/baseptrarray.h"

class Connection;

// One entry, 4 bytes: the id (a user id, a group id, or 0xFFFF for everyone),
// then a 16-bit word whose bits 0-1 are the id type and bits 2-15 the rights.
// The bit kGrantShift places above a right is the right to grant it.
class PrivPerm {
 public:
  static constexpr uint16_t kGroup = 0;
  static constexpr uint16_t kUser = 1;
  static constexpr uint16_t kEveryone = 2;
  static constexpr uint16_t kEveryoneId = 0xFFFF;
  static constexpr uint16_t kMaxPriv = 0x3FFF;  // 14 bits of rights
  static constexpr int32_t kGrantShift = 6;

  // Leaves the entry unset.
  PrivPerm() = default;
  // idtype must be one of the three kinds and priv at most kMaxPriv (see
  // fits): the caller checks, the fields are never cut into another meaning.
  PrivPerm(uint16_t id, uint16_t idtype, uint16_t priv);
  PrivPerm(const PrivPerm &) = default;
  PrivPerm &operator=(const PrivPerm &) = default;

  uint16_t id() const { return id_; }
  uint16_t idtype() const { return static_cast<uint16_t>(bits_ & 3); }
  uint16_t priv() const { return static_cast<uint16_t>(bits_ >> 2); }

  // True when the three values make an entry as they stand: an id of 16 bits,
  // a defined id type, rights of 14 bits.
  static bool fits(int32_t id, int32_t idtype, int32_t priv);

 private:
  uint16_t id_;
  uint16_t bits_;
};
static_assert(sizeof(PrivPerm) == 4, "a privilege entry is 4 bytes");

class Privilege {
 public:
  // Entries a received set may announce at most: a larger count is malformed.
  static constexpr int32_t kMaxEntries = 65535;

  Privilege();
  ~Privilege();
  Privilege(const Privilege &) = delete;
  // Clears, then adds copies of o's entries in order.
  Privilege &operator=(const Privilege &o);

  // Appends an entry; on an empty set an entry that is not the everyone entry
  // gets {0xFFFF, everyone, no rights} in front of it. False (set unchanged)
  // when the values do not make an entry (PrivPerm::fits) or the set cannot
  // grow.
  bool add(uint16_t id, uint16_t idtype, uint16_t priv);

  int32_t size() const { return entries_.dim(); }
  // Entry n; false (outputs untouched) when n is out of range.
  bool elem(int32_t n, uint16_t &id, uint16_t &idtype, uint16_t &priv) const;
  // Frees every entry; the set is empty.
  void clear();

  // True for uid 0 and for the owner; false for an empty set; else true when
  // a user entry for uid or a group entry for gid (index 1 on) holds a bit
  // of mask, and otherwise as the everyone entry says. A user entry without
  // the bits does not end the search.
  bool allowed(int32_t owner, int32_t uid, int32_t gid, int32_t mask) const;
  // allowed() for the grant bits of the rights in mask.
  bool canGrant(int32_t owner, int32_t uid, int32_t gid, int32_t mask) const;

  // One line "id N, idtype N, priv N" per entry on the standard error stream.
  void print() const;

 private:
  const PrivPerm *entry(int32_t n) const;

  BasePtrArray entries_;  // PrivPerm *, owned
};

// Word-stream form: the entry count, then id, idtype and priv of each entry
// in order, one word each.
Connection &operator<<(Connection &c, const Privilege &p);
// Clears p and reads the form, adding each entry with add. A negative count,
// one above Privilege::kMaxEntries, or an entry whose values do not fit
// fails the stream and leaves p empty.
Connection &operator>>(Connection &c, Privilege &p);
