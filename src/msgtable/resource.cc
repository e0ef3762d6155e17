// Resource: the reference count shared by every counted object.
#include "msgtable/resource.h"

#include "misc/assertion.h"

Resource::~Resource() { refcount = -1; }

Resource *Resource::ref() {
  ++refcount;
  return this;
}

void Resource::unRef() {
  OB_ASSERT_TEXT(refcount > 0, "refcount > 0");
  if (--refcount == 0) delete this;
}

Resource *Resource::ref(Resource *r) { return r != nullptr ? r->ref() : nullptr; }

void Resource::unRef(Resource *r) {
  if (r != nullptr) r->unRef();
}
