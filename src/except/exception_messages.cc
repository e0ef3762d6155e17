// The texts of the exceptions and their copies. A text is built from the
// message key's text (lib table, section "main") and the fields; the
// separators are the program's own. Keys marked "format" hold doFormat
// directives (%S a String, %d a long) that the fields fill in order; a field
// is always an argument, never a format.
#include "except/exception.h"

#include "misc/handlers.h"
#include "msgtable/message.h"

namespace {

String keyText(const char *key) { return String(libMsg(key)); }

// The key's text, then sep, the long in decimal and close.
String withLong(const char *key, const char *sep, int32_t v, const char *close) {
  const String k = keyText(key);
  return doFormat("%S%s%d%s", &k, sep, static_cast<int>(v), close);
}

// The key's text, a blank and the String.
String withText(const char *key, const String &s) {
  const String k = keyText(key);
  return doFormat("%S %S", &k, &s);
}

// The key's text used as a format for the arguments.
template <class... A>
String formatted(const char *key, A... args) {
  return doFormat(keyText(key), args...);
}

// A lock owner's text: the owner, or the text of "UNKNOWNM" when none is
// known.
String lockText(const char *key, const String &owner) {
  const String who = owner.isNull() ? keyText("UNKNOWNM") : owner;
  return formatted(key, &who);
}

// The given text itself, or the key's text when there is none.
String textOrKey(const char *key, const String &s) { return s.isNull() ? keyText(key) : s; }

String timeText(const Time &t) { return toString(t, 6); }

}  // namespace

#define ZEL_CLONE(Cls) \
  Exception *Cls::clone() const { return new Cls(*this); }

ZEL_CLONE(DeadLock)
String DeadLock::message() const { return withText("DEADLOCK", s1); }

ZEL_CLONE(LockTableFull)
String LockTableFull::message() const { return withLong("LOCKTABLEFULL", " ", l1, ""); }

ZEL_CLONE(NoPrivilege)
String NoPrivilege::message() const {
  const String k = keyText("NOPRIVILEGE");
  return doFormat("%S %d %d", &k, static_cast<int>(l1), static_cast<int>(l2));
}

ZEL_CLONE(Locked)
String Locked::message() const { return lockText("LOCKED", s1); }

ZEL_CLONE(NoIntegrity)
String NoIntegrity::message() const { return keyText("NOINTEGRITY"); }

ZEL_CLONE(BeingUsed)
String BeingUsed::message() const { return withLong("BEINGUSED", ": ", l1, ""); }

ZEL_CLONE(NotifyTableFull)
String NotifyTableFull::message() const { return withLong("NOTIFYTABLEFULL", " ", l1, ""); }

ZEL_CLONE(BadVersion)
String BadVersion::message() const { return withLong("BADVERSION", " ", l1, ""); }

ZEL_CLONE(ClLockTableFull)
String ClLockTableFull::message() const { return withLong("CLLOCKTABLEFULL", " ", l1, ""); }

ZEL_CLONE(NoIndexes)
String NoIndexes::message() const { return keyText("NOINDEXES"); }

ZEL_CLONE(InvalidIndexNum)
String InvalidIndexNum::message() const { return withLong("INVALIDINDEXNUM", " ", l1, ""); }

ZEL_CLONE(InvalidTable)
String InvalidTable::message() const { return withLong("INVALIDTABLE", " ", l1, ""); }

ZEL_CLONE(InTrans)
String InTrans::message() const { return keyText("INTRANS"); }

ZEL_CLONE(NotInTrans)
String NotInTrans::message() const { return keyText("NOTINTRANS"); }

ZEL_CLONE(ModLocked)
String ModLocked::message() const { return lockText("MODLOCKED", s1); }

ZEL_CLONE(CantConvertTable)
String CantConvertTable::message() const { return textOrKey("TRANSCORRUPT", s1); }

ZEL_CLONE(InvalidObjectId)
String InvalidObjectId::message() const { return withLong("INVALIDOBJECTID", "(", l1, ")"); }

ZEL_CLONE(MsgOutOfBounds)
String MsgOutOfBounds::message() const { return withLong("MSGOUTOFBOUNDS", "(", l1, ")"); }

ZEL_CLONE(InvalidClientId)
String InvalidClientId::message() const { return withLong("INVALIDCLIENTID", "(", l1, ")"); }

ZEL_CLONE(ShadowError)
String ShadowError::message() const { return textOrKey("SHADOWERROR", s1); }

ZEL_CLONE(Notification)
String Notification::message() const { return keyText("NOTIFICATION"); }

ZEL_CLONE(InvalidMsgOnObject)
String InvalidMsgOnObject::message() const {
  const String k = keyText("INVALIDMSGONOBJECT");
  return doFormat("%S(%d, %d)", &k, static_cast<int>(l1), static_cast<int>(l2));
}

ZEL_CLONE(TooManyClients)
String TooManyClients::message() const { return withLong("TOOMANYCLIENTS", " ", l1, ""); }

ZEL_CLONE(ServerIsDead)
String ServerIsDead::message() const { return formatted("SERVERDEAD", &name_); }

ZEL_CLONE(IncompatibleVersions)
String IncompatibleVersions::message() const {
  return formatted("INCOMPATIBLEVERSIONS", static_cast<int>(l1), static_cast<int>(l2));
}

ZEL_CLONE(InvalidForMirror)
String InvalidForMirror::message() const { return formatted("INVALIDFORMIRROR", &s1); }

ZEL_CLONE(ZombieClient)
String ZombieClient::message() const { return withLong("ZOMBIECLIENT", "(", l1, ")"); }

ZEL_CLONE(DuplicatedKey)
String DuplicatedKey::message() const { return formatted("DUPLICATEDKEY", &s1, &s2); }

ZEL_CLONE(PendLockNotif)
String PendLockNotif::message() const { return formatted("PENDLOCKNOTIF", &s1, &s2); }

ZEL_CLONE(KeyDoesNotExist)
String KeyDoesNotExist::message() const { return formatted("KEYDOESNOTEXIST", &s1, &s2); }

ZEL_CLONE(InvalidTimeStamp)
String InvalidTimeStamp::message() const {
  const String a = timeText(t1);
  const String b = timeText(t2);
  const String c = timeText(t3);
  return formatted("INVALIDTIMESTAMP", &s1, &a, &b, &c);
}

ZEL_CLONE(OptTransCorrupt)
String OptTransCorrupt::message() const {
  const String a = timeText(t1);
  const String b = timeText(t2);
  return formatted("OPTTRANSCORRUPT", &s1, &a, &b);
}

ZEL_CLONE(InvalidLogin)
String InvalidLogin::message() const { return formatted("INVALIDLOGIN", &s1, &s2); }

ZEL_CLONE(TooManyAttachs)
String TooManyAttachs::message() const { return formatted("TOOMANYATTACHS", static_cast<int>(l1)); }

ZEL_CLONE(InvalidData)
String InvalidData::message() const { return formatted("INVALIDDATA", &s1); }

ZEL_CLONE(AdminMode)
String AdminMode::message() const { return formatted("ADMINMODE", &s1); }

#undef ZEL_CLONE
