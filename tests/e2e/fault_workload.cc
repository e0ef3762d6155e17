/*
 * Runs a transactional load on a small ledger of three tables and afterwards proves from the
 * stored records that no acknowledged commit was lost and no transaction was half applied. The
 * ledger has to be made first. Each client then repeats numbered transactions that advance its own
 * sequence record, add and drop rows and move money between accounts, and it reports a number only
 * after its commit. The check compares those reports with the sequences, and derives from the
 * sequences which rows must exist. It can also run in a child process that sends its findings back
 * as text lines.
 */
#include "e2e/fault_workload.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "dbm/dbcursor.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "dbm/dbrecords.h"
#include "e2e/dbm_client.h"
#include "e2e/mrqsrv_env.h"
#include "misc/handlers.h"

namespace fault {
namespace {

// Field numbers (1-based handles) and index numbers of the three tables.
enum : int32_t { F1 = 1, F2 = 2, F3 = 3 };
// Index numbers are combined with a table handle, as in t | PK. They follow the order in which
// makeTable creates the indexes, so swapping the two creations would break the lookups.
enum : int32_t { PK = 0, BY = 1 };
constexpr int32_t kZombieClient = 27, kInvalidClientId = 19;

// Handles of the open tables. They start at -1, so a ledger whose schema or tables were not found
// fails ok().
struct Ledger {
  int32_t seqs = -1, rows = -1, accts = -1;
  bool ok() const { return seqs > 0 && rows > 0 && accts > 0; }
};

Ledger openLedger() {
  Ledger l;
  const int32_t s = OpenSchema("ledger", 0);
  if (s <= 0) return l;
  l.seqs = FindDbTable(s, "seqs");
  l.rows = FindDbTable(s, "rows");
  l.accts = FindDbTable(s, "accts");
  return l;
}

int32_t integerField(int32_t t, const char *name) {
  return AddTabField(t, name, nullptr, 0, 10, 0, 9, 0, FLD_NOT_NULL, nullptr, nullptr);
}

// A table of integer fields with a unique index over the first `uniqueParts`
// fields and a non-unique one over the last field.
int32_t makeTable(int32_t s, const char *name, const std::vector<const char *> &fields, int uniqueParts) {
  const int32_t t = CreateTable(s, name, nullptr, 0, 0, static_cast<int16_t>(fields.size()));
  if (t <= 0) return -1;
  // The rest of the code addresses fields as t | 1, t | 2 and so on, so a field that gets another
  // number makes the whole table unusable.
  for (size_t i = 0; i < fields.size(); ++i)
    if (integerField(t, fields[i]) != (t | static_cast<int32_t>(i + 1))) return -1;
  const int32_t pk = CreateIndex(t, "pk", IND_UNIQUE);
  for (int i = 1; i <= uniqueParts; ++i)
    if (pk < 0 || AddIndField(pk, t | i, 0, 0, 0) != 0) return -1;
  if (CompleteIndex(pk) != 0) return -1;
  if (dbm_e2e::indexOn(t, "by", 0, t | static_cast<int32_t>(fields.size())) != 0) return -1;
  return t;
}

// Packs client and transaction number into one key; checkLedger takes them apart with / and %.
// This holds only while n stays below kTagBase.
int32_t tagOf(int32_t client, int32_t n) { return client * kTagBase + n; }

// The record of a unique key of one or two parts, read (with lock flags);
// GetRecord's result.
int32_t getByKey(int32_t t, int32_t a, int32_t flags, int32_t b = -1) {
  // The key is passed in the record buffer: the buffer is reset, the key fields are filled in and
  // GetRecord looks them up. A negative b stands for a key of one part.
  InitRecord(t);
  SetLFld(t | F1, a);
  if (b >= 0) SetLFld(t | F2, b);
  return GetRecord(t | PK, 1, flags);
}

// One transaction n of client; true when its commit was acknowledged.
// Every failed step makes the transaction end in a roll back.
bool transact(const Ledger &l, int32_t client, int32_t n, std::mt19937 &rng, bool &fatal) {
  // Odd transactions are optimistic and even ones use BeginTrans, so both kinds run against each
  // other. The two calls report success in opposite ways: OptimisticTransaction with true,
  // BeginTrans with zero.
  const bool optimistic = n % 2 == 1;
  if (optimistic ? !OptimisticTransaction() : BeginTrans(0)) return false;
  const auto fail = [] {
    if (InTransaction()) RollBack();
    return false;
  };
  // The sequence record: the client's own, so it holds n - 1 exactly.
  if (getByKey(l.seqs, client, 1) <= 0) return fail();
  // A refused transaction is tried again with the same n, so the stored number must still be n -
  // 1. Any other value means a lost or an unreported commit, which no retry can mend, hence fatal.
  if (LFld(l.seqs | F2) != n - 1) {
    std::fprintf(stderr, "client %d: sequence %d, expected %d\n", client, LFld(l.seqs | F2), n - 1);
    fatal = true;
    return fail();
  }
  SetLFld(l.seqs | F2, n);
  if (PutRecord(l.seqs) != 0) return fail();
  // The rows of this transaction.
  for (int32_t p = 0; p < kParts; ++p) {
    InitRecord(l.rows);
    SetLFld(l.rows | F1, tagOf(client, n));
    SetLFld(l.rows | F2, p);
    SetLFld(l.rows | F3, static_cast<int32_t>(rng() % 100000));
    if (AddRecord(l.rows) != 0) return fail();
  }
  // An update that moves an index key: the previous transaction's first row.
  if (n > 1) {
    // The row is still there, because only transactions at least kKeep back have been dropped. Its
    // third field is the key of the second index, so the entry has to move.
    if (getByKey(l.rows, tagOf(client, n - 1), 1, 0) <= 0) return fail();
    SetLFld(l.rows | F3, static_cast<int32_t>(rng() % 100000));
    if (PutRecord(l.rows) != 0) return fail();
  }
  // The oldest rows go, so the table stays bounded.
  if (n > kKeep) {
    // One transaction goes for each that is added. If kKeep were 4, transaction 10 would delete
    // the rows of 6 and leave those of 7 to 10, the window checkLedger expects.
    for (int32_t p = 0; p < kParts; ++p) {
      if (getByKey(l.rows, tagOf(client, n - kKeep), 1, p) <= 0) return fail();
      if (DelRecord(l.rows) != 0) return fail();
    }
  }
  // A transfer between two accounts.
  const int32_t from = static_cast<int32_t>(rng() % kAccounts);
  // The step lies between 1 and kAccounts - 1, so the target is never the source. With 10
  // accounts, source 7 and a random part of 4 give (7 + 1 + 4) % 10 = 2. At least two accounts are
  // needed.
  const int32_t to = (from + 1 + static_cast<int32_t>(rng() % (kAccounts - 1))) % kAccounts;
  const int32_t amount = 1 + static_cast<int32_t>(rng() % 10);
  // Both changes belong to one transaction and cancel out, so the sum over the accounts stays
  // constant, though a single balance may go below zero.
  for (const auto &[id, delta] : {std::pair{from, -amount}, std::pair{to, amount}}) {
    if (getByKey(l.accts, id, 1) <= 0) return fail();
    SetLFld(l.accts | F2, LFld(l.accts | F2) + delta);
    if (PutRecord(l.accts) != 0) return fail();
  }
  return EndTrans(false, false);
}

}  // namespace

int makeLedger(int32_t clients) {
  const int32_t s = CreateSchema("ledger", "Ledger");
  REQUIRE(s > 0);
  const int32_t seqs = makeTable(s, "seqs", {"client", "n"}, 1);
  const int32_t rows = makeTable(s, "rows", {"tag", "part", "k"}, 2);
  const int32_t accts = makeTable(s, "accts", {"id", "bal"}, 1);
  REQUIRE(seqs > 0 && rows > 0 && accts > 0);
  REQUIRE(!BeginTrans(0));
  // Clients are numbered from 0 and start at sequence 0, which makes 1 the first transaction
  // number.
  for (int32_t c = 0; c < clients; ++c) {
    InitRecord(seqs);
    SetLFld(seqs | F1, c);
    SetLFld(seqs | F2, 0);
    REQUIRE(AddRecord(seqs) == 0);
  }
  for (int32_t a = 0; a < kAccounts; ++a) {
    InitRecord(accts);
    SetLFld(accts | F1, a);
    SetLFld(accts | F2, kStartBalance);
    REQUIRE(AddRecord(accts) == 0);
  }
  REQUIRE(EndTrans(false, false));
  CloseSchema(s);
  return 0;
}

// Opens the ledger before it reports ready and waits for go, so that several clients can start
// together. A negative ready, go or stop descriptor skips that step. A count of 0 runs until
// stopFd ends it; otherwise only committed transactions count.
int runWorkload(int32_t client, int ackFd, int32_t count, uint32_t seed, int readyFd, int goFd, int stopFd) {
  std::mt19937 rng(seed);
  // Conflicts are expected and retried: their warnings are not shown.
  displayErrorHandler([](int, const char *, const char *) { return 0; });
  const Ledger l = openLedger();
  REQUIRE(l.ok());
  REQUIRE(getByKey(l.seqs, client, 0) > 0);
  // Resumes from the stored sequence, so a client started again goes on where the last commit left
  // off.
  int32_t n = LFld(l.seqs | F2) + 1;
  char c = 1;
  if (readyFd >= 0) REQUIRE(write(readyFd, &c, 1) == 1);
  if (goFd >= 0) REQUIRE(read(goFd, &c, 1) == 1);
  auto first = std::chrono::steady_clock::now();
  for (int32_t done = 0, refused = 0; count == 0 || done < count;) {
    pollfd stop{stopFd, POLLIN, 0};
    // Looked at only between attempts, so a stop does not cut a transaction short. Closing the
    // other end of a pipe counts as well as a byte written to it.
    if (stopFd >= 0 && poll(&stop, 1, 0) == 1) break;
    bool fatal = false;
    if (transact(l, client, n, rng, fatal)) {
      const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - first);
      // The time runs from the first attempt and includes refusals and pauses. It is capped at
      // INT32_MAX microseconds, about 35 minutes.
      const Ack a{client, n, static_cast<int32_t>(std::min<int64_t>(micros.count(), INT32_MAX))};
      REQUIRE(write(ackFd, &a, sizeof a) == static_cast<ssize_t>(sizeof a));
      ++n;
      ++done;
      refused = 0;
      first = std::chrono::steady_clock::now();
      continue;
    }
    REQUIRE(!fatal);
    // Reaped, or never let in: no conflict explains it.
    const int32_t code = dbm_e2e::lastCode();
    REQUIRE(code != kZombieClient && code != kInvalidClientId);
    // Counts refusals in a row, since a commit sets it back to 0.
    REQUIRE(++refused < kMaxRetries);
    // A random pause of 1 to 21 milliseconds keeps clients that collided from retrying in step.
    usleep(static_cast<useconds_t>(1000 + rng() % 20000));
  }
  return 0;
}

// Takes the last acknowledged number of each client, indexed by client. Findings are collected
// instead of ending the check at the first one.
CheckResult checkLedger(const std::vector<int32_t> &acked) {
  CheckResult r;
  const auto violation = [&r](std::string what) { r.violations.push_back(std::move(what)); };
  const Ledger l = openLedger();
  if (!l.ok()) {
    violation("the ledger cannot be opened");
    return r;
  }
  // Every table walked along each of its two indexes: the same records, in
  // the order of each index's key (equal keys of the non-unique index by
  // record id).
  using Fields = std::vector<int32_t>;
  const auto walk = [&](int32_t t, const char *name, int32_t nFields, int uniqueParts) {
    std::map<int32_t, Fields> byId[2];
    for (int32_t ix = 0; ix < 2; ++ix) {
      const int32_t c = CreateCursor(t | ix, 0);
      if (c == -1) {
        violation(std::string(name) + ": no cursor over index " + std::to_string(ix));
        continue;
      }
      std::vector<int32_t> lastKey;
      int32_t rc;
      while ((rc = FetchCursor(c)) == 0) {
        Fields f;
        for (int32_t i = 1; i <= nFields; ++i) f.push_back(LFld(t | i));
        const int32_t id = reinterpret_cast<const record_prefix *>(_GetTabBuff(t))->recno;
        // The second index allows equal keys, so the record id is added as a tie-breaker: {5, 9}
        // after {5, 12} is out of order.
        std::vector<int32_t> key = ix == 0 ? Fields(f.begin(), f.begin() + uniqueParts) : Fields{f.back(), id};
        // The comparison is strict, so a repeated key in the unique index is reported too.
        if (!lastKey.empty() && !(lastKey < key))
          violation(std::string(name) + ": index " + std::to_string(ix) + " out of order at record " +
                    std::to_string(id));
        lastKey = key;
        if (!byId[ix].emplace(id, f).second)
          violation(std::string(name) + ": record " + std::to_string(id) + " twice in index " + std::to_string(ix));
      }
      // -1 is the normal end of the walk; another nonzero result is a failure that would otherwise
      // pass for a short table.
      if (rc != -1) violation(std::string(name) + ": cursor failed with " + std::to_string(rc));
      DeleteCursor(c);
    }
    if (byId[0] != byId[1]) violation(std::string(name) + ": the indexes disagree");
    if (TabNRecords(t) != static_cast<int32_t>(byId[0].size()))
      violation(std::string(name) + ": " + std::to_string(TabNRecords(t)) + " records counted, " +
                std::to_string(byId[0].size()) + " walked");
    r.rows += static_cast<int64_t>(byId[0].size());
    return byId[0];
  };
  const auto seqs = walk(l.seqs, "seqs", 2, 1);
  const auto rows = walk(l.rows, "rows", 3, 2);
  const auto accts = walk(l.accts, "accts", 2, 1);

  // A client without a sequence record keeps -1, which the comparison below reports.
  r.seq.assign(acked.size(), -1);
  for (const auto &[id, f] : seqs)
    if (f[0] >= 0 && f[0] < static_cast<int32_t>(acked.size())) r.seq[f[0]] = f[1];
  for (size_t c = 0; c < acked.size(); ++c) {
    const int32_t n = r.seq[c];
    // A client can die after its commit but before its report. With 7 acknowledged, both 7 and 8
    // are therefore right, while 6 is a lost commit and 9 cannot be explained.
    if (n != acked[c] && n != acked[c] + 1)
      violation("client " + std::to_string(c) + ": sequence " + std::to_string(n) + ", acknowledged " +
                std::to_string(acked[c]));
  }
  // Rows: each transaction whole, exactly those of the last kKeep
  // transactions of each client.
  std::map<int32_t, std::set<int32_t>> parts;
  for (const auto &[id, f] : rows) parts[f[0]].insert(f[1]);
  std::set<int32_t> whole;
  for (int32_t p = 0; p < kParts; ++p) whole.insert(p);
  for (const auto &[tag, ps] : parts) {
    const int32_t c = tag / kTagBase, n = tag % kTagBase;
    if (ps != whole) violation("transaction " + std::to_string(tag) + ": a partial set of rows");
    // The client number is tested first because it then indexes r.seq.
    if (c < 0 || c >= static_cast<int32_t>(acked.size()) || n > r.seq[c] || n <= r.seq[c] - kKeep)
      violation("transaction " + std::to_string(tag) + ": rows that should not be there");
  }
  // The loop above sees only tags that have rows. This one goes the other way and finds
  // transactions whose rows are gone altogether.
  for (size_t c = 0; c < acked.size(); ++c)
    for (int32_t n = std::max(1, r.seq[c] - kKeep + 1); n <= r.seq[c]; ++n)
      if (parts.count(tagOf(static_cast<int32_t>(c), n)) == 0)
        violation("transaction " + std::to_string(tagOf(static_cast<int32_t>(c), n)) + ": committed, rows missing");
  // Accounts: all there, the sum kept.
  int64_t sum = 0;
  for (const auto &[id, f] : accts) sum += f[1];
  if (accts.size() != static_cast<size_t>(kAccounts) || sum != int64_t{kAccounts} * kStartBalance)
    violation("accounts: " + std::to_string(accts.size()) + " holding " + std::to_string(sum));
  return r;
}

CheckResult checkInChild(const std::vector<int32_t> &acked) {
  int fd[2];
  CheckResult r;
  if (pipe(fd) != 0) {
    r.violations.push_back("no pipe");
    return r;
  }
  const pid_t pid = startClient(0, 0, [&] {
    close(fd[0]);
    const CheckResult c = checkLedger(acked);
    std::string out = "rows " + std::to_string(c.rows) + "\n";
    for (int32_t n : c.seq) out += "seq " + std::to_string(n) + "\n";
    for (const std::string &v : c.violations) out += "violation " + v + "\n";
    // A write to a pipe may take only part of the text, so the rest is sent again from where it
    // stopped.
    for (size_t at = 0; at < out.size();) {
      const ssize_t w = write(fd[1], out.data() + at, out.size() - at);
      if (w <= 0) return 1;
      at += static_cast<size_t>(w);
    }
    return 0;
  });
  // The parent's copy of the write end has to go first, or the read loop would never see the end
  // of the data.
  close(fd[1]);
  std::string in;
  char buf[4096];
  for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) in.append(buf, static_cast<size_t>(n));
  close(fd[0]);
  // Waited for only after the pipe is drained: a child blocked on a full pipe could not exit.
  const int rc = awaitClient(pid, 300);
  for (size_t at = 0; at < in.size();) {
    const size_t end = in.find('\n', at);
    const std::string line = in.substr(at, end - at);
    at = end == std::string::npos ? in.size() : end + 1;
    if (line.rfind("rows ", 0) == 0) r.rows = std::stoll(line.substr(5));
    if (line.rfind("seq ", 0) == 0) r.seq.push_back(std::stoi(line.substr(4)));
    if (line.rfind("violation ", 0) == 0) r.violations.push_back(line.substr(10));
  }
  // A child that died early sends too few sequences. That counts as a violation, so a missing
  // answer cannot look like a good ledger.
  if (rc != 0 || r.seq.size() != acked.size()) r.violations.push_back("no answer from the check (" + std::to_string(rc) + ")");
  return r;
}

}  // namespace fault
