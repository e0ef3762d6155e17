// A workload of the database server whose every transaction can be checked
// as a whole after a fault, and the check itself, both through the database
// access library (each runs in a client child, see dbm_client.h).
//
// The schema "ledger" has three tables, each with a unique and a non-unique
// index:
//   seqs  (client, n)   one record per client: n is the number of its last
//                       committed transaction, written by every transaction;
//   rows  (tag, part, k) kParts records per transaction, tagged with it
//                       (client * kTagBase + n); an update moves k (an index
//                       key) of the previous transaction's first row, and the
//                       rows of transaction n - kKeep are deleted, so the
//                       table stays bounded;
//   accts (id, bal)     kAccounts accounts; each transaction transfers an
//                       amount between two of them, so the sum never changes.
// Odd transactions are optimistic, even ones pessimistic. A client writes
// each acknowledged commit (EndTransact answered 0) to its report pipe before
// it begins the next transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fault {

constexpr int32_t kParts = 3;
constexpr int32_t kKeep = 4;
constexpr int32_t kAccounts = 64;
constexpr int32_t kStartBalance = 1000;
constexpr int32_t kTagBase = 1000000;
constexpr int32_t kMaxRetries = 1000;

// What a client reports after each acknowledged commit.
struct Ack {
  int32_t client;
  int32_t n;
  int32_t micros;  // from the first try of the transaction to its acknowledgement
};

// Creates the schema for `clients` clients (their sequence records at 0)
// and the accounts. 0, or 1 after a failed step (reported on stderr).
int makeLedger(int32_t clients);

// Runs transactions of `client` from its committed sequence on: `count` of
// them acknowledged (0: until killed). A refused transaction (a lock
// conflict, a deadlock, an optimistic conflict) is rolled back and tried
// again after a short random pause; a client that the server no longer
// knows (reaped), or kMaxRetries refusals in a row, fail it. Each acknowledged commit goes to ackFd
// as an Ack. 0, or 1 when something went wrong that no conflict explains.
// readyFd / goFd (when not -1): once connected, the client writes a byte to
// readyFd and waits for one on goFd before its first transaction. stopFd
// (when not -1): once it is readable the client ends (0) before its next
// transaction.
int runWorkload(int32_t client, int ackFd, int32_t count, uint32_t seed, int readyFd = -1, int goFd = -1,
                int stopFd = -1);

// What the check found.
struct CheckResult {
  std::vector<int32_t> seq;            // each client's committed sequence
  std::vector<std::string> violations;  // empty when the database is sound
  int64_t rows = 0;                     // records of all three tables
};

// Checks the database against the acknowledged sequence of each client
// (acked[c]; the database may hold one more, the transaction in flight):
// every acknowledged commit present, nothing of a later transaction, no
// partial transaction (its rows whole, the accounts' sum kept), every index
// of every table walked by a cursor in its order and holding exactly the
// table's records.
CheckResult checkLedger(const std::vector<int32_t> &acked);

// The check in a client child of the test process: the result carried back
// over a pipe. violations holds "no answer" when the child failed.
CheckResult checkInChild(const std::vector<int32_t> &acked);

}  // namespace fault
