// JoinOrder: a join whose tables are all held in memory (InnerRows, one per
// table of the FROM list), evaluated in an order that follows its equality
// conditions and delivered in exactly the order of the nested loop over the
// FROM list. The loop gives a row per combination of one row of each table
// whose conditions hold, ordered by the tables' rows in FROM order: the
// first table's rows in the order its cursor delivers them, each later
// table's in its chain's order, which never depends on the rows before it
// (the tables are read once, by bounds of their own). So the joined rows,
// each with the numbers of its tables' rows, sorted by those numbers (the
// first table's first), are the loop's rows in the loop's order, whatever
// order computed them.
//
// That holds only while a condition's outcome does not depend on where it
// is evaluated: every part of every condition must be unable to fail (a
// failure is reported by the first row the loop meets it on). `exact()`
// tells; the caller keeps the nested loop otherwise. The caller owns the
// rows and the record buffers; the object refers to cells of the
// statement's tree only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/innerrows.h"
#include "engine/node.h"
#include "engine/rowbuckets.h"

// A residual condition of a range (cursorplan.h).
struct Cond;
using CondP = std::shared_ptr<const Cond>;

class JoinOrder {
 public:
  // tables: the FROM list's table handles; conds[t][p]: the condition the
  // nested loop tests on a row of part (range) p of table t, with the rows
  // of the tables before t in their buffers.
  JoinOrder(const std::vector<int32_t> &tables, const std::vector<std::vector<CondP>> &conds);

  // Every condition is made of comparisons, IS NULL, LIKE and IN lists of
  // fields (of types with a key) and constants, under AND, OR and NOT:
  // none can fail, so the rows are the same in any order of evaluation.
  bool exact() const { return exact_; }
  // In FROM order a table meets no equality with the tables before it
  // while a later table does: the nested loop builds a cross product
  // there that an order along the equalities never builds.
  bool helps() const;

  // The rows of table t (its parts are the parts of conds[t]) and its
  // record buffer; set for every table before evaluate.
  void setRows(size_t t, const InnerRows *rows, char *buffer);
  // Computes the joined rows and sorts them into the nested loop's order:
  // 0, or 1 when what it holds passes `bound` bytes (then it keeps none).
  int evaluate(size_t bound);
  // The next joined row into the tables' buffers: false when none is left.
  bool next();
  size_t size() const { return sorted_.size(); }

 private:
  // A part of a condition that the AND chain of a table's condition is
  // made of: tested once every table it reads is placed, on the rows of
  // its owner's part only. mask: the tables it reads, its owner's too.
  struct Conjunct {
    CondP cond;
    uint32_t mask = 0;
    size_t owner = 0;
    size_t part = 0;
  };
  // An equality of a field of one table with a field of another, true of
  // every row of its owner (its owner has one condition for all parts).
  struct Edge {
    const Node *field[2];
    size_t table[2];
  };
  // A kept row of a table: its image number and its part.
  struct Row {
    uint32_t image;
    uint32_t part;
  };
  // A table as the evaluation meets it, at its depth: the equalities that
  // select its rows from the values of the tables placed before (its
  // fields, their values), its rows by those fields' key, and the
  // conjuncts that become testable with it.
  struct Step {
    size_t table = 0;
    std::vector<const Node *> fields;
    std::vector<const Node *> values;
    RowBuckets buckets;
    std::vector<const Conjunct *> checks;
    // The key of the latest probe (kept: no allocation per row).
    std::string probe;
  };

  uint32_t tablesOf(const Node *cell) const;
  // An edge joins table t to one of the placed tables (a mask).
  bool joinedTo(size_t t, uint32_t placed) const;
  void split(const CondP &c, size_t owner, size_t part);
  // The rows of table t that pass its conditions of t alone.
  void filter(size_t t);
  // The evaluation order and its steps; false when the key bytes pass the
  // bound.
  bool plan(size_t bound);
  // The joined rows from depth d on; false past the bound.
  bool join(size_t d, size_t bound);
  bool charge(size_t bytes, size_t bound);

  std::vector<int32_t> tables_;
  bool exact_ = true;
  std::vector<Conjunct> conjuncts_;
  std::vector<Edge> edges_;
  std::vector<const InnerRows *> rows_;
  std::vector<char *> buffers_;
  std::vector<std::vector<Row>> kept_;
  std::vector<Step> steps_;
  // Per table, the kept row its buffer holds (an index into kept_).
  std::vector<uint32_t> current_;
  // The joined rows: per row the image number of each table, in FROM
  // order; sorted_ their order.
  std::vector<uint32_t> joined_;
  std::vector<uint32_t> sorted_;
  size_t bytes_ = 0;
  size_t next_ = 0;
};
