// The durable records and the requests of a transaction across servers.
//
// A participant (a server whose ReadyToEnd names another server as leader)
// writes its prepared set at ReadyToEnd, so that it survives a crash, and
// keeps it until the leader's outcome is known; after its commit it keeps a
// confirmation until the leader has it. A leader writes its decision record
// in the same LMDB transaction as its commit and forgets it once every
// participant has confirmed. All three lie in the catalog database under
// keys of their own ("2pc/..."), which the catalog's reader skips.
//
// The requests between servers are EndTransact on the server object with a
// first word the client library never sends (it sends 1 and 0):
//   L 2, T leader's stamp, L uid        decide: commit if prepared
//   L 3, T leader's stamp, L uid        ask: the outcome only
//   L 4, T leader's stamp, L uid, S name  confirm: the participant committed
// Decide and ask answer kCommitted, kRolledBack (the stamp is not known:
// presumed abort) or kUndecided.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "itypes/timestamp.h"
#include "mrqsrv/recordstore.h"

namespace twophase {

// The first word of the requests between servers.
constexpr int32_t kDecide = 2;
constexpr int32_t kAsk = 3;
constexpr int32_t kConfirm = 4;
// Their answers (decide and ask).
constexpr int32_t kRolledBack = 0;
constexpr int32_t kCommitted = 1;
constexpr int32_t kUndecided = 2;

constexpr char kRecordPrefix[] = "2pc/";
constexpr char kPreparedPrefix[] = "2pc/prepared/";
constexpr char kDecisionPrefix[] = "2pc/decision/";
constexpr char kConfirmPrefix[] = "2pc/confirm/";
// The second the stamps of the last start began in (L seconds).
constexpr char kStampFloorKey[] = "2pc/stampfloor";

// A record's key: the prefix and the stamp's two words in their wire form.
std::string keyOf(const char *prefix, const TimeStamp &stamp);

// A participant's prepared set: its own transaction (stamp, mode, the
// client's verified ids), the leader, and the write set.
struct PreparedSet {
  TimeStamp stamp;
  int32_t mode = 0;  // Transaction::Mode
  int32_t uid = 0;
  int32_t gid = 0;
  std::string leader;
  TimeStamp leaderStamp;
  int32_t servers = 0;
  // The changes, the records read for update and what Build gave indexes
  // (entries and touched are derived again at decode; encode takes them
  // from ws).
  WriteSet writes;
};
std::vector<int32_t> encode(const PreparedSet &p, const WriteSet &ws);
// False for a damaged record (p is then unspecified).
bool decode(const std::vector<int32_t> &words, PreparedSet &p);

// A leader's decision to commit, until every participant confirmed.
struct Decision {
  TimeStamp stamp;
  int32_t uid = 0;
  int32_t servers = 0;
  std::set<std::string> confirmed;
};
std::vector<int32_t> encode(const Decision &d);
bool decode(const std::vector<int32_t> &words, Decision &d);

// A participant's commit that the leader has not yet confirmed.
struct Confirmation {
  std::string leader;
  TimeStamp leaderStamp;
  int32_t uid = 0;
};
std::vector<int32_t> encode(const Confirmation &c);
bool decode(const std::vector<int32_t> &words, Confirmation &c);

// The data words of the requests between servers (EndTransact on the
// server object): decide and ask, or (with a name) confirm.
std::vector<int32_t> requestWords(int32_t kind, const TimeStamp &leaderStamp, int32_t uid,
                                  const std::string &participant = {});

}  // namespace twophase
