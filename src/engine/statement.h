// Statement: one statement of a ZEL command, built by the grammar from its
// argument list of Node cells (the layouts are fixed by zelgram.y) and owned
// by the cell that holds it. OutputStatement: a statement that sends rows,
// with its own RowHeader. The command runs a statement in two phases
// (run(1, ...) when the batch starts, run(2, ...) when the client asks for
// it); each statement acts in one of them.
//
// Each statement acts in one phase (actsIn) and returns 0 at once in the
// other. Until a statement's behaviour is built its run fails with
// "ER_UNS_OPER", and an output statement's sendRow gives no row.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/node.h"
#include "engine/tableaccess.h"
#include "itypes/string.h"

class Environ;
class RowHeader;
class StSelect;
class Value;
class ShadowConnection;

class Statement : public CellStatement {
 public:
  Statement() = default;
  explicit Statement(Node *args) : args_(args) {}
  // Frees the argument list (and with it the sub-queries it holds).
  ~Statement() override;

  void mark() override;
  // "( " name, the argument list (PrintList), ")" on standard error.
  void print() const override;
  virtual void appendArgs(Node *list);
  // 0 on success, -1 with the error text set.
  virtual int run(int phase, Environ &env) = 0;
  // The column descriptions of the statement's rows; null without output.
  virtual RowHeader *rowhdr() const { return nullptr; }
  virtual const char *nameOf() const = 0;
  // The phase in which the statement acts: 2 for GRANT, REVOKE, SELECT,
  // the DML and SHOW statements, 1 for all others.
  virtual int actsIn() const { return 1; }

  // Name mapping to the handles of the database access library; -1 with
  // the error text set. A schema name is looked up among the session's
  // schema aliases first; null names the current schema.
  int32_t mapSchName(const char *name);
  virtual int32_t mapSchName(const char *name, Environ &env);
  int32_t mapTabName(int32_t schema, const char *table);
  virtual int32_t mapTabName(const char *schema, const char *table, Environ &env);
  // The handle of the field a field cell (schema, table, field) names: with
  // a table name that table (one of the from-list's when a from-list is
  // given), else the first table of the from-list that has the field.
  // From-list elements are sub-lists whose first cell is a table cell.
  virtual int32_t mapFldName(Node *field, Node *fromList, Environ &env);
  // Replaces every field-name cell of list by its resolved field cell, in
  // sub-lists too (of an INTBL list only its tested operand; statement
  // cells are not entered). 0, or -1 at the first failure.
  virtual int mapFldNames(Node *list, Node *fromList, Environ &env);
  // The resolved field cells of a table's fields, in field order, and of
  // every table of a from-list, in order.
  Node *expandFlds(int32_t table);
  Node *expandAllFlds(Node *fromList);

  void setArgs(Node *args) { args_ = args; }
  Node *getArgs() const { return args_; }
  // -1 until the statement sets it.
  int32_t rowCount() const { return rowCount_; }

 protected:
  // What run does for a statement whose behaviour is not built.
  int unsupported() const;

  Node *args_ = nullptr;
  int32_t rowCount_ = -1;
};

class OutputStatement : public Statement {
 public:
  OutputStatement();
  explicit OutputStatement(Node *args);
  ~OutputStatement() override;

  RowHeader *rowhdr() const override { return rowHeader_; }
  // Packs the next row into the reply: 1 when a row was appended, 0 when
  // none is left, -1 when producing it failed (the error text set).
  virtual int sendRow(ShadowConnection *connection);
  // Before the first row of each reply. What sendRow resolves of its
  // columns (where their fields lie in the record buffers) it may keep for
  // the rows of one reply, not longer: between two replies other commands
  // may attach, alter or drop tables.
  virtual void beginReply() {}
  // Right after a reply of rows: the next rows may be packed before the
  // client asks for them (sendRowAhead), being the bytes that sendRow would
  // pack later whatever the client does meanwhile. No by default.
  virtual bool sendsAhead() const { return false; }
  // sendRow from what this process holds, with no request to the database
  // server: 2, with nothing consumed, where the next row takes one. Only
  // while sendsAhead().
  virtual int sendRowAhead(ShadowConnection *) { return 2; }
  // Rows packed ahead still stand: false once the query's table or schema
  // went (its rows end there).
  virtual bool stillSends() const { return true; }

 protected:
  RowHeader *rowHeader_;
};

// The statements of the language, one class per statement name. Each keeps
// the argument list that its production built.
#define ZEL_STATEMENT(Class, Base, Name, Phase)                      \
  class Class : public Base {                                        \
   public:                                                           \
    using Base::Base;                                                \
    int run(int, Environ &) override { return unsupported(); }       \
    const char *nameOf() const override { return Name; }             \
    int actsIn() const override { return Phase; }                    \
  }
// The statements of schemas, transactions, locks, privileges and renames
// (stcontrol.cc) and the definitions of tables and indexes (stddl.cc): each
// acts in its phase, through the library.
#define ZEL_CONTROL_STATEMENT(Class, Name, Phase)                    \
  class Class : public Statement {                                   \
   public:                                                           \
    using Statement::Statement;                                      \
    int run(int phase, Environ &env) override;                       \
    const char *nameOf() const override { return Name; }             \
    int actsIn() const override { return Phase; }                    \
  }

ZEL_CONTROL_STATEMENT(StCreateSch, "CREATE SCHEMA", 1);
ZEL_CONTROL_STATEMENT(StDropSch, "DROP SCHEMA", 1);
ZEL_CONTROL_STATEMENT(StCreateTable, "CREATE TABLE", 1);
ZEL_CONTROL_STATEMENT(StDropTable, "DROP TABLE", 1);
ZEL_CONTROL_STATEMENT(StCreateIndex, "CREATE INDEX", 1);
ZEL_CONTROL_STATEMENT(StDropIndex, "DROP INDEX", 1);
ZEL_CONTROL_STATEMENT(StCrView, "CREATE vIEW", 1);
ZEL_CONTROL_STATEMENT(StDropView, "DROP VIEW", 1);
ZEL_CONTROL_STATEMENT(StRenameTab, "RENAME TABLE", 1);
ZEL_CONTROL_STATEMENT(StRenameFld, "RENAME FIELD", 1);
ZEL_CONTROL_STATEMENT(StLockSchema, "LOCK SCHEMA", 1);
ZEL_CONTROL_STATEMENT(StUnLockSchema, "UNLOCK SCHEMA", 1);
ZEL_CONTROL_STATEMENT(StLockTable, "LOCK TABLE", 1);
ZEL_CONTROL_STATEMENT(StUnLockTable, "UNLOCK TABLE", 1);
ZEL_CONTROL_STATEMENT(StSetLockMode, "SET LOCK MODE", 1);
ZEL_CONTROL_STATEMENT(StUseSch, "USE SCHEMA", 1);
ZEL_CONTROL_STATEMENT(StCloseSch, "CLOSE SCHEMA", 1);
ZEL_CONTROL_STATEMENT(StBeginWk, "BEGIN WORK", 1);
ZEL_CONTROL_STATEMENT(StCommitWk, "COMMIT WORK", 1);
ZEL_CONTROL_STATEMENT(StRollbackWk, "ROLLBACK WORK", 1);
ZEL_CONTROL_STATEMENT(StGrant, "GRANT", 2);
ZEL_CONTROL_STATEMENT(StGrantSch, "GRANT SCHEMA", 2);
ZEL_CONTROL_STATEMENT(StRevoke, "REVOKE", 2);
ZEL_CONTROL_STATEMENT(StRevokeSch, "REVOKE SCHEMA", 2);
#undef ZEL_STATEMENT
#undef ZEL_CONTROL_STATEMENT

// The SHOW statements (stshow.cc): catalogue listings as rows. Phase 2
// resolves the names, attaches every table it will list and declares the
// columns; each sendRow appends one row; a run starts the listing afresh.
class StShow : public OutputStatement {
 public:
  using OutputStatement::OutputStatement;
  int run(int phase, Environ &env) override;
  int sendRow(ShadowConnection *c) override;
  const char *nameOf() const override { return "SHOW"; }
  int actsIn() const override { return 2; }

 private:
  int showActSch(ShadowConnection *c);
  int showSchema(ShadowConnection *c);
  int showTable(ShadowConnection *c);
  int showTableKeys(ShadowConnection *c);

  int32_t schema_ = -1;
  int32_t table_ = -1;
  // The open-schema listing: the schema whose row comes next (0 before the
  // first); the table listing: the handles of the tables to list.
  int32_t nextSchema_ = 0;
  std::vector<int32_t> tables_;
  // The next table, field or key part to list.
  int32_t position_ = 0;
};

class StShowStats : public OutputStatement {
 public:
  using OutputStatement::OutputStatement;
  int run(int phase, Environ &env) override;
  int sendRow(ShadowConnection *c) override;
  const char *nameOf() const override { return "SHOW STATS"; }
  int actsIn() const override { return 2; }

 private:
  int32_t schema_ = -1;
  int32_t table_ = -1;
  int32_t index_ = 0;
  int32_t part_ = 0;
};

class StShowType : public OutputStatement {
 public:
  using OutputStatement::OutputStatement;
  int run(int phase, Environ &env) override;
  int sendRow(ShadowConnection *c) override;
  const char *nameOf() const override { return "SHOW TYPE"; }
  int actsIn() const override { return 2; }

 private:
  // INT32_MIN: no row left; n >= 0: every row, n next; ~n: row n only.
  int32_t cursor_ = INT32_MIN;
};

// INSERT (stinsert.cc): records from a list of values into one table,
// through a private alias of it, in one transaction (the session's when one
// is open). Arguments: [table reference], [field names or null], source
// kind (0 values, 1 a query), [values] or the query's statement cell. The
// row count is the number of records written once the outcome is known,
// 0 after a failure. A query of the target table itself is read whole
// before the first record is written, so that it inserts the rows that it
// had before the statement.
class StInsert : public Statement {
 public:
  using Statement::Statement;
  int run(int phase, Environ &env) override;
  const char *nameOf() const override { return "INSERT"; }
  int actsIn() const override { return 2; }

 private:
  // The field numbers (1 and up) of the targets, in value order; -1 with
  // the error text set.
  int targetFields(int32_t table, std::vector<int32_t> &fields) const;
  // One record from the value list through the alias; 0 or -1.
  int insertRecord(int32_t alias, const std::vector<int32_t> &fields, Node *values);
  // One record per row of the query; rowCount_ counts them. 0 or -1.
  int insFromSelect(int32_t alias, int32_t table, const std::vector<int32_t> &fields, StSelect &select,
                    Environ &env);
  // Writes one record of values (one per field) through the alias.
  static int writeRecord(int32_t alias, const std::vector<int32_t> &fields, const std::vector<Value *> &values);
  // The table's validity checks on the alias's new record; 0 or -1.
  static int checkRecord(int32_t alias);
};

// DELETE and UPDATE (stdelete.cc, stupdate.cc): the records of one table,
// found by a locking Cursor (searched) or the record on which a named
// session cursor stands (positioned), changed in one transaction (the
// session's when one is open). Names, rights and conditions are resolved
// before any record is read. The row count is -1 before a run, then the
// number of records changed once the outcome is known (0 after a failure).
class Cursor;
class StBaseDelete : public Statement {
 public:
  // Clause list: [select list or [cursor name]] [FROM list of one element]
  // [WHERE] and null clauses.
  explicit StBaseDelete(Node *args);
  ~StBaseDelete() override;
  void mark() override;
  int actsIn() const override { return 2; }
  // The table handle of the FROM element once resolved, else -1.
  int32_t table() const;

 protected:
  // The table, the rights, the condition; 0 or -1 with the error text set.
  int resolveDelete(Environ &env);
  std::string tableName_;
  std::string schemaName_;
  Cursor *cursor_ = nullptr;
  bool resolved_ = false;
};

class StDelete : public StBaseDelete {
 public:
  using StBaseDelete::StBaseDelete;
  ~StDelete() override;
  int run(int phase, Environ &env) override;
  const char *nameOf() const override { return "DELETE"; }

 private:
  // Deletes every record the cursor delivers; 0, or -1 (a read failure is
  // "IO_CUR_LOCK"). count: the records deleted.
  int deleteRecords(int32_t &count);
};

class StPosDelete : public StBaseDelete {
 public:
  using StBaseDelete::StBaseDelete;
  int run(int phase, Environ &env) override;
  const char *nameOf() const override { return "POSITIONED DELETE"; }
};

class StBaseUpdate : public Statement {
 public:
  // Clause list: [assignments] [[the cursor's clause list]].
  explicit StBaseUpdate(Node *args);
  ~StBaseUpdate() override;
  void mark() override;
  int actsIn() const override { return 2; }
  int32_t table() const;

 protected:
  // One assignment once resolved: the field (of the table), the element
  // (0 the whole field), the value expression's cell.
  struct Assignment {
    int32_t field;
    int32_t subscript;
    Node *value;
  };
  int resolveUpdate(Environ &env);
  // SET * = (...): one triple per field of the table; 0 or -1.
  int expandFields(int32_t table);
  // Whether the records must be deferred (an assigned key part of the
  // primary index or of readIndex, the index the records are read by) and
  // whether the primary key can change; -1 for a subscript out of range.
  int accessWay(int32_t readIndex, bool &deferred, bool &deleteOld) const;
  // The record check on the new record; 0 or -1 with the message.
  static int checkRecord(int32_t table);
  // Updates the rows: those the cursor delivers (positioned false) or the
  // current record only. count: the rows updated. 0 or -1.
  int updateRecords(bool positioned, int32_t readIndex, int32_t &count);
  Node *assigList() const;
  Node *cursorArgs() const;

  std::string tableName_;
  std::string schemaName_;
  Cursor *cursor_ = nullptr;
  std::vector<Assignment> assignments_;
  bool resolved_ = false;
};

class StUpdate : public StBaseUpdate {
 public:
  using StBaseUpdate::StBaseUpdate;
  ~StUpdate() override;
  int run(int phase, Environ &env) override;
  const char *nameOf() const override { return "UPDATE"; }
};

class StPosUpdate : public StBaseUpdate {
 public:
  using StBaseUpdate::StBaseUpdate;
  int run(int phase, Environ &env) override;
  const char *nameOf() const override { return "POSITIONED UPDATE"; }
};

// A SELECT: a query or a sub-query, whose parent is the query it is nested
// in (null for a top-level query and for a sub-query outside a SELECT). The
// parent is not owned. Run (stselect.cc) it resolves its names once, in
// place (the FROM tables and their aliases, the clauses, DISTINCT as
// grouping, sub-queries of WHERE flattened into joins or turned into
// constants that every run computes again), describes its columns and
// opens a Cursor over the clause list; sendRow packs one row per call.
class AliasTab;
class StSelect : public OutputStatement {
 public:
  StSelect(Node *args, StSelect *parent);
  ~StSelect() override;
  void mark() override;
  void print() const override;
  int run(int phase, Environ &env) override;
  int sendRow(ShadowConnection *connection) override;
  void beginReply() override;
  // A query whose cursor fetchesAhead() and whose items are all plain
  // fields: nothing is evaluated a row.
  bool sendsAhead() const override;
  int sendRowAhead(ShadowConnection *connection) override;
  bool stillSends() const override;
  const char *nameOf() const override { return "SELECT"; }
  int actsIn() const override { return 2; }
  // An alias of the query (or of a query it is nested in) first, then the
  // table of the schema.
  int32_t mapTabName(const char *schema, const char *table, Environ &env) override;
  StSelect *parent() const { return parent_; }
  Cursor *cursor() const { return cursor_; }
  // For a statement that reads the query's rows itself (INSERT ... SELECT,
  // a sub-query), after run: the next row (0 a row, 1 none left, 2 a read
  // failed with the error text set), the items to evaluate on it (level 0),
  // whether the query reads the records of table (through any handle of
  // it), and the end of the reading (the database cursors closed).
  int nextRow();
  Node *items() const;
  bool reads(int32_t table) const;
  void closeCursor();

 private:
  struct SubConstant;
  // Resolution, once: 0 or -1 with the error text set.
  int resolve(Environ &env);
  // After the clauses: the checks of the flattened query, its constants
  // computed, the condition typed; resolved_ set. 0 or -1.
  int finishResolve(Environ &env);
  int handleDistinct(Environ &env);
  int replaceFrom(Environ &env);
  // The names and checks of every clause; the aggregated flag of the
  // select list (-1 constants only, 0 rows, 1 one aggregated row), or -2
  // after a failure.
  int replaceQuery(Environ &env);
  int replaceWhat(Environ &env);
  // The resolved copy of one parsed select item: a field cell, the fields
  // of table.* or *, or the expression with its names resolved; 0 or -1.
  int resolveItem(Node *item, Node *from, Environ &env, Node **resolved);
  // Appends the column of one resolved item (a field or an expression
  // cell) to the row header; *aggregated: the list's level so far.
  int describe(Node **item, const char *heading, int *aggregated, int32_t position, Environ &env);
  // The sub-queries of a condition replaced in place: joins, constants.
  int flatQuery(Node *cond, Environ &env);
  int flatPredicate(Node *cell, Environ &env);
  int flatScalars(Node *list, Environ &env);
  // The sub-query of a flattened predicate: its FROM list extended by
  // this one's, resolved and flattened; this query's FROM list becomes the
  // extended one. 0 or -1.
  int mergeSubquery(StSelect &sub, Environ &env);
  // The sub-query's tables that this query reads through the same handle
  // get a private alias, so that each has a record buffer of its own.
  int ownTables(StSelect &sub);
  // Keeps the statement cell (moved out of the clause list) alive with
  // this query.
  void keep(Node *statementCell);
  // Every run: the constants that sub-queries were turned into, computed
  // afresh; 0 or -1.
  int computeConstants(Environ &env);

  // How sendRow packs each item of the rows of the current reply (taken at
  // its first row; empty: not taken yet): a plain field straight from its
  // bytes, anything else through its Value.
  struct PackedItem {
    Node *item;
    PlainField plain;
  };
  std::vector<PackedItem> packed_;
  // Every item is a plain int field: the places of their words.
  std::vector<const char *> intPlaces_;
  void takePacking(Node *items);
  // Packs the row that a fetch (nextRow's answer) gave: sendRow's answer.
  int packRow(ShadowConnection *connection, int fetched);

  StSelect *parent_;
  Cursor *cursor_ = nullptr;
  AliasTab *aliases_;
  // Base table handles whose records this query reads through a private
  // alias (the handle the names map to), and the names of those aliases.
  std::vector<std::pair<int32_t, int32_t>> ownCopies_;
  // The sub-queries flattened or turned into constants (statement cells).
  Node *subqueries_ = nullptr;
  std::vector<SubConstant> *constants_;
  // A sub-query merged into its outer query: the number of FROM elements
  // of its own, before the outer ones (-1: every element is its own).
  int32_t ownFrom_ = -1;
  bool resolved_ = false;
  // A failed resolution fails every later run with the same message.
  bool failed_ = false;
  String failure_;
  // The select list is aggregated over the whole query: one row.
  bool oneRow_ = false;
  // The row header is described (a query with an output list).
  bool describes_ = false;
  // The result was counted by the server: countItems_ holds the row.
  bool count_ = false;
  bool sent_ = false;
  Node *countItems_ = nullptr;
};
