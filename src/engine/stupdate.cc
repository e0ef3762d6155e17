// UPDATE, searched and positioned: fields, array elements or whole records
// (SET * = (...)) of the records of one table that a locking Cursor
// delivers, or of the record on which a named session cursor stands.
//
// Each new record is built in a private alias of the table (its own record
// buffer) from the current record and the assigned values, checked as
// INSERT checks a record, and written. A record whose new image would be
// met again by the scan (an assigned key part of the primary index or of
// the index the cursor reads) is kept aside in a private temporary file
// and written only after a scan without failure; a record whose primary
// key changes is deleted when it is read, and its image, written back
// after the scan, must not land on a key that exists then ("ER_DUP_UNIQUE"
// with the primary index's name): the library's record check tests the
// unique indexes after the first only, and the server would take a key
// held by a record that the statement read with a lock for that record.
//
// Writes are void requests: the row count is told once the outcome is
// known, as for DELETE.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "basic/cproc.h"
#include "dbm/dbcursor.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "engine/cursor.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/list.h"
#include "engine/statement.h"
#include "engine/stsupport.h"
#include "engine/stwrite.h"
#include "engine/tableaccess.h"
#include "engine/value.h"
#include "misc/processconfig.h"
#include "osfile/tempname.h"

namespace {

// The update right of a table (the value 4 of the caller's privileges).
constexpr uint16_t TABLE_UPDATE_RIGHT = 4;

enum CursorClause : int32_t { WHAT = 0, FROM, WHERE };

// The record images kept aside during a scan: a private temporary file
// (created exclusively, mode 0600, its name removed at once), made on the
// first image and closed with the object on every path. Images are the
// table's record length each, read back in the order written.
class ImageFile {
 public:
  ImageFile() = default;
  ImageFile(const ImageFile &) = delete;
  ImageFile &operator=(const ImageFile &) = delete;
  ~ImageFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  int append(const char *image, size_t length) {
    if (file_ == nullptr && (file_ = ob::tmpfile()) == nullptr) return failure();
    if (std::fwrite(image, 1, length, file_) != length) return failure();
    return 0;
  }
  int rewind() {
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return failure();
    return 0;
  }
  int read(char *image, size_t length) {
    if (std::fread(image, 1, length, file_) != length) return failure();
    return 0;
  }

 private:
  static int failure() { return RunMsg("ER_TMP_FILE", errno != 0 ? std::strerror(errno) : "short read"); }

  FILE *file_ = nullptr;
};

// True when field number n (1 and up) is a key part of the index.
bool isKeyPart(const IndexInfo &ix, int32_t n) {
  for (const KeyPartInfo &p : ix.parts)
    if ((p.field & 0xff) == n) return true;
  return false;
}

// The live index in slot of the table, or none.
std::optional<IndexInfo> indexIn(int32_t table, int32_t slot) {
  if (slot < 0 || slot > 0xff) return std::nullopt;
  std::optional<IndexInfo> ix = indexInfo((table & ~0xff) | slot);
  if (ix && !ix->inUse) return std::nullopt;
  return ix;
}

int32_t elementsOf(int32_t field) {
  const std::optional<FieldInfo> f = fieldInfo(field);
  return !f || f->dim == 0 ? 1 : f->dim;
}

}  // namespace

// ---------------------------------------------------------------------------
// StBaseUpdate

StBaseUpdate::StBaseUpdate(Node *args) : Statement(args) {
  Node *from = nthClause(cursorArgs(), FROM);
  const auto [schema, table] = targetNames(from != nullptr && from->vtype == N_LIST ? from->car.listval : nullptr);
  schemaName_ = schema;
  tableName_ = table;
}

StBaseUpdate::~StBaseUpdate() = default;

void StBaseUpdate::mark() {
  Statement::mark();
  if (cursor_ != nullptr) cursor_->mark();
}

Node *StBaseUpdate::assigList() const {
  return args_ != nullptr && args_->vtype == N_LIST ? args_->car.listval : nullptr;
}

Node *StBaseUpdate::cursorArgs() const {
  const Node *c = args_ != nullptr ? args_->cdr : nullptr;
  return c != nullptr && c->vtype == N_LIST ? c->car.listval : nullptr;
}

int32_t StBaseUpdate::table() const {
  Node *from = nthClause(cursorArgs(), FROM);
  return targetTable(from != nullptr && from->vtype == N_LIST ? from->car.listval : nullptr);
}

int StBaseUpdate::expandFields(int32_t table) {
  Node *head = assigList();
  Node *values = head->cdr;
  const int32_t n = TabNFields(table);
  if (count_nodes(values) != n) return ErrMsg("E_INV_NUM_VALUES");
  // Every cell is taken before the list is relinked: exhaustion leaves the
  // list as it was.
  std::vector<Node *> targets;
  for (int32_t i = 1; i <= n; ++i) targets.push_back(list(cell::Handle{table | i}, cell::Int{0}));
  Node *v = values;
  Node **tail = &head->cdr;
  for (Node *t : targets) {
    Node *next = v->cdr;
    *tail = t;
    t->cdr->cdr = v;
    v->cdr = nullptr;
    tail = &v->cdr;
    v = next;
  }
  return 0;
}

int StBaseUpdate::resolveUpdate(Environ &env) {
  Node *cargs = cursorArgs();
  Node *whereCell = nthClause(cargs, WHERE);
  if (holdsSubquery(assigList()) ||
      (whereCell != nullptr && whereCell->vtype == N_LIST && holdsSubquery(whereCell->car.listval)))
    return RunMsg("ER_UNS_OPER");
  Node *fromCell = nthClause(cargs, FROM);
  Node *from = fromCell != nullptr && fromCell->vtype == N_LIST ? fromCell->car.listval : nullptr;
  const WriteRights rights{"UPDATE", TABLE_UPDATE_RIGHT, procUpdatePerm()};
  const int32_t t = writeTarget(*this, from, rights, env);
  if (t < 0) return -1;
  if (resolved_) return 0;
  if (resolveCondition(*this, whereCell, from, env) < 0) return -1;
  Node *head = assigList();
  if (head != nullptr && head->vtype == N_INT) {
    if (head->car.ival == 1 && expandFields(t) < 0) return -1;
    // The leading kind goes: the list is triples from here on.
    args_->car.listval = head->cdr;
    head->cdr = nullptr;
    list_free(head);
  }
  Node *assignments = assigList();
  if (mapFldNames(assignments, from, env) < 0) return -1;
  assignments_.clear();
  for (Node *c = assignments; c != nullptr; c = c->cdr->cdr->cdr) {
    Node *subscript = c->cdr;
    Node *value = subscript != nullptr ? subscript->cdr : nullptr;
    if (c->vtype != N_HANDLE || subscript == nullptr || subscript->vtype != N_INT || value == nullptr)
      return RunMsg("ER_UNS_OPER");
    int aggregated = -1;
    // The value expression alone (its successor is the next assignment).
    Node *rest = value->cdr;
    value->cdr = nullptr;
    const int typed = Expression(value).resolve(nullptr, &aggregated);
    value->cdr = rest;
    if (typed == -1) return -1;
    assignments_.push_back(Assignment{c->car.ival, subscript->car.ival, value});
  }
  resolved_ = true;
  return 0;
}

int StBaseUpdate::accessWay(int32_t readIndex, bool &deferred, bool &deleteOld) const {
  deferred = deleteOld = false;
  const std::optional<IndexInfo> primary = indexIn(table(), 0);
  const std::optional<IndexInfo> read = readIndex > 0 ? indexIn(table(), readIndex) : std::nullopt;
  for (const Assignment &a : assignments_) {
    if (a.subscript < 0 || a.subscript > elementsOf(a.field))
      return ErrMsg("ER_SUBIND_RANGE", orEmpty(GetFldName(a.field)), a.subscript);
    const int32_t n = a.field & 0xff;
    if (primary && isKeyPart(*primary, n)) deferred = deleteOld = true;
    if (read && isKeyPart(*read, n)) deferred = true;
  }
  return 0;
}

int StBaseUpdate::checkRecord(int32_t table) { return checkRecordMsg(table, 0); }

int StBaseUpdate::updateRecords(bool positioned, int32_t readIndex, int32_t &count) {
  const int32_t t = table();
  ScopedAlias image(t);
  ScopedAlias context(t);
  if (image.handle() < 0 || context.handle() < 0) return RunMsg("ER_CANT_CR_ALIAS", tableName_.c_str());
  bool deferred = false;
  bool deleteOld = false;
  if (accessWay(readIndex, deferred, deleteOld) < 0) return -1;
  const std::optional<IndexInfo> primary = indexIn(t, 0);
  const bool uniquePrimary = primary && primary->unique;
  // The record with its prefix, and the record id after it.
  const size_t length = static_cast<size_t>(recordLength(t));
  char *current = _GetTabBuff(t);
  char *next = _GetTabBuff(image.handle());
  const int32_t imageBits = image.handle() & ~0xff;
  ImageFile file;
  // Per deferred image: its primary key differs from the record's.
  std::vector<bool> moved;
  const String before = currentErrorSlot().error;
  int r = positioned ? 0 : cursor_->fetchNext();
  while (r == 0) {
    std::memcpy(next, current, length + 4);
    for (const Assignment &a : assignments_) {
      // Evaluated on the current record; stored into the new one.
      Value v = Expression(a.value).eval(0);
      if (v.type() == VT_UNSET) return -1;
      const int32_t field = imageBits | (a.field & 0xff);
      const int32_t first = a.subscript > 0 ? a.subscript - 1 : 0;
      const int32_t end = a.subscript > 0 ? a.subscript : elementsOf(field);
      for (int32_t e = first; e < end; ++e)
        if (ValSetFld(field, static_cast<uint16_t>(e), &v, context.handle()) < 0) return -1;
    }
    if (checkRecord(image.handle()) < 0) return -1;
    const bool keyMoves = deleteOld && primary && keyCompare(t & ~0xff, current, next) != 0;
    if (keyMoves && DelRecord(t) < 0) return RunMsg("ER_UPDATE", ServerReason().c_str());
    if (!deferred) {
      if (PutRecord(image.handle()) < 0) return RunMsg("ER_UPDATE", ServerReason().c_str());
    } else {
      if (file.append(next, length) < 0) return -1;
      moved.push_back(keyMoves);
    }
    ++count;
    if (positioned) break;
    r = cursor_->fetchNext();
  }
  if (r == 2) return readFailure(before);
  if (moved.empty()) return 0;
  if (file.rewind() < 0) return -1;
  char *probe = _GetTabBuff(context.handle());
  for (const bool move : moved) {
    if (file.read(next, length) < 0) return -1;
    if (move && uniquePrimary) {
      // A key that exists now (not freed by the statement, or written back
      // before) refuses the move; the find runs on the context's buffer.
      std::memcpy(probe, next, length);
      if (FindRecord(context.handle() & ~0xff, 1) >= 0) return RunMsg("ER_DUP_UNIQUE", toCharPtr(primary->name));
    }
    if (PutRecord(image.handle()) < 0) return RunMsg("ER_UPDATE", ServerReason().c_str());
  }
  return 0;
}

// ---------------------------------------------------------------------------
// StUpdate

StUpdate::~StUpdate() { delete cursor_; }

int StUpdate::run(int phase, Environ &env) {
  rowCount_ = -1;
  if (phase != 2) return 0;
  rowCount_ = 0;
  if (resolveUpdate(env) < 0) return -1;
  if (cursor_ == nullptr) cursor_ = new Cursor(cursorArgs(), env, String());
  const bool own = !Environ::inTrans();
  env.beginTrans(false);
  int32_t count = 0;
  int result = openLocking(*cursor_, allFields, env);
  if (result == 0) {
    // The index the records are read by: a change of its key parts is
    // deferred too, so that the scan never meets a record again.
    const int32_t db = cursor_->nthtable(0);
    const int32_t index = db >= 0 ? _GetIndCursor(db) : -1;
    result = updateRecords(false, index >= 0 ? index & 0xff : 0, count);
  }
  cursor_->close();
  if (endWrite(result, own, "ER_UPDATE", env) < 0) return -1;
  rowCount_ = count;
  return 0;
}

// ---------------------------------------------------------------------------
// StPosUpdate

int StPosUpdate::run(int phase, Environ &env) {
  rowCount_ = -1;
  if (phase != 2) return 0;
  rowCount_ = 0;
  if (resolveUpdate(env) < 0) return -1;
  Node *what = nthClause(cursorArgs(), WHAT);
  Node *nameCell = what != nullptr && what->vtype == N_LIST ? what->car.listval : nullptr;
  const char *name = nameCell != nullptr && nameCell->vtype == N_TEXT ? orEmpty(nameCell->car.text) : "";
  if (positionedCursor(name, table(), nameOf(), env) == nullptr) return -1;
  const bool own = !Environ::inTrans();
  env.beginTrans(false);
  int32_t count = 0;
  int result = lockCurrent(table(), nameOf(), name, env);
  // The one row: the cursor moves no more, so only a key change defers.
  if (result == 0) result = updateRecords(true, -1, count);
  if (endWrite(result, own, "ER_UPDATE", env) < 0) return -1;
  rowCount_ = count;
  return 0;
}
