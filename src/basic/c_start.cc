#include "basic/c_start.h"

#include <cstring>

#include "basic/cdatetime.h"
#include "basic/conv.h"
#include "itypes/string.h"
#include "misc/assertion.h"
#include "misc/doformat.h"
#include "misc/processconfig.h"
#include "obsystem/obsystem.h"

namespace {

// startUp may replace the argument vector (an argument file); the caller's
// vector gets the processed arguments as far as it has room, and *argc
// never counts more entries than the caller's vector holds. The whole list
// stays available through ProcArgs and ProcNArgs.
void startProcess(const String &name, int *argc, char **argv) {
  int n = *argc;
  char **v = argv;
  startUp(name, n, v);
  if (v != argv) {
    const int room = *argc;
    const int copied = n < room ? n : room;
    for (int i = 0; i < copied; ++i) argv[i] = v[i];
    if (copied < room) argv[copied] = nullptr;
    n = copied;
  }
  *argc = n;
  // The application's name without its version; a refusal is the signal
  // value -1, which the program reads through ProcSig.
  if (!ObSystem::readPermission(appName())) _processConfig()->sig = -1;
}

}  // namespace

const char *timeConversion(int32_t c, const char **, int32_t, int32_t *, va_list *args, char *work, const char *,
                           int32_t *hashValue) {
  const int32_t flags = *hashValue == FORMAT_UNSET ? 0 : *hashValue;
  // The '#' value is spent as flags; left set, the engine would lay the
  // text out again as a number with that many decimals.
  *hashValue = FORMAT_UNSET;
  // The work area holds FORMAT_WORK_SIZE bytes, more than either text needs.
  static_assert(FORMAT_WORK_SIZE >= C_DATE_TEXT_SIZE && FORMAT_WORK_SIZE >= C_TIME_TEXT_SIZE);
  if (c == 'D') return DToStr(static_cast<DATE>(va_arg(*args, int)), work, flags);
  if (c == 'T') return TToStr(static_cast<TIME>(va_arg(*args, int)), work, flags);
  OB_ASSERT_TEXT(0, "0");
  return "";
}

extern "C" {

void Start(int *argc, char **argv) {
  startProcess(String(BaseName(argv[0])), argc, argv);
  addConvertFunction('T', timeConversion);
}

void StartUp(const char *sys, const char *name, int *argc, char **argv) {
  String app;
  if (!isNullText(sys) && !isHighText(sys)) {
    app = sys;
    app += ":";
  }
  app += name;
  startProcess(app, argc, argv);
  addConvertFunction('T', timeConversion);
  addConvertFunction('D', timeConversion);
}

}  // extern "C"
