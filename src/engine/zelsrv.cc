/*
 * Finishes a client's login by setting the database server name and the process values, and
 * numbers the trace lines of method calls.
 */
#include "engine/zelsrv.h"

#include "dbconn/procvalues.h"
#include "engine/environ.h"
#include "misc/handlers.h"
#include "misc/processconfig.h"
#include "streams/fdfile.h"

TypeInfo NSEnviron_type("NSEnviron", &NSEnviron::chain);

ZELSrv::ZELSrv(int argc, char **argv) : Shadow(argc, argv) {
  if (debug_ != -1) banner(String("zelsrv"), String("1.3pl2"));
}

ZELSrv::~ZELSrv() = default;

void ZELSrv::connect(Client *c) {
  Shadow::connect(c);
  // A client that is not logged in after the base connect leaves the server name and process
  // values untouched.
  if (!loggedIn()) return;
  *stdMsg() << ">== CONNECT == " << userName() << "@" << nodeName() << endl;
  serverName = String(DATABASE_SERVER);
  int32_t code = 0;
  String node;
  String program;
  String args;
  String tty;
  // Read first because the set call takes all five values: only the code changes, the other four
  // go back as read.
  getProcessValues(code, node, program, args, tty);
  setProcessValues(PROCESS_VALUES_CODE, node, program, args, tty);
}

void ZELSrv::display(int32_t id, const String &method, int32_t parentId, bool endLine) {
  static int32_t count = 0;
  *stdMsg() << "<>" << ++count << ": oId(";
  // The mask keeps the low 24 bits, so 0x2c000011 becomes 0x11; -1 is tested unmasked, as it would
  // otherwise become 0xffffff.
  if (parentId != -1) *stdMsg() << (parentId & 0xffffff) << ",";
  *stdMsg() << (id & 0xffffff) << ")." << method;
  if (endLine) *stdMsg() << endl;
}
