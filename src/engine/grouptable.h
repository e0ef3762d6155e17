// GroupTable: the groups of a GROUP BY held in memory, each found by the
// key image of its group fields (the bytes an index over those fields
// files it under, so that sorting by them gives the index's order), with
// the values and aggregate states that the grouping fetch delivers. It
// counts the bytes it holds against a bound; past the bound the caller
// takes the temporary index instead. Owns its groups; refers to no cell.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "engine/expression.h"
#include "engine/node.h"
#include "engine/value.h"

// The setting of the bound: the environment variable ZEL_GROUP_MEMORY, a
// count of bytes (0 keeps every grouping on the temporary index); unset,
// empty or not a count of bytes, the default of 64 MiB.
constexpr const char *kGroupMemoryVariable = "ZEL_GROUP_MEMORY";
constexpr int64_t kDefaultGroupMemory = int64_t{64} << 20;
int64_t GroupMemoryBound();

// One part of a key image: a scalar field's element at place in a record
// buffer (storage type itype, the library's numbering; width its bytes, a
// text part the field's length), as the database server files it: texts
// NUL-padded, signed integers and dates high byte first with the sign bit
// flipped, doubles in their order-preserving image (-0 as 0), times, NUM
// images and object references as stored; a descending part inverted.
// memcmp of two images orders them as the index does.
void AppendKeyImage(std::string &image, const char *place, int32_t itype, int32_t width, bool descending);
// The storage types a key part can have (binary fields have no key).
bool KeyImageType(int32_t itype);

// A key part of a record buffer: a scalar field's place, storage type and
// width (a text its length), and its direction.
struct KeyImagePart {
  int32_t offset = 0, itype = 0, width = 0;
  bool descending = false;
};
// The part of a field (a handle): false for a field that no key can hold
// (an array, a binary field).
bool KeyImagePartOf(int32_t field, bool descending, KeyImagePart &part);
// The image of the parts in a record buffer, appended in order: memcmp of
// two images orders the records as an index over the parts does.
void AppendKeyImage(std::string &image, const char *record, const std::vector<KeyImagePart> &parts);

class GroupTable {
 public:
  struct Group {
    std::string key;
    // The record id of the group's last row in the table its fields are
    // read from: an index over the fields files equal keys by record id.
    int32_t lastRecord = 0;
    // The group fields, then the captured fields, at the group's first row.
    std::vector<Value> values;
    std::vector<AggregateState> states;
  };

  explicit GroupTable(int64_t bound) : bound_(bound) {}
  GroupTable(const GroupTable &) = delete;
  GroupTable &operator=(const GroupTable &) = delete;

  // The group of key, made (empty) when there is none: *created tells.
  Group &find(const std::string &key, bool *created);
  // Counts bytes that a group holds; false once the table is past its bound.
  bool charge(int64_t bytes);
  // Puts the groups in key image order (memcmp, as the index orders).
  void sort();

  size_t size() const { return groups_.size(); }
  // The n-th group (in key image order after sort()).
  Group &at(size_t n) { return *order_[n]; }
  int64_t bytes() const { return bytes_; }

 private:
  // The groups by key: open addressing over the keys' hashes, a power of
  // two of slots at most half full (a group is found without a node to
  // follow: the grouping looks one up for every row).
  struct Slot {
    uint64_t hash = 0;
    Group *group = nullptr;
  };
  void grow();

  int64_t bound_;
  int64_t bytes_ = 0;
  std::deque<Group> groups_;
  std::vector<Slot> slots_;
  std::vector<Group *> order_;
};

// The grouping in memory of one open of a Cursor (engine-internal): what
// the pass over the rows accumulates and how the grouping fetch hands the
// finished groups to the lists that read them. Two sources of rows: the
// first table's records, grouped where the temporary index would group
// them (a group's rows in record id order, which add() checks), and the
// rows of a grouping table, grouped where that table would be filled (its
// record buffer built row by row, the rows in the order the table's
// sequence column would number them).
struct GroupingInMemory {
  explicit GroupingInMemory(int64_t bound) : table(bound) {}
  // The planner found no index for the grouping and left it to memory.
  bool chosen = false;
  GroupTable table;
  // The group fields (handles of fields of the table whose record buffer
  // the pass reads), in order.
  std::vector<int32_t> keyFields;
  // One private copy of every distinct aggregate of the select list,
  // HAVING and ORDER BY (list cells owned by the plan): its working cells
  // give a group's fresh state, and each row accumulates into its group's
  // state (AccumulateAggregate), the cells left alone.
  std::vector<Node *> aggregates;
  // The fields outside the aggregates that are not grouped: read at the
  // group's first row.
  std::vector<int32_t> captured;
  // The states of the aggregates at a group's start.
  std::vector<AggregateState> fresh;
  // The aggregates as the rows of the pass accumulate them, one per entry of
  // aggregates: made at the pass's first row (start() empties it).
  std::vector<RowAggregate> rowAggregates;
  // Records read by the pass (what the grouping fetch counts as read).
  int32_t reads = 0;
  // A pass (cursorgroup.cc). start: the accumulators' fresh states and
  // the key parts; 0, or -1 with the error text set. add: one row of the
  // record buffer (id its record id, checked against the group's last one
  // when recordOrder is set): 0 taken, 1 given up (past the bound, or a
  // group's rows against record order), -1 failed. finish: the groups in
  // key image order; 1 when two neighbours' group values compare equal
  // (the grouping fetch would join their rows, which an image cannot
  // tell), else 0.
  int start();
  int add(const char *record, int32_t id);
  int finish();
  bool recordOrder = false;
  std::vector<KeyImagePart> parts;
  std::vector<Node> keyCells, capturedCells;
  std::string key;
  // Delivery: the next group, and for the lists being fed each aggregate
  // cell's copy and each captured cell's value.
  size_t next = 0;
  std::vector<std::pair<Node *, size_t>> fed;
  std::vector<size_t> captureSlots;
};
