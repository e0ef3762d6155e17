// The base of the protocol's exceptions, the process's recorded exception
// and the prototype table; the subclasses' fields travel in
// exception_fields.cc, their texts in exception_messages.cc.
#include "except/exception.h"

#include <array>
#include <typeinfo>

#include "misc/assertion.h"
#include "misc/handlers.h"

namespace {

// Owned by Exception; null until init, and again after clear.
Exception *last_ = nullptr;
std::array<Exception *, EXCEPTION_MAX_CODE + 1> table{};

// Prototypes in code order, 1..EXCEPTION_MAX_CODE.
Exception *newPrototype(uint16_t code) {
  switch (code) {
    case 1: return new DeadLock();
    case 2: return new LockTableFull();
    case 3: return new NoPrivilege();
    case 4: return new Locked();
    case 5: return new NoIntegrity();
    case 6: return new BeingUsed();
    case 7: return new NotifyTableFull();
    case 8: return new BadVersion();
    case 9: return new ClLockTableFull();
    case 10: return new NoIndexes();
    case 11: return new InvalidIndexNum(-1);
    case 12: return new InvalidTable();
    case 13: return new InTrans();
    case 14: return new NotInTrans();
    case 15: return new ModLocked();
    case 16: return new CantConvertTable();
    case 17: return new InvalidObjectId();
    case 18: return new MsgOutOfBounds();
    case 19: return new InvalidClientId();
    case 20: return new ShadowError();
    case 21: return new Notification();
    case 22: return new InvalidMsgOnObject();
    case 23: return new TooManyClients(-1);
    case 24: return new ServerIsDead();
    case 25: return new IncompatibleVersions();
    case 26: return new InvalidForMirror();
    case 27: return new ZombieClient();
    case 28: return new DuplicatedKey();
    case 29: return new PendLockNotif();
    case 30: return new KeyDoesNotExist();
    case 31: return new InvalidTimeStamp();
    case 32: return new OptTransCorrupt();
    case 33: return new InvalidLogin();
    case 34: return new TooManyAttachs();
    case 35: return new InvalidData();
    case 36: return new AdminMode();
    default: return nullptr;
  }
}

}  // namespace

Exception::~Exception() = default;

String Exception::message() const { return String(); }

int32_t Exception::fill(Connection * /*c*/) { return 0; }

void Exception::send(Connection * /*c*/) const {}

void Exception::raise() const {
  // The text may hold anything a peer sent: it is an argument, never a format.
  const String text = message();
  error(String("%S"), &text);
}

Exception *Exception::clone() const { return new Exception(*this); }

bool Exception::isPendNotification() const { return false; }

const Locked *Exception::getLocked() const { return nullptr; }

// Idempotent, and a later call with all set completes an earlier one
// without: the prototypes that are missing are made, none is replaced.
void Exception::init(bool all) {
  if (last_ == nullptr) {
    last_ = new Exception(0);
    table[0] = new Exception(0);
  }
  if (!all) return;
  for (uint16_t code = 1; code <= EXCEPTION_MAX_CODE; ++code) {
    if (table[code] == nullptr) table[code] = newPrototype(code);
  }
}

Exception *Exception::getException(unsigned short code) {
  return code <= EXCEPTION_MAX_CODE ? table[code] : nullptr;
}

Exception &Exception::last() {
  OB_ASSERT_TEXT(last_ != nullptr, "last_ != (0)");
  return *last_;
}

void Exception::last(const Exception &e) {
  OB_ASSERT_TEXT(last_ != nullptr, "last_ != (0)");
  // A plain exception over a plain one (every answered request records
  // code 0) is copied in place: nothing of a subclass is lost or kept.
  if (typeid(*last_) == typeid(Exception) && typeid(e) == typeid(Exception)) {
    *last_ = e;
    return;
  }
  // Clone first: e may be the recorded exception itself.
  Exception *copy = e.clone();
  delete last_;
  last_ = copy;
}

void Exception::clear() {
  delete last_;
  last_ = nullptr;
  for (Exception *&p : table) {
    delete p;
    p = nullptr;
  }
}

bool PendNotification::isPendNotification() const { return true; }

Exception *PendNotification::clone() const { return new PendNotification(*this); }

const Locked *Locked::getLocked() const { return this; }
