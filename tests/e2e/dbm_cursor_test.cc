// End-to-end: cursors of the database access library over the real mrqsrv.
// A table of 100,000 rows read forward, backward, over key ranges,
// reversed, key-only and projected, with the direction turned inside a
// block and the counts; a client's uncommitted rows seen by its own cursor
// only; another client's commit between two blocks seen ahead of the
// position, never behind; a cursor refused outside a transaction;
// BuildIndex with its counts and a refused unique build. Every
// library client is a forked child (runClient); children that take turns
// wait for each other over pipes.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbconn/dbconnection.h"
#include "dbconn/ipcconnection.h"
#include "dbm/dbcursor.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "dbm/dbrecords.h"
#include "e2e/dbm_client.h"
#include "e2e/mrqsrv_env.h"
#include "except/exception.h"
#include "expr/anyvalue.h"
#include "testenv/startup.h"

namespace {

constexpr const char *kName = "cursv";
constexpr int32_t kRows = 100000;

using dbm_e2e::lastCode;
using dbm_e2e::Turn;

std::string codeOf(int32_t n) { return "c" + std::to_string(n); }

// Schema "big", table "rows": code char(10), n integer, grp integer (n %
// 10); index 0 unique on n, index 1 on grp. Rows n = step, 2 step, ...,
// count step in one transaction.
int makeRows(int32_t count, int32_t step = 1) {
  const int32_t s = CreateSchema("big", "Big");
  REQUIRE(s == 1 << 16);
  const int32_t t = CreateTable(s, "rows", nullptr, 0, 0, 3);
  REQUIRE(AddTabField(t, "code", nullptr, 0, 1, 0, 10, 0, FLD_NOT_NULL, nullptr, nullptr) == (t | 1));
  REQUIRE(AddTabField(t, "n", nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr) == (t | 2));
  REQUIRE(AddTabField(t, "grp", nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr) == (t | 3));
  const int32_t pk = CreateIndex(t, "pk", 0);
  REQUIRE(AddIndField(pk, t | 2, 0, 0, 0) == 0);
  REQUIRE(CompleteIndex(pk) == 0);
  const int32_t byGrp = CreateIndex(t, "bygrp", 0);
  REQUIRE(AddIndField(byGrp, t | 3, 0, 0, 0) == 0);
  REQUIRE(CompleteIndex(byGrp) == 0);
  BeginTrans(0);
  for (int32_t n = step; n <= count * step; n += step) {
    SetFld(t | 1, codeOf(n).c_str());
    SetLFld(t | 2, n);
    SetLFld(t | 3, n % 10);
    REQUIRE(AddRecord(t) == 0);
  }
  REQUIRE(EndTrans(false, false));
  CloseSchema(s);
  return 0;
}

// The table handle of "rows" in "big", opened.
int32_t openRows() {
  const int32_t s = OpenSchema("big", 0);
  return s == -1 ? -1 : FindDbTable(s, "rows");
}

// Fetches with f until -1, checking that the rows come as n = first, first
// + step, ...; the number of rows, or -1 on a wrong row.
int32_t walk(int32_t cursor, int32_t table, int32_t (*f)(int32_t), int32_t first, int32_t step) {
  int32_t seen = 0;
  for (int32_t expect = first;; expect += step) {
    const int32_t r = f(cursor);
    if (r == -1) return seen;
    const int32_t recno = reinterpret_cast<const record_prefix *>(_GetTabBuff(table))->recno;
    if (r != 0 || LFld(table | 2) != expect || SFld(table | 1) != codeOf(expect) ||
        LFld(table | 3) != expect % 10 || recno != expect) {
      std::fprintf(stderr, "row %d: result %d, n %d, record number %d\n", expect, r, LFld(table | 2), recno);
      return -1;
    }
    ++seen;
  }
}

// What a fetch may change of a cursor, to show that a fetch changed none.
std::vector<int64_t> cursorState(int32_t cursor, int32_t table) {
  const s_dbcur *c = _GetCurPtr(cursor);
  const auto *prefix = reinterpret_cast<const record_prefix *>(_GetTabBuff(table));
  return {c->fnrec, c->bnrec, c->fmore, c->bmore, c->flags, c->wkflags, c->pos, c->rpb,
          static_cast<int64_t>(std::hash<std::string>()(std::string(c->block.begin(), c->block.end()))),
          prefix->recno};
}

// walk() by FetchCursorHeld (against the order when back), with the
// ordinary fetch f taking the record each time the held one answers
// DB_NOT_HELD, which must leave the cursor and its record buffer as they
// were. The rows, or -1; notHeld counts those answers.
int32_t walkHeld(int32_t cursor, int32_t table, bool back, int32_t (*f)(int32_t), int32_t first, int32_t step,
                 int32_t &notHeld) {
  int32_t seen = 0;
  notHeld = 0;
  for (int32_t expect = first;; expect += step) {
    const std::vector<int64_t> before = cursorState(cursor, table);
    int32_t r = FetchCursorHeld(cursor, back);
    if (r == DB_NOT_HELD) {
      ++notHeld;
      if (cursorState(cursor, table) != before) {
        std::fprintf(stderr, "row %d: a fetch that was not held changed the cursor\n", expect);
        return -1;
      }
      r = f(cursor);
    }
    if (r == -1) return seen;
    if (r != 0 || LFld(table | 2) != expect || SFld(table | 1) != codeOf(expect)) {
      std::fprintf(stderr, "row %d: result %d, n %d\n", expect, r, LFld(table | 2));
      return -1;
    }
    ++seen;
  }
}

class DbmCursorE2E : public dbm_e2e::LibraryServerTest {
 protected:
  DbmCursorE2E() : LibraryServerTest(kName) {}
};

// The same with the server's read-ahead.
class DbmCursorReadAheadE2E : public dbm_e2e::LibraryServerTest {
 protected:
  DbmCursorReadAheadE2E() : LibraryServerTest(kName, "readahead\t1\n") {}
  // The scan of the test below, its blocks through the shared segment or in
  // pieces.
  void scanWhileAnotherCommits(bool segment) {
  ASSERT_EQ(runClient(0, 0, [] { return makeRows(kRows, 2); }, 600), 0);
  // The scanner tells the other the position p (0: the scan is over); the
  // other answers once its commit is done.
  int toOther[2], toScanner[2];
  ASSERT_EQ(pipe(toOther), 0);
  ASSERT_EQ(pipe(toScanner), 0);
  const auto readWord = [](int fd, int32_t &v) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 60000) == 1 && read(fd, &v, sizeof v) == sizeof v;
  };
  const pid_t other = startClient(0, 0, [&] {
    const int32_t t = openRows();
    REQUIRE(t != -1);
    const auto find = [t](int32_t n) {
      InitRecord(t);
      SetLFld(t | 2, n);
      return GetRecord(t, 1, 1) > 0;
    };
    for (int32_t p = 0; readWord(toOther[0], p) && p != 0;) {
      BeginTrans(0);
      for (int32_t n : {p + 1, p - 1}) {
        SetFld(t | 1, codeOf(n).c_str());
        SetLFld(t | 2, n);
        SetLFld(t | 3, 5);
        REQUIRE(AddRecord(t) == 0);
      }
      for (int32_t n : {p + 4, p - 2})
        if (n <= 2 * kRows) REQUIRE(find(n) && DelRecord(t) == 0);
      if (p + 6 <= 2 * kRows) {
        REQUIRE(find(p + 6));
        SetLFld(t | 3, 77);
        REQUIRE(PutRecord(t) == 0);
      }
      REQUIRE(EndTrans(false, false));
      const int32_t done = 1;
      REQUIRE(write(toScanner[1], &done, sizeof done) == sizeof done);
    }
    CloseAllSchemas();
    return 0;
  });
  const pid_t scanner = startClient(0, 0, [&] {
    // The scanner's connection asks for a shared segment, or for none.
    if (!segment) IpcConnection::setSharedReplyBytesForTest(0);
    const int32_t t = openRows();
    REQUIRE(t != -1);
    const int32_t c = CreateCursor(t, 0);
    REQUIRE(c != -1);
    std::vector<uint8_t> seen(2 * kRows + 8, 0);
    std::vector<bool> deleted(2 * kRows + 8, false), updated(2 * kRows + 8, false), inserted(2 * kRows + 8, false);
    int32_t boundaries = 0, commits = 0, last = 0, largest = 0;
    while (FetchCursor(c) == 0) {
      const int32_t n = LFld(t | 2);
      REQUIRE(n > last && n <= 2 * kRows + 1);
      REQUIRE(SFld(t | 1) == codeOf(n));
      REQUIRE(LFld(t | 3) == (updated[static_cast<size_t>(n)] ? 77 : inserted[static_cast<size_t>(n)] ? 5 : n % 10));
      REQUIRE(!deleted[static_cast<size_t>(n)]);
      ++seen[static_cast<size_t>(n)];
      last = n;
      const s_dbcur *cur = _GetCurPtr(c);
      largest = std::max(largest, cur->rpb);
      if (cur->fnrec != 0 || !cur->fmore) continue;
      // The block is used up: the next fetch asks for the next one. At
      // every second boundary that ends on an original row, a commit.
      if (++boundaries % 2 != 0 || n % 2 != 0) continue;
      REQUIRE(write(toOther[1], &n, sizeof n) == sizeof n);
      int32_t done = 0;
      REQUIRE(readWord(toScanner[0], done));
      ++commits;
      inserted[static_cast<size_t>(n + 1)] = true;
      if (n + 4 <= 2 * kRows) deleted[static_cast<size_t>(n + 4)] = true;
      if (n + 6 <= 2 * kRows) updated[static_cast<size_t>(n + 6)] = true;
    }
    const int32_t end = 0;
    REQUIRE(write(toOther[1], &end, sizeof end) == sizeof end);
    auto *ipc = dynamic_cast<IpcConnection *>(DbConnection::head());
    REQUIRE(ipc != nullptr);
    REQUIRE((ipc->sharedReplyBytes() > 0) == segment);
    // Blocks of the segment pass what the 16 KiB queue carries (some 290
    // of these records); in pieces they stay below it.
    REQUIRE(segment ? largest > 1000 : largest < 1000);
    REQUIRE(commits >= (segment ? 3 : 5));
    for (int32_t n = 1; n <= 2 * kRows + 1; ++n) {
      const size_t i = static_cast<size_t>(n);
      // Even rows were there from the start; odd ones are the inserts ahead.
      const bool throughout = n % 2 == 0 && !deleted[i];
      if (throughout || inserted[i]) REQUIRE(seen[i] == 1);
      if (deleted[i] || (n % 2 == 1 && !inserted[i])) REQUIRE(seen[i] == 0);
    }
    std::fprintf(stderr, "scanned to %d (%s): %d block boundaries, %d commits between blocks, blocks up to %d records\n",
                 last, segment ? "shared segment" : "pieces", boundaries, commits, largest);
    CloseAllSchemas();
    return 0;
  });
  EXPECT_EQ(awaitClient(scanner, 600), 0);
  EXPECT_EQ(awaitClient(other, 60), 0);
  for (int fd : {toOther[0], toOther[1], toScanner[0], toScanner[1]}) close(fd);
  }
};

}  // namespace

TEST_F(DbmCursorE2E, AHundredThousandRowsInEveryDirectionRangeAndForm) {
  ASSERT_EQ(runClient(0, 0, [] { return makeRows(kRows); }, 600), 0);
  ASSERT_EQ(runClient(0, 0,
                      [] {
                        const int32_t t = openRows();
                        REQUIRE(t != -1);
                        // Forward, then backward from the end, whole records.
                        const int32_t c = CreateCursor(t, 0);
                        REQUIRE(c != -1);
                        REQUIRE(walk(c, t, FetchCursor, 1, 1) == kRows);
                        MoveCursorLast(c);
                        REQUIRE(walk(c, t, FetchCursorPrev, kRows, -1) == kRows);
                        REQUIRE(CountCursor(c) == kRows);
                        REQUIRE(TabNRecords(t) == kRows);
                        // A key range, inclusive at both ends.
                        const AnyValue lo[1] = {AnyValue(1000)}, hi[1] = {AnyValue(1999)};
                        setCursorFrom(c, lo, 1);
                        setCursorTo(c, hi, 1);
                        REQUIRE(CountCursor(c) == 1000);
                        REQUIRE(walk(c, t, FetchCursor, 1000, 1) == 1000);
                        MoveCursorLast(c);
                        REQUIRE(walk(c, t, FetchCursorPrev, 1999, -1) == 1000);
                        // The direction turned inside a block and again.
                        MoveCursorFirst(c);
                        for (int32_t n = 1000; n <= 1030; ++n) REQUIRE(FetchCursor(c) == 0 && LFld(t | 2) == n);
                        for (int32_t n = 1029; n >= 995 + 10; --n) REQUIRE(FetchCursorPrev(c) == 0 && LFld(t | 2) == n);
                        for (int32_t n = 1006; n <= 1100; ++n) REQUIRE(FetchCursor(c) == 0 && LFld(t | 2) == n);
                        // Past the start, then forward: the first row again.
                        MoveCursorFirst(c);
                        REQUIRE(FetchCursor(c) == 0 && FetchCursorPrev(c) == -1);
                        REQUIRE(FetchCursor(c) == 0 && LFld(t | 2) == 1000);
                        DeleteCursor(c);
                        // Reversed: fetching forward walks the index down.
                        const int32_t r = CreateCursor(t, CUR_REVERSED);
                        REQUIRE(r != -1);
                        REQUIRE(walk(r, t, FetchCursor, kRows, -1) == kRows);
                        setCursorFrom(r, lo, 1);
                        setCursorTo(r, hi, 1);
                        REQUIRE(walk(r, t, FetchCursor, 1999, -1) == 1000);
                        REQUIRE(walk(r, t, FetchCursorPrev, 1000, 1) == 1000);
                        // Key-only over grp: the key parts and the record id.
                        const int32_t k = CreateCursor(t | 1, CUR_KEY_ONLY);
                        REQUIRE(k != -1);
                        int32_t seen = 0, last = -1;
                        while (FetchCursor(k) == 0) {
                          const int32_t g = LFld(t | 3);
                          REQUIRE(g >= last && g >= 0 && g <= 9);
                          last = g;
                          ++seen;
                        }
                        REQUIRE(seen == kRows && last == 9);
                        const AnyValue seven[1] = {AnyValue(7)};
                        setCursorFrom(k, seven, 1);
                        setCursorTo(k, seven, 1);
                        REQUIRE(CountCursor(k) == kRows / 10);
                        // Projected: grp and n only.
                        const int32_t p = CreateCursor(t, 0);
                        REQUIRE(SetCursorFlds(p, t | 3, t | 2, 0) == 0);
                        seen = 0;
                        while (FetchCursor(p) == 0) {
                          ++seen;
                          REQUIRE(LFld(t | 2) == seen && LFld(t | 3) == seen % 10);
                        }
                        REQUIRE(seen == kRows);
                        // Whole records after the projection is removed.
                        REQUIRE(SetCursorFlds(p, 0) == 0);
                        REQUIRE(FetchCursor(p) == 0 && SFld(t | 1) == codeOf(1));
                        CloseAllSchemas();
                        return 0;
                      },
                      600),
            0);
}

// A held fetch gives the records of the block in hand as the ordinary
// fetch does, and where that would ask the server (a range to send, a block
// used up) it answers DB_NOT_HELD and changes nothing: the ordinary fetch
// then takes the same record. Forward, backward, reversed, over a range.
TEST_F(DbmCursorE2E, AHeldFetchGivesTheBlocksRecordsAndLeavesTheRestToTheOrdinaryFetch) {
  constexpr int32_t kHeldRows = 5000;
  ASSERT_EQ(runClient(0, 0, [] { return makeRows(kHeldRows); }, 600), 0);
  ASSERT_EQ(runClient(0, 0,
                      [] {
                        const int32_t t = openRows();
                        REQUIRE(t != -1);
                        const int32_t c = CreateCursor(t, 0);
                        REQUIRE(c != -1);
                        int32_t notHeld = 0;
                        REQUIRE(walkHeld(c, t, false, FetchCursor, 1, 1, notHeld) == kHeldRows);
                        // The range at first, then each block used up: more
                        // than one block, most records taken by the held fetch.
                        const int32_t rpb = _GetCurPtr(c)->rpb;
                        REQUIRE(rpb > 0 && rpb < kHeldRows);
                        REQUIRE(notHeld >= 1 + (kHeldRows - 1) / rpb && notHeld < kHeldRows / 10);
                        MoveCursorLast(c);
                        REQUIRE(walkHeld(c, t, true, FetchCursorPrev, kHeldRows, -1, notHeld) == kHeldRows);
                        REQUIRE(notHeld >= 2);
                        const AnyValue lo[1] = {AnyValue(1000)}, hi[1] = {AnyValue(1999)};
                        setCursorFrom(c, lo, 1);
                        setCursorTo(c, hi, 1);
                        REQUIRE(walkHeld(c, t, false, FetchCursor, 1000, 1, notHeld) == 1000);
                        REQUIRE(notHeld >= 1);
                        // Turned inside a block: the held fetch goes back
                        // over the records it holds, the ordinary one past them.
                        MoveCursorFirst(c);
                        for (int32_t n = 1000; n <= 1020; ++n)
                          REQUIRE((FetchCursorHeld(c, false) == 0 || FetchCursor(c) == 0) && LFld(t | 2) == n);
                        int32_t heldBack = 0;
                        for (int32_t n = 1019; n >= 1010; --n) {
                          const int32_t held = FetchCursorHeld(c, true);
                          heldBack += held == 0;
                          REQUIRE((held == 0 || FetchCursorPrev(c) == 0) && LFld(t | 2) == n);
                        }
                        REQUIRE(heldBack >= 1);
                        DeleteCursor(c);
                        const int32_t r = CreateCursor(t, CUR_REVERSED);
                        REQUIRE(r != -1);
                        REQUIRE(walkHeld(r, t, false, FetchCursor, kHeldRows, -1, notHeld) == kHeldRows);
                        CloseAllSchemas();
                        return 0;
                      },
                      600),
            0);
}

// A cursor detached without awaiting the answer: gone on the server, its
// answer read by the next request and never taken for that request's; a
// handle that no longer names the object read before is left alone.
TEST_F(DbmCursorE2E, ACursorDeletedUnawaitedLeavesTheServerAndItsAnswerIsNoOtherRequests) {
  ASSERT_EQ(runClient(0, 0, [] { return makeRows(100); }, 600), 0);
  ASSERT_EQ(runClient(0, 0,
                      [] {
                        const int32_t t = openRows();
                        REQUIRE(t != -1);
                        const int32_t c = CreateCursor(t, 0);
                        REQUIRE(c != -1 && FetchCursor(c) == 0 && LFld(t | 2) == 1);
                        DbConnection *conn = _GetCurPtr(c)->conn;
                        const int32_t schema = _GetTabPtr(t)->schema->objid;
                        const int32_t object = CursorObject(c);
                        REQUIRE(object > 0);
                        DeleteCursorUnawaited(c, object);
                        REQUIRE(CursorObject(c) == -1 && conn->replyAwaited());
                        // The server has it no more: a second Detach is
                        // refused, and that refusal is this request's answer.
                        (*conn)(schema, SvMessage::Detach) << object;
                        REQUIRE(conn->execute() == -1 && lastCode() != 0 && !conn->replyAwaited());
                        // The slot made again is another object.
                        const int32_t d = CreateCursor(t, 0);
                        REQUIRE(d == c && CursorObject(d) != object);
                        DeleteCursorUnawaited(d, object);
                        REQUIRE(CursorObject(d) != -1 && !conn->replyAwaited());
                        REQUIRE(walk(d, t, FetchCursor, 1, 1) == 100);
                        // Deleted unawaited, then a cursor made and read: the
                        // Attach and the blocks get their own answers.
                        DeleteCursorUnawaited(d, CursorObject(d));
                        REQUIRE(conn->replyAwaited());
                        const int32_t e = CreateCursor(t, CUR_REVERSED);
                        REQUIRE(e != -1 && CursorObject(e) > 0 && !conn->replyAwaited());
                        REQUIRE(walk(e, t, FetchCursor, 100, -1) == 100);
                        // A handle of a closed schema, quietly nothing.
                        CloseAllSchemas();
                        REQUIRE(CursorObject(e) == -1);
                        DeleteCursorUnawaited(e, 1);
                        return 0;
                      },
                      600),
            0);
}

TEST_F(DbmCursorE2E, OwnUncommittedRowsAndAnothersCommitBetweenBlocks) {
  constexpr int32_t kSome = 200;
  ASSERT_EQ(runClient(0, 0, [] { return makeRows(kSome); }), 0);
  Turn toB, toA;
  const pid_t a = startClient(0, 0, [&] {
    const int32_t t = openRows();
    REQUIRE(t != -1);
    // Rows of an open transaction: this client's cursor sees them.
    BeginTrans(0);
    for (int32_t n = kSome + 1; n <= kSome + 5; ++n) {
      SetFld(t | 1, codeOf(n).c_str());
      SetLFld(t | 2, n);
      SetLFld(t | 3, n % 10);
      REQUIRE(AddRecord(t) == 0);
    }
    const int32_t c = CreateCursor(t, 0);
    REQUIRE(c != -1);
    REQUIRE(CountCursor(c) == kSome + 5);
    REQUIRE(walk(c, t, FetchCursor, 1, 1) == kSome + 5);
    toB.post();  // B counts while they are uncommitted
    REQUIRE(toA.wait());
    RollBack();
    EndTrans(false, false);
    // Half-way through the second block B commits a row before the
    // position and one after the end.
    MoveCursorFirst(c);
    for (int32_t n = 1; n <= 30; ++n) REQUIRE(FetchCursor(c) == 0 && LFld(t | 2) == n);
    toB.post();
    REQUIRE(toA.wait());
    int32_t expect = 31, seen = 0;
    while (FetchCursor(c) == 0) {
      if (expect == kSome + 1) expect = kSome + 100;
      REQUIRE(LFld(t | 2) == expect);
      ++expect;
      ++seen;
    }
    REQUIRE(expect == kSome + 101 && seen == kSome - 30 + 1);
    CloseAllSchemas();
    return 0;
  });
  const pid_t b = startClient(0, 0, [&] {
    const int32_t t = openRows();
    REQUIRE(t != -1);
    REQUIRE(toB.wait());
    const int32_t c = CreateCursor(t | 1, CUR_KEY_ONLY);
    REQUIRE(CountCursor(c) == kSome);
    REQUIRE(TabNRecords(t) == kSome);
    toA.post();
    REQUIRE(toB.wait());
    BeginTrans(0);
    for (int32_t n : {-5, kSome + 100}) {
      SetFld(t | 1, codeOf(n).c_str());
      SetLFld(t | 2, n);
      SetLFld(t | 3, ((n % 10) + 10) % 10);
      REQUIRE(AddRecord(t) == 0);
    }
    REQUIRE(EndTrans(false, false));
    toA.post();
    CloseAllSchemas();
    return 0;
  });
  EXPECT_EQ(awaitClient(b), 0);
  EXPECT_EQ(awaitClient(a), 0);
}

// A scan of 100,000 rows (n = 2, 4, ... 200,000) while another client
// commits between blocks, at every second block boundary (the server reads
// the next block ahead meanwhile: the others find it served, these
// dropped): with p the last row delivered, an insert of p + 1 (ahead: seen)
// and of p - 1 (behind: never), a deletion of p + 4 (ahead: never
// delivered) and of p - 2 (delivered already), an update of p + 6 (ahead:
// delivered with the new value). No row comes twice, and every row that
// was there throughout comes. The scanner's blocks come through its shared
// segment (up to 1 MiB in one transfer), and in a second run in pieces on
// its own queue (16 KiB at most here).
TEST_F(DbmCursorReadAheadE2E, AHundredThousandRowScanWhileAnotherCommitsBetweenBlocks) {
  scanWhileAnotherCommits(true);
}

TEST_F(DbmCursorReadAheadE2E, AHundredThousandRowScanInPiecesWhileAnotherCommitsBetweenBlocks) {
  scanWhileAnotherCommits(false);
}

TEST_F(DbmCursorE2E, ACursorRefusedOutsideATransactionIsAFailureAndServingGoesOn) {
  ASSERT_EQ(runClient(0, 0, [] { return makeRows(20); }), 0);
  ASSERT_EQ(runClient(0, 0,
                      [] {
                        const int32_t t = openRows();
                        REQUIRE(t != -1);
                        // An index declared here only: the server has no such
                        // number and refuses the cursor; the process goes on.
                        const int32_t x = CreateIndex(t, "notyet", 0);
                        REQUIRE(AddIndField(x, t | 1, 0, 0, 0) == 0);
                        REQUIRE(CreateCursor(x, 0) == -1);
                        REQUIRE(lastCode() != 0);
                        const int32_t c = CreateCursor(t, 0);
                        REQUIRE(c != -1);
                        REQUIRE(walk(c, t, FetchCursor, 1, 1) == 20);
                        CloseAllSchemas();
                        return 0;
                      }),
            0);
}

// BuildIndex over 10,000 rows (three Build chunks) and one more row whose
// code repeats row 5000's: a unique build over code meets that duplicate in
// the last chunk and is refused, and the index holds nothing after it; a
// non-unique build and its rebuild count every row once; a named index
// created by BuildIndex gets its entries from its commit and is counted.
TEST_F(DbmCursorE2E, BuildIndexCountsAndARefusedUniqueBuildLeavesNothing) {
  constexpr int32_t kBuilt = 10000;
  ASSERT_EQ(runClient(0, 0,
                      [] {
                        REQUIRE(makeRows(kBuilt) == 0);
                        const int32_t t = openRows();
                        REQUIRE(t != -1);
                        BeginTrans(0);
                        SetFld(t | 1, codeOf(5000).c_str());
                        SetLFld(t | 2, kBuilt + 1);
                        SetLFld(t | 3, 7);
                        REQUIRE(AddRecord(t) == 0);
                        REQUIRE(EndTrans(false, false));
                        CloseAllSchemas();
                        return 0;
                      }),
            0);
  ASSERT_EQ(runClient(0, 0,
                      [] {
                        const int32_t t = openRows();
                        REQUIRE(t != -1);
                        const auto counted = [](int32_t index) {
                          const int32_t c = CreateCursor(index, 0);
                          if (c == -1) return -1;
                          const int32_t n = CountCursor(c);
                          DeleteCursor(c);
                          return n;
                        };
                        const int32_t byCode = CreateIndex(t, nullptr, IND_UNNAMED | IND_UNIQUE);
                        REQUIRE(AddIndField(byCode, t | 1, 0, 0, 0) == 0);
                        REQUIRE(BuildIndex(byCode, 0) == -1);
                        REQUIRE(lastCode() == DuplicatedKey().code());
                        REQUIRE(counted(byCode) == 0);

                        const int32_t byGrp = CreateIndex(t, nullptr, IND_UNNAMED);
                        REQUIRE(AddIndField(byGrp, t | 3, 0, 0, 0) == 0);
                        REQUIRE(BuildIndex(byGrp, 0) == kBuilt + 1);
                        REQUIRE(counted(byGrp) == kBuilt + 1);
                        REQUIRE(BuildIndex(byGrp, 0x80) == kBuilt + 1);
                        REQUIRE(counted(byGrp) == kBuilt + 1);
                        // In grp order: the first row is grp 0 (n = 10).
                        const int32_t c = CreateCursor(byGrp, 0);
                        REQUIRE(c != -1 && FetchCursor(c) == 0 && LFld(t | 3) == 0);
                        DeleteCursor(c);

                        const int32_t named = CreateIndex(t, "bygrpn", 0);
                        REQUIRE(AddIndField(named, t | 3, 0, 0, 0) == 0);
                        REQUIRE(AddIndField(named, t | 2, 0, 0, 0) == 0);
                        REQUIRE(BuildIndex(named, 0) == kBuilt + 1);
                        REQUIRE(counted(named) == kBuilt + 1);
                        // A named unique index over the duplicate: refused at
                        // its create, nothing of it stays.
                        const int32_t namedCode = CreateIndex(t, "bycoden", IND_UNIQUE);
                        REQUIRE(AddIndField(namedCode, t | 1, 0, 0, 0) == 0);
                        REQUIRE(BuildIndex(namedCode, 0) == -1);
                        REQUIRE(lastCode() == DuplicatedKey().code());
                        CloseAllSchemas();
                        const int32_t again = openRows();
                        REQUIRE(again != -1);
                        REQUIRE(FindDbIndex(again, "bycoden") == -1);
                        REQUIRE(FindDbIndex(again, "bygrpn") != -1);
                        CloseAllSchemas();
                        return 0;
                      }),
            0);
}
