/*
 * Turns message keys into texts and keeps the latest error or warning in a slot. ErrMsg, RunMsg
 * and WarnMsg pass through record, which writes to whichever slot is current; an ErrorSlotScope
 * redirects that for its lifetime. MsgMsg hands its text straight back and leaves the slot alone.
 */
#include "engine/errmsg.h"

#include <cstdarg>

#include "except/exception.h"
#include "msgtable/msgtable.h"

namespace {

ErrorSlot &defaultSlot() {
  static ErrorSlot slot;
  return slot;
}

// Returns the pointer by reference so that ErrorSlotScope can switch it.
ErrorSlot *&currentSlot() {
  static ErrorSlot *slot = &defaultSlot();
  return slot;
}

enum Section { MSG, COMP_ERR, RUNT_ERR, WARN };

// The four sections of "zelsrv", each made on first use and kept for the
// life of the process (never freed: messages may be recorded at exit).
MsgTable &table(Section section) {
  // Indexed by Section, so both must keep the same order.
  static const char *const NAMES[] = {"msg", "comp_err", "runt_err", "warn"};
  static MsgTable *tables[4] = {};
  if (tables[section] == nullptr) tables[section] = new MsgTable(String("zelsrv"), String(NAMES[section]), false);
  return *tables[section];
}

// "(" key "): " and the key's text formatted with args, cut to
// MAX_MESSAGE_LENGTH characters.
String getMsg(MsgTable &tab, const char *key, va_list args) {
  String text = String("(") + key + "): " + toStr(tab.find(String(key)), args);
  if (text.length() > MAX_MESSAGE_LENGTH) text = text(0, MAX_MESSAGE_LENGTH);
  return text;
}

int record(Section section, bool warning, const char *key, va_list args) {
  ErrorSlot &slot = currentErrorSlot();
  // Overwrites the previous message; a slot holds just one.
  slot.error = getMsg(table(section), key, args);
  slot.isWarning = warning;
  return -1;
}

}  // namespace

ErrorSlot &currentErrorSlot() { return *currentSlot(); }

ErrorSlotScope::ErrorSlotScope(ErrorSlot &slot) : previous_(currentSlot()) { currentSlot() = &slot; }

// Scopes must end in reverse order of creation, or a stale slot becomes current again.
ErrorSlotScope::~ErrorSlotScope() { currentSlot() = previous_; }

int ErrMsg(const char *key, ...) {
  va_list args;
  va_start(args, key);
  record(COMP_ERR, false, key, args);
  va_end(args);
  return -1;
}

int RunMsg(const char *key, ...) {
  va_list args;
  va_start(args, key);
  record(RUNT_ERR, false, key, args);
  va_end(args);
  return -1;
}

int WarnMsg(const char *key, ...) {
  va_list args;
  va_start(args, key);
  record(WARN, true, key, args);
  va_end(args);
  return -1;
}

// The returned pointer lasts for nine more calls; the tenth reuses its place in the ring.
const char *MsgMsg(const char *key) {
  static String ring[10];
  static int next = 0;
  String &slot = ring[next];
  next = (next + 1) % 10;
  slot = table(MSG).find(String(key));
  return toCharPtr(slot);
}

std::string ServerReason() {
  const String m = Exception::last().message();
  // Falls back to a fixed word, so callers always have text to format.
  return m.isNull() ? std::string("refused") : std::string(toCharPtr(m));
}
