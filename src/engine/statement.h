// Statement: one statement of a ZEL command, built by the grammar from its
// argument list of Node cells (the layouts are fixed by zelgram.y) and owned
// by the cell that holds it. OutputStatement: a statement that sends rows,
// with its own RowHeader. The command runs a statement in two phases
// (run(1, ...) when the batch starts, run(2, ...) when the client asks for
// it); each statement acts in one of them.
//
// Until a statement's behaviour is built its run fails with "ER_UNS_OPER",
// and an output statement's sendRow gives no row.
#pragma once

#include <cstdint>

#include "engine/node.h"

class Environ;
class RowHeader;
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
  // Packs the next row into the reply; 0 when there is none.
  virtual int sendRow(ShadowConnection *connection);

 protected:
  RowHeader *rowHeader_;
};

// The statements of the language, one class per statement name. Each keeps
// the argument list that its production built.
#define ZEL_STATEMENT(Class, Base, Name)                             \
  class Class : public Base {                                        \
   public:                                                           \
    using Base::Base;                                                \
    int run(int, Environ &) override { return unsupported(); }       \
    const char *nameOf() const override { return Name; }             \
  }

ZEL_STATEMENT(StCreateSch, Statement, "CREATE SCHEMA");
ZEL_STATEMENT(StDropSch, Statement, "DROP SCHEMA");
ZEL_STATEMENT(StCreateTable, Statement, "CREATE TABLE");
ZEL_STATEMENT(StDropTable, Statement, "DROP TABLE");
ZEL_STATEMENT(StCreateIndex, Statement, "CREATE INDEX");
ZEL_STATEMENT(StDropIndex, Statement, "DROP INDEX");
ZEL_STATEMENT(StCrView, Statement, "CREATE vIEW");
ZEL_STATEMENT(StDropView, Statement, "DROP VIEW");
ZEL_STATEMENT(StRenameTab, Statement, "RENAME TABLE");
ZEL_STATEMENT(StRenameFld, Statement, "RENAME FIELD");
ZEL_STATEMENT(StLockSchema, Statement, "LOCK SCHEMA");
ZEL_STATEMENT(StUnLockSchema, Statement, "UNLOCK SCHEMA");
ZEL_STATEMENT(StLockTable, Statement, "LOCK TABLE");
ZEL_STATEMENT(StUnLockTable, Statement, "UNLOCK TABLE");
ZEL_STATEMENT(StSetLockMode, Statement, "SET LOCK MODE");
ZEL_STATEMENT(StUseSch, Statement, "USE SCHEMA");
ZEL_STATEMENT(StCloseSch, Statement, "CLOSE SCHEMA");
ZEL_STATEMENT(StBeginWk, Statement, "BEGIN WORK");
ZEL_STATEMENT(StCommitWk, Statement, "COMMIT WORK");
ZEL_STATEMENT(StRollbackWk, Statement, "ROLLBACK WORK");
ZEL_STATEMENT(StGrant, Statement, "GRANT");
ZEL_STATEMENT(StGrantSch, Statement, "GRANT SCHEMA");
ZEL_STATEMENT(StRevoke, Statement, "REVOKE");
ZEL_STATEMENT(StRevokeSch, Statement, "REVOKE SCHEMA");
ZEL_STATEMENT(StInsert, Statement, "INSERT");
ZEL_STATEMENT(StDelete, Statement, "DELETE");
ZEL_STATEMENT(StPosDelete, Statement, "POSITIONED DELETE");
ZEL_STATEMENT(StUpdate, Statement, "UPDATE");
ZEL_STATEMENT(StPosUpdate, Statement, "POSITIONED UPDATE");
ZEL_STATEMENT(StShow, OutputStatement, "SHOW");
ZEL_STATEMENT(StShowType, OutputStatement, "SHOW TYPE");
ZEL_STATEMENT(StShowStats, OutputStatement, "SHOW STATS");

#undef ZEL_STATEMENT

// A SELECT: a query or a sub-query, whose parent is the query it is nested
// in (null for a top-level query and for a sub-query outside a SELECT). The
// parent is not owned.
class StSelect : public OutputStatement {
 public:
  StSelect(Node *args, StSelect *parent) : OutputStatement(args), parent_(parent) {}
  int run(int, Environ &) override { return unsupported(); }
  const char *nameOf() const override { return "SELECT"; }
  StSelect *parent() const { return parent_; }

 private:
  StSelect *parent_;
};
