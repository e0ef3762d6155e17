/*
 * Builds, copies, queries and streams a set of heap-allocated access entries. Local adds,
 * assignment and the stream reader all go through add, which checks the values and keeps the
 * everyone entry at index 0. The permission checks depend on that position: they scan from index 1
 * and fall back to entry 0.
 */
#include "dbconn/privilege.h"

#include <new>

#include "itypes/connection.h"
#include "streams/fdfile.h"

namespace {

// Slots the entry array grows by.
constexpr int32_t kGrowthStep = 8;

// One common bit is enough: rights 1 against mask 3 gives true, while a mask of 0 matches nothing.
bool sharesBit(const PrivPerm &e, int32_t mask) { return (e.priv() & mask) != 0; }

}  // namespace

// Packs both values into one word: idtype 1 with priv 5 gives (5 << 2) | 1 = 21.
PrivPerm::PrivPerm(uint16_t id, uint16_t idtype, uint16_t priv)
    : id_(id), bits_(static_cast<uint16_t>((priv << 2) | (idtype & 3))) {}

// Takes 32-bit values so that the check can come before any narrowing to the 16-bit fields.
bool PrivPerm::fits(int32_t id, int32_t idtype, int32_t priv) {
  return id >= 0 && id <= 0xFFFF && idtype >= kGroup && idtype <= kEveryone && priv >= 0 &&
         priv <= kMaxPriv;
}

Privilege::Privilege() : entries_(0, kGrowthStep) {}

Privilege::~Privilege() { clear(); }

Privilege &Privilege::operator=(const Privilege &o) {
  // Without this test, clear would free the very entries about to be copied.
  if (this == &o) return *this;
  clear();
  for (int32_t i = 0; i < o.size(); ++i) {
    const PrivPerm *e = o.entry(i);
    add(e->id(), e->idtype(), e->priv());
  }
  return *this;
}

bool Privilege::add(uint16_t id, uint16_t idtype, uint16_t priv) {
  if (!PrivPerm::fits(id, idtype, priv)) return false;
  // Must be worked out before anything is added, since it also decides the rollback below. Adding
  // user 100 to an empty set stores the everyone entry at 0 and the user at 1.
  const bool needEveryone = size() == 0 && idtype != PrivPerm::kEveryone;
  PrivPerm *everyone = nullptr;
  if (needEveryone) {
    everyone = new (std::nothrow) PrivPerm(PrivPerm::kEveryoneId, PrivPerm::kEveryone, 0);
    if (everyone == nullptr || entries_.add(everyone) < 0) {
      delete everyone;
      return false;
    }
  }
  PrivPerm *e = new (std::nothrow) PrivPerm(id, idtype, priv);
  if (e == nullptr || entries_.add(e) < 0) {
    delete e;
    // All or nothing: the everyone entry put in for this one goes too.
    if (needEveryone) clear();
    return false;
  }
  return true;
}

const PrivPerm *Privilege::entry(int32_t n) const {
  return static_cast<const PrivPerm *>(entries_.slots()[n]);
}

bool Privilege::elem(int32_t n, uint16_t &id, uint16_t &idtype, uint16_t &priv) const {
  if (n < 0 || n >= size()) return false;
  const PrivPerm *e = entry(n);
  id = e->id();
  idtype = e->idtype();
  priv = e->priv();
  return true;
}

// The array holds bare pointers, so the entries are deleted while it still lists them.
void Privilege::clear() {
  for (int32_t i = 0; i < size(); ++i) delete entry(i);
  entries_.reAlloc(0);
}

bool Privilege::allowed(int32_t owner, int32_t uid, int32_t gid, int32_t mask) const {
  if (uid == 0 || uid == owner) return true;
  if (size() == 0) return false;
  for (int32_t i = 1; i < size(); ++i) {
    const PrivPerm *e = entry(i);
    // Ids compare at full width: a uid beyond 16 bits matches no entry.
    const bool mine = (e->idtype() == PrivPerm::kUser && e->id() == uid) ||
                      (e->idtype() == PrivPerm::kGroup && e->id() == gid);
    if (mine && sharesBit(*e, mask)) return true;
  }
  // Reached when no user or group entry granted a bit, so everyone's rights add to specific ones
  // and cannot be withheld by them.
  return sharesBit(*entry(0), mask);
}

bool Privilege::canGrant(int32_t owner, int32_t uid, int32_t gid, int32_t mask) const {
  // Unsigned, so that high bits of a wide mask drop out instead of overflowing.
  const uint32_t grant = static_cast<uint32_t>(mask) << PrivPerm::kGrantShift;
  return allowed(owner, uid, gid, static_cast<int32_t>(grant));
}

void Privilege::print() const {
  OutputFdFile &err = stdErr();
  for (int32_t i = 0; i < size(); ++i) {
    const PrivPerm *e = entry(i);
    err << "id " << static_cast<int32_t>(e->id()) << ", idtype "
        << static_cast<int32_t>(e->idtype()) << ", priv " << static_cast<int32_t>(e->priv())
        << '\n';
  }
  err.flush();
}

Connection &operator<<(Connection &c, const Privilege &p) {
  c << p.size();
  uint16_t id;
  uint16_t idtype;
  uint16_t priv;
  for (int32_t i = 0; p.elem(i, id, idtype, priv); ++i) {
    c << static_cast<int32_t>(id) << static_cast<int32_t>(idtype) << static_cast<int32_t>(priv);
  }
  return c;
}

Connection &operator>>(Connection &c, Privilege &p) {
  p.clear();
  int32_t n = 0;
  c >> n;
  if (c.failed()) return c;
  // The count comes from the peer: bound it before looping on it.
  if (n < 0 || n > Privilege::kMaxEntries) {
    c.setFailed();
    return c;
  }
  // If the first entry received is not the everyone entry, add puts one in front, and the set ends
  // up with n + 1 entries.
  for (int32_t i = 0; i < n; ++i) {
    int32_t id = 0;
    int32_t idtype = 0;
    int32_t priv = 0;
    c >> id >> idtype >> priv;
    // A value that does not fit its field is refused, never cut: a user id
    // 65536 must not become 0.
    if (c.failed() || !PrivPerm::fits(id, idtype, priv) ||
        !p.add(static_cast<uint16_t>(id), static_cast<uint16_t>(idtype),
               static_cast<uint16_t>(priv))) {
      c.setFailed();
      p.clear();
      return c;
    }
  }
  return c;
}
