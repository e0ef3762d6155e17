// The in-checks of fields as the library keeps them (ObIntegrity, ObInList)
// and their transfer. The server names the fields and the index of a check
// by table class id ({class id, field number}, {class id, index slot}); the
// library names them by handle ({0, field handle}, {0, table | index slot}).
// convertOb turns a received check into the library form, sendConvertedOb
// and send() write the server form back.
#pragma once

#include "expr/incheck.h"

class AnyValue;
class Connection;
class String;
struct s_schema;

// The constructors are the base's; the one from a connection reads the base
// check (a failed read leaves no check).
class ObIntegrity : public Integrity {
 public:
  using Integrity::Integrity;
  // The empty form for no check, else the converted lists and the index.
  void send(Connection &c) const;

  // Writes the key into the record buffer of index's slot (-1: the check's
  // own index): key part i takes key value i, a field reference read from
  // record at row (its field number taken within table), a constant as it
  // stands, a constant "\001NAME" the environment variable NAME. 0, or -1
  // when the index or a field does not exist.
  int32_t setKey(int32_t index, int32_t row, const char *record, int32_t table) const;
  // Looks the key built from field's record at row up in the referenced
  // index: through alias when the index lies in field's table (the same
  // table record), else through the index's own table slot. The buffer
  // looked up in is given back as it was, so no caller's record changes.
  // 1 valid, 0 not valid, -1 when the lookup could not be made (not valid,
  // negated or not).
  int32_t valid(int32_t field, int32_t row, int32_t alias) const;
  // The referenced index lies in the table of that handle.
  bool referenced(int32_t table) const;
  // Replaces the table part of the index and of every field reference that
  // names oldTable's by newTable's.
  void correctRefs(int32_t oldTable, int32_t newTable);
  // The text form: ["not "] "in " table [" by " index] ["(" keys ")"]
  // [":" display].
  String toString(int32_t typeClass) const;
};

class ObInList : public InList {
 public:
  using InList::InList;
  void send(Connection &c) const;

  // The first key value equal to v (cmp), or -1.
  int32_t find(const AnyValue &v) const;
  // The text form: ["not "] "in (" key ":" text, ... ")".
  String toString(int32_t typeClass) const;
};

// The check a stored form holds (an ObIntegrity or an ObInList), or null
// for no check and for a malformed form (p not moved then).
InCheck *loadOb(const char *&p, const char *end);
InCheck *loadOb(FILE *f);

// Turns every ObjectId of the check (key values, display fields and, for an
// integrity check, the index) into the library form. False when a class id
// names no table of the open schemas or a number is out of range (the check
// is then left as it was received).
bool convertOb(InCheck &check, s_schema *schema);
// Kind, negation (1 or 0), the two counts and the values, ObjectIds in the
// server form.
void sendConvertedOb(const InCheck &check, Connection &c);
