#include "engine/cursor.h"

#include "dbm/dbcursor.h"
#include "dbm/dbm.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/value.h"

int32_t Cursor::nreads = 0;

namespace {

// The database cursor flags of the session's select mode: bit 0 a shared
// locking cursor, bit 1 an exclusive one; without bit 2 (WAIT) a locking
// cursor does not wait.
int32_t cursorFlags(SelectMode mode) {
  int32_t flags = 0;
  if ((mode & 1) != 0) flags = CUR_LOCK_SHARE | CUR_0800;
  else if ((mode & 2) != 0) flags = CUR_0800 | CUR_LOCK;
  if (flags != 0 && (mode & 4) == 0) flags |= CUR_NO_WAIT;
  return flags;
}

}  // namespace

Cursor::Cursor(int32_t table, Node *where, Environ &env) : table_(table), where_(where), env_(env) {
  live().insert(this);
}

Cursor::~Cursor() {
  close();
  live().erase(this);
}

std::set<Cursor *> &Cursor::live() {
  static std::set<Cursor *> cursors;
  return cursors;
}

void Cursor::releaseSchema(int32_t schema) {
  const int32_t slot = (schema >> 16) & 0xff;
  for (Cursor *c : live()) {
    if (((c->table_ >> 16) & 0xff) != slot) continue;
    c->close();
    c->released_ = true;
  }
}

void Cursor::releaseTable(int32_t table) {
  const int32_t slots = (table >> 8) & 0xffff;  // schema and table slot
  for (Cursor *c : live()) {
    if (((c->table_ >> 8) & 0xffff) != slots) continue;
    c->close();
    c->released_ = true;
  }
}

int Cursor::open() {
  close();
  if (released_) return RunMsg("ER_SCH_NOTOPEN", "");
  nreads = 0;
  eof_ = false;
  // No bounds: the index reads every record.
  dbCursor_ = CreateCursor((table_ & ~0xff) | index_, cursorFlags(env_.selectmode()));
  if (dbCursor_ < 0) {
    dbCursor_ = -1;
    return RunMsg("ER_CURSOR", ServerReason().c_str());
  }
  if (reverse_) MoveCursorLast(dbCursor_);
  // Level 0 typing resets the accumulators of the aggregates.
  for (Node *item = oneRowItems_; item != nullptr; item = item->cdr)
    if (Expression(item).pre_eval(false, 0).type() == VT_UNSET) return -1;
  return 0;
}

void Cursor::close() {
  if (dbCursor_ >= 0) DeleteCursor(dbCursor_);
  dbCursor_ = -1;
}

int Cursor::fetchNext() {
  if (eof_ || dbCursor_ < 0) return 1;
  if (oneRowItems_ == nullptr) return fetchRecord();
  int r = 0;
  while ((r = fetchRecord()) == 0) {
    for (Node *item = oneRowItems_; item != nullptr; item = item->cdr)
      if (Expression(item).eval(1).type() == VT_UNSET) return 2;
  }
  if (r == 2) return 2;
  // The aggregates now hold the result of every row: one row to deliver.
  eof_ = true;
  return 0;
}

int Cursor::fetchRecord() {
  for (;;) {
    const int32_t r = reverse_ ? FetchCursorPrev(dbCursor_) : FetchCursor(dbCursor_);
    if (r == -1) {
      eof_ = true;
      return 1;
    }
    if (r < 0) {
      RunMsg("ER_CUR_LOCK", ServerReason().c_str());
      return 2;
    }
    ++nreads;
    if (where_ == nullptr) return 0;
    const Value v = Expression(where_).eval(0);
    if (v.type() == VT_UNSET) return 2;
    if (v.type() == VT_BOOL && !v.isNull() && v.boolean() != 0) return 0;
  }
}
