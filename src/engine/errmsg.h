// The query engine's messages: every compile error, run-time error and
// warning is looked up by key in the message file "zelsrv" and stored as
// "(KEY): text" in the error slot of the command at work, whose client
// fetches it with errorDesc. The functions return -1, so that a failing
// operation can return the call's result.
//
// A slot holds the last message only (a later one replaces it) and whether
// it was a warning. Messages go to the current slot: a process-wide default
// until a command makes its own slot current for the time of a method.
#pragma once

#include <cstdint>
#include <string>

#include "itypes/string.h"

struct ErrorSlot {
  String error;  // null: no message since the last clear
  bool isWarning = false;

  void clear() {
    error = String();
    isWarning = false;
  }
};

// The slot that messages are stored in now.
ErrorSlot &currentErrorSlot();

// Makes slot the current one until the scope ends (then the previous one is
// current again). Scopes nest.
class ErrorSlotScope {
 public:
  explicit ErrorSlotScope(ErrorSlot &slot);
  ~ErrorSlotScope();
  ErrorSlotScope(const ErrorSlotScope &) = delete;
  ErrorSlotScope &operator=(const ErrorSlotScope &) = delete;

 private:
  ErrorSlot *previous_;
};

// Longest stored message text; longer ones are cut.
constexpr int32_t MAX_MESSAGE_LENGTH = 255;

// Compile errors (section "comp_err"), run-time errors ("runt_err") and
// warnings ("warn"): the key's text formatted with the arguments by
// doFormat's directives (the texts say which: %s a C text, %d an int32_t).
// Each replaces the slot's text and sets its warning flag; returns -1.
int ErrMsg(const char *key, ...);
int RunMsg(const char *key, ...);
int WarnMsg(const char *key, ...);

// The reason of the database server's last refusal (the last exception's
// text; "refused" when it has none), for the messages that carry it.
std::string ServerReason();

// The plain text of a key of the section "msg" (texts and headings). The
// result stays valid for the next nine calls.
const char *MsgMsg(const char *key);
