// Cursor: the executable form of a query, reading the records of its
// table through one database cursor and delivering those that pass the
// query's condition. Built so far: one table read whole in the order of
// its primary index or of the index that yields ORDER BY (forwards or
// backwards), the WHERE condition tested on every record (no key
// ranges yet), and the one-row step of an aggregate-only query.
//
// Fetch results: 0 a row is ready (the table's record buffer holds it),
// 1 no further row, 2 a read failed (the error text set: "ER_CUR_LOCK"
// with the server's reason). A failure is never taken for the end of the
// rows.
#pragma once

#include <cstdint>
#include <set>

#include "engine/node.h"

class Environ;

class Cursor {
 public:
  // table: the table handle; where: the resolved condition cell (null:
  // every record); the cells belong to the statement.
  Cursor(int32_t table, Node *where, Environ &env);
  ~Cursor();
  Cursor(const Cursor &) = delete;
  Cursor &operator=(const Cursor &) = delete;

  // Creates the database cursor (flags from the session's select mode) and
  // positions it before the first record; 0, or -1 with the error text set
  // (a refused CreateCursor never leaves a handle to fetch from).
  int open();
  void close();
  int fetchNext();
  // An aggregate-only query: fetchNext reads every row, accumulating the
  // items (the statement's cells), and delivers one row, also over no
  // record. Set before open.
  void oneRow(Node *items) { oneRowItems_ = items; }
  // Reads by the index of slot index (0 the primary one), backwards when
  // reverse; set before open.
  void order(int32_t index, bool reverse) {
    index_ = index;
    reverse_ = reverse;
  }

  // Before a schema is closed or dropped: every cursor over one of its
  // tables lets its database cursor go and keeps no handle into it; such
  // a cursor delivers no more rows and fails a later open
  // ("ER_SCH_NOTOPEN"), never touching a slot that another table may hold
  // by then.
  static void releaseSchema(int32_t schema);
  // Before a table is dropped: the same for the cursors over that table.
  static void releaseTable(int32_t table);

  // Records read inside their range (before the condition's test) since
  // the last open.
  static int32_t nreads;

 private:
  static std::set<Cursor *> &live();

 private:
  int32_t table_;
  Node *where_;
  Environ &env_;
  // The next record that passes the condition: 0, 1 or 2 as fetchNext.
  int fetchRecord();

  int32_t dbCursor_ = -1;
  bool eof_ = false;
  Node *oneRowItems_ = nullptr;
  int32_t index_ = 0;
  bool reverse_ = false;
  bool released_ = false;
};
