// ZELCmd: the command object through which a client runs a batch of ZEL
// statements: set the text, parse it, start it, run the statements one by
// one, read each one's row header and packed rows. Its state machine
// decides which method is allowed when. Each command has its own error slot
// (errorDesc never shows another command's message), owns its parser and its
// statement list, and is a root of the cell collector while it lives.
//
// Statements take effect in text order: startRun runs phase 1 of the
// leading statements up to the first that acts in phase 2; each later one
// runs phase 1 and then phase 2 when run reaches it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/errmsg.h"
#include "engine/node.h"
#include "lib/shadowobject.h"

class Environ;
class Iterator;
class OutputStatement;
class Parser;
class Statement;

class ZELCmd : public ShadowObject, public NodeRoot {
 public:
  // States of the command.
  enum State : int32_t {
    NEW = 0,
    SET = 1,
    PARSED = 2,
    STARTED = 3,
    EXECUTED = 4,
    OUTPUT_CHECKED = 5,
    FETCHING = 6,
  };
  // Body bytes of a fresh reply piece: the room of one getRow reply.
  static constexpr int32_t ROW_ROOM = 4084;

  explicit ZELCmd(Environ *session);
  // Frees the statement list (cursors, locks and temporary tables of its
  // statements go at once), then the parser.
  ~ZELCmd() override;

  void objMethodExec(Client *c) override;
  int32_t objectType() const override { return 1024; }
  String objType() override { return String("NameSpace"); }
  void mark() override;

  int32_t state() const { return state_; }
  // Takes a statement list as parse makes it, as if parsed (state 2): for
  // tests that drive statements of their own.
  void adoptStatements(Node *statements);
  ErrorSlot &errorSlot() { return slot_; }

 private:
  void stateMethod();
  void set();
  void parse();
  void startRun();
  void run();
  void getRow();
  void hasOutput();
  void parameterIs();
  void errorDesc();
  void abortStm();
  void abortCmd();
  void rowCount();
  void parameterNbr();
  void explainQuery();

  // How filling a reply with rows ended: the room used up (more rows may
  // follow), the last row given, a row failed (the message in the current
  // slot), a row not held (only when made ahead), or a row that ran on into
  // a continued piece (which went out).
  enum class Fill : int8_t { NONE, ROOM_USED, LAST_ROW, FAILED, NOT_HELD, SPILLED };
  // Appends rows of out (ahead: only rows that this process holds) to the
  // reply being built, which holds `rows` rows already, while a row of
  // wireLength bytes fits; rows counts them.
  Fill fill(OutputStatement *out, int32_t wireLength, int32_t &rows, bool ahead);
  // Right after a getRow's reply left rows to come: the next reply made
  // now, from what this process holds, for the next getRow to send, while
  // the client reads this one. Nothing changes that the client can see
  // before that getRow: the command's state and error text stay; a row
  // that fails keeps its message for it.
  void makeAhead();
  // Runs makeAhead for the command whose getRow was answered last (the
  // request loop's afterRequest).
  static void workAhead();
  // The reply made ahead is of no use any more: its statement is left or
  // run afresh.
  void dropAhead() { ahead_ = Ahead(); }

  // Drops the statements, the iterator and the parser.
  void forget();
  // The reply of a failed phase: 1 for a warning while the session's
  // warnings flag is off, else -1.
  int32_t failureReply() const;
  // One phase of a statement, a cell exhaustion turned into its error.
  int runPhase(Statement *s, int phase);
  void trace(int bit, const char *name);
  void replyValue(int32_t value);

  int32_t state_ = NEW;
  Parser *parser_ = nullptr;
  Environ *session_;
  Iterator *iterator_ = nullptr;
  int32_t phase_ = 1;
  Statement *current_ = nullptr;
  // Statements whose phase 1 startRun ran (the leading ones); the others
  // run it when run reaches them.
  int32_t startedCount_ = 0;
  int32_t taken_ = 0;
  ErrorSlot slot_;
  // The next reply made ahead: its body words, its rows, how its filling
  // ended (NONE: there is none; NOT_HELD: cut short where the next row
  // takes a request, to be filled on by the getRow), and the message of a
  // row that failed.
  struct Ahead {
    Fill end = Fill::NONE;
    int32_t rows = 0;
    std::vector<int32_t> words;
    ErrorSlot slot;
  };
  Ahead ahead_;
  // The command whose getRow was answered last with rows to come; workAhead
  // takes it.
  static ZELCmd *aheadNext_;
};
