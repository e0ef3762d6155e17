// Resource: base class of objects shared by a reference count. A new object
// has a count of 0; each ref() adds one, each unRef() gives one back and the
// last one deletes the object through its virtual destructor. The destructor
// leaves the count at -1, so a use after the end is recognisable.
#pragma once

#include <cstdint>

class Resource {
 public:
  Resource() = default;
  Resource(const Resource &) = delete;
  Resource &operator=(const Resource &) = delete;
  virtual ~Resource();

  // One more reference; returns this object.
  Resource *ref();
  // One reference fewer (the count must be at least 1, else the assertion
  // "refcount > 0"); the object is deleted when the count reaches 0.
  void unRef();
  int32_t count() const { return refcount; }

  // The same on a pointer; nothing for a null pointer.
  static Resource *ref(Resource *r);
  static void unRef(Resource *r);

 private:
  int32_t refcount = 0;
};
