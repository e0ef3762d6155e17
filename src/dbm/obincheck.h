// The in-checks of fields as the library keeps them (ObIntegrity, ObInList)
// and their transfer. The server names the fields and the index of a check
// by table class id ({class id, field number}, {class id, index slot}); the
// library names them by handle ({0, field handle}, {0, table | index slot}).
// convertOb turns a received check into the library form, sendConvertedOb
// and send() write the server form back.
#pragma once

#include "expr/incheck.h"

class Connection;
struct s_schema;

// The constructors are the base's; the one from a connection reads the base
// check (a failed read leaves no check).
class ObIntegrity : public Integrity {
 public:
  using Integrity::Integrity;
  // The empty form for no check, else the converted lists and the index.
  void send(Connection &c) const;
};

class ObInList : public InList {
 public:
  using InList::InList;
  void send(Connection &c) const;
};

// Turns every ObjectId of the check (key values, display fields and, for an
// integrity check, the index) into the library form. False when a class id
// names no table of the open schemas or a number is out of range (the check
// is then left as it was received).
bool convertOb(InCheck &check, s_schema *schema);
// Kind, negation (1 or 0), the two counts and the values, ObjectIds in the
// server form.
void sendConvertedOb(const InCheck &check, Connection &c);
