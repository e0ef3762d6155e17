/*
 * Answers a client session's remote calls. The handlers that objMethodExec dispatches take any
 * arguments off scon, return early when the body fails its check, trace the call, do the work and
 * then prepare a status and send the reply. The status is 0 for success and -1 for failure, and
 * the catalog methods add a text. The remote transaction methods are thin wrappers over
 * beginTrans, commitTrans and rollbackTrans, which agree through inTrans_ on who owns the open
 * transaction.
 */
#include "engine/environ.h"

#include <algorithm>

#include "dbm/dbm.h"
#include "engine/errmsg.h"
#include "engine/expression.h"
#include "engine/zelcmd.h"
#include "engine/zelsrv.h"
#include "except/exception.h"
#include "lib/shadow.h"
#include "lib/shadowconn.h"
#include "misc/assertion.h"
#include "streams/fdfile.h"

bool Environ::inTrans_ = false;

namespace {

// The text of an argument, or null for the null text.
const char *textOrNull(const String &s) { return s.isNull() ? nullptr : toCharPtr(s); }

}  // namespace

const TypeInfo &NSEnviron::type() const { return NSEnviron_type; }

void NSEnviron::chain() { new NSEnviron(); }

Environ::Environ() = default;

Environ::~Environ() {
  // Each command leaves the list before it is deleted, so a release() made during its destruction
  // finds nothing and cannot disturb this loop.
  while (!commands_.empty()) {
    ZELCmd *c = commands_.back();
    commands_.pop_back();
    delete c;
  }
  schemaAliases_.clear();
  // The map holds plain pointers, so clearing it deletes no Cursor.
  cursors_.clear();
}

// Prints only if the given bit is set in Shadow::usersrv_. Attach, Detach and SchemaIs use bit 1,
// the other calls bit 2, so a value of 3 shows them all.
void Environ::trace(int bit, const char *name, const std::string &args) {
  if ((Shadow::usersrv_ & bit) == 0) return;
  ZELSrv::display(getId(), String(name), -1, args.empty());
  if (!args.empty()) *stdMsg() << " - \"" << args.c_str() << "\"" << endl;
}

void Environ::attach(Client *) {
  if (!scon->readBody()) return;
  trace(1, "Attach");
  ZELCmd *c = new ZELCmd(this);
  // From here the session owns the command, until detach or the destructor deletes it.
  commands_.push_back(c);
  scon->prepare(0);
  *scon << static_cast<int32_t>(static_cast<uint32_t>(c->getId()) | LOCAL_OBJECT_BIT);
  scon->reply();
}

// Only forgets the pointer and deletes nothing; false means the child is not a command of this
// session.
bool Environ::release(ShadowObject *child) {
  auto it = std::find(commands_.begin(), commands_.end(), child);
  if (it == commands_.end()) return false;
  commands_.erase(it);
  return true;
}

void Environ::detach(Client *) {
  int32_t id = 0;
  if (!scon->readBody()) return;
  *scon >> id;
  if (!scon->bodyOk()) return;
  trace(1, "Detach");
  // Undoes the bit that attach set in the id it sent, because getId() is compared without it.
  const int32_t local = static_cast<int32_t>(static_cast<uint32_t>(id) & ~LOCAL_OBJECT_BIT);
  ZELCmd *command = nullptr;
  for (ZELCmd *c : commands_)
    if (c->getId() == local) command = c;
  if (command == nullptr) {
    scon->replyException(ShadowError(Shadow::appMsg("NODETACH")));
    return;
  }
  // Must come before the delete, or the list would keep a dangling pointer that the destructor
  // deletes again.
  release(command);
  delete command;
  scon->prepare(0);
  scon->reply();
}

void Environ::objMethodExec(Client *) {
  // The entries carry no method numbers and are told apart by position alone, so keep their order
  // when adding one.
  static void (Environ::*const methods[])() = {
      &Environ::setExplain, &Environ::warningsAre,    &Environ::selectModeIs,    &Environ::schemaIs,
      &Environ::getSchemas, &Environ::getTables,      &Environ::getFields,       &Environ::getIndices,
      &Environ::getIndexFields, &Environ::beginTransaction, &Environ::endTransaction, &Environ::inTransaction,
  };
  runMethod<Environ>(methods, static_cast<int32_t>(sizeof methods / sizeof methods[0]));
}

void Environ::setExplain() {
  int32_t on = 0;
  *scon >> on;
  if (!scon->bodyOk()) return;
  trace(2, "setExplain");
  explain_ = on != 0;
  scon->prepare(0);
  scon->reply();
}

void Environ::warningsAre() {
  int32_t on = 0;
  *scon >> on;
  if (!scon->bodyOk()) return;
  trace(2, "WarningsAre");
  warnings_ = on != 0;
  scon->prepare(0);
  scon->reply();
}

void Environ::selectModeIs() {
  int32_t mode = 0;
  *scon >> mode;
  if (!scon->bodyOk()) return;
  trace(2, "SelectModeIs");
  selectMode_ = mode;
  scon->prepare(0);
  scon->reply();
}

void Environ::schemaIs() {
  String name;
  *scon >> name;
  if (!scon->bodyOk()) return;
  trace(1, "SchemaIs", toCharPtr(name));
  // A null name goes on as a null pointer, not as empty text. The client learns only success or
  // failure, not the handle.
  scon->prepare(OpenSchema(textOrNull(name), 16) < 0 ? -1 : 0);
  scon->reply();
}

void Environ::replyList(const char *list) {
  if (list == nullptr) {
    scon->prepare(-1);
    scon->reply();
    return;
  }
  // An empty list that is not null still counts as success and is sent as empty text.
  scon->prepare(0);
  *scon << String(list);
  scon->reply();
}

void Environ::getSchemas() {
  trace(2, "GetSchemas");
  replyList(GetSchemas());
}

void Environ::getTables() {
  String schema;
  *scon >> schema;
  if (!scon->bodyOk()) return;
  trace(2, "GetTables", toCharPtr(schema));
  int32_t handle = -1;
  if (schema.isNull()) {
    handle = CurrentSchema();
  } else {
    // A schema that is already open is reused; one opened here stays open after the reply.
    handle = FindSchema(toCharPtr(schema));
    if (handle < 0) handle = OpenSchema(toCharPtr(schema), 16);
  }
  replyList(handle < 0 ? nullptr : GetTables(handle));
}

void Environ::tableList(const char *name, const char *(*list)(int32_t)) {
  String schema;
  String table;
  *scon >> schema >> table;
  if (!scon->bodyOk()) return;
  trace(2, name, std::string(toCharPtr(schema)) + ", " + toCharPtr(table));
  const int32_t t = getTabDescr(schema, table);
  replyList(t < 0 ? nullptr : list(t));
}

void Environ::getFields() { tableList("GetFields", GetTabFlds); }

void Environ::getIndices() { tableList("GetIndices", GetIndices); }

void Environ::getIndexFields() {
  String schema;
  String table;
  String index;
  *scon >> schema >> table >> index;
  if (!scon->bodyOk()) return;
  trace(2, "GetIndexFields",
        std::string(toCharPtr(schema)) + ", " + toCharPtr(table) + ", " + toCharPtr(index));
  const int32_t t = getTabDescr(schema, table);
  // A failed table lookup skips the index lookup: t = -1 gives i = -1, then a null list and the
  // status -1.
  const int32_t i = t < 0 ? -1 : FindDbIndex(t, textOrNull(index));
  replyList(i < 0 ? nullptr : GetIndFlds(i));
}

void Environ::beginTransaction() {
  trace(2, "BeginTransaction");
  scon->prepare(beginTrans(true) ? 0 : -1);
  scon->reply();
}

void Environ::endTransaction() {
  int32_t how = 0;
  *scon >> how;
  if (!scon->bodyOk()) return;
  trace(2, "EndTransaction");
  // 0 commits and 1 rolls back; with another value, such as 2, nothing is done and the reply is
  // -1.
  bool ok = false;
  if (how == 0) ok = commitTrans(true);
  if (how == 1) ok = rollbackTrans(true);
  scon->prepare(ok ? 0 : -1);
  scon->reply();
}

void Environ::inTransaction() {
  trace(2, "InTransaction");
  // The status itself is the answer: 0 while a user transaction is open, otherwise -1.
  scon->prepare(inTrans_ ? 0 : -1);
  scon->reply();
}

bool Environ::beginTrans(bool user) {
  // With a user transaction open, a second user begin is refused, while a statement's begin
  // succeeds without starting anything.
  if (inTrans_) return !user;
  // A statement's own transaction leaves the flag false, which later lets commitTrans(false) get
  // past its first check and really commit.
  if (user) inTrans_ = true;
  BeginTrans(0);
  return true;
}

bool Environ::commitTrans(bool user) {
  if (inTrans_ && !user) return true;
  if (!inTrans_ && user) return false;
  // Cleared before the outcome is known, so a refused commit also leaves no open user transaction.
  inTrans_ = false;
  if (EndTrans(false, false)) return true;
  RunMsg("ER_COMMIT", ServerReason().c_str());
  return false;
}

// Unlike commitTrans, this has no early return for a statement inside a user transaction:
// rollbackTrans(false) then rolls back the user's work and clears the flag.
bool Environ::rollbackTrans(bool user) {
  if (!inTrans_ && user) return false;
  inTrans_ = false;
  RollBack();
  return true;
}

void Environ::addCursor(const String &name, Cursor *c) {
  OB_ASSERT_TEXT(!name.isNull(), "nm != NULL_STRING");
  // A second cursor of the same name replaces the pointer, without deleting the earlier cursor.
  cursors_[toCharPtr(name)] = c;
}

Cursor *Environ::findCursor(const String &name) const {
  auto it = cursors_.find(toCharPtr(name));
  return it == cursors_.end() ? nullptr : it->second;
}

void Environ::delCursor(const String &name) { cursors_.erase(toCharPtr(name)); }

void Environ::addSchAlias(const String &alias, int32_t schema) {
  OB_ASSERT_TEXT(!alias.isNull(), "alias != NULL_STRING");
  schemaAliases_[toCharPtr(alias)] = schema;
}

int32_t Environ::findSchAlias(const String &alias) const {
  if (alias.isNull()) return -1;
  auto it = schemaAliases_.find(toCharPtr(alias));
  return it == schemaAliases_.end() ? -1 : it->second;
}

void Environ::delSchAlias(const String &alias) { schemaAliases_.erase(toCharPtr(alias)); }

void Environ::delSchAliasesOf(int32_t schema) {
  // Erasing invalidates the iterator, so the loop goes on from the one erase returns. With a=3,
  // b=5 and c=3, removing schema 3 leaves only b.
  for (auto it = schemaAliases_.begin(); it != schemaAliases_.end();)
    it = it->second == schema ? schemaAliases_.erase(it) : std::next(it);
}
