// Name spaces: the factories that create a session object or a binary-object
// server when a client attaches to a name space, and the TypeInfo records
// through which each kind of factory is registered before main and created
// once at start-up. Both lists are process-wide, held through function-local
// statics; the factory list owns its factories, TypeInfo records are static.
#pragma once

#include <cstdint>

#include "itypes/string.h"

class ShadowObject;
class TypeInfo;

class ShadowObjectNameSpace {
 public:
  virtual ~ShadowObjectNameSpace();
  // Creates the name space's object (registered, owned by the caller), or
  // null when it cannot be made.
  virtual ShadowObject *generate() = 0;
  virtual const TypeInfo &type() const = 0;

  // The most recently created factory whose type name is exactly "NS" name;
  // null when there is none.
  static ShadowObjectNameSpace *nameSpace(const String &name);
  static int32_t nofClasses();
  // Deletes every factory; the list is empty afterwards.
  static void clean();

 protected:
  // Puts the factory at the front of the list.
  ShadowObjectNameSpace();
  ShadowObjectNameSpace(const ShadowObjectNameSpace &) = delete;
  ShadowObjectNameSpace &operator=(const ShadowObjectNameSpace &) = delete;

 private:
  ShadowObjectNameSpace *next = nullptr;
};

class TypeInfo {
 public:
  // Appends the record at the tail of the process's list. The record must
  // outlive the list's use (a static instance).
  TypeInfo(const char *name, void (*chain)());
  TypeInfo(const TypeInfo &) = delete;
  TypeInfo &operator=(const TypeInfo &) = delete;

  // Calls every registered chain function (that is not null), head first.
  static void init();

  const char *name() const { return name_; }

 private:
  const char *name_;
  void (*chain_)();
  TypeInfo *next = nullptr;
};
