/*
 * Forwards calls from C to the process configuration and the system lookups, changing results only
 * where C needs a plainer form: a null text becomes NULL, an unknown id becomes -1, and the start
 * time is split into a day and a time of day. Null and high start times are mapped before any
 * arithmetic, because their extreme second counts are markers and not moments.
 */
#include "basic/cproc.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "itypes/datemisc.h"
#include "itypes/string.h"
#include "itypes/time.h"
#include "misc/processconfig.h"
#include "misc/sighandler.h"
#include "misc/userlookup.h"

namespace {

const char *textOrNull(const String &s) { return s.isNull() ? nullptr : toCharPtr(s); }

// The lookups mark a missing entry with an unsigned value of their own, so it is compared before
// the cast to signed.
int32_t idOrMinusOne(uint32_t id, uint32_t unknown) { return id == unknown ? -1 : static_cast<int32_t>(id); }

// An id that does not fit 16 bits is -1 (no id), never its low bits: uid
// 65536 cut to 16 bits would read as root.
int16_t id16(uint32_t id) { return id > 0xffff ? int16_t{-1} : static_cast<int16_t>(static_cast<uint16_t>(id)); }

}  // namespace

extern "C" {

void SetAddPerm(bool on) { setProcAddPerm(on); }
bool GetAddPerm() { return procAddPerm(); }
void SetDelPerm(bool on) { setProcDelPerm(on); }
bool GetDelPerm() { return procDelPerm(); }
void SetUpdatePerm(bool on) { setProcUpdatePerm(on); }
bool GetUpdatePerm() { return procUpdatePerm(); }

int16_t ProcUserId() { return id16(procUserId()); }
int16_t ProcUserGid() { return id16(procUserGid()); }
int32_t ProcPid() { return procPid(); }
const char *ProcTtyName() { return textOrNull(procTtyName()); }
const char *ProcTty() { return textOrNull(procTty()); }
int32_t ProcSig() { return procSig(); }
char **ProcArgs() { return procArgs(); }
int32_t ProcNArgs() { return argCnt(); }

TIME ProcInitTime() {
  const int32_t t = procInitTime().seconds();
  if (t == INT32_MIN) return C_NULL_TIME;
  if (t == INT32_MAX) return C_HIGH_TIME;
  // Counts two-second steps from 1, which keeps 0 free for null: midnight gives 1, and 3661
  // seconds give 3661 / 2 + 1 = 1831.
  return static_cast<TIME>(floorMod(t, 86400) / 2 + 1);
}

DATE ProcInitDate() {
  const int32_t t = procInitTime().seconds();
  if (t == INT32_MIN) return C_NULL_DATE;
  if (t == INT32_MAX) return C_HIGH_DATE;
  // Rounds down, so the second before day 0 falls on day -1, where plain division would give 0.
  const int64_t day = floorDiv(t, 86400);
  if (day < -32767) return C_NULL_DATE;
  if (day > 32765) return C_HIGH_DATE;
  return static_cast<DATE>(day);
}

int32_t UserId(const char *name) { return idOrMinusOne(userId(name), UNKNOWN_UID); }
const char *UserName(int32_t uid) { return userName(static_cast<uid_t>(uid)); }
const char *FullUserName(int32_t uid) { return fullUserName(static_cast<uid_t>(uid)); }
int32_t GroupId(const char *name) { return idOrMinusOne(groupId(name), UNKNOWN_GID); }
const char *GroupName(int32_t gid) { return groupName(static_cast<gid_t>(gid)); }
int32_t UserGid(int32_t uid) { return idOrMinusOne(userGid(static_cast<uid_t>(uid)), UNKNOWN_GID); }

void (*SetSigInt(void (*handler)(int)))(int) { return Signal(SIGINT, handler); }

int SetIntChar(int c) {
  struct termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0) return -1;
  // Saved before the next line overwrites it; the other settings go back as they were read.
  const int old = t.c_cc[VINTR];
  t.c_cc[VINTR] = static_cast<cc_t>(c);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) return -1;
  return old;
}

void OnStop(void (*handler)()) { onStop(handler); }

}  // extern "C"
