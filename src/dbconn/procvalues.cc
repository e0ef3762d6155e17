/*
 * Keeps one process-wide record of the values that describe this process to a server. The first
 * get fills it from the system and the process arguments unless a set came earlier; later gets
 * copy out what is stored.
 */
#include "dbconn/procvalues.h"

#include <sys/utsname.h>
#include <unistd.h>


#include "misc/processconfig.h"

namespace {
// Past this length no further argument is joined.
constexpr int32_t ARGS_TEXT_LIMIT = 70;

struct ProcessValues {
  int32_t code = PROCESS_VALUES_CODE;
  String node;
  String program;
  String args;
  String tty;
};

// Null until the first set, then process-wide.
ProcessValues *&pvalues() {
  static ProcessValues *values = nullptr;
  return values;
}

String nodeName() {
  utsname u{};
  if (uname(&u) != 0) return String("Node name ERROR");
  return String(u.nodename);
}

String stdinTty() {
  // ttyname() returns null when descriptor 0 is not a terminal.
  const char *name = ttyname(0);
  return name != nullptr ? String(name) : String();
}
}  // namespace

String processArgsText(int32_t argc, const char *const *argv) {
  String text("");
  for (int32_t i = 1; i < argc && argv[i] != nullptr; ++i) {
    // Tested before appending, so an argument is never cut: lengths 40 and 50 give 91 characters,
    // and a third is dropped.
    if (text.length() > ARGS_TEXT_LIMIT) break;
    // Goes by index, not text length, so an empty first argument still leaves its blank.
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

void setProcessValues(int32_t code, const String &node, const String &program, const String &args,
                      const String &tty) {
  // Allocated once; later sets overwrite the same record.
  if (pvalues() == nullptr) pvalues() = new ProcessValues;
  ProcessValues &v = *pvalues();
  v.code = code;
  v.node = node;
  v.program = program;
  v.args = args;
  v.tty = tty;
}

void getProcessValues(int32_t &code, String &node, String &program, String &args, String &tty) {
  if (pvalues() == nullptr) {
    String prog;
    String text("");
    // Before start-up the process has no recorded arguments.
    if (processStarted()) {
      prog = argVal(0);
      text = processArgsText(argCnt(), procArgs());
    }
    setProcessValues(PROCESS_VALUES_CODE, nodeName(), prog, text, stdinTty());
  }
  const ProcessValues &v = *pvalues();
  code = v.code;
  node = v.node;
  program = v.program;
  args = v.args;
  tty = v.tty;
}
