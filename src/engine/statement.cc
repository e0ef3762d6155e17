#include "engine/statement.h"

#include <cstdio>

#include "engine/errmsg.h"
#include "engine/list.h"
#include "engine/printlist.h"
#include "engine/rowheader.h"

Statement::~Statement() { list_free(args_); }

void Statement::mark() { Node::mm().mark_list(args_); }

void Statement::print() const {
  std::fprintf(stderr, "( %s\n", nameOf());
  std::fflush(stderr);
  PrintList(args_);
  std::fprintf(stderr, ")\n");
  std::fflush(stderr);
}

void Statement::appendArgs(Node *list) { args_ = append(args_, list); }

int Statement::unsupported() const { return RunMsg("ER_UNS_OPER"); }

OutputStatement::OutputStatement() : rowHeader_(new RowHeader()) {}

OutputStatement::OutputStatement(Node *args) : Statement(args), rowHeader_(new RowHeader()) {}

OutputStatement::~OutputStatement() { delete rowHeader_; }

int OutputStatement::sendRow(ShadowConnection *) { return 0; }
