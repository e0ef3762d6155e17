// C wrappers of the process configuration (identity, permissions, arguments,
// start time) and of the user and group lookups, the SIGINT handler, the
// terminal's interrupt character and the stop handlers. Texts returned live
// in the configuration or the lookups' static buffers.
#pragma once

#include <cstdint>

#include "basic/cdatetime.h"

extern "C" {

void SetAddPerm(bool on);
bool GetAddPerm();
void SetDelPerm(bool on);
bool GetDelPerm();
void SetUpdatePerm(bool on);
bool GetUpdatePerm();

// The ids in 16 bits, as older callers store them; an id above 65535 gives
// -1 rather than its low bits.
int16_t ProcUserId();
int16_t ProcUserGid();
int32_t ProcPid();
// The terminal of descriptor 0 and the "!T" argument; NULL when none.
const char *ProcTtyName();
const char *ProcTty();
int32_t ProcSig();
char **ProcArgs();
int32_t ProcNArgs();
// The start time of day as a TIME (0 null, 43200 high value) and the start
// day as a DATE.
TIME ProcInitTime();
DATE ProcInitDate();

// -1 for a name or id without an entry.
int32_t UserId(const char *name);
const char *UserName(int32_t uid);
const char *FullUserName(int32_t uid);
int32_t GroupId(const char *name);
const char *GroupName(int32_t gid);
int32_t UserGid(int32_t uid);

// Installs the SIGINT handler; returns the previous one.
void (*SetSigInt(void (*handler)(int)))(int);
// Makes c the interrupt character of the terminal on standard input and
// returns the previous one; -1 when standard input is no terminal.
int SetIntChar(int c);
void OnStop(void (*handler)());

}  // extern "C"
