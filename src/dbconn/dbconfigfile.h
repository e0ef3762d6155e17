// DbConfigFile: a server configuration found through the environment
// variable SERVERS (the ";"-separated names of the servers this process may
// use), by server name or by a schema the server serves, and the upkeep of a
// remote file's schema list. Holds the configuration of the last server read.
#pragma once

#include "dbconn/configfile.h"
#include "itypes/string.h"

class DbConfigFile : public ConfigFile {
 public:
  DbConfigFile() = default;
  ~DbConfigFile() override;

  // The first server of SERVERS whose file (of type, 0 for either) reads and
  // lists schema; a null schema tries the first server only. False when none
  // does (the object is then clear).
  bool find(const String &schema, char type);
  // listed: a named server must be in SERVERS (fatal "SVNOTINSERVERS"), a
  // null name is the first of them (none: fatal "NOSVINSERVERS"). Not
  // listed: a null name gives false. Then read(name, type).
  bool findServer(const String &server, bool listed, char type);
  bool getServer(const String &server) { return read(server, 'i'); }
  // The names of SERVERS separated by tabs; null when there are none.
  static String accessiblesServers();

  // Remote files only (assertion). Appends schema unless an entry equals it
  // whole, then store(). False without a file, for a name that cannot be an
  // entry (null, or holding a comma or a line break or tab), or when the
  // file could not be rewritten.
  bool addSchema(const String &schema);
  // Remote files only (assertion). ConfigFile::delSchema, then store() when
  // something was removed; false when nothing was or the rewrite failed.
  bool delSchema(const String &schema);
};
