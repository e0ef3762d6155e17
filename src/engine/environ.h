// Environ: the session of a client, the object a client gets by attaching
// the name space "Environ" (factory NSEnviron). It creates and owns the
// command objects (ZELCmd), keeps the settings the statements read
// (explain, warnings, select mode), two name tables that live across
// commands (schema aliases, named cursors), and answers the catalog methods
// through the database access library.
//
// The library holds one transaction per process, so the user transaction
// is the process's: every session sees one in-transaction flag, BEGIN WORK
// in a second session is refused while it is open, and every session's
// statements run inside it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "itypes/string.h"
#include "lib/namespace.h"
#include "lib/shadowobject.h"

class Cursor;
class ZELCmd;

// Bits 0-2 of the select mode: the flags of the database cursors that
// queries open (SET LOCK MODE sets them).
using SelectMode = int32_t;

class Environ : public ShadowObject {
 public:
  Environ();
  // Deletes the commands first (their statements may hold cursors and
  // aliases), then the tables.
  ~Environ() override;

  void attach(Client *c) override;
  void detach(Client *c) override;
  void objMethodExec(Client *c) override;
  bool release(ShadowObject *child) override;
  int32_t objectType() const override { return 1024; }
  String objType() override { return String("NameSpace"); }

  bool explain() const { return explain_; }
  bool warnings() const { return warnings_; }
  SelectMode selectmode() const { return selectMode_; }
  void selectmode(SelectMode m) { selectMode_ = m; }
  static bool inTrans() { return inTrans_; }
  const std::vector<ZELCmd *> &cmdtable() const { return commands_; }
  const std::map<std::string, int32_t> &schtable() const { return schemaAliases_; }

  // The user's transaction (user true: BEGIN WORK, COMMIT WORK, ROLLBACK
  // WORK) and a statement's own one (user false: nothing when the user's is
  // open). commitTrans is false when there is nothing to commit for the
  // user, and when the commit failed: the error text is then set
  // ("ER_COMMIT" with the server's reason) and the transaction is over.
  bool beginTrans(bool user);
  bool commitTrans(bool user);
  bool rollbackTrans(bool user);

  void addCursor(const String &name, Cursor *c);
  Cursor *findCursor(const String &name) const;
  void delCursor(const String &name);
  void addSchAlias(const String &alias, int32_t schema);
  int32_t findSchAlias(const String &alias) const;
  void delSchAlias(const String &alias);
  // Removes every alias that maps to schema.
  void delSchAliasesOf(int32_t schema);

 private:
  void setExplain();
  void warningsAre();
  void selectModeIs();
  void schemaIs();
  void getSchemas();
  void getTables();
  void getFields();
  void getIndices();
  void getIndexFields();
  void beginTransaction();
  void endTransaction();
  void inTransaction();
  // getFields and getIndices: the list of a table named by schema and table.
  void tableList(const char *name, const char *(*list)(int32_t));
  // The reply of a catalog list: 0 with the text, -1 with no body for null.
  void replyList(const char *list);
  void trace(int bit, const char *name, const std::string &args = std::string());

  bool explain_ = false;
  bool warnings_ = false;
  SelectMode selectMode_ = 0;
  std::vector<ZELCmd *> commands_;
  std::map<std::string, int32_t> schemaAliases_;
  std::map<std::string, Cursor *> cursors_;

  static bool inTrans_;
};

// The registration of the factory; defined beside the server object, so
// that every program with a ZELSrv serves sessions.
extern TypeInfo NSEnviron_type;

class NSEnviron : public ShadowObjectNameSpace {
 public:
  ShadowObject *generate() override { return new Environ(); }
  const TypeInfo &type() const override;
  static void chain();
};
