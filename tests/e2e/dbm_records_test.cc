// End-to-end: records through the database access library against the real
// mrqsrv: add, put, find in every mode, get, update and delete; a
// transaction's own writes seen by it and by others only after its commit;
// a duplicate key met by a void write refusing the commit; an optimistic
// conflict; a lock conflict notified and then refused with Locked, from a
// library client and from a client of zelsrv's pass-through. Every library
// client is a forked child (startClient) with its own IPC connection;
// children that take turns wait on pipes. The server file sets short waits
// ("lockwait" 3, "pendlocknotiftime" 1).
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dbconn/dbconnection.h"
#include "dbconn/ipcconnection.h"
#include "dbm/dbcursor.h"
#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "e2e/dbm_client.h"
#include "e2e/mrqsrv_env.h"
#include "e2e/zelsrv_env.h"
#include "except/exception.h"
#include "itypes/num.h"
#include "misc/handlers.h"
#include "testenv/startup.h"

namespace {

using namespace dbm_e2e;

// zelsrv's pass-through reaches only the database server named "zelsrv".
constexpr const char *kName = "zelsrv";
constexpr int32_t kLocked = 4, kDuplicatedKey = 28, kKeyDoesNotExist = 30, kPendLockNotif = 29,
                  kOptTransCorrupt = 32;

// Fields of "items": code char 10 not null, qty number(7,2) (a long,
// scaled), total number(20,2) (a Num), day date, n integer. Indexes: pk
// unique on code, byqty on qty, byrec unique on the record number.
enum : int32_t { CODE = 1, QTY, TOTAL, DAY, N };
enum : int32_t { PK = 0, BYQTY = 1, BYREC = 2 };

int makeShop() {
  const int32_t s = CreateSchema("shop", "Shop");
  REQUIRE(s > 0);
  const int32_t t = CreateTable(s, "items", "Items", 0, 0, 5);
  REQUIRE(AddTabField(t, "code", nullptr, 0, 1, 0, 10, 0, FLD_NOT_NULL, nullptr, nullptr) == (t | CODE));
  REQUIRE(AddTabField(t, "qty", nullptr, 0, 0, 0, 7, 2, 0, nullptr, nullptr) == (t | QTY));
  REQUIRE(AddTabField(t, "total", nullptr, 0, 0, 0, 20, 2, 0, nullptr, nullptr) == (t | TOTAL));
  REQUIRE(AddTabField(t, "day", nullptr, 0, 2, 0, 0, 0, 0, nullptr, nullptr) == (t | DAY));
  REQUIRE(AddTabField(t, "n", nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr) == (t | N));
  REQUIRE(indexOn(t, "pk", IND_UNIQUE, t | CODE) == 0);
  REQUIRE(indexOn(t, "byqty", 0, t | QTY) == 0);
  REQUIRE(indexOn(t, "byrec", IND_UNIQUE, t) == 0);
  CloseSchema(s);
  return 0;
}

// The table "items" of the schema opened in this process; -1 on failure.
int32_t items() {
  const int32_t s = OpenSchema("shop", 0);
  if (s <= 0) return -1;
  const int32_t t = FindDbTable(s, "items");
  return t == -1 || FindDbField(t, "n") != (t | N) ? -1 : t;
}

// Fills the record buffer with a new record.
void fill(int32_t t, const char *code, int32_t qty, int32_t n) {
  InitRecord(t);
  SetFld(t | CODE, code);
  SetLFld(t | QTY, qty);
  const Num total(qty);
  _SetNFld(t | TOTAL, &total);
  SetDFld(t | DAY, 7);
  SetLFld(t | N, n);
}
int32_t add(int32_t t, const char *code, int32_t qty, int32_t n) {
  fill(t, code, qty, n);
  return AddRecord(t);
}
// Gets by code (mode 1 on pk) with flags; the result of GetRecord.
int32_t get(int32_t t, const char *code, int32_t flags = 0) {
  InitRecord(t);
  SetFld(t | CODE, code);
  return GetRecord(t | PK, 1, flags);
}
std::string code(int32_t t) { return SFld(t | CODE); }

// What the warning handler was given in this process.
std::string warnings;
int keepWarning(int, const char *, const char *text) {
  warnings += text;
  warnings += "\n";
  return 0;
}

class DbmRecordsE2E : public MrqsrvServerTest {
 protected:
  DbmRecordsE2E() : MrqsrvServerTest(kName, 3, "lockwait\t3\npendlocknotiftime\t1\n") {}
  void SetUp() override {
    if (!TestEnv::available()) GTEST_SKIP() << "needs root and a private mount namespace";
    startTestProcess("dbm_records_e2e");
    setenv("SERVERS", kName, 1);
    MrqsrvServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, makeShop), 0);
    // banana 1, apple 2, cherry 3, date 4 (the same qty as banana).
    ASSERT_EQ(onItems([](int32_t t) {
                REQUIRE(add(t, "banana", 250, 2) == 0);
                REQUIRE(add(t, "apple", 150, 1) == 0);
                REQUIRE(add(t, "cherry", 350, 3) == 0);
                REQUIRE(add(t, "date", 250, 4) == 0);
                return 0;
              }),
              0);
  }
  void TearDown() override {
    MrqsrvServerTest::TearDown();
    unsetenv("SERVERS");
  }
  // body(t) in a child of the fixture user, with "items" attached as t.
  static pid_t startOnItems(const std::function<int(int32_t)> &body) {
    return startClient(TestEnv::kUid, TestEnv::kGid, [body] {
      const int32_t t = items();
      REQUIRE(t > 0);
      return body(t);
    });
  }
  static int onItems(const std::function<int(int32_t)> &body) { return awaitClient(startOnItems(body)); }
  // A client that locks banana in a transaction, says so, and ends the
  // transaction when told (then says so again when asked to).
  static pid_t holdBanana(const Turn &locked, const Turn &done, const Turn *ended = nullptr) {
    return startOnItems([&locked, &done, ended](int32_t t) {
      REQUIRE(!BeginTrans(0));
      REQUIRE(get(t, "banana", 1) == 1);
      locked.post();
      REQUIRE(done.wait());
      REQUIRE(EndTrans(false, false));
      if (ended != nullptr) ended->post();
      return 0;
    });
  }
};

TEST_F(DbmRecordsE2E, FindInEveryModeOnUniqueAndNonUniqueIndexes) {
  EXPECT_EQ(onItems([](int32_t t) {
              struct Case {
                const char *key;
                int16_t mode;
                const char *found;  // null: none
                int32_t id;
              } cases[] = {
                  {"banana", 1, "banana", 1}, {"banana", 2, "cherry", 3}, {"banana", 4, "apple", 2},
                  {"b", 3, "banana", 1},      {"bz", 5, "banana", 1},     {"", 8, "apple", 2},
                  {"", 16, "date", 4},        {"date", 2, nullptr, -1},   {"apple", 4, nullptr, -1},
                  {"b", 1, nullptr, -1},      {"zz", 3, nullptr, -1},     {"a", 5, nullptr, -1},
              };
              for (const Case &k : cases) {
                InitRecord(t);
                SetFld(t | CODE, k.key);
                const int32_t id = FindRecord(t | PK, k.mode);
                if (id != k.id || (k.found != nullptr && code(t) != k.found)) {
                  std::fprintf(stderr, "find %s mode %d: %d %s\n", k.key, k.mode, id, code(t).c_str());
                  return 1;
                }
              }
              // The non-unique index orders equal keys by record id: the
              // trailer of the buffer's record id moves past banana.
              InitRecord(t);
              SetLFld(t | QTY, 250);
              REQUIRE(FindRecord(t | BYQTY, 1) == 1);
              REQUIRE(FindRecord(t | BYQTY, 2) == 4);
              REQUIRE(LFld(t | QTY) == 250);
              REQUIRE(FindRecord(t | BYQTY, 2) == 3);
              REQUIRE(LFld(t | QTY) == 350);
              REQUIRE(FindRecord(t | BYQTY, 4) == 4);
              REQUIRE(FindRecord(t | BYQTY, 8) == 2);
              REQUIRE(FindRecord(t | BYQTY, 16) == 3);
              // Equal or previous from 300: the last of the two 250s.
              InitRecord(t);
              SetLFld(t | QTY, 300);
              REQUIRE(FindRecord(t | BYQTY, 5) == 4);
              // The record-number index finds the record by its number.
              InitRecord(t);
              reinterpret_cast<record_prefix *>(_GetTabBuff(t))->recno = 3;
              REQUIRE(FindRecord(t | BYREC, 1) == 3);
              return 0;
            }),
            0);
}

// Records longer than one IPC buffer: their void write goes in pieces,
// and the library puts its next request (its own EndTransact, or the
// caller's next one) behind the end of the write in the last piece. Every
// size from 1 KB to 64 KB, by AddRecord, PutRecord and UpdateRecord, inside
// and outside a transaction, is answered and reads back whole.
// "wide": code char 10 (unique), a and b char 32000.
// A table of long records in schema s: code char 10 (unique), a and b char
// 32000.
int32_t createLongTable(int32_t s, const char *name) {
  const int32_t t = CreateTable(s, name, "Long records", 0, 0, 3);
  REQUIRE(AddTabField(t, "code", nullptr, 0, 1, 0, 10, 0, FLD_NOT_NULL, nullptr, nullptr) == (t | 1));
  REQUIRE(AddTabField(t, "a", nullptr, 0, 1, 0, 32000, 0, 0, nullptr, nullptr) == (t | 2));
  REQUIRE(AddTabField(t, "b", nullptr, 0, 1, 0, 32000, 0, 0, nullptr, nullptr) == (t | 3));
  REQUIRE(indexOn(t, "pk", IND_UNIQUE, t | 1) == 0);
  return t;
}

int makeWide() {
  const int32_t s = OpenSchema("shop", 0);
  REQUIRE(s > 0);
  createLongTable(s, "wide");
  CloseSchema(s);
  return 0;
}

// The text of n characters of record `code` (a and b together hold n).
std::string textOf(const std::string &code, size_t n, char salt) {
  std::string t(n, ' ');
  for (size_t i = 0; i < n; ++i) t[i] = static_cast<char>('a' + (i * 7 + code.size() + static_cast<size_t>(salt)) % 26);
  return t;
}

TEST_F(DbmRecordsE2E, RecordsLongerThanABufferAreWrittenByEveryRequestInAndOutOfTransactions) {
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, makeWide), 0);
  EXPECT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [] {
              const int32_t s = OpenSchema("shop", 0);
              const int32_t t = s > 0 ? FindDbTable(s, "wide") : -1;
              REQUIRE(t > 0);
              const auto set = [t](const std::string &code, const std::string &text) {
                InitRecord(t);
                SetFld(t | 1, code.c_str());
                SetFld(t | 2, text.substr(0, 32000).c_str());
                SetFld(t | 3, text.size() > 32000 ? text.substr(32000).c_str() : "");
              };
              const auto readBack = [t](const std::string &code) {
                InitRecord(t);
                SetFld(t | 1, code.c_str());
                if (GetRecord(t, 1, 0) < 0) return std::string("(none)");
                return std::string(SFld(t | 2)) + SFld(t | 3);
              };
              int32_t n = 0;
              for (const size_t size : {size_t{1000}, size_t{1200}, size_t{4000}, size_t{16000}, size_t{32000},
                                        size_t{48000}, size_t{64000}}) {
                for (const bool inTransaction : {false, true}) {
                  const std::string code = std::to_string(++n);
                  const std::string first = textOf(code, size, 'a'), second = textOf(code, size, 'p'),
                                    third = textOf(code, size, 'x');
                  if (inTransaction) REQUIRE(!BeginTrans(0));
                  set(code, first);
                  REQUIRE(AddRecord(t) == 0);
                  REQUIRE(readBack(code) == first);
                  // A put replaces a record its transaction read for update;
                  // outside one it inserts.
                  const std::string put = inTransaction ? code : code + "p";
                  if (inTransaction) {
                    set(code, first);
                    REQUIRE(GetRecord(t, 1, 1) > 0);
                  }
                  set(put, second);
                  REQUIRE(PutRecord(t) == 0);
                  REQUIRE(readBack(put) == second);
                  // UpdateRecord sets a whole text: a long one goes in pieces.
                  set(put, second);
                  REQUIRE(GetRecord(t, 1, 1) > 0);
                  const std::string a = third.substr(0, 32000);
                  const UpdateItem ops[] = {{.field = t | 2, .op = 0, .text = a.c_str()}, {}};
                  REQUIRE(UpdateRecord(t, ops) == 0);
                  const std::string updated = a + second.substr(std::min<size_t>(second.size(), 32000));
                  REQUIRE(readBack(put) == updated);
                  if (inTransaction) REQUIRE(EndTrans(false, false));
                  REQUIRE(readBack(put) == updated);
                  if (!inTransaction) REQUIRE(readBack(code) == first);
                }
              }
              REQUIRE(TabNRecords(t) == n + n / 2);
              return 0;
            }),
            0);
}

// The record sizes around the lengths at which a one-record block's reply
// ends exactly at the end of one or two pieces of either size, or of a
// 16 KiB shared segment (a record is its prefix, the code, the two texts
// and its id: 8 words and the text's), from 8 bytes under to 8 over, so
// that a record ends at a piece's (or the segment's) end, one byte over and
// one word over.
std::vector<size_t> edgeSizes() {
  std::vector<size_t> sizes;
  for (const int32_t words : {253, 2 * 253, 2046, 2 * 2046, (16384 - 8) / 4, 3 * 2046}) {
    const int32_t exact = 4 * (words - 8);
    for (int32_t n = exact - 8; n <= exact + 8; ++n) sizes.push_back(static_cast<size_t>(n));
  }
  return sizes;
}

// Table t holds the records of edgeSizes (code 100 + the size's place, the
// text in a and b): forward and backward, every record comes once and
// whole; a get by key returns it too.
int scanEdges(int32_t t) {
  const std::vector<size_t> sizes = edgeSizes();
  std::vector<std::string> full;
  for (size_t i = 0; i < sizes.size(); ++i) full.push_back(textOf(std::to_string(100 + i), sizes[i], 'e'));
  const int32_t c = CreateCursor(t, 0);
  REQUIRE(c > 0);
  size_t i = 0;
  while (FetchCursor(c) >= 0) {
    REQUIRE(i < full.size());
    REQUIRE(std::string(SFld(t | 1)) == std::to_string(100 + i));
    REQUIRE(std::string(SFld(t | 2)) + SFld(t | 3) == full[i]);
    ++i;
  }
  REQUIRE(i == full.size());
  MoveCursorLast(c);
  while (FetchCursorPrev(c) >= 0) {
    REQUIRE(i > 0);
    --i;
    REQUIRE(std::string(SFld(t | 2)) + SFld(t | 3) == full[i]);
  }
  REQUIRE(i == 0);
  DeleteCursor(c);
  for (size_t k = 0; k < full.size(); k += 7) {
    InitRecord(t);
    SetFld(t | 1, std::to_string(100 + k).c_str());
    REQUIRE(GetRecord(t, 1, 0) > 0);
    REQUIRE(std::string(SFld(t | 2)) + SFld(t | 3) == full[k]);
  }
  return 0;
}

// The table "edges" of schema "shop", opened, on a connection that reads
// large pieces and was granted segmentBytes of shared replies.
int32_t edgesOn(int32_t segmentBytes) {
  const int32_t s = OpenSchema("shop", 0);
  REQUIRE(s > 0);
  const int32_t t = FindDbTable(s, "edges");
  REQUIRE(t > 0);
  auto *ipc = dynamic_cast<IpcConnection *>(DbConnection::head());
  REQUIRE(ipc != nullptr);
  REQUIRE(ipc->replyPieceBytes() == 8192);
  REQUIRE(ipc->sharedReplyBytes() == segmentBytes);
  return t;
}

// Records read back through cursors in every size of reply piece and
// shared segment the connection can be given: the library's client is
// granted 8 KiB pieces (2046 words) and its 1 MiB segment, and marks its
// requests, so that every reply longer than a piece comes whole in the
// segment; in a PlainReplies stretch (as zelsrv's pass-through relays) the
// same connection reads 1020-byte pieces (253 words); a client whose
// segment is the server's least (16 KiB) reads the records that do not fit
// it in 8 KiB pieces (a record one word over the segment falls back).
TEST_F(DbmRecordsE2E, RecordsLongerThanABufferReadBackInEveryPieceSize) {
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [] {
              const int32_t s = OpenSchema("shop", 0);
              REQUIRE(s > 0);
              createLongTable(s, "edges");
              CloseSchema(s);
              return 0;
            }),
            0);
  EXPECT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [] {
              const int32_t t = edgesOn(IpcConnection::kSharedReplyBytes);
              const std::vector<size_t> sizes = edgeSizes();
              for (size_t i = 0; i < sizes.size(); ++i) {
                const std::string code = std::to_string(100 + i);
                const std::string text = textOf(code, sizes[i], 'e');
                InitRecord(t);
                SetFld(t | 1, code.c_str());
                SetFld(t | 2, text.substr(0, 32000).c_str());
                SetFld(t | 3, text.size() > 32000 ? text.substr(32000).c_str() : "");
                REQUIRE(AddRecord(t) == 0);
              }
              REQUIRE(scanEdges(t) == 0);
              {
                IpcConnection::PlainReplies plain(*dynamic_cast<IpcConnection *>(DbConnection::head()));
                REQUIRE(scanEdges(t) == 0);
              }
              CloseAllSchemas();
              return 0;
            }),
            0);
  EXPECT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [] {
              IpcConnection::setSharedReplyBytesForTest(16 << 10);
              REQUIRE(scanEdges(edgesOn(16 << 10)) == 0);
              CloseAllSchemas();
              return 0;
            }),
            0);
}

// The shared-memory segments of this test's IPC name space (every test
// process has its own: tests/test_main.cc), as `ipcs -m` lists them.
int segmentsInUse() {
  shm_info info{};
  return shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds *>(&info)) < 0 ? -1 : static_cast<int>(info.used_ids);
}

// Waits up to 5 s for the count of segments to become n.
bool segmentsBecome(int n) {
  for (int i = 0; i < 100; ++i) {
    if (segmentsInUse() == n) return true;
    usleep(50000);
  }
  return false;
}

// A client that read a long record through its segment leaves none behind,
// whether it ends with its disconnect or is killed (-9): the segment was
// marked for removal when made, and the server detaches it when the client
// ends or is reaped.
TEST_F(DbmRecordsE2E, AClientsSegmentGoesWithItsEndOrItsKill) {
  // The fixture's clients have ended: their segments go as the server
  // serves their disconnects.
  constexpr int base = 0;
  ASSERT_TRUE(segmentsBecome(base)) << segmentsInUse();
  const auto readLong = [] {
    const int32_t s = OpenSchema("shop", 0);
    REQUIRE(s > 0);
    const int32_t t = FindDbTable(s, "kept");
    REQUIRE(t > 0);
    auto *ipc = dynamic_cast<IpcConnection *>(DbConnection::head());
    REQUIRE(ipc != nullptr && ipc->sharedReplyBytes() > 0);
    InitRecord(t);
    SetFld(t | 1, "long");
    REQUIRE(GetRecord(t, 1, 0) > 0);
    REQUIRE(std::string(SFld(t | 2)) == textOf("long", 30000, 'k'));
    return 0;
  };
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [] {
              const int32_t s = OpenSchema("shop", 0);
              REQUIRE(s > 0);
              const int32_t t = createLongTable(s, "kept");
              InitRecord(t);
              SetFld(t | 1, "long");
              SetFld(t | 2, textOf("long", 30000, 'k').c_str());
              REQUIRE(AddRecord(t) == 0);
              CloseSchema(s);
              return 0;
            }),
            0);
  EXPECT_TRUE(segmentsBecome(base)) << "after a disconnect: " << segmentsInUse();
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, readLong), 0);
  EXPECT_TRUE(segmentsBecome(base)) << "after a disconnect: " << segmentsInUse();
  const pid_t held = startHeldClient(TestEnv::kUid, TestEnv::kGid, readLong);
  ASSERT_GT(held, 0);
  EXPECT_EQ(segmentsInUse(), base + 1) << "the held client's";
  kill(held, SIGKILL);
  awaitClient(held, 10);
  EXPECT_TRUE(segmentsBecome(base)) << "after a kill: " << segmentsInUse();
}

// A cursor whose projection lists 250 fields: its range (a void SetRange
// of more than one buffer) and its first fetch go in one last piece.
TEST_F(DbmRecordsE2E, ACursorProjectingTwoHundredAndFiftyFieldsFetches) {
  constexpr int32_t kFields = 251;
  EXPECT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, [] {
              const int32_t s = OpenSchema("shop", 0);
              REQUIRE(s > 0);
              const int32_t t = CreateTable(s, "many", "Many fields", 0, 0, kFields);
              for (int32_t f = 1; f <= kFields; ++f)
                REQUIRE(AddTabField(t, ("f" + std::to_string(f)).c_str(), nullptr, 0, 10, 0, 9, 0, 0, nullptr,
                                    nullptr) == (t | f));
              REQUIRE(indexOn(t, "pk", IND_UNIQUE, t | 1) == 0);
              for (int32_t r = 1; r <= 3; ++r) {
                InitRecord(t);
                for (int32_t f = 1; f <= kFields; ++f) SetLFld(t | f, r * 1000 + f);
                REQUIRE(AddRecord(t) == 0);
              }
              const int32_t c = CreateCursor(t, 0);
              REQUIRE(c > 0);
              std::vector<int32_t> fields;
              for (int32_t f = kFields; f > 1; --f) fields.push_back(t | f);
              fields.push_back(0);
              REQUIRE(SetCursorVFlds(c, fields.data()) == 0);
              int32_t rows = 0;
              while (FetchCursor(c) >= 0) {
                ++rows;
                for (int32_t f = 2; f <= kFields; ++f) REQUIRE(LFld(t | f) == rows * 1000 + f);
              }
              REQUIRE(rows == 3);
              CloseSchema(s);
              return 0;
            }),
            0);
}

TEST_F(DbmRecordsE2E, GetPutUpdateDeleteAndTheRecordNumberPath) {
  EXPECT_EQ(onItems([](int32_t t) {
              REQUIRE(get(t, "banana") == 1);
              REQUIRE(LFld(t | QTY) == 250);
              REQUIRE(NFld(t | QTY) == Num("2.5"));
              REQUIRE(NFld(t | TOTAL) == Num(250));
              REQUIRE(DFld(t | DAY) == 7);
              REQUIRE(LFld(t | N) == 2);
              REQUIRE(reinterpret_cast<record_prefix *>(_GetTabBuff(t))->recno == 1);
              REQUIRE(MTimeStamp(t).date != -32768 && MTimeStamp(t).time != 0);
              REQUIRE(get(t, "nothing") == -1);
              REQUIRE(lastCode() == 0);

              // Update: add 1.00 to qty, set n, copy qty into total.
              const UpdateItem ops[] = {{.field = t | QTY, .op = 1, .l = 100},
                                        {.field = t | N, .op = 0, .l = 20},
                                        {.field = t | TOTAL, .op = 5, .source = t | QTY},
                                        {.field = t | DAY, .op = 1, .l = 3},
                                        {}};
              REQUIRE(get(t, "banana") == 1);
              REQUIRE(UpdateRecord(t, ops) == 0);
              REQUIRE(get(t, "banana") == 1);
              REQUIRE(LFld(t | QTY) == 350);
              REQUIRE(LFld(t | N) == 20);
              REQUIRE(NFld(t | TOTAL) == Num("3.5"));
              REQUIRE(DFld(t | DAY) == 10);
              // An update of a record that is not there: the commit of the
              // library's own transaction is refused, and the call says so.
              InitRecord(t);
              SetFld(t | CODE, "nothing");
              REQUIRE(UpdateRecord(t, ops) == -1);
              REQUIRE(_io_errno_ == IO_TRANS_CORRUPT);
              REQUIRE(lastCode() == kKeyDoesNotExist);

              // Put replaces a record read with a lock in the transaction.
              REQUIRE(!BeginTrans(0));
              REQUIRE(get(t, "banana", 1) == 1);
              SetLFld(t | N, 21);
              REQUIRE(PutRecord(t) == 0);
              REQUIRE(EndTrans(false, false));
              REQUIRE(get(t, "banana") == 1);
              REQUIRE(LFld(t | N) == 21);
              // A put over a record not read with a lock is refused; one of
              // a new key inserts.
              REQUIRE(get(t, "apple") == 2);
              SetLFld(t | N, 99);
              REQUIRE(PutRecord(t) == -1);
              REQUIRE(lastCode() == kDuplicatedKey);
              REQUIRE(get(t, "apple") == 2);
              REQUIRE(LFld(t | N) == 1);
              fill(t, "fig", 10, 6);
              REQUIRE(PutRecord(t) == 0);
              REQUIRE(get(t, "fig") == 5);

              // Delete; a second delete finds nothing.
              REQUIRE(get(t, "cherry") == 3);
              REQUIRE(DelRecord(t) == 0);
              REQUIRE(get(t, "cherry") == -1);
              InitRecord(t);
              SetFld(t | CODE, "cherry");
              REQUIRE(DelRecord(t) == -1);
              REQUIRE(lastCode() == kKeyDoesNotExist);

              // An add with its reply: the record id, the prefix, and the
              // object read back through the record-number index.
              fill(t, "grape", 5, 7);
              const int32_t id = AddRecordTest(t);
              REQUIRE(id == 6);
              REQUIRE(reinterpret_cast<record_prefix *>(_GetTabBuff(t))->recno == id);
              InitRecord(t);
              REQUIRE(GetObject(0, _GetTabPtr(t)->classId, id, 0) == id);
              REQUIRE(code(t) == "grape");
              fill(t, "grape", 5, 8);
              REQUIRE(AddRecordTest(t) == -1);
              REQUIRE(lastCode() == 0);
              return 0;
            }),
            0);
  // Committed: another process sees it all.
  EXPECT_EQ(onItems([](int32_t t) {
              REQUIRE(get(t, "banana") == 1 && LFld(t | N) == 21);
              REQUIRE(get(t, "cherry") == -1);
              REQUIRE(get(t, "grape") == 6 && LFld(t | N) == 7);
              return 0;
            }),
            0);
}

TEST_F(DbmRecordsE2E, OwnWritesAreSeenOthersOnlyAfterCommit) {
  Turn written, looked, committed;
  const pid_t a = startOnItems([&](int32_t t) {
    REQUIRE(!BeginTrans(0));
    REQUIRE(add(t, "pear", 40, 9) == 0);
    REQUIRE(get(t, "pear") > 0);
    REQUIRE(get(t, "banana") == 1);
    REQUIRE(DelRecord(t) == 0);
    REQUIRE(get(t, "banana") == -1);
    written.post();
    REQUIRE(looked.wait());
    REQUIRE(EndTrans(false, false));
    committed.post();
    return 0;
  });
  const pid_t b = startOnItems([&](int32_t t) {
    REQUIRE(written.wait());
    REQUIRE(get(t, "pear") == -1);
    REQUIRE(get(t, "banana") == 1);
    looked.post();
    REQUIRE(committed.wait());
    REQUIRE(get(t, "pear") > 0);
    REQUIRE(LFld(t | N) == 9);
    REQUIRE(get(t, "banana") == -1);
    return 0;
  });
  EXPECT_EQ(awaitClient(a), 0);
  EXPECT_EQ(awaitClient(b), 0);
}

TEST_F(DbmRecordsE2E, ADuplicateKeyOfAVoidWriteRefusesTheCommit) {
  Turn added, theirs;
  const pid_t a = startOnItems([&](int32_t t) {
    REQUIRE(!BeginTrans(0));
    REQUIRE(add(t, "kiwi", 1, 1) == 0);  // void: nothing is known yet
    added.post();
    REQUIRE(theirs.wait());
    REQUIRE(!EndTrans(false, false));
    REQUIRE(lastCode() == kDuplicatedKey);
    REQUIRE(get(t, "kiwi") > 0 && LFld(t | N) == 2);
    // Outside a transaction the add itself reports the refused commit.
    REQUIRE(add(t, "kiwi", 1, 3) == -1);
    REQUIRE(_io_errno_ == IO_TRANS_CORRUPT);
    REQUIRE(lastCode() == kDuplicatedKey);
    return 0;
  });
  const pid_t b = startOnItems([&](int32_t t) {
    REQUIRE(added.wait());
    REQUIRE(add(t, "kiwi", 1, 2) == 0);
    theirs.post();
    return 0;
  });
  EXPECT_EQ(awaitClient(a), 0);
  EXPECT_EQ(awaitClient(b), 0);
}

TEST_F(DbmRecordsE2E, AnOptimisticTransactionMeetsAnotherCommitAtItsOwn) {
  Turn read, changed;
  const pid_t a = startOnItems([&](int32_t t) {
    REQUIRE(OptimisticTransaction());
    REQUIRE(get(t, "banana", 1) == 1);
    read.post();
    REQUIRE(changed.wait());
    SetLFld(t | N, 99);
    REQUIRE(PutRecord(t) == 0);
    REQUIRE(!EndTrans(false, false));
    REQUIRE(lastCode() == kOptTransCorrupt);
    REQUIRE(get(t, "banana") == 1 && LFld(t | N) == 50);
    return 0;
  });
  const pid_t b = startOnItems([&](int32_t t) {
    REQUIRE(read.wait());
    // The optimistic reader holds no lock: this transaction goes through.
    REQUIRE(!BeginTrans(0));
    REQUIRE(get(t, "banana", 1) == 1);
    SetLFld(t | N, 50);
    REQUIRE(PutRecord(t) == 0);
    REQUIRE(EndTrans(false, false));
    changed.post();
    return 0;
  });
  EXPECT_EQ(awaitClient(a), 0);
  EXPECT_EQ(awaitClient(b), 0);
}

TEST_F(DbmRecordsE2E, ALockConflictIsNotifiedThenLocked) {
  Turn locked, done, ended;
  const pid_t a = holdBanana(locked, done, &ended);
  const pid_t b = startOnItems([&](int32_t t) {
    displayErrorHandler(keepWarning);
    REQUIRE(locked.wait());
    REQUIRE(!BeginTrans(0));
    // Without a wait: Locked at once, and nothing was notified.
    REQUIRE(get(t, "banana", 1 | 2) == -2);
    REQUIRE(lastCode() == kLocked);
    REQUIRE(warnings.empty());
    // With one: notified after a second, Locked after three.
    REQUIRE(get(t, "banana", 1) == -2);
    REQUIRE(lastCode() == kLocked);
    const std::string note = toCharPtr(PendLockNotif().message());
    REQUIRE(warnings.find(note.substr(0, note.find(':'))) != std::string::npos);
    // Another record is not locked; once the holder ends, the record is ours.
    REQUIRE(get(t, "apple", 1) == 2);
    done.post();
    REQUIRE(ended.wait());
    REQUIRE(get(t, "banana", 1) == 1);
    REQUIRE(EndTrans(false, false));
    return 0;
  });
  EXPECT_EQ(awaitClient(a), 0);
  EXPECT_EQ(awaitClient(b), 0);
}

TEST_F(DbmRecordsE2E, AClientKilledMidTransactionLeavesNothingAndFreesItsLocks) {
  const pid_t doomed = startHeldClient(TestEnv::kUid, TestEnv::kGid, [] {
    const int32_t t = items();
    REQUIRE(t > 0);
    REQUIRE(!BeginTrans(0));
    REQUIRE(get(t, "banana", 1) == 1);
    REQUIRE(add(t, "lime", 1, 1) == 0);
    REQUIRE(get(t, "lime") > 0);
    return 0;
  });
  ASSERT_GT(doomed, 0);
  Turn waiting;
  const pid_t w = startOnItems([&](int32_t t) {
    REQUIRE(!BeginTrans(0));
    waiting.post();
    // Parked behind the doomed client's lock until it is reaped.
    REQUIRE(get(t, "banana", 1) == 1);
    REQUIRE(get(t, "lime") == -1);
    REQUIRE(EndTrans(false, false));
    return 0;
  });
  ASSERT_TRUE(waiting.wait());
  usleep(300000);
  kill(doomed, SIGKILL);
  awaitClient(doomed, 10);
  EXPECT_EQ(awaitClient(w), 0);
}

TEST_F(DbmRecordsE2E, AFreedLockIsTakenWithoutAWaitAndGivenStampsAreKept) {
  Turn locked, freed, done;
  const pid_t a = startOnItems([&](int32_t t) {
    REQUIRE(!BeginTrans(0));
    REQUIRE(get(t, "banana", 1) == 1);
    REQUIRE(get(t, "apple", 1) == 2);
    locked.post();
    REQUIRE(freed.wait());
    InitRecord(t);
    SetFld(t | CODE, "banana");
    FreeRecord(t | PK, 1);
    // A request after the void free: the free was served before it.
    REQUIRE(get(t, "cherry") == 3);
    done.post();
    REQUIRE(freed.wait());
    REQUIRE(EndTrans(false, false));
    return 0;
  });
  EXPECT_EQ(onItems([&](int32_t t) {
              REQUIRE(locked.wait());
              REQUIRE(!BeginTrans(0));
              REQUIRE(get(t, "banana", 1 | 2) == -2);
              freed.post();
              REQUIRE(done.wait());
              REQUIRE(get(t, "banana", 1 | 2) == 1);
              REQUIRE(get(t, "apple", 1 | 2) == -2);  // still held
              REQUIRE(EndTrans(false, false));
              freed.post();
              // Stamps given with the record are kept.
              const time_stamp created{100, 50, 0, 0}, modified{200, 60, 1, 5};
              fill(t, "melon", 1, 1);
              REQUIRE(AddRecordTS(t, created, modified) == 0);
              REQUIRE(get(t, "melon") > 0);
              const time_stamp m = MTimeStamp(t);
              REQUIRE(m.time == 200 && m.date == 60 && m.seq == 1 && m.uid == 5);
              return 0;
            }),
            0);
  EXPECT_EQ(awaitClient(a), 0);
}

TEST_F(DbmRecordsE2E, ALockConflictThroughZelsrvIsNotifiedThenLocked) {
  Turn locked, done;
  const pid_t a = holdBanana(locked, done);
  ZelsrvEnv zel(*env);
  RawClient c;
  const pid_t z = zel.startLauncher();
  ASSERT_TRUE(z > 0 && c.connectUnix(z) && c.handshake(false));
  LoginRequest login;
  login.password = TestEnv::kPassword;
  login.serverName = kName;
  ASSERT_TRUE(c.send(kServerObject, kConnectOp, connectBody(login)));
  std::optional<Reply> r = c.receive();
  ASSERT_TRUE(r && r->code == 0);
  auto ask = [&](int32_t object, SvMessage m, const RequestBody &b) {
    EXPECT_TRUE(c.send(object, static_cast<int16_t>(m), b));
    return c.receive();
  };
  r = ask(kServerObject, SvMessage::Attach, RequestBody().word(16).word(1).word(0).text("shop"));
  ASSERT_TRUE(r && r->code == 0 && r->value > 0);
  r = ask(r->value, SvMessage::Attach, RequestBody().word(32).word(1).word(0).text("items").word(0));
  ASSERT_TRUE(r && r->code == 0 && r->value > 0);
  const int32_t table = r->value;
  ASSERT_TRUE(locked.wait());
  r = ask(kServerObject, SvMessage::BegTransact, RequestBody().word(0));
  ASSERT_TRUE(r && r->code == 0);
  // Index 0, equal with a lock, waiting; the key "banana".
  r = ask(table, SvMessage::GetRecord, RequestBody().word(0).word(ConvertFlags(1, 1)).word(-1).word(0).word(0).text("banana"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kPendLockNotif);
  r = c.receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, kLocked);
  EXPECT_EQ(r->value, -1);
  // Served again once the holder ends.
  done.post();
  EXPECT_EQ(awaitClient(a), 0);
  r = ask(table, SvMessage::GetRecord, RequestBody().word(0).word(ConvertFlags(1, 1)).word(-1).word(0).word(0).text("banana"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 0);
  EXPECT_EQ(r->value, 1);
}

}  // namespace
