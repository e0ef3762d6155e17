#include "dbconn/dbconfigfile.h"

#include <initializer_list>

#include "misc/assertion.h"
#include "misc/environ.h"
#include "misc/handlers.h"
#include "msgtable/message.h"

namespace {

// Field i of SERVERS; null past the end. The first empty field ends the
// list for every search, so that they all see the same servers.
String serverEntry(int32_t i) {
  const String servers(readEnvVar("SERVERS"));
  for (int32_t n = 0; n <= i; ++n) {
    if (!servers.field(n, ";")) return String();
  }
  return servers.field(i, ";");
}

bool isListed(const String &server) {
  for (int32_t i = 0;; ++i) {
    String entry = serverEntry(i);
    if (!entry) return false;
    if (entry == server) return true;
  }
}

// An entry text must not break the list (comma) or the file's lines.
bool validEntry(const String &schema) {
  if (!schema) return false;
  for (char c : {',', '\t', '\n', '\r'}) {
    if (schema.index(c) >= 0) return false;
  }
  return true;
}

}  // namespace

DbConfigFile::~DbConfigFile() = default;

bool DbConfigFile::find(const String &schema, char fileType) {
  for (int32_t i = 0;; ++i) {
    String server = serverEntry(i);
    if (!server) break;
    if (read(server, fileType) && (!schema || findSchema(schema))) return true;
    if (!schema) break;
  }
  clear();
  return false;
}

bool DbConfigFile::findServer(const String &server, bool listed, char fileType) {
  String name = server;
  if (listed) {
    if (name && !isListed(name)) {
      error(libMsg("SVNOTINSERVERS", "The server %s is not listed in SERVERS."), toCharPtr(name));
      clear();
      return false;
    }
    if (!name) name = serverEntry(0);
    if (!name) {
      error(libMsg("NOSVINSERVERS", "No server is listed in SERVERS."));
      clear();
      return false;
    }
  } else if (!name) {
    clear();
    return false;
  }
  return read(name, fileType);
}

String DbConfigFile::accessiblesServers() {
  String names;
  for (int32_t i = 0;; ++i) {
    String server = serverEntry(i);
    if (!server) break;
    if (i > 0) names += "\t";
    names += server;
  }
  return names;
}

bool DbConfigFile::addSchema(const String &schema) {
  OB_ASSERT_TEXT(type == 'r', "ty == 'r'");
  if (fileName.isNull() || !validEntry(schema)) return false;
  bool present = false;
  for (int32_t n = 0; n < nschs && !present; ++n) present = schemas.field(n, ",") == schema;
  if (!present) {
    // A list that would pass a line is refused: the file stays readable.
    if (schemas.length() + (schemas ? 1 : 0) + schema.length() > MAX_SCHEMA_LIST) {
      warning(libMsg("CNFLISTFULL", "%s: the list of schemas is full: %s is not added."), toCharPtr(fileName),
              toCharPtr(schema));
      return false;
    }
    if (schemas) schemas += ",";
    schemas += schema;
    ++nschs;
    dirty = true;
  }
  return store();
}

bool DbConfigFile::delSchema(const String &schema) {
  OB_ASSERT_TEXT(type == 'r', "ty == 'r'");
  if (fileName.isNull()) return false;
  return ConfigFile::delSchema(schema) && store();
}
