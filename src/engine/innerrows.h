// InnerRows: the records of one inner table of a join (a table of the FROM
// list after the first), read once per pass of its Cursor and kept as
// record images, so that the nested-loop join positions no database cursor
// for every row of the tables before it. Per range of the table's chain
// the images lie in the order the range reads them; where the range's
// condition begins with equalities between a field of this table and a
// value of earlier tables (`f = e`, either side), the rows are also hashed
// by the fields' values, and a row of the tables before selects the rows
// whose key equals its values, still in the range's order.
//
// The hash only passes over rows whose condition would not hold: an
// equality leaf is evaluated before every other part of the condition (it
// leads the AND chain), compares as Value::compare does (numbers of every
// type and scale by value, texts byte for byte, dates, times and booleans
// by their own type, other pairs never equal, a null never equal), and
// reads a field of this row and a value that depends on the rows before
// only, so that a row it passes over would have failed its test without an
// error. Where the hash chose the rows (hashed()), every row it gives
// has keys equal to the values it was looked up by, so those equality
// leaves hold on it: the caller may test the rest of the condition only.
// Otherwise (no hash for the part, or a value that failed to evaluate) the
// caller tests the whole condition on every row it gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/node.h"
#include "engine/rowbuckets.h"
#include "engine/value.h"

class InnerRows {
 public:
  // One range of the chain: its rows (indexes of images) in read order,
  // the leading equalities of its condition and the rows by their key.
  struct Part {
    std::vector<uint32_t> rows;
    // Per hashed equality: the field cell of this table and the value
    // cell of earlier tables (cells of the statement's tree).
    std::vector<const Node *> fields;
    std::vector<const Node *> values;
    RowBuckets buckets;
  };

  // recordBytes: the length of the table's record buffer.
  explicit InnerRows(size_t recordBytes) : recordBytes_(recordBytes) {}

  // A new part (range) with the equalities hashed for it (empty: none).
  void addPart(std::vector<const Node *> fields, std::vector<const Node *> values);
  // Appends the record the buffer holds to the last part: false when its
  // key could not be read (the part then keeps no hash, its rows all
  // serve every probe).
  void addRow(const char *buffer);
  // Bytes held (images, row lists and keys), for the memory bound.
  size_t bytes() const { return bytes_; }
  size_t parts() const { return parts_.size(); }
  // Rows held, over all parts.
  size_t rows() const { return images_.size() / recordBytes_; }
  // The rows of part i in read order (indexes of images), and an image.
  // Images are numbered in read order over all parts: the order in which
  // the nested loop meets a table's rows is the order of their numbers.
  const std::vector<uint32_t> &partRows(size_t i) const { return parts_[i].rows; }
  const char *image(uint32_t row) const { return images_.data() + row * recordBytes_; }
  size_t recordBytes() const { return recordBytes_; }

  // Chooses the rows of part i for the rows the buffers of the earlier
  // tables hold now; returns how many rows of the part it passed over.
  size_t select(size_t i);
  // The latest select chose its rows by the part's key: each of them
  // equals the looked-up values on every hashed equality.
  bool hashed() const { return hashed_; }
  // The next chosen row into buffer: false when none is left.
  bool next(char *buffer);

  // The key of a value: its class and the bytes that compare equal
  // exactly when the values do (a number by its value: a whole number
  // strictly inside the int range as that int, any other as its Num image,
  // the int 2147483647 as the Num's maximum); false for a null or a value
  // without one.
  static bool appendKey(std::string &key, const Value &v);
  // A Num that is a whole number strictly inside the int range
  // (-2147483647 .. 2147483646): its int.
  static bool wholeInt(const Num &n, int32_t &value);
  // The field types whose values have a key.
  static bool keyedType(int32_t type);

 private:

  size_t recordBytes_;
  std::vector<char> images_;
  std::vector<Part> parts_;
  size_t bytes_ = 0;
  const std::vector<uint32_t> *chosen_ = nullptr;
  size_t nextRow_ = 0;
  bool hashed_ = false;
  // The key of the latest row or probe (kept: no allocation per row).
  std::string key_;
};
