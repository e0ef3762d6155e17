// ShadowObject: the base of every object of the query server process. All of
// them share the process's one client connection (scon, set by the request
// loop before the first request; not owned here) and answer a request they
// do not handle with a ShadowError exception reply, after which the process
// goes on. An object that another object holds (a session's command) names
// that holder as its owner, and a client's detach deletes it only when the
// owner lets it go first.
#pragma once

#include <cstdint>

#include "lib/gservobj.h"

class ShadowConnection;

class ShadowObject : public GServObj {
 public:
  ~ShadowObject() override;

  // Drops the request body and replies the ShadowError "INVMSGONOBJ".
  void defa(Client *c) override;
  ShadowObject *getShadowObject() override { return this; }

  // The object that holds this one in its own lists; null when only the
  // client holds it.
  ShadowObject *owner() const { return owner_; }
  void setOwner(ShadowObject *o) { owner_ = o; }
  // Asked before a client's detach deletes child, one of this object's own:
  // true once the owner has dropped child from its lists (the caller then
  // deletes it); false keeps child alive and the detach is refused. The
  // default keeps every child.
  virtual bool release(ShadowObject *child);
  // True when a client's detach may delete this object now: it has no
  // owner, or its owner released it.
  bool mayDetach() { return owner_ == nullptr || owner_->release(this); }

  static ShadowConnection *scon;

 protected:
  ShadowObject() = default;

  // An object's own numbered methods: reads the request body and the method
  // number (one long) and calls methods[number]; the method reads its own
  // arguments and sends exactly one reply. A number outside the table (read
  // as unsigned, so a negative one too) is the fatal error "NOVALIDMSG" of
  // the framework's table; the process stops without a reply. For the
  // objMethodExec() of a subclass with a static method table.
  template <class T>
  void runMethod(void (T::*const *methods)(), int32_t count) {
    uint32_t n = readMethodNumber(count);
    if (n < static_cast<uint32_t>(count)) (static_cast<T *>(this)->*methods[n])();
  }

 private:
  // The method number, or count when the request could not be read or the
  // number is outside 0..count - 1 (after the fatal error, which returns only
  // when the fatal slot is empty).
  uint32_t readMethodNumber(int32_t count);

  ShadowObject *owner_ = nullptr;
};
