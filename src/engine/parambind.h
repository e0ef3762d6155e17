// ParamBind: the binding of one parameter marker ("?") of a command text:
// the value cell that the grammar made for the marker (and the cell of its
// copy, when the marker is the tested operand of BETWEEN) and the value that
// the client binds. The Parser owns its bindings; the statements' marker
// cells refer to the value once replaceParams has run, so a binding must
// outlive the statements' use of it.
#pragma once

#include "arrays/ptrarray.h"
#include "engine/value.h"

class Node;

struct ParamBind {
  Node *_cell = nullptr;  // the marker's cell; null until the marker is read
  Node *_copy = nullptr;  // a copy of the marker's cell that shares its value
  Value value;            // type VT_UNSET until the client binds a value
};

using ParamBindPtrArray = PtrArray<ParamBind>;
