// The catalog requests of the server: schemas opened, created and dropped
// on the server object; tables listed, attached, created and dropped on a
// schema object; indexes, renames and attributes on a table object. The
// wire form of each is the table in README.md.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>

#include "dbconn/configfile.h"
#include "dbconn/privilege.h"
#include "expr/expr.h"
#include "expr/incheck.h"
#include "itypes/objectid.h"
#include "mrqsrv/identity.h"
#include "mrqsrv/recordview.h"
#include "mrqsrv/refusals.h"
#include "mrqsrv/server.h"

namespace {

// SetAttrib kinds served here.
constexpr int32_t kAttribInCheck = 1;
// Kinds are compared for equality in setAttrib, one to a request, so they do not combine although
// each is a power of two. A request with 6 is refused, not read as check plus default.
constexpr int32_t kAttribCheck = 2;
constexpr int32_t kAttribDefault = 4;
constexpr int32_t kAttribCollate = 8;
// The one kind whose field number must be -1, since it belongs to the table and not to a field.
constexpr int32_t kAttribTableCheck = 16;
constexpr int32_t kAttribReference = 32;
// The largest stored form of an in-check that the library keeps.
constexpr int32_t kMaxInCheckStored = 8192;
// The type tag by which readInCheck picks the object ids out of the values of a check. Values of
// another type name no field and are passed over.
constexpr int16_t kObjectIdTag = 8;

// Reads a text that a definition keeps; false for the high value or one
// longer than max.
bool readText(RequestStream &in, std::string &out, int32_t max) {
  // Stream failure is not reported here: callers test in.failed() themselves, some of them once
  // after several reads.
  String s;
  in >> s;
  // The length is that of the converted text. It is tested after textOf has filled out, so out can
  // hold a text that is too long when this returns false.
  return textOf(s, out) && static_cast<int32_t>(out.size()) <= max;
}

// Reads an Expr in its connection form with the expression reader and keeps
// the words it took, to be sent back as received. With dropEmpty, the
// empty expression is kept as none.
bool readExpr(RequestStream &in, std::vector<int32_t> &form, bool dropEmpty = false) {
  // The start is remembered because the form is copied from the raw words once the reader has
  // shown where the expression ends.
  const int32_t from = in.position();
  Expr e;
  in >> e;
  if (in.failed()) return false;
  form.assign(in.data() + from, in.data() + in.position());
  // An empty form and the words of an empty expression reach the client alike, as writeExpr sends
  // Expr() for the former. setAttrib asks for the empty form; createTable keeps a default's words
  // as they came.
  if (dropEmpty && e.isNull()) form.clear();
  return true;
}

// What an in-check names in the server's form: the index of an integrity
// check {class id, index slot} and every field {class id, field number}.
struct InCheckRefs {
  // Tells whether index below means anything; an in-list leaves it false.
  bool integrity = false;
  // Its instance part is a slot in the order of shownIndexes, not the number that IndexDef
  // carries.
  ObjectId index;
  std::vector<ObjectId> fields;
  // Stays 0 when there is no check, so the size limit in setAttrib lets the removal of a check
  // through.
  int32_t storedLength = 0;
};

// Reads an in-check in its connection form (kind, body, for an in-list its
// display text) with the landed readers; the words it took go to form
// (empty for kind 2, no check). False for a malformed form.
bool readInCheck(RequestStream &in, std::vector<int32_t> &form, InCheckRefs &refs) {
  // Taken before the kind is read, so that the kept words begin with the kind and can be parsed
  // again by this same function.
  const int32_t from = in.position();
  const int32_t kind = InCheck::receive(in);
  std::unique_ptr<InCheck> check;
  // Returns before the stream is tested for failure; setAttrib does that after its chain of kinds.
  if (kind == IN_CHECK_NONE) {
    form.clear();
    return true;
  }
  if (kind == IN_CHECK_INTEGRITY) {
    auto g = std::make_unique<Integrity>(in);
    refs.integrity = true;
    refs.index = g->index();
    check = std::move(g);
  } else if (kind == IN_CHECK_IN_LIST) {
    check = std::make_unique<InList>(in);
    // The display text is read to move the stream past it. The copy below then covers it, and a
    // client gets the check back whole.
    String text;
    in >> text;
    if (text.length() == String::HIGH_LENGTH) return false;
  } else {
    return false;
  }
  if (in.failed() || !*check) return false;
  // One loop runs over both lists, key values first. With 1 key value and 2 display fields, i = 0
  // takes keyValue(0), i = 1 dspField(0) and i = 2 dspField(1).
  for (int32_t i = 0; i < check->nKeyValues() + check->nDspFields(); ++i) {
    const AnyValue *v = i < check->nKeyValues() ? check->keyValue(i) : check->dspField(i - check->nKeyValues());
    if (v != nullptr && v->getType() == kObjectIdTag) refs.fields.push_back(toObjectId(*v));
  }
  refs.storedLength = check->storeLength();
  // Copied last, when the stream stands behind everything the check took. A malformed check
  // returns earlier and leaves form untouched.
  form.assign(in.data() + from, in.data() + in.position());
  return true;
}

// The references of a kept in-check form (none for an empty form).
InCheckRefs refsOf(const std::vector<int32_t> &form) {
  InCheckRefs refs;
  // Takes the copy that readInCheck makes of the form, which nobody needs here; the caller wants
  // the references alone.
  std::vector<int32_t> scratch;
  if (!form.empty()) {
    // The references are worked out anew from the kept words at each call, so there is no second
    // record of them to keep in step with the form.
    RequestStream in(form.data(), static_cast<int32_t>(form.size()));
    readInCheck(in, scratch, refs);
  }
  return refs;
}

// The indexes an attach reply shows, in their order: the library's slots.
std::vector<const IndexDef *> shownIndexes(const TableDef &t) {
  // The pointers lead into t.indexes and hold only while that vector is unchanged. A position in
  // the result is the slot that in-checks use: in a permanent table with A, an unnamed index and
  // B, A has slot 0 and B slot 1.
  std::vector<const IndexDef *> shown;
  for (const IndexDef &ix : t.indexes)
    if (ix.named() || t.temporary) shown.push_back(&ix);
  return shown;
}

void writeExpr(ReplyStream &out, const std::vector<int32_t> &form) {
  // The client expects an expression at this place in the reply, so a missing one is sent as the
  // empty expression and not left out.
  if (form.empty()) {
    out << Expr();
    return;
  }
  for (int32_t w : form) out.pushWord(w);
}

// The name the server gives an unnamed table: 10 characters from its class id.
std::string temporaryName(int32_t classId) {
  char b[16];
  // Two characters and eight hex digits: class id 255 gives _t000000ff. The cast to unsigned keeps
  // a negative id within eight digits, and the buffer has room for the closing zero.
  std::snprintf(b, sizeof b, "_t%08x", static_cast<unsigned>(classId));
  return b;
}

// Why an in-check of table self may not be kept (a table, field or index
// it names does not exist), or the empty text.
std::string checkInCheckRefs(const Catalog &cat, const InCheckRefs &refs, const PendingDefinitions *p,
                             int32_t client, const TableDef &self) {
  // Finds a table by class id. self comes first because the caller passes its changed copy, which
  // the catalog does not have yet. A table of another schema counts as missing.
  auto tableOf = [&](uint32_t classId) -> const TableDef * {
    if (static_cast<int32_t>(classId) == self.classId) return &self;
    const TableDef *t = cat.table(p, static_cast<int32_t>(classId), client);
    return t != nullptr && t->schemaId == self.schemaId ? t : nullptr;
  };
  if (refs.integrity) {
    const TableDef *t = tableOf(refs.index.classId());
    if (t == nullptr) return "an in-check naming no table of the schema";
    // Slots count from 0 over the shown indexes: with two of them, slots 0 and 1 pass and 2 is
    // refused.
    if (refs.index.instId() >= shownIndexes(*t).size()) return "an in-check naming no index of " + t->name;
  }
  for (const ObjectId &f : refs.fields) {
    const TableDef *t = tableOf(f.classId());
    if (t == nullptr) return "an in-check naming no table of the schema";
    if (f.instId() >= t->fields.size()) return "an in-check naming no field of " + t->name;
  }
  // The empty text is the good answer here, as with the limit texts of the check functions;
  // callers test it with empty().
  return {};
}

// Whether a check of a table of the schema (other than classId itself
// unless ownToo) names classId's index at slot fromSlot or later, or with
// fields any of its fields.
bool namedByCheck(const Catalog &cat, const PendingDefinitions *p, int32_t client, int32_t schemaId,
                  int32_t classId, uint32_t fromSlot, bool fields, bool ownToo) {
  // Goes through the tables as the client sees them with its pending definitions p, and parses the
  // in-check of each field again. The cost grows with the number of fields in the schema.
  for (const TableDef *t : cat.tables(p, schemaId, client)) {
    if (!ownToo && t->classId == classId) continue;
    for (const FieldDef &f : t->fields) {
      const InCheckRefs refs = refsOf(f.inCheckForm);
      // Slots behind a dropped index move down by one. With fromSlot 1, a check naming slot 1 or 2
      // is hit and one naming slot 0 is not; fromSlot 0 covers each index of the table.
      if (refs.integrity && static_cast<int32_t>(refs.index.classId()) == classId && refs.index.instId() >= fromSlot)
        return true;
      // Dropping an index leaves field numbers as they are, so dropIndex passes false and checks
      // that merely name fields do not hold it up.
      if (!fields) continue;
      for (const ObjectId &r : refs.fields)
        if (static_cast<int32_t>(r.classId()) == classId) return true;
    }
  }
  return false;
}

}  // namespace

// Writes the list at once through the new writer, so it does not wait for the next change of a
// schema.
void Server::setSchemaListWriter(std::function<bool(const std::vector<std::string> &)> w) {
  schemaListWriter_ = std::move(w);
  rewriteSchemaList();
}

void Server::rewriteSchemaList() {
  if (!schemaListWriter_) return;
  // A failed write is remembered in the flag, and a later successful one clears it. Without a
  // writer the flag keeps its value.
  schemaListStale_ = !schemaListWriter_(storage_.schemaNames());
}

// Finds another client whose uncommitted definitions touch the schema or the table; an id of 0
// leaves that half of the question out. A pending drop counts too, as its entry is in the map
// without a value. Null means that nobody else is in the way.
const Client *Server::pendingHolder(const Client &c, int32_t schemaId, int32_t classId) {
  for (Client *o : clients_.all()) {
    if (o->id == c.id) continue;
    const PendingDefinitions &p = o->trans.pending();
    if (schemaId != 0 && p.schemas.count(schemaId) != 0) return o;
    if (classId != 0 && p.tables.count(classId) != 0) return o;
  }
  return nullptr;
}

// Null when the schema is unlocked or the client itself holds the lock, so callers can refuse on
// any non-null answer.
const Client *Server::schemaLockHolder(const Client &c, int32_t schemaId) {
  const int32_t holder = lockMgr_.schemaHolder(schemaId);
  if (holder == 0 || holder == c.id) return nullptr;
  return clients_.find(holder);
}

// Tells whether another client has claimed a name that this one cannot see: a schema name when
// schemaId is 0, otherwise a table name within that schema. Pending drops have no value in the map
// and so reserve nothing.
bool Server::reservedByOther(const Client &c, int32_t schemaId, const std::string &name) {
  for (Client *o : clients_.all()) {
    if (o->id == c.id) continue;
    const PendingDefinitions &p = o->trans.pending();
    if (schemaId == 0) {
      for (const auto &[id, s] : p.schemas)
        if (s && sameSchemaName(s->name, name)) return true;
    } else {
      for (const auto &[id, t] : p.tables)
        if (t && t->schemaId == schemaId && sameTableName(t->name, name)) return true;
      // The same lookup is made as the other client and as this one, both without pending
      // definitions. A name that the other finds and this one does not must belong to a temporary
      // table of the other.
      if (storage_.catalog().tableByName(nullptr, schemaId, name, o->id) != nullptr &&
          storage_.catalog().tableByName(nullptr, schemaId, name, c.id) == nullptr)
        return true;  // another client's temporary table
    }
  }
  return false;
}

// Commits definitions with an empty write set, so no record changes go along. If the commit is
// refused, p is emptied and the client loses the objects and locks that rested on definitions now
// gone.
Answer Server::commitPending(Client &c, PendingDefinitions &p) {
  if (p.empty()) return Answer{};
  const WriteSet none;
  Answer a = records_.commitChanges(c, none, p, false);
  if (a.error != nullptr) {
    p.clear();
    tidyClient(c);
  }
  return a;
}

// Ends each change of a permanent definition. In an open transaction the caller has already put
// the change into c.trans.pending(), where it waits for the commit; otherwise scratch is committed
// now. Callers must therefore pick their p by the same isOpen test.
Answer Server::finishChange(Client &c, PendingDefinitions &scratch) {
  if (c.trans.isOpen()) return Answer{};
  return commitPending(c, scratch);
}

// Brings the client's objects, schema locks and temporaries into line with what it can still see,
// judged by the catalog together with its pending definitions. Needed after a refused commit, when
// a schema or table it had attached may have vanished.
void Server::tidyClient(Client &c) {
  Catalog &cat = storage_.catalog();
  const PendingDefinitions *p = &c.trans.pending();
  objects_.removeIf(c.id, [&](const AttachedObject &o) {
    if (cat.schema(p, o.schemaId) == nullptr) return true;
    // A cursor is removed here only when its schema is gone; the test for a missing table applies
    // to table objects.
    return o.kind == AttachedObject::Kind::Table && cat.table(p, o.classId, c.id) == nullptr;
  });
  lockMgr_.endSchemasIf(c.id, [&](int32_t schemaId) { return cat.schema(p, schemaId) == nullptr; });
  purgeEnded(cat.dropUnseenTemporaries(c.id, p));
}

void Server::purgeEnded(const Catalog::Ended &ended) {
  // Nothing ended means nothing to commit, which is the common case for callers such as
  // tidyClient.
  if (ended.tables.empty() && ended.indexes.empty()) return;
  Storage::Commit gone;
  gone.purgeClasses = ended.tables;
  gone.purgeIndexes = ended.indexes;
  Storage::Outcome out;
  // A failed purge leaves records of no table: the next start removes them.
  storage_.commit(gone, out);
}

void Server::releaseClient(int32_t clientId) {
  // The keys of given_ sort by client id first, so the range from the lowest key of this client to
  // the lowest key of the next id holds all its entries: for client 5, from {5, min, min} up to
  // but not including {6, min, min}.
  given_.erase(given_.lower_bound({clientId, INT32_MIN, INT32_MIN}), given_.lower_bound({clientId + 1, INT32_MIN, INT32_MIN}));
  objects_.removeClient(clientId);
  purgeEnded(storage_.catalog().dropTemporaries(clientId));
  lockMgr_.releaseClient(clientId);
}

// Serves several kinds of parent object. A schemaId of 0 sets no limit on the schema; any other
// value demands that the object belongs to that schema, so one schema object cannot detach the
// tables of another.
Answer Server::detach(Client &c, RequestStream &in, AttachedObject::Kind kind, int32_t schemaId) {
  int32_t id = 0;
  in >> id;
  if (in.failed()) return refusal(outOfBounds(SvMessage::Detach));
  const AttachedObject *o = objects_.find(id, c.id);
  // A schema object detaches its tables and the cursors over them.
  const bool fits = o != nullptr && (o->kind == kind || (kind == AttachedObject::Kind::Table &&
                                                         o->kind == AttachedObject::Kind::Cursor));
  if (!fits || (schemaId != 0 && o->schemaId != schemaId))
    return refusal(std::make_unique<InvalidObjectId>(id));
  // The Detach of a schema ends the client's lock of it.
  if (kind == AttachedObject::Kind::Schema) lockMgr_.endSchema(c.id, o->schemaId);
  // A copy, because o points to the entry that the next call removes, while its kind and class id
  // are still needed. The search by findTable comes after the removal: if the client has the table
  // attached a second time, the lock stays. Parked requests are resumed only when freeTable
  // reports true.
  const AttachedObject gone = *o;
  objects_.remove(id);
  // A table lock lasts while the client has the table attached.
  if (gone.kind == AttachedObject::Kind::Table && objects_.findTable(c.id, gone.classId) < 0 &&
      lockMgr_.freeTable(c.id, gone.classId))
    resumeParked();
  return Answer{};
}

Answer Server::openSchema(Client &c, RequestStream &in, ReplyStream &out) {
  std::string name;
  const bool read = readText(in, name, String::MAX_LENGTH) && !in.failed();
  // Stays null for an unreadable name as well as for an unknown one; the chain below tells the two
  // apart by read.
  const SchemaDef *s = read ? storage_.catalog().schemaByName(&c.trans.pending(), name) : nullptr;
  // The first test that fails decides the answer. Attaching comes last in the chain, so a refused
  // request leaves no object behind.
  Answer a;
  if (!read) {
    a = refusal(outOfBounds(SvMessage::Attach));
  } else if (s == nullptr) {
    a = refusal(invalid("no schema " + name));
  } else if (const Client *h = pendingHolder(c, s->id, 0)) {
    a = refusal(lockedBy(*h));
  } else if (const Client *holder = schemaLockHolder(c, s->id)) {
    a = refusal(lockedBy(*holder));
  } else if (!privAllowed(s->privileges, s->owner, c.uid, c.gid, kRightUse)) {
    a = refusal(noPrivilege(SV_SERVER_OBJECT, SvMessage::Attach));
  } else if ((a.value = objects_.attach(c.id, AttachedObject{c.id, AttachedObject::Kind::Schema, s->id, 0})) < 0) {
    a = refusal(std::make_unique<TooManyAttachs>(objects_.maxPerClient()));
  }
  // The client reads the body whatever the answer; a refusal still names
  // the real owner.
  out << kProtocolCode << (s != nullptr ? s->owner : -1);
  // Both branches write a text and then a privilege list. On a refusal these are an empty text and
  // a count of 0, so the reply keeps one shape.
  if (a.error == nullptr) {
    out << stringOf(s->description);
    writePrivList(out, s->privileges);
    // Records what this client was sent for the schema, under its client id; releaseClient clears
    // it again.
    rememberGiven(c, 1, s->id, s->privileges, s->owner);
  } else {
    out << String() << int32_t{0};
  }
  out << int32_t{0};  // no enumerations
  return a;
}

Answer Server::createSchema(Client &c, RequestStream &in, ReplyStream &out) {
  std::string name, description;
  const bool read = readText(in, name, String::MAX_LENGTH) && readText(in, description, String::MAX_LENGTH) &&
                    !in.failed();
  Catalog &cat = storage_.catalog();
  PendingDefinitions scratch;
  // The pattern shared by the definition requests below: p is the client's own pending set in a
  // transaction, else an empty local one that finishChange commits before the request returns.
  PendingDefinitions &p = c.trans.isOpen() ? c.trans.pending() : scratch;
  // The one long of the body goes out whatever the answer: the owner.
  out << c.uid;
  if (!read) return refusal(outOfBounds(SvMessage::Attach));
  std::string limit = checkSchemaName(name);
  if (limit.empty() && static_cast<int32_t>(description.size()) > deflimits::kMaxText) limit = "schema description too long";
  if (!limit.empty()) return refusal(invalid(limit));
  if (cat.schemaByName(&p, name) != nullptr) return refusal(invalid("schema " + name + " exists"));
  // Asks how long the schema list would be with one more name of this size, before an id is taken
  // for the new schema.
  if (cat.schemaListLength(&p, 1, static_cast<int64_t>(name.size())) > ConfigFile::MAX_SCHEMA_LIST)
    return refusal(invalid(Catalog::schemaListFull()));
  if (reservedByOther(c, 0, name)) return refusal(std::make_unique<BeingUsed>(-1));
  // Tested before the change is made, so that a client at its limit does not end up with a
  // committed schema that it cannot be given an object for.
  if (objects_.count(c.id) >= objects_.maxPerClient()) return refusal(std::make_unique<TooManyAttachs>(objects_.maxPerClient()));
  SchemaDef s;
  s.id = cat.newSchemaId();
  // A negative id means that none could be had; the storage holds the reason as text.
  if (s.id < 0) return refusal(invalid(storage_.errorText()));
  s.name = name;
  s.description = description;
  s.owner = c.uid;
  p.schemas[s.id] = s;
  Answer a = finishChange(c, p);
  if (a.error != nullptr) return a;
  a.value = objects_.attach(c.id, AttachedObject{c.id, AttachedObject::Kind::Schema, s.id, 0});
  return a;
}

Answer Server::dropSchema(Client &c, RequestStream &in) {
  std::string name;
  if (!readText(in, name, String::MAX_LENGTH) || in.failed()) return refusal(outOfBounds(SvMessage::Drop));
  Catalog &cat = storage_.catalog();
  PendingDefinitions scratch;
  PendingDefinitions &p = c.trans.isOpen() ? c.trans.pending() : scratch;
  const SchemaDef *s = cat.schemaByName(&p, name);
  if (s == nullptr) return refusal(invalid("no schema " + name));
  // Kept apart from s, since s points into definitions that the steps below replace.
  const int32_t id = s->id;
  if (const Client *h = pendingHolder(c, id, 0)) return refusal(lockedBy(*h));
  if (const Client *h = schemaLockHolder(c, id)) return refusal(lockedBy(*h));
  if (!privAllowed(s->privileges, s->owner, c.uid, c.gid, kRightAlter))
    return refusal(noPrivilege(SV_SERVER_OBJECT, SvMessage::Drop));
  // Class id 0 asks about the schema as a whole: anything another client has attached in it keeps
  // it alive.
  if (objects_.attachedByOther(c.id, id, 0)) return refusal(std::make_unique<BeingUsed>(id));
  // The class ids are gathered first and the tables dropped in a second loop, because dropping
  // changes the very set that the first loop walks.
  Catalog::Ended ended;
  for (const TableDef *t : cat.tables(&p, id, c.id))
    if (t->temporary) ended.tables.push_back(t->classId);
  for (int32_t classId : ended.tables) cat.dropTemporary(classId);
  purgeEnded(ended);
  // An entry without a value marks a drop. Lookups through p then no longer find the schema, and
  // other clients meet the entry in pendingHolder.
  p.schemas[id] = std::nullopt;
  Answer a = finishChange(c, p);
  if (a.error != nullptr) return a;
  // The dropper's objects and lock of the schema go with it.
  objects_.removeIf(c.id, [id](const AttachedObject &o) { return o.schemaId == id; });
  lockMgr_.dropSchema(id);
  return a;
}

Answer Server::lockSchema(Client &c, const AttachedObject &o) {
  // Never waited for: another's lock is Locked at once.
  if (!lockMgr_.lockSchema(c.id, o.schemaId)) {
    const Client *h = schemaLockHolder(c, o.schemaId);
    // The holder may not be known by now; the refusal is then a plain Locked that names no client.
    return refusal(h != nullptr ? lockedBy(*h) : std::make_unique<Locked>());
  }
  return Answer{};
}

// Writes the body of an attach reply. The order of the values is the wire form, so a change here
// breaks clients. createTable also runs it on a trial stream to measure a new definition.
void Server::writeTable(const TableDef &t, ReplyStream &out) {
  out << stringOf(t.description) << t.derivedFlags() << t.param;
  writeExpr(out, t.checkForm);
  out << t.classId << static_cast<int32_t>(t.fields.size());
  for (size_t n = 0; n < t.fields.size(); ++n) {
    const FieldDef &f = t.fields[n];
    out << stringOf(f.name) << f.typeClass << f.attribute;
    writeExpr(out, f.defaultForm);
    out << stringOf(f.mask) << f.dim << f.length << f.ndec << t.stampInKey(static_cast<int32_t>(n));
    if (f.inCheckForm.empty()) {
      InCheck::sendEmpty(out);
    } else {
      for (int32_t w : f.inCheckForm) out.pushWord(w);
    }
    writeExpr(out, f.checkForm);
    out << stringOf(f.collate)
        << ObjectId(static_cast<uint32_t>(f.refClass), static_cast<uint32_t>(f.refInstance))
        << stringOf(f.description) << f.flags;
  }
  // The order of this list gives the slots that in-checks refer to. The number sent with each
  // index is another thing: dropIndex finds its index by that.
  const std::vector<const IndexDef *> shown = shownIndexes(t);
  out << static_cast<int32_t>(shown.size());
  for (const IndexDef *ix : shown) {
    out << ix->number << stringOf(ix->name) << ix->kind << static_cast<int32_t>(ix->parts.size());
    for (const KeyPart &p : ix->parts) out << p.field << p.flags << p.start << p.length;
  }
  writePrivList(out, t.privileges);
}

Answer Server::attachTable(Client &c, const AttachedObject &o, RequestStream &in, ReplyStream &out) {
  std::string name;
  int32_t version = 0;
  if (!readText(in, name, String::MAX_LENGTH)) return refusal(outOfBounds(SvMessage::Attach));
  in >> version;
  if (in.failed()) return refusal(outOfBounds(SvMessage::Attach));
  // The client sends its version + 1 (wrapping: any word may come).
  if (version != 0) return refusal(std::make_unique<BadVersion>(static_cast<int32_t>(static_cast<uint32_t>(version) - 1u)));
  const TableDef *t = storage_.catalog().tableByName(&c.trans.pending(), o.schemaId, name, c.id);
  if (t == nullptr) return refusal(invalid("no table " + name));
  // Another client's uncommitted change or drop of this table would make the definition sent here
  // out of date at its commit.
  if (const Client *h = pendingHolder(c, 0, t->classId)) return refusal(lockedBy(*h));
  Answer a;
  a.value = objects_.attach(c.id, AttachedObject{c.id, AttachedObject::Kind::Table, o.schemaId, t->classId});
  if (a.value < 0) return refusal(std::make_unique<TooManyAttachs>(objects_.maxPerClient()));
  writeTable(*t, out);
  rememberGiven(c, 2, t->classId, t->privileges);
  return a;
}

// Reads the whole definition, checks its limits, and then takes one of three ways: redefine a
// named table, create a named one, or create a temporary one when the name is empty. The first two
// go through p and finishChange; a temporary table goes straight into the catalog.
Answer Server::createTable(Client &c, const AttachedObject &o, int32_t kind, RequestStream &in,
                                   ReplyStream &out) {
  const SvMessage op = SvMessage::Attach;
  TableDef t;
  int32_t n = 0;
  using namespace deflimits;
  if (!readText(in, t.name, String::MAX_LENGTH) || !readText(in, t.description, String::MAX_LENGTH))
    return refusal(outOfBounds(op));
  in >> t.flags >> t.param >> n;
  if (in.failed()) return refusal(outOfBounds(op));
  // Must come before the resize, which would otherwise take its size from an unchecked word of the
  // request.
  if (n < 1 || n > kMaxFields) return refusal(invalid("field count " + std::to_string(n) + " outside 1 .. 255"));
  t.fields.resize(static_cast<size_t>(n));
  for (FieldDef &f : t.fields) {
    if (!readText(in, f.name, String::MAX_LENGTH) || !readText(in, f.description, String::MAX_LENGTH))
      return refusal(outOfBounds(op));
    in >> f.dim >> f.typeClass >> f.attribute >> f.length >> f.ndec >> f.flags;
    if (in.failed()) return refusal(outOfBounds(op));
    if (!readExpr(in, f.defaultForm)) return refusal(invalid("a default that is no expression form"));
    if (!readText(in, f.mask, String::MAX_LENGTH) || !readText(in, f.collate, String::MAX_LENGTH) || in.failed())
      return refusal(outOfBounds(op));
    // A dimension of 1 or less means a plain field and is kept as 0, so 0 and 1 are stored alike
    // while 2 and above stay.
    if (f.dim < 2) f.dim = 0;
  }
  const bool named = !t.name.empty();
  std::string limit = named ? checkTableName(t.name) : std::string();
  if (limit.empty() && static_cast<int32_t>(t.description.size()) > kMaxText) limit = "table description too long";
  if (limit.empty()) limit = checkFields(t.fields, named);
  if (!limit.empty()) return refusal(invalid(limit));

  Catalog &cat = storage_.catalog();
  PendingDefinitions scratch;
  PendingDefinitions &p = c.trans.isOpen() ? c.trans.pending() : scratch;
  const SchemaDef *s = cat.schema(&p, o.schemaId);
  if (const Client *h = pendingHolder(c, o.schemaId, 0)) return refusal(lockedBy(*h));
  // A schema lock of another client holds up named tables only; temporary ones are still allowed
  // under it, and need kRightTemp where named ones need kRightAlter.
  if (const Client *h = named ? schemaLockHolder(c, o.schemaId) : nullptr) return refusal(lockedBy(*h));
  if (!privAllowed(s->privileges, s->owner, c.uid, c.gid, named ? kRightAlter : kRightTemp))
    return refusal(noPrivilege(o.schemaId, op));
  if (objects_.count(c.id) >= objects_.maxPerClient()) return refusal(std::make_unique<TooManyAttachs>(objects_.maxPerClient()));
  t.schemaId = o.schemaId;
  if (kind == kAttachRedefine) {
    // An empty name finds nothing to redefine, and a temporary table is turned away as well, so
    // old is a permanent table from here on.
    const TableDef *old = named ? cat.tableByName(&p, o.schemaId, t.name, c.id) : nullptr;
    if (old == nullptr || old->temporary) return refusal(invalid("no table " + t.name + " to define again"));
    if (const Client *h = pendingHolder(c, 0, old->classId)) return refusal(lockedBy(*h));
    if (objects_.attachedByOther(c.id, o.schemaId, old->classId)) return refusal(std::make_unique<BeingUsed>(old->classId));
    // The stored records follow the old fields: no redefinition under them.
    if (records_.holdsRecords(old->classId)) return refusal(std::make_unique<BeingUsed>(old->classId));
    // Nor under another table's check of its fields and indexes.
    if (namedByCheck(cat, &p, c.id, o.schemaId, old->classId, 0, true, false))
      return refusal(std::make_unique<BeingUsed>(old->classId));
    // Class id, name and privileges stay; fields and indexes are new.
    t.classId = old->classId;
    t.name = old->name;
    t.privileges = old->privileges;
    // Index numbering goes on from the old table, so the new definition does not hand out numbers
    // that the old one had used.
    t.nextIndex = old->nextIndex;
    t.changed = old->changed;
  } else if (named) {
    if (cat.tableByName(&p, o.schemaId, t.name, c.id) != nullptr) return refusal(invalid("table " + t.name + " exists"));
    if (reservedByOther(c, o.schemaId, t.name)) return refusal(std::make_unique<BeingUsed>(-1));
    if (cat.namedTables(&p, o.schemaId) >= kMaxNamedTables)
      return refusal(invalid("more than " + std::to_string(kMaxNamedTables) + " tables in schema"));
    if ((t.classId = cat.newClassId()) < 0) return refusal(invalid(storage_.errorText()));
    // The owner holds every right; a creator who is not gets them too.
    if (c.uid != s->owner)
      t.privileges = {PrivEntry{PrivPerm::kEveryoneId, PrivPerm::kEveryone, 0},
                      PrivEntry{static_cast<uint16_t>(c.uid), PrivPerm::kUser, kAllTableRights}};
  } else {
    if (cat.temporaryTables(o.schemaId, c.id) >= kMaxTemporaryTables)
      return refusal(invalid("more than " + std::to_string(kMaxTemporaryTables) + " temporary tables in schema"));
    // Each round takes a fresh class id, as the name follows from it. If _t000000ff is already
    // taken, by this client's view or another's claim, the next id gives another name.
    do {
      if ((t.classId = cat.newClassId()) < 0) return refusal(invalid(storage_.errorText()));
      t.name = temporaryName(t.classId);
    } while (cat.tableByName(&p, o.schemaId, t.name, c.id) != nullptr || reservedByOther(c, o.schemaId, t.name));
    t.temporary = true;
    t.creator = c.id;
  }
  {
    // Every client must be able to read the attach reply.
    ReplyStream probe;
    writeTable(t, probe);
    probe.words();
    if (probe.failed()) return refusal(invalid("table definition beyond the reply bound"));
  }
  // Class id and name are copied out because t is moved away below, and the reply still needs
  // both.
  const int32_t classId = t.classId;
  const std::string tableName = t.name;
  if (t.temporary) {
    cat.addTemporary(std::move(t));
  } else {
    // Temporary indexes were built over the old fields, which the new definition replaces.
    if (kind == kAttachRedefine) cat.dropTemporaryIndexesOf(classId);
    p.tables[classId] = std::move(t);
    Answer a = finishChange(c, p);
    if (a.error != nullptr) return a;
  }
  // A table defined again keeps the client's attachment of it.
  int32_t objectId = kind == kAttachRedefine ? objects_.findTable(c.id, classId) : -1;
  if (objectId < 0) objectId = objects_.attach(c.id, AttachedObject{c.id, AttachedObject::Kind::Table, o.schemaId, classId});
  Answer a;
  a.value = objectId;
  out << classId;
  // The client knows a name it chose; only a name made up by the server has to be told.
  if (!named) out << stringOf(tableName);
  return a;
}

// Drops a table by name. A temporary one goes at once, even inside a transaction, and skips the
// lock and privilege tests, which concern permanent tables alone.
Answer Server::dropTable(Client &c, const AttachedObject &o, RequestStream &in) {
  int32_t cls = 0, one = 0;
  std::string name;
  in >> cls >> one;
  if (!readText(in, name, String::MAX_LENGTH) || in.failed() || cls != kTableClass)
    return refusal(outOfBounds(SvMessage::Drop));
  Catalog &cat = storage_.catalog();
  PendingDefinitions scratch;
  PendingDefinitions &p = c.trans.isOpen() ? c.trans.pending() : scratch;
  const TableDef *t = cat.tableByName(&p, o.schemaId, name, c.id);
  if (t == nullptr) return refusal(invalid("no table " + name));
  const int32_t classId = t->classId;
  if (t->temporary) {
    cat.dropTemporary(classId);
    purgeEnded(Catalog::Ended{{classId}, {}});
  } else {
    const SchemaDef *s = cat.schema(&p, o.schemaId);
    if (const Client *h = pendingHolder(c, 0, classId)) return refusal(lockedBy(*h));
    if (const Client *h = schemaLockHolder(c, o.schemaId)) return refusal(lockedBy(*h));
    if (!privAllowed(s->privileges, s->owner, c.uid, c.gid, kRightAlter))
      return refusal(noPrivilege(o.schemaId, SvMessage::Drop));
    if (objects_.attachedByOther(c.id, o.schemaId, classId)) return refusal(std::make_unique<BeingUsed>(classId));
    // Another table's check would name a table that is gone.
    if (namedByCheck(cat, &p, c.id, o.schemaId, classId, 0, true, false)) return refusal(std::make_unique<BeingUsed>(classId));
    p.tables[classId] = std::nullopt;
    Answer a = finishChange(c, p);
    if (a.error != nullptr) return a;
  }
  // Reached for both sorts of table, and only after a permanent drop has been accepted, so a
  // refusal leaves indexes and attachments in place.
  cat.dropTemporaryIndexesOf(classId);
  objects_.removeIf(c.id, [classId](const AttachedObject &x) {
    return x.kind == AttachedObject::Kind::Table && x.classId == classId;
  });
  return Answer{};
}

// Three ways again: on a temporary table the index is filled and added at once; an unnamed one on
// a permanent table is kept for its creator alone; a named one becomes a pending change of the
// table's definition.
Answer Server::createIndex(Client &c, const AttachedObject &o, RequestStream &in) {
  IndexDef ix;
  int32_t n = 0;
  if (!readText(in, ix.name, String::MAX_LENGTH)) return refusal(outOfBounds(SvMessage::Create));
  in >> ix.kind >> n;
  if (in.failed() || n < 0) return refusal(outOfBounds(SvMessage::Create));
  if (n < 1 || n > deflimits::kMaxKeyLength) return refusal(invalid("key part count " + std::to_string(n)));
  ix.parts.resize(static_cast<size_t>(n));
  for (KeyPart &p : ix.parts) in >> p.field >> p.flags >> p.start >> p.length;
  if (in.failed()) return refusal(outOfBounds(SvMessage::Create));
  // Whatever text came for an index that does not count as named is dropped, so unnamed indexes
  // all keep an empty name.
  if (!ix.named()) ix.name.clear();

  Catalog &cat = storage_.catalog();
  PendingDefinitions scratch;
  PendingDefinitions &p = c.trans.isOpen() ? c.trans.pending() : scratch;
  const TableDef *t = cat.table(&p, o.classId, c.id);
  std::string limit = checkIndex(*t, ix);
  if (!limit.empty()) return refusal(invalid(limit));
  if (t->temporary) {
    TableDef *tmp = cat.temporary(o.classId);
    // nextIndex moves on only after fillIndex has succeeded; a refused index uses up no number.
    ix.number = tmp->nextIndex;
    if (std::unique_ptr<Exception> why = records_.fillIndex(*tmp, ix)) return refusal(std::move(why));
    ++tmp->nextIndex;
    tmp->indexes.push_back(ix);
    Answer a;
    a.value = ix.number;
    return a;
  }
  const SchemaDef *s = cat.schema(&p, o.schemaId);
  if (!privAllowed(s->privileges, s->owner, c.uid, c.gid, ix.named() ? kRightAlter : kRightTemp))
    return refusal(noPrivilege(o.schemaId, SvMessage::Create));
  Answer a;
  if (!ix.named()) {
    // Its creator's alone, outside every transaction.
    const std::vector<TemporaryIndex> &temps = cat.temporaryIndexes(o.classId);
    if (std::count_if(temps.begin(), temps.end(), [&](const TemporaryIndex &x) { return x.creator == c.id; }) >=
        deflimits::kMaxNamedIndexes)
      return refusal(invalid("more than " + std::to_string(deflimits::kMaxNamedIndexes) + " temporary indexes"));
    // Drawn from a counter of the catalog, not from the table's nextIndex, so the table's
    // definition is not touched.
    ix.number = cat.newTemporaryIndexNumber();
    cat.temporaryIndexes(o.classId).push_back(TemporaryIndex{c.id, ix});
    a.value = ix.number;
    return a;
  }
  if (const Client *h = pendingHolder(c, 0, o.classId)) return refusal(lockedBy(*h));
  // Another's uncommitted writes to the table would get their entries by
  // the definitions in force at their commit, without this index: as an
  // exclusive table lock would, they keep the index out (Locked at once).
  // An optimistic writer's commit is refused instead while the index is
  // uncommitted.
  for (Client *w : clients_.all())
    if (w->id != c.id && w->trans.isOpen() && w->trans.writes().touches(o.classId) &&
        (w->trans.mode() == Transaction::Mode::Pessimistic || w->trans.state() == Transaction::State::Prepared))
      return refusal(lockedBy(*w));
  if (const Client *h = schemaLockHolder(c, o.schemaId)) return refusal(lockedBy(*h));
  // A unique index could make the commit of a prepared transaction that
  // writes the table fail: it waits for that one's end.
  if (const Client *h = ix.unique() ? records_.preparedWriter(c, o.classId) : nullptr) return refusal(lockedBy(*h));
  // Works on a copy so that a refusal below leaves the definition in force as it was. With
  // nextIndex at 3, the new index gets 3 and the copy goes on with 4.
  TableDef changed = *t;
  ix.number = changed.nextIndex++;
  // The records already there get their entries when the change commits;
  // a unique index over a key they hold twice is refused now.
  if (std::unique_ptr<Exception> why = records_.checkNewIndex(changed, ix)) return refusal(std::move(why));
  // Added only now: checkNewIndex above gets the table without the new index and the index beside
  // it.
  changed.indexes.push_back(ix);
  p.tables[o.classId] = std::move(changed);
  a = finishChange(c, p);
  // The number is given to the client only if the change was accepted.
  if (a.error == nullptr) a.value = ix.number;
  return a;
}

// Looks among the client's own temporary indexes first, then among those of the table's
// definition. The number alone is not enough for the former, as the creator must match too.
Answer Server::dropIndex(Client &c, const AttachedObject &o, RequestStream &in) {
  int32_t number = 0;
  in >> number;
  if (in.failed()) return refusal(outOfBounds(SvMessage::Drop));
  Catalog &cat = storage_.catalog();
  PendingDefinitions scratch;
  PendingDefinitions &p = c.trans.isOpen() ? c.trans.pending() : scratch;
  const TableDef *t = cat.table(&p, o.classId, c.id);
  std::vector<TemporaryIndex> &temps = cat.temporaryIndexes(o.classId);
  for (auto it = temps.begin(); it != temps.end(); ++it) {
    if (it->def.number == number && it->creator == c.id) {
      // Its entries go with it, as an orphan's (so does a slot its
      // transaction's build filled).
      storage_.records().keepOrphans({{o.classId, it->entrySlot()}});
      // The entry slot was read above because this call ends the life of the element. The erasure
      // of the rebuilt mark then makes the open transaction forget its build of this index.
      temps.erase(it);
      c.trans.writes().rebuilt.erase({o.classId, number});
      records_.purgeOrphans();
      return Answer{};
    }
  }
  auto found = std::find_if(t->indexes.begin(), t->indexes.end(), [&](const IndexDef &x) { return x.number == number; });
  if (found == t->indexes.end()) return refusal(std::make_unique<InvalidIndexNum>(number));
  // Every attached client's record prefix and keys follow the first index.
  if (&*found == t->firstIndex()) return refusal(invalid("the first index of a table cannot be dropped"));
  // A stored check names its index by slot: the drop would take it or move
  // it.
  const std::vector<const IndexDef *> shown = shownIndexes(*t);
  // For an index that is not shown, find returns the end, slot equals shown.size() and the check
  // test is skipped, since no in-check can name it. With A, B and C shown, dropping B gives slot
  // 1, so a check on B or C refuses it and one on A does not.
  const auto slot = static_cast<uint32_t>(std::find(shown.begin(), shown.end(), &*found) - shown.begin());
  if (slot < shown.size() && namedByCheck(cat, &p, c.id, o.schemaId, o.classId, slot, false, true))
    return refusal(std::make_unique<BeingUsed>(o.classId));
  if (t->temporary) {
    TableDef *tmp = cat.temporary(o.classId);
    // found belongs to t->indexes, so it is turned into an offset and applied to the table that
    // may be changed. The permanent case below does the same with its copy.
    tmp->indexes.erase(tmp->indexes.begin() + (found - t->indexes.begin()));
    return Answer{};
  }
  const SchemaDef *s = cat.schema(&p, o.schemaId);
  if (!privAllowed(s->privileges, s->owner, c.uid, c.gid, kRightAlter))
    return refusal(noPrivilege(o.schemaId, SvMessage::Drop));
  if (const Client *h = pendingHolder(c, 0, o.classId)) return refusal(lockedBy(*h));
  if (const Client *h = schemaLockHolder(c, o.schemaId)) return refusal(lockedBy(*h));
  TableDef changed = *t;
  changed.indexes.erase(changed.indexes.begin() + (found - t->indexes.begin()));
  p.tables[o.classId] = std::move(changed);
  return finishChange(c, p);
}

Answer Server::renameTable(Client &c, const AttachedObject &o, RequestStream &in) {
  std::string name;
  if (!readText(in, name, String::MAX_LENGTH) || in.failed()) return refusal(outOfBounds(SvMessage::Rename));
  Catalog &cat = storage_.catalog();
  PendingDefinitions scratch;
  PendingDefinitions &p = c.trans.isOpen() ? c.trans.pending() : scratch;
  const TableDef *t = cat.table(&p, o.classId, c.id);
  if (t->temporary) return refusal(invalid("a temporary table keeps its name"));
  std::string limit = checkTableName(name);
  if (!limit.empty()) return refusal(invalid(limit));
  const TableDef *same = cat.tableByName(&p, o.schemaId, name, c.id);
  // Finding the table itself is no clash, so a rename to the name it already has passes this test.
  if (same != nullptr && same->classId != o.classId) return refusal(invalid("table " + name + " exists"));
  const SchemaDef *s = cat.schema(&p, o.schemaId);
  if (!privAllowed(s->privileges, s->owner, c.uid, c.gid, kRightAlter))
    return refusal(noPrivilege(o.schemaId, SvMessage::Rename));
  if (const Client *h = pendingHolder(c, 0, o.classId)) return refusal(lockedBy(*h));
  if (const Client *h = schemaLockHolder(c, o.schemaId)) return refusal(lockedBy(*h));
  // Refused when another client has claimed the name unseen, or has the table attached and may
  // still know it by the old name.
  if (reservedByOther(c, o.schemaId, name) || objects_.attachedByOther(c.id, o.schemaId, o.classId))
    return refusal(std::make_unique<BeingUsed>(o.classId));
  TableDef changed = *t;
  changed.name = name;
  p.tables[o.classId] = std::move(changed);
  return finishChange(c, p);
}

// Reads the value in the form its kind calls for, applies it to a copy of the table, and puts the
// copy in place at the end. A refusal on the way therefore leaves the definition unchanged. An
// empty expression or an in-check of kind none removes the attribute.
Answer Server::setAttrib(Client &c, const AttachedObject &o, RequestStream &in) {
  int32_t field = 0, kind = 0;
  in >> field >> kind;
  if (in.failed()) return refusal(outOfBounds(SvMessage::SetAttrib));
  std::string collate;
  ObjectId ref;
  std::vector<int32_t> form;
  InCheckRefs refs;
  if (kind == kAttribCollate) {
    if (!readText(in, collate, String::MAX_LENGTH)) return refusal(outOfBounds(SvMessage::SetAttrib));
    if (static_cast<int32_t>(collate.size()) > deflimits::kMaxText) return refusal(invalid("collating set name too long"));
  } else if (kind == kAttribReference) {
    in >> ref;
  } else if (kind == kAttribCheck || kind == kAttribDefault || kind == kAttribTableCheck) {
    if (!readExpr(in, form, true)) return refusal(invalid("an attribute that is no expression form"));
  } else if (kind == kAttribInCheck) {
    if (!readInCheck(in, form, refs)) return refusal(invalid("an in-check that is no in-check form"));
    if (refs.storedLength > kMaxInCheckStored)
      return refusal(invalid("an in-check longer than " + std::to_string(kMaxInCheckStored) + " bytes"));
  } else {
    return refusal(std::make_unique<InvalidMsgOnObject>(o.classId, static_cast<int32_t>(SvMessage::SetAttrib)));
  }
  // Catches a failed read in the branches that do not test for it, such as the reference and an
  // in-check of kind none.
  if (in.failed()) return refusal(outOfBounds(SvMessage::SetAttrib));
  Catalog &cat = storage_.catalog();
  PendingDefinitions scratch;
  PendingDefinitions &p = c.trans.isOpen() ? c.trans.pending() : scratch;
  const TableDef *t = cat.table(&p, o.classId, c.id);
  // The table check wants exactly -1; the other kinds want a field number from 0, so a table of
  // three fields takes 0 to 2.
  if (kind == kAttribTableCheck ? field != -1 : field < 0 || field >= static_cast<int32_t>(t->fields.size()))
    return refusal(invalid("no field " + std::to_string(field)));
  TableDef changed = *t;
  if (kind == kAttribTableCheck) {
    changed.checkForm = form;
  } else {
    FieldDef &f = changed.fields[static_cast<size_t>(field)];
    if (kind == kAttribCollate) {
      f.collate = collate;
    } else if (kind == kAttribReference) {
      f.refClass = static_cast<int32_t>(ref.classId());
      f.refInstance = static_cast<int32_t>(ref.instId());
    } else if (kind == kAttribCheck) {
      f.checkForm = form;
    } else if (kind == kAttribDefault) {
      f.defaultForm = form;
    } else {
      // Every table, field and index the check names must exist: the
      // library's attach stops on one that does not.
      std::string why = checkInCheckRefs(cat, refs, &p, c.id, changed);
      if (!why.empty()) return refusal(invalid(why));
      f.inCheckForm = form;
    }
  }
  // A temporary table is overwritten in place at once, without privilege or lock tests and without
  // waiting for a transaction to commit.
  if (t->temporary) {
    *cat.temporary(o.classId) = std::move(changed);
    return Answer{};
  }
  const SchemaDef *s = cat.schema(&p, o.schemaId);
  if (!privAllowed(s->privileges, s->owner, c.uid, c.gid, kRightAlter))
    return refusal(noPrivilege(o.schemaId, SvMessage::SetAttrib));
  if (const Client *h = pendingHolder(c, 0, o.classId)) return refusal(lockedBy(*h));
  if (const Client *h = schemaLockHolder(c, o.schemaId)) return refusal(lockedBy(*h));
  p.tables[o.classId] = std::move(changed);
  return finishChange(c, p);
}

