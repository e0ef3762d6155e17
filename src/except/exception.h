// Exception: an error of the database protocol as an object. A reply whose
// header carries an exception code has the exception's fields in its body;
// the client side keeps one prototype per code (0..36), fills it from the
// reply and records a copy as the process's last exception; the server side
// builds one and sends its fields. Exception owns the recorded copy and the
// prototypes; callers copy what they need before the next request.
#pragma once

#include <cstdint>

#include "itypes/string.h"
#include "itypes/time.h"

class Connection;
class Locked;

// The highest exception code; codes 0..EXCEPTION_MAX_CODE have prototypes.
constexpr uint16_t EXCEPTION_MAX_CODE = 36;

class Exception {
 public:
  Exception() = default;
  explicit Exception(int32_t code) : code_(code) {}
  Exception(const Exception &) = default;
  Exception &operator=(const Exception &) = default;

  // Virtual slots, in this order (every subclass keeps it).
  virtual ~Exception();
  // The text of the exception; the base gives the null String.
  virtual String message() const;
  // Reads the subclass's fields from c in field order. Returns 0, or -1 when
  // the connection failed or a field was malformed (the fields read are then
  // unreliable and the reply must be refused). The base reads nothing.
  virtual int32_t fill(Connection *c);
  // Writes the same fields in the same order; the base writes nothing.
  virtual void send(Connection *c) const;
  // A fatal error whose text is message(); does not return while a fatal
  // error handler is installed.
  virtual void raise() const;
  // A new copy of the same class (the caller owns it).
  virtual Exception *clone() const;
  virtual bool isPendNotification() const;
  // This exception as a Locked, or null (only Locked returns itself).
  virtual const Locked *getLocked() const;

  int32_t code() const { return code_; }
  operator int() const { return code_; }

  // Builds the recorded slot and prototype 0 once (nothing when they exist);
  // with all true also the prototypes 1..36, each with its defaults.
  static void init(bool all);
  // The prototype of code, or null above EXCEPTION_MAX_CODE or when init did
  // not build it. The caller fills it and records it with last(e).
  static Exception *getException(unsigned short code);
  // The recorded exception; init must have run.
  static Exception &last();
  // Replaces the recorded exception by a copy of e; init must have run.
  static void last(const Exception &e);
  // Deletes the recorded exception and the prototypes; a later init builds
  // them again.
  static void clear();

 private:
  int32_t code_ = 0;
};

// An exception raised while a notification is pending; its code is given at
// construction.
class PendNotification : public Exception {
 public:
  explicit PendNotification(int32_t code) : Exception(code) {}
  bool isPendNotification() const override;
  Exception *clone() const override;
};

// Subclasses, by code. Fields keep the order in which they travel; longs
// default to -1, Strings to null, Times to the null time. Every subclass
// has a default constructor (the prototypes' defaults), a constructor from
// its fields in field order, and the copy that clone() makes.
#define ZEL_EXCEPTION_COMMON        \
 public:                            \
  String message() const override;  \
  Exception *clone() const override;

// One long field.
class LongException : public Exception {
 public:
  int32_t fill(Connection *c) override;
  void send(Connection *c) const override;
  int32_t value() const { return l1; }

 protected:
  LongException(int32_t code, int32_t v) : Exception(code), l1(v) {}
  int32_t l1;
};

// Two long fields.
class LongLongException : public Exception {
 public:
  int32_t fill(Connection *c) override;
  void send(Connection *c) const override;
  int32_t first() const { return l1; }
  int32_t second() const { return l2; }

 protected:
  LongLongException(int32_t code, int32_t a, int32_t b) : Exception(code), l1(a), l2(b) {}
  int32_t l1;
  int32_t l2;
};

// One String field.
class StringException : public Exception {
 public:
  int32_t fill(Connection *c) override;
  void send(Connection *c) const override;
  const String &text() const { return s1; }

 protected:
  StringException(int32_t code, const String &s) : Exception(code), s1(s) {}
  String s1;
};

// Two String fields.
class StringStringException : public Exception {
 public:
  int32_t fill(Connection *c) override;
  void send(Connection *c) const override;
  const String &first() const { return s1; }
  const String &second() const { return s2; }

 protected:
  StringStringException(int32_t code, const String &a, const String &b) : Exception(code), s1(a), s2(b) {}
  String s1;
  String s2;
};

// The classes whose fields and queries are those of their layout.
#define ZEL_PLAIN_EXCEPTION(Cls, Code) \
  class Cls : public Exception {       \
    ZEL_EXCEPTION_COMMON               \
    Cls() : Exception(Code) {}         \
  };
#define ZEL_LONG_EXCEPTION(Cls, Code)                   \
  class Cls : public LongException {                    \
    ZEL_EXCEPTION_COMMON                                \
    Cls() : Cls(-1) {}                                  \
    explicit Cls(int32_t v) : LongException(Code, v) {} \
  };
#define ZEL_LONG_LONG_EXCEPTION(Cls, Code)                           \
  class Cls : public LongLongException {                             \
    ZEL_EXCEPTION_COMMON                                             \
    Cls() : Cls(-1, -1) {}                                           \
    Cls(int32_t a, int32_t b) : LongLongException(Code, a, b) {}     \
  };
#define ZEL_STRING_EXCEPTION(Cls, Code)                             \
  class Cls : public StringException {                              \
    ZEL_EXCEPTION_COMMON                                            \
    Cls() : Cls(String()) {}                                        \
    explicit Cls(const String &s) : StringException(Code, s) {}     \
  };
#define ZEL_STRING_STRING_EXCEPTION(Cls, Code)                                         \
  class Cls : public StringStringException {                                          \
    ZEL_EXCEPTION_COMMON                                                               \
    Cls() : Cls(String(), String()) {}                                                 \
    Cls(const String &a, const String &b) : StringStringException(Code, a, b) {}       \
  };

ZEL_STRING_EXCEPTION(DeadLock, 1)
ZEL_LONG_EXCEPTION(LockTableFull, 2)
ZEL_LONG_LONG_EXCEPTION(NoPrivilege, 3)

class Locked : public StringException {
  ZEL_EXCEPTION_COMMON
  Locked() : Locked(String()) {}
  explicit Locked(const String &owner) : StringException(4, owner) {}
  const Locked *getLocked() const override;
  const String &owner() const { return s1; }
};

ZEL_PLAIN_EXCEPTION(NoIntegrity, 5)
ZEL_LONG_EXCEPTION(BeingUsed, 6)
ZEL_LONG_EXCEPTION(NotifyTableFull, 7)
ZEL_LONG_EXCEPTION(BadVersion, 8)
ZEL_LONG_EXCEPTION(ClLockTableFull, 9)
ZEL_PLAIN_EXCEPTION(NoIndexes, 10)
ZEL_LONG_EXCEPTION(InvalidIndexNum, 11)
ZEL_LONG_EXCEPTION(InvalidTable, 12)
ZEL_PLAIN_EXCEPTION(InTrans, 13)
ZEL_PLAIN_EXCEPTION(NotInTrans, 14)

// Not a Locked: it has its own owner and can be built from one.
class ModLocked : public StringException {
  ZEL_EXCEPTION_COMMON
  ModLocked() : ModLocked(String()) {}
  explicit ModLocked(const String &owner) : StringException(15, owner) {}
  explicit ModLocked(const Locked &l) : ModLocked(l.owner()) {}
  const String &owner() const { return s1; }
};

ZEL_STRING_EXCEPTION(CantConvertTable, 16)
ZEL_LONG_EXCEPTION(InvalidObjectId, 17)
ZEL_LONG_EXCEPTION(MsgOutOfBounds, 18)
ZEL_LONG_EXCEPTION(InvalidClientId, 19)
ZEL_STRING_EXCEPTION(ShadowError, 20)
ZEL_PLAIN_EXCEPTION(Notification, 21)
ZEL_LONG_LONG_EXCEPTION(InvalidMsgOnObject, 22)
ZEL_LONG_EXCEPTION(TooManyClients, 23)

// Made only on the client side when a connection finds its server gone; the
// server name never travels, so fill and send are the base's.
class ServerIsDead : public Exception {
  ZEL_EXCEPTION_COMMON
  ServerIsDead() : ServerIsDead(String()) {}
  explicit ServerIsDead(const String &name) : Exception(24), name_(name) {}
  const String &serverName() const { return name_; }

 private:
  String name_;
};

ZEL_LONG_LONG_EXCEPTION(IncompatibleVersions, 25)
ZEL_STRING_EXCEPTION(InvalidForMirror, 26)
ZEL_LONG_EXCEPTION(ZombieClient, 27)
ZEL_STRING_STRING_EXCEPTION(DuplicatedKey, 28)

// A pending-lock notification: two Strings, and isPendNotification() true.
class PendLockNotif : public PendNotification {
  ZEL_EXCEPTION_COMMON
  PendLockNotif() : PendLockNotif(String(), String()) {}
  PendLockNotif(const String &a, const String &b) : PendNotification(29), s1(a), s2(b) {}
  int32_t fill(Connection *c) override;
  void send(Connection *c) const override;
  const String &first() const { return s1; }
  const String &second() const { return s2; }

 private:
  String s1;
  String s2;
};

ZEL_STRING_STRING_EXCEPTION(KeyDoesNotExist, 30)

class InvalidTimeStamp : public Exception {
  ZEL_EXCEPTION_COMMON
  InvalidTimeStamp() : InvalidTimeStamp(String(), Time(), Time(), Time()) {}
  InvalidTimeStamp(const String &s, const Time &a, const Time &b, const Time &c)
      : Exception(31), s1(s), t1(a), t2(b), t3(c) {}
  int32_t fill(Connection *c) override;
  void send(Connection *c) const override;

 private:
  String s1;
  Time t1;
  Time t2;
  Time t3;
};

class OptTransCorrupt : public Exception {
  ZEL_EXCEPTION_COMMON
  OptTransCorrupt() : OptTransCorrupt(String(), Time(), Time()) {}
  OptTransCorrupt(const String &s, const Time &a, const Time &b) : Exception(32), s1(s), t1(a), t2(b) {}
  int32_t fill(Connection *c) override;
  void send(Connection *c) const override;

 private:
  String s1;
  Time t1;
  Time t2;
};

class InvalidLogin : public StringStringException {
  ZEL_EXCEPTION_COMMON
  InvalidLogin() : InvalidLogin(String(), String()) {}
  InvalidLogin(const String &user, const String &reason) : StringStringException(33, user, reason) {}
  const String &user() const { return s1; }
  const String &reason() const { return s2; }
};

ZEL_LONG_EXCEPTION(TooManyAttachs, 34)
ZEL_STRING_EXCEPTION(InvalidData, 35)
ZEL_STRING_EXCEPTION(AdminMode, 36)

#undef ZEL_PLAIN_EXCEPTION
#undef ZEL_LONG_EXCEPTION
#undef ZEL_LONG_LONG_EXCEPTION
#undef ZEL_STRING_EXCEPTION
#undef ZEL_STRING_STRING_EXCEPTION
#undef ZEL_EXCEPTION_COMMON
