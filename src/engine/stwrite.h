// What DELETE and UPDATE share (stdelete.cc): the target table with its
// rights, the condition, the locking cursor, the named cursor of the
// positioned forms.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/cursor.h"
#include "engine/node.h"

class Environ;
class Statement;

// The rights a statement needs: its name for the messages, the table right
// (a bit of the caller's privileges on the table) and the process's
// permission (the start-up arguments "!D" and "!U" take them away).
struct WriteRights {
  const char *what;
  uint16_t tableRight;
  bool permitted;
};

// The clause cell n of a clause list (0 the first), null past its end.
Node *nthClause(Node *args, int32_t n);

// The schema and table names of a FROM list's one element, as written ("" when
// absent).
std::pair<std::string, std::string> targetNames(Node *fromList);

// The table handle of a resolved FROM list's one element, else -1.
int32_t targetTable(Node *fromList);

// The target of the FROM list's one element: its table handle (schema and
// table slot), the element's first cell becoming the table cell (a later
// run finds it there), after the rights: the table right and the
// process's permission ("ER_NO_PERM" with the name, the schema as written,
// the table and the schema owner), then a schema level above TEMP
// ("ER_MANIP_PERM" with the name, the schema and the owner). -1 with the
// error text set.
int32_t writeTarget(Statement &st, Node *fromList, const WriteRights &rights, Environ &env);

// A WHERE clause cell: its names resolved against the FROM list, the
// condition typed (it must be a condition); a null condition passes. 0 or -1.
int resolveCondition(Statement &st, Node *whereCell, Node *fromList, Environ &env);

// Opens the cursor with the session's select mode replaced by an exclusive
// lock (WAIT kept as the session has it) while it opens. 0 or -1.
int openLocking(Cursor &cursor, CursorFields fields, Environ &env);

// A record that could not be read: "IO_CUR_LOCK" with the server's reason.
// A message that the scan recorded itself (an evaluation error of the
// condition, which the cursor's fetch fails with, such as "ER_INT_RANGE")
// is kept instead: before is the error text when the scan began.
int readFailure(const String &before);

// The named cursor of a positioned statement (what: its name for the
// messages): "ER_CURSOR_NOTF" when the session has none of that name,
// "ER_CURSOR_BAD" unless it reads the table alone (no join, fields only,
// no ORDER BY) and stands on a row. Null with the error text set.
Cursor *positionedCursor(const char *name, int32_t table, const char *what, Environ &env);

// The record the table's buffer holds, read again with an exclusive lock
// (a positioned statement changes what its cursor delivered, which may
// have been read without one): 0, or -1 ("IO_CUR_LOCK" when it is locked
// or the read failed, "ER_CURSOR_BAD" when it is gone).
int lockCurrent(int32_t table, const char *what, const char *name, Environ &env);
