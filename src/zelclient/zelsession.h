// ZelSession and ZelCommand: client proxies (ClientObject) of zelsrv's
// session object, got by attaching the name space "Environ", and of the
// command objects a session makes. A command runs a text of statements:
// set, parse, startRun, then run once per statement; after each run the
// statement's output, if any, is its row header and rows, fetched in packed
// pieces. Every call is one request and its reply; a refused step leaves
// the server's keyed error text for errorText().
//
// Both live on a ZelLink's connection and must not outlive it; the server
// drops them when the connection ends, so they send nothing when destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbconn/dbconnection.h"
#include "zelclient/zelrowheader.h"

class ZelLink;

// Reply values of the command's methods that the client acts on.
enum ZelReply : int32_t {
  ZEL_OK = 0,
  ZEL_FAILED = -1,
  ZEL_WARNING = 1,
  ZEL_NO_STATEMENT_LEFT = 9,
  // No reply came: the connection failed.
  ZEL_NO_REPLY = INT32_MIN,
};

class ZelCommand : public ClientObject {
 public:
  ~ZelCommand() override;

  // The methods by their numbers; each answers the reply value.
  int32_t set(const std::string &text);
  int32_t parse();
  int32_t startRun();
  int32_t run();
  // True and the header when the statement run last has output.
  bool hasOutput(ZelRowHeader &header);
  // The next piece of rows, each passed to `row`: the number of rows in it
  // (0 when none is left), or -1 when the reply was malformed or missing.
  int32_t getRows(const ZelRowHeader &header, const std::function<void(const ZelRow &)> &row);
  // The same with each row's values as they travelled (ZelField), for
  // callers that compute with them; one vector serves every row.
  int32_t getFields(const ZelRowHeader &header, const std::function<void(const std::vector<ZelField> &)> &row);
  // Every row left of the output, each passed to `row`, piece after piece
  // as the getFields loop reads them, ending with the piece of no rows: the
  // number of rows, or -1 when a reply was malformed or missing. The
  // request for the next piece goes out before the rows of the piece just
  // read are handed out, so that the server makes the next one meanwhile;
  // from the second piece on, up to three requests are kept in flight, so
  // that the server finds the next one waiting instead of sleeping until
  // it comes. The requests are those of the loop, plus at most two getRows
  // after the end, whose replies (of no rows) are read and dropped before
  // the call returns. `row` must not send
  // requests over this link: one that does fails the fetch (-1).
  // `requests`, when given, counts the getRow requests sent.
  int64_t getAllFields(const ZelRowHeader &header, const std::function<void(const std::vector<ZelField> &)> &row,
                       int64_t *requests = nullptr);
  // parameterIs: the value of the parsed statement's parameter `number`
  // (from 1) for the next startRun, an integer or a text; 0 or -1.
  int32_t parameterIs(int32_t number, int32_t value);
  int32_t parameterIs(int32_t number, const std::string &value);
  // The rows that the statement run last processed; -1 before one ran.
  int32_t rowCount();
  // The keyed text of the last error or warning ("(KEY): text").
  std::string errorText();
  // Drops the rest of the current statement's output.
  int32_t abortStatement();

 private:
  friend class ZelSession;
  ZelCommand(int32_t id, DbConnection *conn);
  int32_t method(int32_t n);
};

class ZelSession : public ClientObject {
 public:
  // Attaches a new session on the link: the session, or null.
  static std::unique_ptr<ZelSession> attach(ZelLink &link);
  // The same over a connection already logged in.
  static std::unique_ptr<ZelSession> attach(DbConnection &conn);
  ~ZelSession() override;

  // A new command of this session, or null.
  std::unique_ptr<ZelCommand> command();
  // schemaIs: opens the schema for the catalogue methods; 0 or -1.
  int32_t schemaIs(const std::string &schema);

 private:
  ZelSession(int32_t id, DbConnection *conn);
};
