// CursorState: what the server keeps of one cursor, an object attached over
// a table object: the index it walks, its lock flags, the range and
// projection of its last SetRange, and its position, the keys (image and
// record-number trailer) of the block it sent last. Every block re-seeks
// from those keys in the records as they are then, so that a commit of
// another client shows ahead of the position and never behind it. While
// the server is idle it may read the next block ahead (ReadAhead): served
// only when nothing it was read from has changed, it is the block a walk
// at the request would give.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "except/exception.h"
#include "mrqsrv/recordstore.h"
#include "itypes/timestamp.h"

struct CursorState {
  // The class an Attach names for a cursor.
  static constexpr int32_t kClass = 64;
  // The flags of the Attach: 1 or 4 a locking cursor, shared when 4 is set;
  // 2 do not wait for a lock.
  static constexpr int32_t kLock = 1;
  static constexpr int32_t kNoWait = 2;
  static constexpr int32_t kShared = 4;
  // The flags of SetRange that the server reads.
  static constexpr int32_t kAtEnd = 0x80;     // start after the upper bound
  static constexpr int32_t kKeyOnly = 0x200;  // blocks of keys
  static constexpr int32_t kReversed = 0x400; // the first key is the upper bound

  int32_t index = 0;
  bool locking = false;
  bool shared = false;
  bool noWait = false;

  // The range: bounds as key images without trailers, each inclusive
  // (nullopt: open, before any SetRange).
  std::optional<std::string> lower;
  std::optional<std::string> upper;
  bool keyOnly = false;
  std::vector<int32_t> projection;  // field numbers; empty: whole records
  // A refused SetRange: the next block or count fails with it.
  std::unique_ptr<Exception> refused;

  enum class At { Start, End, Block };
  At at = At::Start;
  std::string low, high;  // the lowest and highest keys of the block sent last
  int32_t direction = 0;  // of the block sent last: 1 next, -1 previous
  int32_t lastSize = 0;   // its records (the next one in that direction doubles)

  // The position: where the next block's walk starts, and its size.
  struct Position {
    At at = At::Start;
    std::string low, high;
    int32_t direction = 0;
    int32_t lastSize = 0;
    bool operator==(const Position &) const = default;
  };
  Position position() const { return Position{at, low, high, direction, lastSize}; }
  void moveTo(Position p) {
    at = p.at;
    low = std::move(p.low);
    high = std::move(p.high);
    direction = p.direction;
    lastSize = p.lastSize;
  }

  // The block after the one sent last, in the same direction, walked while
  // the server had nothing else to do: its reply, the position it started
  // from and the one after it, and what it read. It stands for a walk at
  // the request only while all of that is as it was: the position, the
  // client's view (Client::views: its own writes and transactions), the
  // table's last committed record change and its definition. A locking
  // cursor never reads ahead (it locks as it delivers).
  struct ReadAhead {
    bool forward = true;
    int32_t value = 0;
    std::vector<int32_t> words;
    Position from, after;
    uint64_t views = 0;
    TimeStamp records, definition;
    uint64_t serial = 0;  // names it in the server's bound on what is held
  };
  std::optional<ReadAhead> ahead;

  // An index build over the range (Build): under way, its target, and for
  // an index that record writes do not maintain the slot the pass fills
  // (orphaned, and so purged, when the pass fails or the cursor goes).
  bool building = false;
  int32_t buildTarget = 0;
  std::shared_ptr<EntrySlot> pass;
};
