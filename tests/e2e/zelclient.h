// ZelClient: a client of zelsrv's sessions and commands over the wire
// (RawClient), for the end-to-end tests and the demo. Each call sends one
// request and returns its reply (nullopt when none came): a session by the
// attach of the name space "Environ", a command by an attach addressed to
// the session, numbered methods by ObjMethodExec.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/zelsrv_env.h"

constexpr int16_t kAttachOp = 0;
constexpr int16_t kDetachOp = 1;
constexpr int16_t kMethodOp = 44;

// Command methods and session methods by number.
enum ZelCmdMethod : int32_t {
  kCmdState = 0, kCmdSet, kCmdParse, kCmdStartRun, kCmdRun, kCmdGetRow, kCmdHasOutput, kCmdParameterIs,
  kCmdErrorDesc, kCmdAbortStm, kCmdAbortCmd, kCmdRowCount, kCmdParameterNbr, kCmdExplainQuery,
};
enum ZelSessionMethod : int32_t {
  kSesSetExplain = 0, kSesWarningsAre, kSesSelectModeIs, kSesSchemaIs, kSesGetSchemas, kSesGetTables,
  kSesGetFields, kSesGetIndices, kSesGetIndexFields, kSesBeginTransaction, kSesEndTransaction,
  kSesInTransaction,
};

class ZelClient {
 public:
  explicit ZelClient(RawClient &raw) : raw_(raw) {}

  // The new session's id (bit 31 set), or -1.
  int32_t session();
  // The new command's id (bit 31 set), or -1.
  int32_t command(int32_t session);
  std::optional<Reply> detach(int32_t owner, int32_t id);
  // A numbered method with its argument words (texts as RequestBody builds them).
  std::optional<Reply> method(int32_t object, int32_t n, const RequestBody &args = RequestBody());
  // The reply value of a method; INT32_MIN when no reply came.
  int32_t value(int32_t object, int32_t n, const RequestBody &args = RequestBody());
  // set, parse, startRun, then run until no statement is left: "ok", or
  // the first refusing step and its reply ("set 8", "startRun -1", "run 2 -1").
  std::string runAll(int32_t command, const std::string &text);
  // The command's error text (errorDesc).
  std::string errorText(int32_t command);
  std::optional<Reply> request(int32_t object, int16_t op, const RequestBody &b);

  // The output of a command's statement as the client receives it: the row
  // header (its output fields, then per column type, SQL type, width,
  // decimals, heading and length) and the rows, read by the column types
  // (texts quoted, a null text or long "null"; an object "{class record}",
  // a binary id "{a b c e d}", its words in wire order).
  struct Listing {
    std::string header;                // "kind graph inverted p1 p2 'name' 'delims' dest 'destText'"
    std::vector<std::string> columns;  // "type sql width decimals 'heading' length"
    std::vector<std::string> rows;     // the values joined by " | "
    std::string failure;               // the refusing step, "" when all went well
  };
  // set, parse, startRun, run of a one-statement text, then hasOutput and
  // getRow until no row is left.
  Listing output(int32_t command, const std::string &text, TextForm form = TextForm::Native);
  // hasOutput and getRow of the statement run last.
  Listing fetch(int32_t command, TextForm form = TextForm::Native);
  // The same with each value read by `column` (the reply and the column's
  // header words: type, SQL type, width, decimals), for callers that decode
  // the value forms themselves (a Num's words, a date's day number).
  using ColumnReader = std::function<std::string(Reply &, const std::vector<int32_t> &column)>;
  Listing fetch(int32_t command, const ColumnReader &column, TextForm form = TextForm::Native);

 private:
  RawClient &raw_;
};

RequestBody texts(const std::vector<std::string> &t);
RequestBody word(int32_t w);
