// Helpers that the definition, control and SHOW statements share: names of
// schemas, tables and owners for messages, table references, the walk over
// a schema's tables, and the end of a statement's own transaction.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/node.h"

class Environ;

inline const char *orEmpty(const char *t) { return t != nullptr ? t : ""; }

// The login name of the schema's owner ("" when unknown).
const char *ownerName(int32_t schema);
// The schema's name as the library keeps it.
const char *schemaNameOf(int32_t schema);
// The table's name as stored ("" for an unnamed table).
const char *tableNameOf(int32_t table);

// The schema and table names of a table reference cell [table (s, t)].
std::pair<const char *, const char *> refNames(Node *ref);

// Every allocated slot of the schema that holds a table of its own, in slot
// order (free slots of dropped tables and alias slots passed over), as
// table handles with the schema's bits.
std::vector<int32_t> tablesOf(int32_t schema);

// Ends a statement's own transaction: commits it (a failed commit fails
// the statement), or inside the user's transaction leaves it open.
int endOwn(Environ &env);
// A failure inside the statement's transaction: rolled back, and with it
// the user's transaction when one was open. Gives -1.
int failOwn(Environ &env);
