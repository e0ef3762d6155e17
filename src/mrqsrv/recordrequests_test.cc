// The record requests against the dispatch with an in-memory reply
// channel: byte-exact replies, the find modes, write sets and their commit,
// unique and not-null refusals, rights, record locks with parked requests,
// optimistic conflicts, reaping and what a restart keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <lmdb.h>
#include <unistd.h>

#include "itypes/num.h"
#include "mrqsrv/catalog_testutil.h"
#include "mrqsrv/dispatch_testutil.h"
#include "mrqsrv/replystream.h"
#include "mrqsrv/server.h"
#include "testenv/startup.h"

using namespace mrqsrv_test;

namespace {

constexpr int32_t kServer = SV_SERVER_OBJECT;
constexpr int16_t kLocked = 4, kNoPrivilege = 3, kBeingUsed = 6, kDuplicatedKey = 28, kKeyDoesNotExist = 30,
                  kPendLockNotif = 29, kOptTransCorrupt = 32, kInvalidData = 35;
constexpr int32_t kOwner = 1000;
// Server modes in the flags word.
constexpr int32_t kEqual = 1 << 7, kNext = 2 << 7, kEqualNext = 3 << 7, kPrevious = 4 << 7, kEqualPrevious = 5 << 7,
                  kFirst = 8 << 7, kLast = 16 << 7;

// A record of Items: name, qty.
std::vector<int32_t> item(const std::string &name, const char *qty) { return join({stringWords(name), numWords(qty)}); }

class RecordTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    owner = &client(kOwner);
    schema = ask(*owner, kServer, SvMessage::Attach, join({{16, 0, 1}, stringWords("Shop"), stringWords("")})).value;
    ASSERT_GT(schema, 0);
    items = attachNew(*owner);
  }
  void configure(Server &s) override { s.setLockLimits(3, 1, 4); }
  // Items (name char 10 not null, qty number 5), index 0 unique on name,
  // index 1 on qty.
  int32_t attachNew(const Client &c) {
    Reply r = ask(c, schema, SvMessage::Attach, tableCreate("Items", {{"name", 1, 10, 1}, {"qty", 0, 5}}));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(ask(c, r.value, SvMessage::Create, indexCreate("byname", 0x12, {{0, 1, 0, 0}})).value, 0);
    EXPECT_EQ(ask(c, r.value, SvMessage::Create, indexCreate("byqty", 0x11, {{1, 1, 0, 0}})).value, 1);
    return r.value;
  }
  int32_t attach(const Client &c) {
    const int32_t s = ask(c, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Shop")})).value;
    return ask(c, s, SvMessage::Attach, join({{32, 1, 0}, stringWords("Items"), {0}})).value;
  }
  void add(const Client &c, int32_t table, const std::string &name, const char *qty) {
    tell(c, table, SvMessage::AddRecord, join({{1}, item(name, qty)}));
  }
  // FindRecord on index ix: the record id and the key words.
  Reply find(const Client &c, int32_t table, int32_t ix, int32_t mode, const std::vector<int32_t> &key, int32_t n = 0) {
    return ask(c, table, SvMessage::FindRecord, join({{ix, mode, n}, key}));
  }
  Reply get(const Client &c, int32_t table, const std::string &name, int32_t flags = 0, int32_t wait = -1) {
    return ask(c, table, SvMessage::GetRecord, join({{0, kEqual | flags, wait, 0, 0}, stringWords(name)}));
  }
  void begin(const Client &c, int32_t mode = 0) { EXPECT_EQ(ask(c, kServer, SvMessage::BegTransact, {mode}).code, 0); }
  Reply commit(const Client &c) { return ask(c, kServer, SvMessage::EndTransact, {1}); }

  Client *owner = nullptr;
  int32_t schema = 0;
  int32_t items = 0;
};

}  // namespace

TEST_F(RecordTest, AddGetAndAddTestRepliesAreByteExact) {
  add(*owner, items, "pear", "7");
  Reply r = get(*owner, items, "pear");
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.value, 1) << "record ids count from 1";
  ASSERT_GE(r.body.size(), 3u);
  // Record number, modification stamp (2 words), then the fields.
  EXPECT_EQ(r.body[0], 1);
  EXPECT_EQ(std::vector<int32_t>(r.body.begin() + 3, r.body.end()), item("pear", "7"));
  EXPECT_EQ(r.body[2] & 0xffff, kOwner) << "the stamp carries the verified uid";

  r = ask(*owner, items, SvMessage::AddRecordTest, item("plum", "3"));
  EXPECT_EQ(r.value, 2);
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.body.size(), 3u) << "record number and modification stamp";
  EXPECT_EQ(r.body[0], 2);
  r = ask(*owner, items, SvMessage::AddRecordTest, item("plum", "4"));
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.code, 0) << "a duplicate is -1 without an exception";

  r = get(*owner, items, "none");
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.code, 0) << "not found: no exception";
}

TEST_F(RecordTest, FindServesEveryModeInKeyThenRecordIdOrder) {
  // qty: a 2, b 5, c 2, d 9, e 5 (ids 1..5).
  const char *qty[] = {"2", "5", "2", "9", "5"};
  for (int i = 0; i < 5; ++i) add(*owner, items, std::string(1, static_cast<char>('a' + i)), qty[i]);
  const struct {
    const char *what;
    int32_t mode;
    const char *key;
    int32_t trailer;
    int32_t expect;
  } cases[] = {
      {"equal: the first of the key", kEqual, "5", 0, 2},
      {"equal: none", kEqual, "3", 0, -1},
      {"next after (2, 1)", kNext, "2", 1, 3},
      {"next after (2, 3)", kNext, "2", 3, 2},
      {"next after the last", kNext, "9", 4, -1},
      {"equal or next", kEqualNext, "3", 0, 2},
      {"previous before (5, 5)", kPrevious, "5", 5, 2},
      {"previous before (5, 2)", kPrevious, "5", 2, 3},
      {"equal or previous", kEqualPrevious, "5", 0x7fffffff, 5},
      {"equal or previous, below all", kEqualPrevious, "1", 0x7fffffff, -1},
      {"first", kFirst, nullptr, 0, 1},
      {"last", kLast, nullptr, 0, 4},
  };
  for (const auto &c : cases) {
    std::vector<int32_t> key;
    if (c.key != nullptr) key = join({numWords(c.key), {c.trailer}});
    Reply r = find(*owner, items, 1, c.mode, key);
    EXPECT_EQ(r.value, c.expect) << c.what;
    EXPECT_EQ(r.code, 0) << c.what;
  }
  // The reply is the found key; a unique index by name, n = 1 of 1.
  Reply r = find(*owner, items, 0, kEqualNext, stringWords("bb"), 1);
  EXPECT_EQ(r.value, 3);
  EXPECT_EQ(r.body, stringWords("c"));
  EXPECT_EQ(find(*owner, items, 0, 6 << 7, stringWords("a")).code, kInvalidData) << "mode 6";
  EXPECT_EQ(find(*owner, items, 9, kEqual, stringWords("a")).code, 11) << "InvalidIndexNum";
  EXPECT_EQ(find(*owner, items, 0, kEqual, {}).code, 18) << "a key cut short";
}

TEST_F(RecordTest, OwnWritesAreSeenOthersOnlyAfterTheCommit) {
  Client &b = client(0);
  const int32_t bItems = attach(b);
  begin(*owner);
  add(*owner, items, "fig", "1");
  EXPECT_EQ(get(*owner, items, "fig").value, 1) << "own write";
  EXPECT_EQ(get(b, bItems, "fig").value, -1) << "not yet another's";
  EXPECT_EQ(find(b, bItems, 1, kFirst, {}).value, -1);
  EXPECT_EQ(commit(*owner).code, 0);
  EXPECT_EQ(get(b, bItems, "fig").value, 1);

  // A delete and a changed key stay apart until the commit too.
  begin(*owner);
  tell(*owner, items, SvMessage::DelRecord, stringWords("fig"));
  EXPECT_EQ(get(*owner, items, "fig").value, -1);
  EXPECT_EQ(get(b, bItems, "fig").value, 1);
  EXPECT_EQ(ask(*owner, kServer, SvMessage::EndTransact, {0}).code, 0) << "rolled back";
  EXPECT_EQ(get(*owner, items, "fig").value, 1);
}

TEST_F(RecordTest, AWriteSetOfManyRecordsCommitsWhatItsClientSaw) {
  Client &b = client(0);
  const int32_t bItems = attach(b);
  add(*owner, items, "r000", "0");  // committed before
  begin(*owner);
  const auto name = [](int i) {
    char n[8];
    std::snprintf(n, sizeof n, "r%03d", i);
    return std::string(n);
  };
  for (int i = 1; i < 300; ++i) add(*owner, items, name(i), std::to_string(i % 50).c_str());
  // Written, deleted and written again in the one transaction; a key held
  // in the set and one held in the store are refused without failing it.
  tell(*owner, items, SvMessage::DelRecord, stringWords("r010"));
  EXPECT_EQ(get(*owner, items, "r010").value, -1);
  add(*owner, items, "r010", "1000");
  EXPECT_EQ(ask(*owner, items, SvMessage::AddRecordTest, item("r005", "1")).value, -1) << "held in the set";
  EXPECT_EQ(ask(*owner, items, SvMessage::AddRecordTest, item("r000", "1")).value, -1) << "held in the store";
  EXPECT_EQ(ask(*owner, kServer, SvMessage::GetInfo, {8}).value, 1) << "still committable";
  EXPECT_EQ(ask(*owner, items, SvMessage::Cardinal, {}).value, 300);
  EXPECT_EQ(ask(b, bItems, SvMessage::Cardinal, {}).value, 1) << "another sees the committed record alone";
  // The own records in the order of the second index: qty, then record id.
  Reply r = find(*owner, items, 1, kLast, {});
  EXPECT_EQ(r.body, numWords("1000"));
  const int32_t again = r.value;
  EXPECT_GT(again, 300) << "a new record number for the record written again";
  EXPECT_EQ(commit(*owner).code, 0);

  EXPECT_EQ(ask(b, bItems, SvMessage::Cardinal, {}).value, 300);
  for (int i : {0, 1, 5, 10, 299}) {
    r = get(b, bItems, name(i));
    ASSERT_GT(r.value, 0) << name(i);
    EXPECT_EQ(std::vector<int32_t>(r.body.begin() + 3, r.body.end()),
              item(name(i), i == 10 ? "1000" : std::to_string(i % 50).c_str()))
        << name(i);
  }
  EXPECT_EQ(get(b, bItems, "r010").value, again);
}

// The unique check reads the committed entries through one kept cursor:
// each check sees the last commit, its own and another client's, and a key
// whose record the transaction deleted is free again.
TEST_F(RecordTest, AUniqueKeyIsCheckedAgainstTheLastCommitEveryTime) {
  Client &b = client(0);
  const int32_t bItems = attach(b);
  for (int round = 0; round < 3; ++round) {
    const std::string mine = "m" + std::to_string(round), theirs = "t" + std::to_string(round);
    EXPECT_GT(ask(*owner, items, SvMessage::AddRecordTest, item(mine, "1")).value, 0) << round;
    EXPECT_EQ(ask(*owner, items, SvMessage::AddRecordTest, item(mine, "2")).value, -1) << "own commit, " << round;
    EXPECT_GT(ask(b, bItems, SvMessage::AddRecordTest, item(theirs, "1")).value, 0) << round;
    EXPECT_EQ(ask(*owner, items, SvMessage::AddRecordTest, item(theirs, "2")).value, -1) << "another's, " << round;
    begin(*owner);
    tell(*owner, items, SvMessage::DelRecord, stringWords(mine));
    EXPECT_GT(ask(*owner, items, SvMessage::AddRecordTest, item(mine, "3")).value, 0) << "deleted: free, " << round;
    EXPECT_EQ(ask(*owner, items, SvMessage::AddRecordTest, item(mine, "4")).value, -1) << "held in the set, " << round;
    EXPECT_EQ(commit(*owner).code, 0);
  }
  EXPECT_EQ(ask(b, bItems, SvMessage::Cardinal, {}).value, 6);
}

TEST_F(RecordTest, ARecordWriteFollowsTheDefinitionTheClientSees) {
  add(*owner, items, "a", "1");
  // A unique index that the transaction adds holds for its own writes
  // (its entries over committed records come with its commit) until its
  // roll back.
  begin(*owner);
  ASSERT_EQ(ask(*owner, items, SvMessage::Create, indexCreate("uqty", 0x12, {{1, 1, 0, 0}})).value, 2);
  EXPECT_GT(ask(*owner, items, SvMessage::AddRecordTest, item("c", "2")).value, 0);
  EXPECT_EQ(ask(*owner, items, SvMessage::AddRecordTest, item("e", "2")).value, -1) << "uqty holds 2";
  EXPECT_EQ(ask(*owner, kServer, SvMessage::EndTransact, {0}).code, 0);
  EXPECT_GT(ask(*owner, items, SvMessage::AddRecordTest, item("b", "1")).value, 0) << "no uqty any more";
  EXPECT_GT(ask(*owner, items, SvMessage::AddRecordTest, item("c", "2")).value, 0);
  EXPECT_GT(ask(*owner, items, SvMessage::AddRecordTest, item("e", "2")).value, 0);
  // Committed, it holds for every later write.
  for (const char *n : {"b", "e"}) tell(*owner, items, SvMessage::DelRecord, stringWords(n));
  ASSERT_EQ(ask(*owner, items, SvMessage::Create, indexCreate("uqty", 0x12, {{1, 1, 0, 0}})).value, 2);
  EXPECT_EQ(ask(*owner, items, SvMessage::AddRecordTest, item("d", "1")).value, -1) << "uqty holds 1";
  EXPECT_GT(ask(*owner, items, SvMessage::AddRecordTest, item("d", "3")).value, 0);
}

TEST_F(RecordTest, ADuplicateThroughAVoidWriteRefusesTheCommit) {
  add(*owner, items, "kiwi", "1");
  begin(*owner);
  add(*owner, items, "kiwi", "2");
  EXPECT_EQ(ask(*owner, kServer, SvMessage::GetInfo, {8}).value, 0) << "uncommittable";
  EXPECT_EQ(commit(*owner).code, kDuplicatedKey);

  // Two transactions add the same key: the second commit's re-check finds it.
  Client &b = client(0);
  const int32_t bItems = attach(b);
  begin(*owner);
  begin(b);
  add(*owner, items, "lime", "1");
  add(b, bItems, "lime", "2");
  EXPECT_EQ(commit(*owner).code, 0);
  EXPECT_EQ(commit(b).code, kDuplicatedKey);
  Reply r = get(b, bItems, "lime");
  EXPECT_EQ(std::vector<int32_t>(r.body.begin() + 3, r.body.end()), item("lime", "1"));
}

TEST_F(RecordTest, NotNullAndRightsAreTheServersOwn) {
  Reply r = ask(*owner, items, SvMessage::AddRecordTest, item("", "1"));
  EXPECT_EQ(r.code, kInvalidData) << "a null name";
  // A user who may use the schema but holds no right on the table.
  Catalog &cat = storage.catalog();
  SchemaDef shop = *cat.schema(nullptr, cat.schemaByName(nullptr, "Shop")->id);
  shop.privileges = {PrivEntry{2000, 1, 1}};
  PendingDefinitions p;
  p.schemas[shop.id] = shop;
  std::string why;
  bool changed = false;
  ASSERT_EQ(storage.commitDefinitions(p, why, changed), 0) << why;
  Client &stranger = client(2000);
  const int32_t t = attach(stranger);
  ASSERT_GT(t, 0);
  EXPECT_EQ(ask(stranger, t, SvMessage::AddRecordTest, item("x", "1")).code, kNoPrivilege);
  EXPECT_EQ(get(stranger, t, "x").code, kNoPrivilege);
}

TEST_F(RecordTest, PutReplacesOnlyWhatTheTransactionReadForUpdateOrWrote) {
  add(*owner, items, "date", "1");
  begin(*owner);
  tell(*owner, items, SvMessage::PutRecord, item("date", "2"));
  EXPECT_EQ(commit(*owner).code, kDuplicatedKey) << "a record it never read for update";

  begin(*owner);
  EXPECT_EQ(get(*owner, items, "date", 1).value, 1);
  tell(*owner, items, SvMessage::PutRecord, item("date", "5"));
  tell(*owner, items, SvMessage::PutRecord, item("fresh", "6"));
  EXPECT_EQ(commit(*owner).code, 0);
  Reply r = get(*owner, items, "date");
  EXPECT_EQ(std::vector<int32_t>(r.body.begin() + 3, r.body.end()), item("date", "5"));
  EXPECT_EQ(get(*owner, items, "fresh").value, 2) << "nothing matched: inserted";
}

TEST_F(RecordTest, UpdateAppliesItsOperationsAndRefusesOutOfRange) {
  add(*owner, items, "nut", "10");
  // qty += 5; qty *= 3; name = "nutty"
  tell(*owner, items, SvMessage::UpdateRecord,
       join({{1}, stringWords("nut"), {1, 1}, numWords("5"), {1, 3}, numWords("3"), {0, 0}, stringWords("nutty"), {-1}}));
  Reply r = get(*owner, items, "nutty");
  EXPECT_EQ(std::vector<int32_t>(r.body.begin() + 3, r.body.end()), item("nutty", "45"));
  begin(*owner);
  tell(*owner, items, SvMessage::UpdateRecord, join({{1}, stringWords("nutty"), {1, 3}, numWords("10000"), {-1}}));
  EXPECT_EQ(commit(*owner).code, kInvalidData) << "a result past five digits";
  begin(*owner);
  tell(*owner, items, SvMessage::UpdateRecord, join({{1}, stringWords("none"), {1, 1}, numWords("1"), {-1}}));
  EXPECT_EQ(commit(*owner).code, kKeyDoesNotExist);
  begin(*owner);
  tell(*owner, items, SvMessage::DelRecord, stringWords("none"));
  EXPECT_EQ(commit(*owner).code, kKeyDoesNotExist);
}

// A time field keeps the time of day in two-second steps: a value past
// the day (86,400 seconds, the library's stored 43,201) would be read back
// as another time (here 0:00:00), so it is refused; the null and high values
// and the last step of the day pass, by AddRecord and by UpdateRecord.
TEST_F(RecordTest, ATimeOutsideTheDayIsRefusedNotWrapped) {
  Reply t = ask(*owner, schema, SvMessage::Attach, tableCreate("Clock", {{"id", 10, 9, 1}, {"at", 3, 0}}));
  ASSERT_EQ(t.code, 0);
  ASSERT_EQ(ask(*owner, t.value, SvMessage::Create, indexCreate("byid", 0x12, {{0, 1, 0, 4}})).value, 0);
  const auto at = [&](int32_t id) {
    Reply r = ask(*owner, t.value, SvMessage::GetRecord, join({{0, kEqual, -1, 0, 0}, {id}}));
    return r.value < 0 || r.body.size() < 5 ? INT32_MIN + 1 : r.body[4];
  };
  const struct {
    int32_t id, value;
    bool kept;
  } cases[] = {{1, 86398, true}, {2, 0, true},      {3, INT32_MIN, true}, {4, INT32_MAX, true},
               {5, 86400, false}, {6, 86401, false}, {7, -2, false},      {8, 200000, false}};
  for (const auto &c : cases) {
    begin(*owner);
    tell(*owner, t.value, SvMessage::AddRecord, {1, c.id, c.value});
    const Reply r = commit(*owner);
    EXPECT_EQ(r.code, c.kept ? 0 : kInvalidData) << c.value;
    if (c.kept) EXPECT_EQ(at(c.id), c.value == INT32_MAX ? 86398 : c.value) << c.value;
    else EXPECT_EQ(at(c.id), INT32_MIN + 1) << c.value << " stored nothing";
  }
  begin(*owner);
  tell(*owner, t.value, SvMessage::UpdateRecord, {1, 1, 1, 0, 86400, -1});
  EXPECT_EQ(commit(*owner).code, kInvalidData);
  EXPECT_EQ(at(1), 86398);
  tell(*owner, t.value, SvMessage::UpdateRecord, {1, 1, 1, 0, 3600, -1});
  EXPECT_EQ(at(1), 3600);
}

TEST_F(RecordTest, AnIndexCreatedOverRecordsFindsThem) {
  add(*owner, items, "a", "3");
  add(*owner, items, "b", "3");
  EXPECT_EQ(ask(*owner, items, SvMessage::Create, indexCreate("uqty", 0x12, {{1, 1, 0, 0}})).code, kDuplicatedKey)
      << "a unique index over a key held twice";
  Reply r = ask(*owner, items, SvMessage::Create, indexCreate("bydesc", 0x11, {{1, 2, 0, 0}, {0, 2, 0, 0}}));
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(find(*owner, items, r.value, kFirst, {}).value, 2) << "descending: b before a";
  add(*owner, items, "c", "1");
  EXPECT_EQ(find(*owner, items, r.value, kLast, {}).value, 3) << "and later records too";
}

TEST_F(RecordTest, AfterReadyToEndNoOtherClientCanMakeTheCommitFail) {
  add(*owner, items, "bean", "1");
  Client &b = client(0);
  const int32_t bItems = attach(b);
  begin(*owner, 1);
  EXPECT_EQ(get(*owner, items, "bean", 1).value, 1);
  tell(*owner, items, SvMessage::PutRecord, item("bean", "2"));
  add(*owner, items, "pea", "1");
  EXPECT_EQ(ask(*owner, kServer, SvMessage::ReadyToEnd, join({stringWords("srv"), {1, 0, 0}})).code, 0);
  // Another's insert of the prepared key, and its change of the prepared
  // record, must wait or fail: never the prepared commit.
  EXPECT_EQ(ask(b, bItems, SvMessage::AddRecordTest, item("pea", "5")).value, -1);
  begin(b, 1);
  tell(b, bItems, SvMessage::UpdateRecord, join({{1}, stringWords("bean"), {1, 0}, numWords("9"), {-1}}));
  EXPECT_EQ(commit(b).code, kOptTransCorrupt) << "the prepared transaction holds it";
  EXPECT_EQ(commit(*owner).code, 0);
  Reply r = get(b, bItems, "bean");
  EXPECT_EQ(std::vector<int32_t>(r.body.begin() + 3, r.body.end()), item("bean", "2"));
}

TEST_F(RecordTest, ALockConflictWaitsIsNotifiedAndEndsInLocked) {
  add(*owner, items, "apple", "1");
  Client &b = client(0);
  const int32_t bItems = attach(b);
  begin(*owner);
  EXPECT_EQ(get(*owner, items, "apple", 1).value, 1);
  begin(b);
  EXPECT_EQ(get(b, bItems, "apple", 1, 0).code, kLocked) << "no wait";
  EXPECT_EQ(get(b, bItems, "apple", 1 | 2).code, kLocked) << "flag 2: no wait";
  EXPECT_EQ(get(b, bItems, "apple").value, 1) << "a read without a lock flag never waits";

  // A waiting get is parked; the holder's commit serves it.
  tell(b, bItems, SvMessage::GetRecord, join({{0, kEqual | 1, -1, 0, 0}, stringWords("apple")}));
  tell(b, kServer, SvMessage::GetInfo, {8});  // waits behind it
  const size_t waiting = channel.replies.size();
  server->onRequestBuffer(bufferOf(message(owner->replyType(), kServer, SvMessage::EndTransact, {1})), false);
  ASSERT_EQ(channel.replies.size(), waiting + 3);
  EXPECT_EQ(channel.replies.back().code, 0) << "the commit";
  EXPECT_EQ(channel.replies[channel.replies.size() - 3].value, 1) << "the parked get, served";
  EXPECT_EQ(channel.replies[channel.replies.size() - 2].value, 1) << "then the request behind it";

  // b holds it now: the owner's wait is notified, then refused.
  begin(*owner);
  tell(*owner, items, SvMessage::GetRecord, join({{0, kEqual | 1, -1, 0, 0}, stringWords("apple")}));
  const size_t before = channel.replies.size();
  server->housekeeping(time(nullptr) + 1);
  ASSERT_EQ(channel.replies.size(), before + 1);
  EXPECT_EQ(channel.replies.back().code, kPendLockNotif);
  server->housekeeping(time(nullptr) + 5);
  ASSERT_EQ(channel.replies.size(), before + 2);
  EXPECT_EQ(channel.replies.back().code, kLocked);
  EXPECT_EQ(channel.replies.back().value, -1);
}

// "locksperclient" is 4 here. A record lock past it escalates the client's
// record locks in that table to a table lock (exclusive when any of them
// is): others then lock nothing in the table until the transaction ends.
// The escalation waits for others' record locks like any lock, and a wait
// that closes a cycle is a deadlock as before.
TEST_F(RecordTest, RecordLocksPastTheBoundEscalateToATableLock) {
  for (const char *n : {"a", "b", "c", "d", "e", "f", "g", "h"}) add(*owner, items, n, "1");
  Client &b = client(0);
  const int32_t bItems = attach(b);
  const auto lockFirstFour = [&] {
    begin(*owner);
    for (const char *n : {"a", "b", "c", "d"}) EXPECT_EQ(get(*owner, items, n, 1).code, 0) << n;
  };

  lockFirstFour();
  EXPECT_EQ(get(*owner, items, "e", 1).value, 5) << "the fifth lock escalates";
  EXPECT_EQ(get(*owner, items, "f", 1).value, 6) << "covered by the table lock";
  tell(*owner, items, SvMessage::UpdateRecord, join({{1}, stringWords("g"), {1, 1}, numWords("1"), {-1}}));
  begin(b);
  EXPECT_EQ(get(b, bItems, "h", 1, 0).code, kLocked) << "a record the owner never touched";
  EXPECT_EQ(get(b, bItems, "h", 4, 0).code, kLocked) << "a shared lock too";
  EXPECT_EQ(get(b, bItems, "h").value, 8) << "reads without a lock flag go on";
  // A Free of the table while the transaction is open keeps the lock.
  server->onRequestBuffer(bufferOf(message(owner->replyType(), items, SvMessage::Free, {})), false);
  EXPECT_EQ(get(b, bItems, "h", 1, 0).code, kLocked);
  EXPECT_EQ(commit(*owner).code, 0);
  EXPECT_EQ(get(b, bItems, "h", 1, 0).value, 8) << "the table lock went with the transaction";

  // b holds h: the owner's escalation waits for it, and is served at b's end.
  lockFirstFour();
  tell(*owner, items, SvMessage::GetRecord, join({{0, kEqual | 1, -1, 0, 0}, stringWords("e")}));
  const size_t waiting = channel.replies.size();
  server->onRequestBuffer(bufferOf(message(b.replyType(), kServer, SvMessage::EndTransact, {1})), false);
  ASSERT_EQ(channel.replies.size(), waiting + 2);
  EXPECT_EQ(channel.replies[waiting].value, 5) << "the escalated get, served as b's commit frees h";
  EXPECT_EQ(channel.replies.back().code, 0) << "b's commit";
  EXPECT_EQ(commit(*owner).code, 0);

  // b holds h and waits for a; the owner's escalation would wait for b.
  begin(b);
  EXPECT_EQ(get(b, bItems, "h", 1).value, 8);
  lockFirstFour();
  tell(b, bItems, SvMessage::GetRecord, join({{0, kEqual | 1, -1, 0, 0}, stringWords("a")}));
  const size_t before = channel.replies.size();
  server->onRequestBuffer(
      bufferOf(message(owner->replyType(), items, SvMessage::GetRecord, join({{0, kEqual | 1, -1, 0, 0}, stringWords("e")}))),
      false);
  ASSERT_EQ(channel.replies.size(), before + 2);
  EXPECT_EQ(channel.replies[before].code, 1) << "DeadLock for the request closing the cycle";
  EXPECT_EQ(channel.replies[before + 1].value, 1) << "b's wait is served once the owner's locks go";
  EXPECT_EQ(commit(*owner).code, 1);
  EXPECT_EQ(commit(b).code, 0);
}

TEST_F(RecordTest, AnOptimisticCommitFindsAChangedRecord) {
  add(*owner, items, "melon", "1");
  Client &b = client(0);
  const int32_t bItems = attach(b);
  begin(*owner, 1);
  EXPECT_EQ(get(*owner, items, "melon", 1).value, 1);
  tell(b, bItems, SvMessage::UpdateRecord, join({{1}, stringWords("melon"), {1, 0}, numWords("9"), {-1}}));
  tell(*owner, items, SvMessage::PutRecord, item("melon", "2"));
  EXPECT_EQ(commit(*owner).code, kOptTransCorrupt);
  Reply r = get(b, bItems, "melon");
  EXPECT_EQ(std::vector<int32_t>(r.body.begin() + 3, r.body.end()), item("melon", "9"));
}

TEST_F(RecordTest, AReapedClientLeavesNothingAndFreesItsLocks) {
  add(*owner, items, "grape", "1");
  Client &doomed = client(0);
  const int32_t dItems = attach(doomed);
  const int32_t doomedId = doomed.id;
  begin(doomed);
  EXPECT_EQ(get(doomed, dItems, "grape", 1).value, 1);
  add(doomed, dItems, "cherry", "1");
  begin(*owner);
  tell(*owner, items, SvMessage::GetRecord, join({{0, kEqual | 1, -1, 0, 0}, stringWords("grape")}));
  server->onRequestBuffer(bufferOf(message(doomed.replyType(), kServer, SvMessage::Disconnect, {})), false);
  ASSERT_EQ(server->clients().find(doomedId), nullptr);
  EXPECT_EQ(channel.replies.back().value, 1) << "the waiter is served";
  EXPECT_EQ(get(*owner, items, "cherry").value, -1) << "nothing of its write set";
}

TEST_F(RecordTest, RecordsRefuseRedefinitionAndAdvanceTheTableStamp) {
  const std::vector<int32_t> stamp0 = ask(*owner, items, SvMessage::GetInfo, {32}).body;
  add(*owner, items, "onion", "1");
  const std::vector<int32_t> stamp1 = ask(*owner, items, SvMessage::GetInfo, {32}).body;
  EXPECT_NE(stamp0, stamp1);
  Reply r = ask(*owner, schema, SvMessage::Attach, tableCreate("Items", {{"name", 1, 10}}, 3));
  EXPECT_EQ(r.code, kBeingUsed);

  restart();
  Client &c = client(kOwner);
  const int32_t t = attach(c);
  Reply g = get(c, t, "onion");
  EXPECT_EQ(g.value, 1) << "committed records survive a restart";
  add(c, t, "leek", "2");
  EXPECT_EQ(get(c, t, "leek").value, 2) << "record numbers go on";
}


TEST_F(RecordTest, MalformedRecordsAndKeysAreRefusedAndChangeNothing) {
  constexpr int16_t kMsgOutOfBounds = 18;
  const struct {
    const char *what;
    SvMessage op;
    std::vector<int32_t> data;
    int16_t code;
  } cases[] = {
      {"a record cut short", SvMessage::AddRecordTest, stringWords("cut"), kMsgOutOfBounds},
      {"a number past its digits", SvMessage::AddRecordTest, item("big", "100000"), kInvalidData},
      {"a key cut short", SvMessage::GetRecord, {0, kEqual, -1, 0, 0}, kMsgOutOfBounds},
      {"a run in a key", SvMessage::FindRecord, join({{1, kEqual, 0}, {0x7ffffffe, 2}, numWords("1"), {0}}), kInvalidData},
      {"InsKey into a maintained index", SvMessage::InsKey, join({{0}, stringWords("k"), {1}}), kInvalidData},
  };
  for (const auto &c : cases) EXPECT_EQ(ask(*owner, items, c.op, c.data).code, c.code) << c.what;
  EXPECT_EQ(find(*owner, items, 0, kFirst, {}).value, -1) << "nothing written";

  // An index created without 0x10 is the client's to fill.
  Reply r = ask(*owner, items, SvMessage::Create, indexCreate("", 0x02, {{1, 1, 0, 0}}));
  ASSERT_EQ(r.code, 0);
  add(*owner, items, "k", "4");
  EXPECT_EQ(find(*owner, items, r.value, kEqual, numWords("4")).value, -1) << "not kept by record writes";
  EXPECT_EQ(ask(*owner, items, SvMessage::InsKey, join({{r.value}, numWords("4"), {1}})).value, 1);
  EXPECT_EQ(ask(*owner, items, SvMessage::InsKey, join({{r.value}, numWords("4"), {2}})).code, kDuplicatedKey);
  Reply found = find(*owner, items, r.value, kEqual, numWords("4"));
  EXPECT_EQ(found.value, 1);
  EXPECT_EQ(found.body, numWords("4"));
}

TEST_F(RecordTest, ACommitRefusedForTheCatalogsLimitsLeavesNoRecordBehind) {
  // The schema holds Items and 238 more tables: 239 of its 240.
  for (int i = 0; i < 238; ++i)
    ASSERT_GT(ask(*owner, schema, SvMessage::Attach, tableCreate("t" + std::to_string(i), {{"f"}})).value, 0) << i;
  Client &b = client(0);
  const int32_t bSchema = ask(b, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Shop")})).value;
  begin(*owner);
  add(*owner, items, "fig", "1");
  EXPECT_GT(ask(*owner, schema, SvMessage::Attach, tableCreate("mine", {{"f"}})).value, 0) << "240 in its view";
  // Another client takes the 240th place first.
  EXPECT_GT(ask(b, bSchema, SvMessage::Attach, tableCreate("theirs", {{"f"}})).value, 0);
  Reply r = commit(*owner);
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.code, kInvalidData);
  // Nothing of the refused transaction is left: neither its table nor its record.
  EXPECT_EQ(get(*owner, items, "fig").value, -1);
  EXPECT_EQ(get(b, attach(b), "fig").value, -1);
}

TEST_F(RecordTest, AFailedCommitLeavesNeitherRecordsNorDefinitionsOnDiskOrInMemory) {
  add(*owner, items, "fig", "1");
  const std::vector<int32_t> stamp = ask(*owner, items, SvMessage::GetInfo, {32}).body;
  begin(*owner);
  add(*owner, items, "kiwi", "2");
  tell(*owner, items, SvMessage::DelRecord, stringWords("fig"));
  EXPECT_GT(ask(*owner, schema, SvMessage::Attach, tableCreate("Later", {{"f"}})).value, 0);
  // The disk is full once every step of the commit is staged.
  storage.failCommitsWith(MDB_MAP_FULL);
  // A storage failure is CantConvertTable (16), its text naming the cause.
  constexpr int32_t kCantConvertTable = 16;
  Reply r = commit(*owner);
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.code, kCantConvertTable);
  ASSERT_FALSE(r.body.empty());
  const std::string cause(reinterpret_cast<const char *>(r.body.data() + 1),
                          std::min<size_t>(static_cast<size_t>(r.body[0]), (r.body.size() - 1) * 4));
  EXPECT_NE(cause.find("MDB_MAP_FULL"), std::string::npos) << cause;
  // A change outside a transaction fails the same way.
  EXPECT_EQ(ask(*owner, items, SvMessage::AddRecordTest, item("lime", "3")).code, kCantConvertTable);
  EXPECT_EQ(ask(*owner, schema, SvMessage::Attach, tableCreate("Other", {{"f"}})).code, kCantConvertTable);
  storage.failCommitsWith(0);
  const auto nothingCommitted = [&](const char *when) {
    Client &c = client(kOwner);
    const int32_t t = attach(c);
    EXPECT_EQ(get(c, t, "kiwi").value, -1) << when;
    EXPECT_EQ(get(c, t, "lime").value, -1) << when;
    EXPECT_EQ(get(c, t, "fig").value, 1) << when << ": the delete is undone too";
    EXPECT_EQ(ask(c, t, SvMessage::GetInfo, {32}).body, stamp) << when << ": the table's stamp";
    const int32_t s = ask(c, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Shop")})).value;
    EXPECT_EQ(ask(c, s, SvMessage::GetTables, {}).value, 1) << when << ": Items alone";
  };
  nothingCommitted("in memory");
  restart();
  nothingCommitted("after a restart");
}

TEST_F(RecordTest, AnIndexCreatedInARolledBackTransactionLeavesNoEntries) {
  add(*owner, items, "a", "3");
  add(*owner, items, "b", "1");
  begin(*owner);
  EXPECT_EQ(ask(*owner, items, SvMessage::Create, indexCreate("byqty2", 0x11, {{1, 1, 0, 0}})).value, 2);
  EXPECT_EQ(ask(*owner, kServer, SvMessage::EndTransact, {0}).code, 0);
  // The number comes again; its entries must be the new index's alone.
  Reply r = ask(*owner, items, SvMessage::Create, indexCreate("byname2", 0x11, {{0, 1, 0, 0}}));
  ASSERT_EQ(r.value, 2);
  EXPECT_EQ(find(*owner, items, 2, kFirst, {}).value, 1);
  EXPECT_EQ(find(*owner, items, 2, kNext, join({stringWords("a"), {1}})).value, 2);
  EXPECT_EQ(find(*owner, items, 2, kNext, join({stringWords("b"), {2}})).value, -1) << "two entries, no more";
  EXPECT_EQ(find(*owner, items, 2, kLast, {}).value, 2);
  // A unique index over committed records is checked when it is created
  // in a transaction and filled by its commit.
  begin(*owner);
  EXPECT_EQ(ask(*owner, items, SvMessage::Create, indexCreate("uq", 0x12, {{1, 1, 0, 0}})).value, 3);
  add(*owner, items, "c", "5");
  EXPECT_EQ(commit(*owner).code, 0);
  EXPECT_EQ(find(*owner, items, 3, kEqual, numWords("1")).value, 2);
  EXPECT_EQ(find(*owner, items, 3, kLast, {}).value, 3);
  // A dropped index's entries go with the commit of the drop.
  const int32_t classId = storage.catalog().tableByName(nullptr, schema, "Items", 0)->classId;
  IndexEntry e;
  ASSERT_TRUE(storage.records().firstFrom(classId, 2, std::string(), {}, e));
  EXPECT_EQ(ask(*owner, items, SvMessage::Drop, {2}).code, 0);
  EXPECT_FALSE(storage.records().firstFrom(classId, 2, std::string(), {}, e));
  EXPECT_TRUE(storage.records().firstFrom(classId, 3, std::string(), {}, e)) << "the others stay";
}

TEST_F(RecordTest, TheRecordsOfATemporaryTableGoAtItsCreatorsEnd) {
  Client &a = client(kOwner);
  const int32_t s = ask(a, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Shop")})).value;
  Reply r = ask(a, s, SvMessage::Attach, tableCreate("", {{"", 1, 10}}));
  ASSERT_EQ(r.code, 0);
  const int32_t t = r.value, classId = r.body[0];
  ASSERT_EQ(ask(a, t, SvMessage::Create, indexCreate("", 2, {{0, 1, 0, 0}})).code, 0);
  for (const char *v : {"x", "y"}) tell(a, t, SvMessage::AddRecord, join({{1}, stringWords(v)}));
  EXPECT_TRUE(storage.records().anyRecord(classId));
  tell(a, kServer, SvMessage::Disconnect, {});
  EXPECT_FALSE(storage.records().anyRecord(classId)) << "not only at the next start";
  IndexEntry e;
  EXPECT_FALSE(storage.records().firstFrom(classId, 0, std::string(), {}, e)) << "nor its entries";
}

TEST_F(RecordTest, TwoClientsRacingOnOneUniqueKeyTheFirstToPrepareWins) {
  Client &b = client(0);
  const int32_t bItems = attach(b);
  const std::vector<int32_t> ready = join({stringWords("srv"), {1, 0, 0}});
  // The other holds the key in its write set: the prepared one wins, the
  // other's commit is refused.
  begin(*owner);
  begin(b);
  add(*owner, items, "kiwi", "1");
  add(b, bItems, "kiwi", "2");
  EXPECT_EQ(ask(*owner, kServer, SvMessage::ReadyToEnd, ready).code, 0);
  EXPECT_EQ(commit(b).code, kDuplicatedKey);
  EXPECT_EQ(commit(*owner).code, 0);
  Reply r = get(b, bItems, "kiwi");
  EXPECT_EQ(std::vector<int32_t>(r.body.begin() + 3, r.body.end()), item("kiwi", "1"));

  // The other prepared first: this one's ReadyToEnd is refused, and so is
  // a write of the key made after it.
  begin(*owner);
  begin(b);
  add(*owner, items, "lime", "1");
  add(b, bItems, "lime", "2");
  EXPECT_EQ(ask(b, kServer, SvMessage::ReadyToEnd, ready).code, 0);
  EXPECT_EQ(ask(*owner, kServer, SvMessage::ReadyToEnd, ready).code, kDuplicatedKey);
  EXPECT_EQ(ask(*owner, items, SvMessage::AddRecordTest, item("lime", "3")).value, -1);
  EXPECT_EQ(commit(b).code, 0);
  EXPECT_EQ(commit(*owner).code, kDuplicatedKey);
  r = get(*owner, items, "lime");
  EXPECT_EQ(std::vector<int32_t>(r.body.begin() + 3, r.body.end()), item("lime", "2"));
}

TEST_F(RecordTest, APreparedDefinitionCannotBeMadeToFailByOthers) {
  Client &b = client(0);
  const int32_t bItems = attach(b);
  const int32_t bSchema = ask(b, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Shop")})).value;
  add(*owner, items, "a", "1");
  // A unique index over qty, prepared: another's records that would hold a
  // qty twice must wait for its end.
  begin(*owner);
  EXPECT_EQ(ask(*owner, items, SvMessage::Create, indexCreate("uqty", 0x12, {{1, 1, 0, 0}})).value, 2);
  begin(b);
  add(b, bItems, "b", "1");  // before the prepare
  EXPECT_EQ(ask(*owner, kServer, SvMessage::ReadyToEnd, join({stringWords("srv"), {1, 0, 0}})).code, 0);
  // b's next write waits for the prepared definition's end, as under an
  // exclusive table lock; the commit serves it, and the index refuses it.
  tell(b, bItems, SvMessage::AddRecordTest, item("c", "1"));
  const size_t waiting = channel.replies.size();
  server->onRequestBuffer(bufferOf(message(owner->replyType(), kServer, SvMessage::EndTransact, {1})), false);
  ASSERT_EQ(channel.replies.size(), waiting + 2);
  EXPECT_EQ(channel.replies.back().code, 0) << "the prepared commit";
  EXPECT_EQ(channel.replies[channel.replies.size() - 2].value, -1) << "the waiting add, a duplicate now";
  EXPECT_EQ(commit(b).code, kDuplicatedKey) << "b's record written before the prepare";
  EXPECT_EQ(find(*owner, items, 2, kEqual, numWords("1")).value, 1);
  EXPECT_EQ(ask(b, bItems, SvMessage::AddRecordTest, item("c", "1")).value, -1) << "now the index refuses it";

  // The other way round: a unique index over a table that a prepared
  // transaction writes waits for its end.
  begin(b);
  add(b, bItems, "d", "7");
  EXPECT_EQ(ask(b, kServer, SvMessage::ReadyToEnd, join({stringWords("srv"), {1, 0, 0}})).code, 0);
  EXPECT_EQ(ask(*owner, items, SvMessage::Create, indexCreate("uqty2", 0x12, {{1, 1, 0, 0}, {-1, 0, 0, 0}})).code,
            kLocked);
  EXPECT_EQ(commit(b).code, 0);
  // Nor can the index come first while another's open transaction writes
  // the table: its records would commit without the index's entries.
  begin(*owner);
  begin(b);
  add(*owner, items, "e", "8");
  EXPECT_EQ(ask(b, bItems, SvMessage::Create, indexCreate("uqty3", 0x12, {{1, 1, 0, 0}, {-1, 0, 0, 0}})).code,
            kLocked);
  EXPECT_EQ(ask(*owner, kServer, SvMessage::ReadyToEnd, join({stringWords("srv"), {1, 0, 0}})).code, 0);
  EXPECT_EQ(commit(*owner).code, 0);
  EXPECT_EQ(ask(b, kServer, SvMessage::EndTransact, {0}).code, 0);

  // The table count of a schema: a prepared new table keeps its place.
  for (int i = 0; i < 238; ++i)
    ASSERT_GT(ask(*owner, schema, SvMessage::Attach, tableCreate("t" + std::to_string(i), {{"f"}})).value, 0) << i;
  begin(*owner);
  EXPECT_GT(ask(*owner, schema, SvMessage::Attach, tableCreate("mine", {{"f"}})).value, 0) << "the 240th";
  EXPECT_EQ(ask(*owner, kServer, SvMessage::ReadyToEnd, join({stringWords("srv"), {1, 0, 0}})).code, 0);
  EXPECT_EQ(ask(b, bSchema, SvMessage::Attach, tableCreate("theirs", {{"f"}})).code, kInvalidData);
  EXPECT_EQ(commit(*owner).code, 0);
}

namespace {

// The entries of the "records" and "keys" databases of the environment in
// path, read while no storage has it open.
size_t storedEntries(const std::string &path) {
  MDB_env *env = nullptr;
  MDB_txn *txn = nullptr;
  size_t n = 0;
  EXPECT_EQ(mdb_env_create(&env), 0);
  mdb_env_set_maxdbs(env, 4);
  EXPECT_EQ(mdb_env_open(env, path.c_str(), MDB_RDONLY, 0600), 0) << path;
  EXPECT_EQ(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), 0);
  for (const char *name : {"records", "keys"}) {
    MDB_dbi db;
    MDB_stat st;
    if (mdb_dbi_open(txn, name, 0, &db) == 0 && mdb_stat(txn, db, &st) == 0) n += st.ms_entries;
  }
  mdb_txn_abort(txn);
  mdb_env_close(env);
  return n;
}

std::string fileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(RecordTest, TemporaryRecordsAndEntriesLiveApartAndNoneIsLeftAtARestart) {
  Client &a = *owner;
  Reply r = ask(a, schema, SvMessage::Attach, tableCreate("", {{"", 1, 10}}));
  ASSERT_EQ(r.code, 0);
  const int32_t t = r.value, classId = r.body[0];
  for (const char *v : {"b", "a", "c"}) tell(a, t, SvMessage::AddRecord, join({{1}, stringWords(v)}));
  // Neither the records, nor the fill of a new index over them, nor a
  // temporary index of a named table reach the main environment's file.
  const std::string mainFile = dir + "/db/data.mdb", before = fileBytes(mainFile);
  ASSERT_EQ(ask(a, t, SvMessage::Create, indexCreate("", 2, {{0, 1, 0, 0}})).code, 0);
  EXPECT_EQ(ask(a, t, SvMessage::AddRecordTest, stringWords("d")).value, 4);
  EXPECT_EQ(ask(a, t, SvMessage::AddRecordTest, stringWords("a")).value, -1) << "the filled index is unique";
  tell(a, t, SvMessage::DelRecord, stringWords("c"));
  r = ask(a, items, SvMessage::Create, indexCreate("", 1, {{1, 1, 0, 0}}));
  ASSERT_EQ(r.code, 0);
  const int32_t tempIndex = r.value;
  EXPECT_GE(tempIndex, Catalog::kFirstTemporaryIndex);
  EXPECT_EQ(fileBytes(mainFile), before);
  EXPECT_TRUE(storage.records().temporary(classId, RecordStore::kRecords));
  const int32_t itemsClass = storage.catalog().tableByName(nullptr, schema, "Items", 0)->classId;
  EXPECT_TRUE(storage.records().temporary(itemsClass, tempIndex));
  EXPECT_FALSE(storage.records().temporary(itemsClass, 0));
  // They read back in key order, deletes applied.
  EXPECT_EQ(find(a, t, 0, kFirst, {}).value, 2);
  EXPECT_EQ(find(a, t, 0, kNext, join({stringWords("a"), {2}})).value, 1);
  EXPECT_EQ(find(a, t, 0, kNext, join({stringWords("b"), {1}})).value, 4);
  EXPECT_EQ(find(a, t, 0, kNext, join({stringWords("d"), {4}})).value, -1);
  EXPECT_EQ(storage.records().countRecords(classId), 3);
  // A write of a named table does reach it.
  add(a, items, "fig", "1");
  EXPECT_NE(fileBytes(mainFile), before);
  // The temporary environment holds them until the server ends; the next
  // start finds it empty.
  server.reset();
  storage.close();
  const std::string tempDir = Storage::temporaryDir(dir + "/db");
  EXPECT_EQ(storedEntries(tempDir), 6u) << "three records and three entries (their meta lives in memory)";
  EXPECT_EQ(storedEntries(dir + "/db"), 4u) << "fig, its meta and its two entries alone";
  restart();
  storage.close();
  EXPECT_EQ(storedEntries(tempDir), 0u);
  restart();
  EXPECT_FALSE(storage.records().anyRecord(classId));
}

TEST_F(RecordTest, ACommitOfBothEnvironmentsIsAllOrNothingUnderEitherFailure) {
  constexpr int32_t kCantConvertTable = 16, kInvalidObjectId = 17;
  struct Case {
    const char *what;
    bool temporaryFails;  // else the main environment's commit fails
    bool named, temporary;  // what the transaction writes
  };
  const Case cases[] = {
      {"main fails, named alone", false, true, false},
      {"main fails, temporary alone: it never touches the main environment", false, false, true},
      {"main fails, both: nothing of either", false, true, true},
      {"temporary fails, named alone: it never touches the temporary environment", true, true, false},
      {"temporary fails, temporary alone: refused, nothing written", true, false, true},
      {"temporary fails after the named part committed: it stands, the temporary is dropped", true, true, true},
  };
  Client &a = *owner;
  int n = 0;
  for (const Case &k : cases) {
    const std::string name = "n" + std::to_string(n++);
    Reply r = ask(a, schema, SvMessage::Attach, tableCreate("", {{"", 1, 10}}));
    ASSERT_EQ(r.code, 0) << k.what;
    const int32_t t = r.value;
    ASSERT_EQ(ask(a, t, SvMessage::Create, indexCreate("", 2, {{0, 1, 0, 0}})).code, 0);
    tell(a, t, SvMessage::AddRecord, join({{1}, stringWords("old")}));
    begin(a);
    if (k.named) add(a, items, name, "1");
    if (k.temporary) tell(a, t, SvMessage::AddRecord, join({{1}, stringWords("new")}));
    if (k.temporaryFails) {
      storage.failTemporaryCommitsWith(MDB_MAP_FULL);
    } else {
      storage.failCommitsWith(MDB_MAP_FULL);
    }
    r = commit(a);
    storage.failCommitsWith(0);
    storage.failTemporaryCommitsWith(0);
    const bool refused = k.temporaryFails ? k.temporary && !k.named : k.named;
    const bool dropped = k.temporaryFails && k.temporary && k.named;
    EXPECT_EQ(r.code, refused ? kCantConvertTable : 0) << k.what;
    if (refused) ask(a, kServer, SvMessage::EndTransact, {0});
    EXPECT_EQ(get(a, items, name).value > 0, k.named && !refused) << k.what;
    if (dropped) {
      EXPECT_EQ(get(a, t, "old").code, kInvalidObjectId) << k.what;
    } else {
      EXPECT_GT(get(a, t, "old").value, 0) << k.what;
      EXPECT_EQ(get(a, t, "new").value > 0, k.temporary && !refused) << k.what;
    }
  }
  // What was reported committed is on disk.
  restart();
  Client &c = client(kOwner);
  const int32_t it = attach(c);
  n = 0;
  for (const Case &k : cases) {
    const bool refused = k.temporaryFails ? k.temporary && !k.named : k.named;
    EXPECT_EQ(get(c, it, "n" + std::to_string(n++)).value > 0, k.named && !refused) << k.what;
  }
}

TEST_F(RecordTest, AFullTemporaryEnvironmentIsACleanRefusalAndTheServerServesOn) {
  constexpr int32_t kCantConvertTable = 16;
  restart(size_t{1} << 20);
  // Fills a new temporary table of c until a write is refused: the
  // records it took and the refusal.
  const auto fill = [&](Client &c, int32_t &added) {
    const int32_t s = ask(c, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("Shop")})).value;
    Reply r = ask(c, s, SvMessage::Attach, tableCreate("", {{"", 1, 1000}}));
    EXPECT_EQ(r.code, 0);
    const int32_t t = r.value;
    for (added = 0; added < 100000; ++added) {
      r = ask(c, t, SvMessage::AddRecordTest, stringWords(std::to_string(added) + std::string(900, 'x')));
      if (r.code != 0) break;
    }
    return r;
  };
  Client &a = client(kOwner);
  int32_t added = 0;
  Reply r = fill(a, added);
  ASSERT_EQ(r.code, kCantConvertTable);
  ASSERT_FALSE(r.body.empty());
  const std::string cause(reinterpret_cast<const char *>(r.body.data() + 1),
                          std::min<size_t>(static_cast<size_t>(r.body[0]), (r.body.size() - 1) * 4));
  EXPECT_NE(cause.find("MDB_MAP_FULL"), std::string::npos) << cause;
  EXPECT_GT(added, 100) << "a map of 1 MiB holds some hundred records of 1 KB";
  // Named tables are served on: the main environment has a map of its own.
  const int32_t named = attach(a);
  add(a, named, "fig", "1");
  EXPECT_EQ(get(a, named, "fig").value, 1);
  // Once the temporary ends with its client (its purge borrowing the map's
  // reserve and giving it back), its space serves the next one, round after
  // round.
  tell(a, kServer, SvMessage::Disconnect, {});
  int32_t second = 0, third = 0;
  Client &b = client(kOwner);
  EXPECT_EQ(fill(b, second).code, kCantConvertTable);
  EXPECT_GE(second, added - added / 10);
  tell(b, kServer, SvMessage::Disconnect, {});
  EXPECT_EQ(fill(client(kOwner), third).code, kCantConvertTable);
  EXPECT_GE(third, second - second / 10);
  EXPECT_LE(third, second + second / 10) << "the map grows no further";
}
