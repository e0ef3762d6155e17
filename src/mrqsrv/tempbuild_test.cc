// The build of a temporary index (an unnamed index of a named table)
// against the dispatch: its keys go straight into the temporary
// environment under a slot of the pass, and nothing of a pass that failed,
// a transaction rolled back, a slot replaced or an index dropped is left
// there (purged a bounded part at a time); the heap of a large write set is
// given back when it goes.
#include <gtest/gtest.h>

#include <climits>

#include "mrqsrv/catalog_testutil.h"
#include "mrqsrv/dispatch_testutil.h"

using namespace mrqsrv_test;

namespace {

constexpr int32_t kServer = SV_SERVER_OBJECT;
constexpr int16_t kDuplicatedKey = 28;
constexpr int32_t kKeyOnly = 0x200;

class TempBuildTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    owner = &client(1000);
    schema = ask(*owner, kServer, SvMessage::Attach, join({{16, 0, 1}, stringWords("Lab"), stringWords("")})).value;
    ASSERT_GT(schema, 0);
    Reply r = ask(*owner, schema, SvMessage::Attach, tableCreate("Rows", {{"id", 10, 4, 1}, {"name", 1, 10}}));
    ASSERT_EQ(r.code, 0);
    rows = r.value;
    ASSERT_EQ(ask(*owner, rows, SvMessage::Create, indexCreate("byid", 0x12, {{0, 1, 0, 4}})).value, 0);
    const SchemaDef *s = storage.catalog().schemaByName(nullptr, "Lab");
    ASSERT_NE(s, nullptr);
    classId = storage.catalog().tableByName(nullptr, s->id, "Rows", 0)->classId;
  }
  void begin() { EXPECT_EQ(ask(*owner, kServer, SvMessage::BegTransact, {0}).code, 0); }
  void end(int32_t commit) { ASSERT_EQ(ask(*owner, kServer, SvMessage::EndTransact, {commit}).code, 0); }
  void add(int32_t id, const std::string &name) {
    tell(*owner, rows, SvMessage::AddRecord, join({{1}, join({{id}, stringWords(name)})}));
  }
  void range(int32_t cursor, int32_t flags, int32_t lo, int32_t hi) {
    tell(*owner, cursor, SvMessage::SetRange, {flags, 0, lo, hi});
  }
  int32_t cursorOver(int32_t index) { return ask(*owner, schema, SvMessage::Attach, {64, 0, 0, rows, index, 0}).value; }
  // What the temporaries of Rows hold in the temporary environment.
  int64_t leftover() { return storage.records().temporaryEntries(classId); }

  Client *owner = nullptr;
  int32_t schema = 0, rows = 0, classId = 0;
};

TEST_F(TempBuildTest, KeysGoStraightIntoTheTemporaryEnvironmentAndNothingIsLeftBehind) {
  begin();
  for (int32_t id = 1; id <= 5000; ++id) add(id, "n" + std::to_string(id % 7));
  end(1);
  const int32_t byId = ask(*owner, rows, SvMessage::Create, indexCreate("", 0x02, {{0, 2, 0, 4}})).value;
  ASSERT_GT(byId, 1);
  const int32_t cur = cursorOver(0);
  const int32_t overNew = cursorOver(byId);
  range(overNew, kKeyOnly, INT32_MAX, INT32_MIN);
  const auto count = [&] { return ask(*owner, overNew, SvMessage::Cardinal, {}).value; };
  const WriteSet &ws = owner->trans.writes();

  // In a transaction: the chunks lie in the temporary environment as they
  // are built, nothing of them in the write set; a roll back leaves none.
  begin();
  range(cur, 0, INT32_MIN, INT32_MAX);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byId, 0}).value, 4096);
  EXPECT_EQ(leftover(), 4096) << "the first chunk is written";
  EXPECT_TRUE(ws.rebuilt.empty()) << "the pass is under way";
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byId, 0}).value, -904);
  EXPECT_EQ(leftover(), 5000);
  EXPECT_EQ(ws.rebuilt.size(), 1u) << "the pass's slot, the client's until the commit";
  EXPECT_TRUE(ws.changes.empty());
  for (const auto &[index, entries] : ws.entries) EXPECT_TRUE(entries.empty()) << "nothing per key in memory";
  EXPECT_EQ(count(), 5000) << "its own cursor sees the keys";
  ASSERT_EQ(ask(*owner, kServer, SvMessage::AbortTransact, {}).code, 0);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(leftover(), 0) << "the rolled-back slot is purged";

  // Committed; then a rebuild of ten replaces them (the old slot purged),
  // and a pass that does not clear adds to what the index holds.
  begin();
  range(cur, 0, INT32_MIN, INT32_MAX);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byId, 0}).value, 4096);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byId, 0}).value, -904);
  end(1);
  EXPECT_EQ(count(), 5000);
  EXPECT_EQ(leftover(), 5000);
  begin();
  range(cur, 0, 1, 10);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byId, 1}).value, -10);
  EXPECT_EQ(count(), 10);
  EXPECT_EQ(leftover(), 5010) << "both slots until the commit";
  end(1);
  EXPECT_EQ(count(), 10);
  EXPECT_EQ(leftover(), 10);
  range(cur, 0, 5, 20);  // outside a transaction: 5 .. 10 are there already
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byId, 0}).value, -16);
  EXPECT_EQ(count(), 20);
  EXPECT_EQ(leftover(), 20);
  Reply r = ask(*owner, rows, SvMessage::FindRecord, {byId, 8 << 7, 0});
  EXPECT_EQ(r.value, 20) << "descending: the highest id first";

  // A unique build over repeated names fails: its slot goes, the index
  // keeps what it held.
  const int32_t byName = ask(*owner, rows, SvMessage::Create, indexCreate("", 0x02, {{1, 1, 0, 10}})).value;
  range(cur, 0, 1, 5000);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byName, 1}).code, kDuplicatedKey);
  EXPECT_EQ(leftover(), 20);
  begin();
  range(cur, 0, INT32_MIN, INT32_MAX);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byId, 1}).value, 4096);
  EXPECT_EQ(ask(*owner, cur, SvMessage::Build, {byName, 1}).code, kDuplicatedKey)
      << "another target begins another pass; the first one's slot goes with it";
  end(0);
  EXPECT_EQ(count(), 20);
  EXPECT_EQ(leftover(), 20);

  // A dropped temporary index takes its entries along.
  EXPECT_EQ(ask(*owner, rows, SvMessage::Drop, {byId}).code, 0);
  EXPECT_EQ(leftover(), 0);
}

// A purge of orphans takes a bounded part of each slot at a time and names
// the slots with entries left.
TEST_F(TempBuildTest, APurgeWithALimitLeavesTheRestForTheNext) {
  std::string why;
  const int32_t slot = storage.catalog().newTemporaryIndexNumber();
  for (int32_t r = 1; r <= 5; ++r)
    ASSERT_EQ(storage.records().insertKey(classId, slot, std::string(4, static_cast<char>(r)), r, false, why), 0) << why;
  Storage::Commit c;
  c.purgeIndexes = {{classId, slot}};
  c.purgeLimit = 2;
  Storage::Outcome out;
  for (const int64_t left : {3, 1, 0}) {
    ASSERT_EQ(storage.commit(c, out), 0) << storage.errorText();
    EXPECT_EQ(leftover(), left);
    EXPECT_EQ(out.unfinished.size(), left > 0 ? 1u : 0u);
  }
}

TEST_F(TempBuildTest, TheHeapOfALargeWriteSetIsGivenBackWhenItGoes) {
  begin();
  for (int32_t id = 1; id <= 100; ++id) add(id, "small");
  end(1);
  EXPECT_EQ(server->records().heapTrims(), 0) << "a small write set leaves its heap for the next";
  begin();
  for (int32_t id = 101; id < 101 + static_cast<int32_t>(RecordRequests::kTrimChanges); ++id) add(id, "large");
  ASSERT_EQ(owner->trans.writes().changes.size(), RecordRequests::kTrimChanges);
  end(1);
  EXPECT_EQ(server->records().heapTrims(), 1) << "committed";
  begin();
  for (int32_t id = 1; id <= static_cast<int32_t>(RecordRequests::kTrimChanges); ++id)
    tell(*owner, rows, SvMessage::DelRecord, {id});
  ASSERT_EQ(ask(*owner, kServer, SvMessage::AbortTransact, {}).code, 0);
  EXPECT_EQ(server->records().heapTrims(), 2) << "rolled back";
}

}  // namespace
