// ConfigFile: one server configuration file, "$MARQUENA/servers/NAME.sv"
// (a local server reached over IPC, type 'i') or "NAME.rsv" (a server reached
// over a socket, type 'r'). It keeps the five settings the client side uses
// and hands every other key to resolveOthers; store() rewrites the file
// atomically and keeps every line it does not own. Values are copies owned
// by the object.
#pragma once

#include <cstdint>
#include <cstdio>

#include "itypes/string.h"

class ConfigFile {
 public:
  // Token numbers of the keywords (the server's own keys included); an
  // unknown key is TK_UNKNOWN.
  enum Token : int32_t {
    TK_UNKNOWN = -1,
    TK_CACHESIZE = 0,
    TK_CKPOINTFREQ = 1,
    TK_CKPOINTLOWBOUND = 2,
    TK_CKPOINTUPBOUND = 3,
    TK_CORRUPTIONTOLERANT = 4,
    TK_HANDLEVERSIONS = 5,
    TK_HKEEPINGMSGBOUND = 6,
    TK_HOST = 7,
    TK_JOURNALBUFFER = 8,
    TK_JOURNALDIR = 9,
    TK_LOCKS = 10,
    TK_LOCKSPERCLIENT = 11,
    TK_LOCKUNIFYBOUND = 12,
    TK_NAMESPACES = 13,
    TK_NEXTSCHEMAID = 14,
    TK_NOTIFIES = 15,
    TK_RUNLOGFILE = 16,
    TK_SCHEMAS = 17,
    TK_SERVERID = 18,
    TK_STATEFILE = 19,
    TK_DBASE = 20,
    TK_MIRRORING = 21,
    TK_BACKUP = 22,
    TK_JOURNALFLUSHFREQ = 23,
    TK_TRANSTIMEOUT = 24,
    TK_LOCKWAIT = 25,
    TK_PENDLOCKNOTIFTIME = 26,
    TK_MATURETIME = 27,
    TK_OBJECTREPOSITORY = 28,
    TK_MAXATTACHSPERCLIENT = 29,
    TK_LOCKUNIFYPERCENT = 30,
    TK_DISKCONFIGURATION = 31,
    TK_CACHEPAGESIZE = 32,
    TK_PROFILEFILE = 33,
    TK_PROFILEFREQUENCY = 34,
  };

  // Longest line of a file, without its line feed: the longest text a
  // String holds, so that a schema list of every schema a server may keep
  // fits its one line. A longer line makes the file unreadable rather than
  // being cut: a cut value would be a different setting.
  static constexpr int32_t MAX_LINE = String::MAX_LENGTH;
  // Longest list of schemas (the text of its entries and commas) that a
  // file's line holds in the written form ("Namespaces", two tabs, the
  // list): a list that would pass it is refused before it is written, so
  // that every reader reads the file back.
  static constexpr int32_t MAX_SCHEMA_LIST = MAX_LINE - 12;

  // The token of a key, compared in lower case (TK_UNKNOWN when none).
  static Token keyToken(const String &key);

  ConfigFile();
  ConfigFile(const ConfigFile &) = default;
  ConfigFile &operator=(const ConfigFile &) = default;
  virtual ~ConfigFile();

  // Forgets the file: every text null, server id -1, type 0, no schemas.
  void clear();

  // Reads the file of server name: type 'i' the ".sv" file, 'r' the ".rsv"
  // file, 0 the ".sv" file and else the ".rsv" file. False when no file
  // could be read or the file is malformed; the object is then clear.
  // A name that is empty or holds "/" or ".." is refused (false).
  bool read(const String &name, char type);

  // Rewrites the file when it has a name and changed since it was read.
  // True when nothing had to be written or the write succeeded; a failed
  // write leaves the old file intact, warns, keeps the object dirty and
  // gives false.
  bool store();

  // Removes every entry whose name (the text before a colon) is schema;
  // true when one was removed (the configuration is then dirty).
  bool delSchema(const String &schema);

  const String &getFileName() const { return fileName; }
  // The file name's last path component up to its first dot.
  String getServerName() const;
  int32_t getServerId() const { return serverId; }
  char getType() const { return type; }
  const String &getHost() const { return host; }
  int32_t getNSchs() const { return nschs; }
  const String &getSchemas() const { return schemas; }
  // The name of entry n of the list (the text before a colon).
  String getSchName(int32_t n) const;
  // Whether some entry's name is schema.
  bool findSchema(const String &schema) const;
  const String &objectRepository() const { return objectRepository_; }
  bool isNameSpace() const { return isNameSpace_; }
  bool isDirty() const { return dirty; }

  operator void *() const { return fileName.isNull() ? nullptr : const_cast<ConfigFile *>(this); }
  bool operator!() const { return fileName.isNull(); }

 protected:
  // Every key that the client side does not use, in file order; line is the
  // line number (from 1). The default ignores them.
  virtual void resolveOthers(Token token, const String &key, const String &value, int32_t line);
  // Lines of the derived configuration, written after the schema list.
  virtual void storeOthers(FILE *f);

  String fileName;
  int32_t serverId;
  char type;
  String host;
  int32_t nschs;
  String schemas;
  bool dirty;
  bool isNameSpace_;
  String objectRepository_;
  // Set by the database server, whose catalog is the truth of the list:
  // a "schemas" or "namespaces" line longer than MAX_LINE (written before
  // the list had its bound) is read as no list, with a warning, rather than
  // refusing the file; the next store writes the list anew. Every other
  // reader refuses such a file whole.
  bool repairsLongList_ = false;

 private:
  bool readFile(const String &path, char fileType);
  bool parseLine(const char *line, int32_t len, int32_t lineNo, bool &listSeen);
  bool writeFile();
  bool ownsKey(Token t) const;
  const char *copyForeignLines(FILE *out) const;
};
