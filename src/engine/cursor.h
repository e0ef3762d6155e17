// Cursor: the executable form of one query. It takes the resolved clause
// list of a SELECT (or of a searched DELETE or UPDATE), decides for every
// table of the FROM list how its records are reached (an index, key
// ranges, the part of the WHERE condition tested on each record), opens one
// database cursor per table and delivers joined rows by a nested-loop join.
// Above the join sit the grouping step (consecutive rows with equal group
// values make one row, filtered by HAVING) and the one-row step (an
// aggregate-only query gives one row). Where no index yields the GROUP BY
// or ORDER BY order, the qualifying rows go through a temporary index or
// temporary tables of the session.
//
// The clause list (args): select list, FROM list, WHERE, GROUP BY, HAVING,
// ORDER BY, output list, each a sub-list cell, in this order; the names
// are resolved (FROM elements start with their table cell, fields are
// handle cells). The cells belong to the statement; planning works on
// copies, so each open plans from the resolved tree afresh.
//
// Fetch results: 0 a row is ready (the tables' record buffers hold it and
// itemlist() evaluates it), 1 no further row, 2 a read failed (the error
// text set: "ER_CUR_LOCK" with the server's reason). A failure is never
// taken for the end of the rows.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "engine/node.h"
#include "engine/value.h"
#include "itypes/string.h"

class Environ;
struct GroupingInMemory;
struct Cond;
struct Range;

// Which fields the database cursors fetch.
enum CursorFields : int32_t {
  referencedFields = 0,  // the fields the query mentions (the primary key's when none): SELECT
  referencedAndKey = 1,  // the mentioned fields and always the primary key's: DELETE
  allFields = 2,         // whole records: UPDATE
};

class Cursor {
 public:
  // The most tables one query reads.
  static constexpr int32_t MAX_TABLES = 16;

  // args: the clause list from the select list on (see above). A null
  // name gets "SQL_CUR" and a counter right-aligned in five places. The
  // cursor registers under its name with the session.
  Cursor(Node *args, Environ &env, const String &name);
  ~Cursor();
  Cursor(const Cursor &) = delete;
  Cursor &operator=(const Cursor &) = delete;

  // Plans every table from the resolved tree, builds the temporary index
  // or tables where the order asks for them, creates the database cursors
  // and positions the first row (fetchFirst). 0, or -1 with the error text
  // set (more than 16 tables, a refused CreateCursor, a temporary index or
  // table that could not be made or filled, a read failure). A query that
  // can yield no row opens with 0 and delivers none. An open cursor is
  // closed first.
  int open(CursorFields f);
  // Deletes the database cursors and drops the temporary index and
  // tables. The cursor may be opened again.
  void close();

  // The records of the single table's single range, counted by the
  // server with both bounds of the range set; -1 with the error text set.
  // Requires countable().
  int32_t count();
  // The query is COUNT(*) over one table with one range and no residual
  // condition, no grouping and no ORDER BY: count() answers it.
  bool countable() const;
  // One table, every select item a field of it, no ORDER BY: the current
  // record is the row (positioned DELETE and UPDATE).
  bool deletable() const;
  // Marks the cells the plan holds for the collector.
  void mark();

  const String &name() const { return name_; }
  // The query is aggregate-only and gives one row; set by the statement.
  bool &onerow() { return onerow_; }
  // Tables planned (after open).
  int32_t nofnav() const { return nofnav_; }
  // The output expressions, one per result column (after open: the
  // select list, rewritten to the temporary table when one is read).
  Node *itemlist() const { return itemlist_; }
  // The source field of a field item: for a column of a temporary table
  // the field it copies, else the field itself.
  int32_t originField(int32_t field) const;
  // The database cursor handle of table n once open (the index handle
  // before the database cursors exist); requires a navigation for n.
  int32_t nthtable(int32_t n) const;
  // The next record of a database cursor of this query: backwards for the
  // first table when it is read in reverse.
  int32_t nextRecord(int32_t cursorHandle);

  // Starts a pass: positions the first range of the first table; with a
  // group list the first joined row is read at once. 0 or 2.
  int fetchFirst();
  // The next row: 0, 1 or 2 (above). After the last row 1 without reading.
  int fetchNext();
  // The next rows can be made before they are asked for, from what this
  // process holds, and are then the rows a later fetchNext would give: a
  // cursor that does not lock, of a SELECT without grouping, whose rows
  // come sorted in memory or from one table's one range with no condition
  // left to test and no far end to compare (nothing is evaluated a row),
  // and that was not released.
  bool fetchesAhead() const;
  // fetchNext, but only from what this process holds (the database
  // cursor's block, rows in memory): 3, with nothing consumed, where the
  // next row takes a request to the database server. Only while
  // fetchesAhead().
  int fetchNextHeld();
  // A released cursor (its table or schema went) delivers no more rows.
  bool released() const { return released_; }

  // Before a schema is closed or dropped: every cursor over one of its
  // tables lets its database cursors go and keeps no handle into it; such
  // a cursor delivers no more rows and fails a later open
  // ("ER_SCH_NOTOPEN"), never touching a slot that another table may hold
  // by then.
  static void releaseSchema(int32_t schema);
  // Before a table is dropped: the same for the cursors over that table.
  static void releaseTable(int32_t table);

  // Records found inside their range (before the residual test) since the
  // last fetchFirst: the same count whether a table is read from memory or
  // through the database; a join evaluated in another order counts each
  // table's records once.
  static int32_t nreads;
  // Ranges positioned on the database server since the last open, every
  // pass of the statement's query (each one a range request and the block
  // requests that read it).
  static int32_t npositions;
  // Names generated so far.
  static int32_t ncursor;

 private:
  struct Plan;
  static std::set<Cursor *> &live();
  // The i-th clause of args (0 the select list): its sub-list, or null.
  Node *clause(int32_t i) const;
  // A table of the FROM list has these slots (mask: the bits compared).
  bool readsSlots(int32_t slots, int32_t mask) const;

  // ---- planning (cursorplan.cc) ----
  // Plans every table (navigation, order, temporary index or tables);
  // 0, or -1 with the error text set.
  int plan();
  // Every table's navigation from the WHERE condition; the first table's
  // also yields the order where an index or a temporary index can. 0 or
  // -1.
  int genAccess(Node *group);
  // The chosen chain among a table's alternatives (order and group given
  // for the first table only): 0, 1 no row qualifies, -1 failed.
  int optimize(std::vector<std::vector<Range>> &alternatives, Node *order, Node *group, std::vector<Range> &chosen);
  // The temporary index over the first table's qualifying records in the
  // group or order: 0 (chosen reads it), 1 no row, -1 failed.
  int tempIndex(std::vector<Range> &chosen, Node *order, Node *group);
  // The message of a temporary index or table that the schema refused
  // ("ER_TEMP_PERM" for no permission, else "ER_CREAT_TEMP"); the
  // database cursors deleted; -1.
  int tempFailure(int32_t schema);
  // One temporary-table pass (grouping when group is set, else ordering):
  // the filled table's handle, 0 no row qualified (the table dropped), -1
  // failed. On success the lists are rewritten to read the table.
  int32_t genTempTab(Node *group, Node *order);
  // The group values that the output items and HAVING read.
  int groupPreprocess();
  // The plan on the standard error (debug bit 2 of the server).
  void dumpPlan() const;
  // One database cursor per navigation, the projection set; 0 or -1.
  int createDbCursors();
  void deleteDbCursors();

  // ---- grouping in memory (cursorgroup.cc) ----
  // When the grouping may be computed in memory (a bound set, a SELECT
  // whose cursors do not lock, no aggregate over the groups, plain or
  // running aggregates only, scalar group fields of the first table), the
  // plan's state for it; the planner then chooses it instead of the
  // temporary index.
  void allowGroupingInMemory(Node *group);
  // The grouping of the lists by group, keyed by fields of table, in
  // memory: its state (the aggregates' private copies owned by the plan),
  // or null when the grouping must take a temporary index or table.
  std::unique_ptr<GroupingInMemory> inMemoryGrouping(Node *group, Node *items, Node *having, Node *order,
                                                     int32_t table);
  // The pass over the rows that makes the groups: 0 made, 1 not (past the
  // bound, a group's rows not in record order, or two neighbouring groups
  // that compare equal: the temporary index takes over), -1 failed (the
  // error text set).
  int groupInMemory();
  // A pass that reads the groups starts: the lists being fed are matched
  // to the groups' values and aggregates. 0 or 2.
  int feedGroupsInMemory();
  // The next group that HAVING lets through: 0, 1 or 2.
  int nextGroupInMemory();
  // The ordering table's rows held in memory and sorted (cursortemp.cc):
  // the next one into the table's record buffer, 0 or 1 (none left).
  int nextSortedRow();

  // ---- fetch (cursorfetch.cc) ----
  // Sets both bounds of a range (or, keyMode, the start values into the
  // record's key fields) and moves its cursor to the range's start: 0,
  // 1 the range holds no record (a null bound), -1 failed.
  int setBounds(Range &r, int32_t level, bool keyMode);
  // The record just read lies beyond the range's end.
  bool beyondEnd(const Range &r, int32_t level);
  // The same against the range's far end (its start when backward), which
  // is not empty.
  bool beyondBound(const Range &r, bool backward, int32_t level);
  // Positions the current range of a level (from memory when its table is
  // read once); 0 or -1.
  int position(int32_t level);
  // Reads the records of an inner table once into memory where its chain
  // allows it and the bound holds them: 0 in memory, 1 the nested loop
  // reads it (or, a table read whole, not yet: atOnce reads it now), -1 a
  // read failed (the error text set).
  int readInner(int32_t level, bool atOnce = false);
  // At the first row of a pass: the join computed in an order along its
  // equalities, every table in memory, where that gives the nested loop's
  // rows in its order (joinorder.h): 0 computed, 1 the nested loop
  // delivers (positioned afresh), -1 a read failed (the error text set).
  int joinInOrder();
  // The nested-loop join: the next joined row, 0, 1 or 2.
  int joinNext();
  // The grouping step above the join: 0, 1 or 2.
  int groupNext();
  // HAVING on the finished group: 0 it holds (or none), 1 not, 2 failed.
  int havingHolds();
  // Every item (and HAVING) evaluated at level: 0 or -1.
  int evalItems(int level);

  Environ &env_;
  String name_;
  Node *args_;
  int32_t nofnav_ = 0;
  Node *itemlist_ = nullptr;
  bool onerow_ = false;
  bool eof_ = false;
  bool released_ = false;
  // Within fetchNextHeld: the database cursors fetch only what they hold.
  bool heldOnly_ = false;
  CursorFields fields_ = referencedFields;
  // Names of the temporary index (also the grouping table) and of the
  // sorting table: the last component of fresh temporary names.
  String tmpIndexName_;
  String tmpTableName_;
  // The plan of the current open: navigations, temporary objects, the
  // rewritten lists.
  std::unique_ptr<Plan> plan_;
};
