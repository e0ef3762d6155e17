// The Cursor object: naming, registration, open and close, the counted
// shortcut and the accessors. Planning is in cursorplan.cc, the fetch in
// cursorfetch.cc, the temporary tables in cursortemp.cc.
#include "engine/cursor.h"

#include <cstring>
#include <utility>
#include <vector>

#include "dbm/dbcursor.h"
#include "dbm/dbm.h"
#include "engine/cursorplan.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/list.h"
#include "engine/opername.h"
#include "osfile/tempname.h"

int32_t Cursor::nreads = 0;
int32_t Cursor::npositions = 0;
int32_t Cursor::ncursor = 0;

namespace {

// The last path component of a fresh temporary name: the name of a
// temporary table or index of the session.
String tempName() {
  char buffer[L_tmpnam + 16];
  const char *path = ob::tmpnam(buffer);
  const char *slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
  return String(slash != nullptr ? slash + 1 : path);
}

}  // namespace

CondP condAnd(const CondP &a, const CondP &b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  auto c = std::make_shared<Cond>();
  c->kind = Cond::AND;
  c->a = a;
  c->b = b;
  return c;
}

CondP condOr(const CondP &a, const CondP &b) {
  if (a == nullptr || b == nullptr) return nullptr;
  auto c = std::make_shared<Cond>();
  c->kind = Cond::OR;
  c->a = a;
  c->b = b;
  return c;
}

Cursor::Cursor(Node *args, Environ &env, const String &name)
    : env_(env), name_(name), args_(args), tmpIndexName_(tempName()), tmpTableName_(tempName()) {
  if (name_.isNull()) name_ = String("SQL_CUR") + toString(++ncursor, 5, 10);
  env_.addCursor(name_, this);
  live().insert(this);
}

Cursor::~Cursor() {
  close();
  live().erase(this);
  if (env_.findCursor(name_) == this) env_.delCursor(name_);
}

std::set<Cursor *> &Cursor::live() {
  static std::set<Cursor *> cursors;
  return cursors;
}

Node *Cursor::clause(int32_t i) const {
  Node *c = args_;
  for (int32_t k = 0; k < i && c != nullptr; ++k) c = c->cdr;
  return c != nullptr && c->vtype == N_LIST ? c->car.listval : nullptr;
}

bool Cursor::readsSlots(int32_t slots, int32_t mask) const {
  // Its temporary table may lie in another schema than the tables read.
  if (plan_ != nullptr && plan_->tmpTable != -1 && (plan_->tmpTable & mask) == (slots & mask)) return true;
  for (Node *e = clause(1); e != nullptr; e = e->cdr) {
    const Node *t = e->vtype == N_LIST ? e->car.listval : nullptr;
    if (t != nullptr && t->vtype == N_PAIR && (t->car.ival & mask) == (slots & mask)) return true;
  }
  return false;
}

void Cursor::releaseSchema(int32_t schema) {
  for (Cursor *c : live()) {
    if (!c->readsSlots(schema, 0xff0000)) continue;
    c->close();
    c->released_ = true;
  }
}

void Cursor::releaseTable(int32_t table) {
  for (Cursor *c : live()) {
    if (!c->readsSlots(table, 0xffff00)) continue;
    c->close();
    c->released_ = true;
  }
}

namespace {
// The database cursors of a cursor's last run, detached unawaited when this
// goes out of scope: after the new run's own requests, so that a re-run
// waits for one round trip less. A stale handle is skipped by the library.
class LastRunCursors {
 public:
  LastRunCursors() = default;
  LastRunCursors(const LastRunCursors &) = delete;
  LastRunCursors &operator=(const LastRunCursors &) = delete;
  void keep(int32_t handle) { kept_.emplace_back(handle, CursorObject(handle)); }
  ~LastRunCursors() {
    for (const auto &[handle, object] : kept_) DeleteCursorUnawaited(handle, object);
  }

 private:
  std::vector<std::pair<int32_t, int32_t>> kept_;
};
}  // namespace

int Cursor::open(CursorFields f) {
  // The last run's cursors leave after this run's requests, where nothing
  // else goes with them: a temporary index or table of the last plan takes
  // its cursors when it is dropped, and a locking cursor's release keeps
  // its place in the order of requests.
  LastRunCursors last;
  if (plan_ != nullptr && plan_->tmpIndex == -1 && plan_->tmpTable == -1 && !plan_->locking) {
    Plan &p = *plan_;
    for (size_t k = 0; k < p.nav.size(); ++k) {
      if (!p.hasCursor[k] || p.nav[k].empty()) continue;
      last.keep(p.nav[k][0].handle);
      p.hasCursor[k] = false;
    }
  }
  close();
  if (released_) return RunMsg("ER_SCH_NOTOPEN", "");
  fields_ = f;
  plan_ = std::make_unique<Plan>();
  eof_ = false;
  npositions = 0;
  if (plan() < 0 || createDbCursors() < 0) {
    close();
    return -1;
  }
  if (fetchFirst() == 2) {
    close();
    return -1;
  }
  return 0;
}

void Cursor::close() {
  if (plan_ == nullptr) return;
  deleteDbCursors();
  if (plan_->tmpIndex != -1) DropIndex(plan_->tmpIndex);
  if (plan_->tmpTable != -1) DropTable(plan_->tmpTable);
  for (Node *l : plan_->owned) list_free(l);
  plan_.reset();
  // The plan's rewritten lists are gone: the statement's own select list.
  itemlist_ = clause(0);
  nofnav_ = 0;
  eof_ = true;
}

int32_t Cursor::count() {
  if (plan_ == nullptr || plan_->nav.size() != 1 || plan_->nav[0].size() != 1) return RunMsg("ER_CURSOR", "");
  Range &r = plan_->nav[0][0];
  const int s = setBounds(r, 0, false);
  if (s == 1) return 0;
  if (s < 0) return -1;
  const int32_t n = CountCursor(r.handle);
  if (n < 0) return RunMsg("ER_CUR_LOCK", ServerReason().c_str());
  return n;
}

bool Cursor::countable() const {
  if (plan_ == nullptr || nofnav_ != 1 || clause(3) != nullptr || clause(5) != nullptr) return false;
  const Node *what = clause(0);
  if (what == nullptr || what->cdr != nullptr || what->vtype != N_LIST) return false;
  const Node *op = what->car.listval;
  if (op == nullptr || op->vtype != N_OPER || op->car.ival != OP_COUNT) return false;
  // COUNT of a non-null constant (COUNT(*)): the server counts every
  // record, nulls included, which COUNT of a field must not.
  const Node *arg = op->cdr;
  if (arg == nullptr || arg->vtype != N_VALUE || arg->car.value == nullptr || arg->car.value->isNull()) return false;
  if (plan_->nav.size() != 1 || plan_->nav[0].size() != 1) return false;
  return plan_->nav[0][0].cond == nullptr;
}

bool Cursor::deletable() const {
  if (nofnav_ != 1 || clause(5) != nullptr) return false;
  for (const Node *c = clause(0); c != nullptr; c = c->cdr)
    if (c->vtype != N_HANDLE) return false;
  return true;
}

void Cursor::mark() {
  if (plan_ == nullptr) return;
  for (Node *l : plan_->owned) Node::mm().mark_list(l);
}

int32_t Cursor::nthtable(int32_t n) const {
  if (plan_ == nullptr || n < 0 || n >= static_cast<int32_t>(plan_->nav.size()) || plan_->nav[n].empty()) return -1;
  return plan_->nav[n][0].handle;
}

int32_t Cursor::nextRecord(int32_t cursorHandle) {
  const bool backward = plan_ != nullptr && plan_->reverse && plan_->top == 0;
  if (heldOnly_) return FetchCursorHeld(cursorHandle, backward);
  return backward ? FetchCursorPrev(cursorHandle) : FetchCursor(cursorHandle);
}
