// End-to-end: the catalog of the real mrqsrv over System V IPC, spoken by
// raw clients (mrqsrv_testutil.h) in the test process and in forked
// children that take on the fixture user: replies that survive a stop and a
// kill -9, definitions pending in a transaction, temporary objects, the
// limits, rights and object ownership, and the server file's schema list.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/mrqsrv_env.h"
#include "mrqsrv/catalog_testutil.h"

namespace {

using namespace mrqsrv_test;

constexpr const char *kName = "catsv";
// Reply codes the tests below expect: 35 for malformed or out-of-limit definitions, 3 for a right
// the client lacks, 17 for an object id that is not the client's own.
constexpr int16_t kInvalidData = 35, kNoPrivilege = 3, kInvalidObjectId = 17;

// A field of a create: name, class, length, flags.
Field field(const std::string &name, int32_t cls, int32_t length, int32_t flags = 0) {
  return Field{name, cls, length, flags, 0};
}

using Peer = MrqsrvPeer;

class MrqsrvCatalogE2E : public MrqsrvServerTest {
 protected:
  MrqsrvCatalogE2E() : MrqsrvServerTest(kName, 1) {}
  // Reads the server file afresh on each call and returns the first line that starts with
  // "Schemas", tabs included, so expectations spell out both tabs. A file without such a line
  // gives an empty string.
  std::string schemasLine() const {
    std::ifstream f(serverFile());
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("Schemas", 0) == 0) return line;
    return {};
  }
};

// A schema with a table of several type classes, stamps, an array and
// unique, descending, record-number and sub-string indexes.
void makeShop(Peer &p) {
  // The ASSERTs here return from this helper alone; the calling test still runs on after a fatal
  // failure.
  const int32_t s = p.createSchema("shop");
  ASSERT_GT(s, 0);
  // The reply's value is the new table's object id, which the index requests below are addressed
  // to.
  Reply r = p.ask(s, SvMessage::Attach,
                  tableCreate("Orders", {field("code", 1, 12), field("qty", 0, 9), field("price", 0, 20),
                                         field("day", 2, 0), field("at", 3, 0), field("rate", 4, 0),
                                         field("ok", 5, 0), field("ref", 8, 0), field("blob", 9, 0),
                                         field("n", 10, 9), field("ctime", 3, 0, 8), field("muid", 0, 5, 4)}));
  ASSERT_EQ(r.code, 0);
  const int32_t t = r.value;
  // After the name come the index flags (0x12 unique, 0x11 not), the number of parts and four
  // words per part, the first being the field number. Here part one is field 10, counted from 0,
  // so "ctime", and part two is -1, the record number. The reply's value is the index slot, hence
  // 0, 1 and 2 for the three creates.
  EXPECT_EQ(p.ask(t, SvMessage::Create, join({stringWords("pk"), {0x12, 2, 10, 1, 0, 0, -1, 0, 0, 0}})).value, 0);
  EXPECT_EQ(p.ask(t, SvMessage::Create, join({stringWords("bycode"), {0x11, 2, 0, 2, 2, 4, 1, 2, 0, 0}})).value, 1);
  EXPECT_EQ(p.ask(t, SvMessage::Create, join({stringWords("byrec"), {0x12, 1, -1, 0, 0, 0}})).value, 2);
}

}  // namespace

TEST_F(MrqsrvCatalogE2E, AttachRepliesAreByteIdenticalAfterAStopAndAKill9) {
  // Holds the reply bodies alone; the defaulted comparison then checks all three word for word, in
  // order.
  struct Replies {
    std::vector<int32_t> open, list, attach;
    bool operator==(const Replies &) const = default;
  };
  // Names differ in case only: they compare without it.
  const auto read = [this](const char *schema, const char *table) {
    // A new client for each read, so that nothing an earlier connection held can shape the
    // replies.
    auto p = peer();
    Reply o = p->open(schema);
    return Replies{o.body, p->tables(o.value).body, p->attach(o.value, table).body};
  };
  {
    auto p = peer();
    makeShop(*p);
  }
  // The reference must be read before the first stop. The check after it keeps the comparisons
  // from passing on bodies that are empty both times.
  const Replies before = read("shop", "orders");
  ASSERT_FALSE(before.attach.empty());
  EXPECT_EQ(server->stop(), 0);
  ASSERT_TRUE(server->start());
  EXPECT_TRUE(read("SHOP", "Orders") == before) << "after a stop";
  // No orderly shutdown here: what the next start shows must already have been on disk.
  server->kill9();
  ASSERT_TRUE(server->start());
  EXPECT_TRUE(read("shop", "orders") == before) << "after kill -9";
}

TEST_F(MrqsrvCatalogE2E, TransactionalDefinitionsAreSeenByTheirClientOnly) {
  auto a = peer(), b = peer();
  const int32_t sa = a->createSchema("tx");
  // Object ids belong to a client, so b opens the schema for itself and uses sb where a uses sa.
  const int32_t sb = b->open("tx").value;
  ASSERT_GT(sb, 0);
  EXPECT_EQ(a->ask(SV_SERVER_OBJECT, SvMessage::BegTransact, {0}).code, 0);
  EXPECT_GT(a->ask(sa, SvMessage::Attach, tableCreate("kept", {field("f", 1, 4)})).value, 0);
  // Inside its own transaction the creator already counts the pending table.
  EXPECT_EQ(a->tables(sa).value, 1);
  EXPECT_EQ(b->tables(sb).value, 0) << "unseen by others until the commit";
  // EndTransact with 1 commits, with 0 rolls back; the second half of the test repeats the steps
  // with 0.
  EXPECT_EQ(a->ask(SV_SERVER_OBJECT, SvMessage::EndTransact, {1}).code, 0);
  EXPECT_EQ(b->tables(sb).value, 1);
  EXPECT_EQ(a->ask(SV_SERVER_OBJECT, SvMessage::BegTransact, {0}).code, 0);
  EXPECT_GT(a->ask(sa, SvMessage::Attach, tableCreate("dropped", {field("f", 1, 4)})).value, 0);
  EXPECT_EQ(a->ask(SV_SERVER_OBJECT, SvMessage::EndTransact, {0}).code, 0);
  EXPECT_EQ(a->tables(sa).value, 1) << "gone after the roll back";
  // The commit was on disk: a kill -9 keeps it.
  server->kill9();
  ASSERT_TRUE(server->start());
  auto c = peer();
  EXPECT_EQ(c->tables(c->open("tx").value).value, 1);
}

TEST_F(MrqsrvCatalogE2E, TemporaryObjectsGoWithTheirCreatorAndAtARestart) {
  auto owner = peer();
  ASSERT_GT(owner->createSchema("tmp"), 0);
  const int32_t id = server->serverId();
  // The child connects by itself with the server id taken beforehand. Its return value tells which
  // step failed, and it must stay alive after a 0, since the refused drop below depends on it
  // still using the schema.
  pid_t creator = startHeldClient(0, 0, [&] {
    Peer p(id);
    if (!p.connect()) return 1;
    const int32_t s = p.open("tmp").value;
    // The empty name is what makes the table temporary.
    Reply r = p.ask(s, SvMessage::Attach, tableCreate("", {field("", 1, 4)}));
    if (r.code != 0 || p.tables(s).value != 1) return 2;
    return 0;
  });
  ASSERT_GT(creator, 0);
  // This must come before the kill. The owner's own use does not stand in the way: the same
  // client's drop succeeds once the creator is gone.
  EXPECT_EQ(owner->ask(SV_SERVER_OBJECT, SvMessage::Drop, stringWords("tmp")).code, 6) << "the creator uses it";
  kill(creator, SIGKILL);
  awaitClient(creator, 10);
  // The creator is reaped within a few seconds; its objects and temporary
  // table go with it, and the schema can then be dropped.
  int16_t code = -1;
  // Polls up to 100 times at 100 ms, about 10 seconds, and ends at the first success. The start
  // value -1 makes sure that at least one drop is sent.
  for (int i = 0; i < 100 && code != 0; ++i) {
    usleep(100 * 1000);
    code = owner->ask(SV_SERVER_OBJECT, SvMessage::Drop, stringWords("tmp")).code;
  }
  EXPECT_EQ(code, 0);

  // A temporary table of a living client is gone after a restart.
  const int32_t s = owner->createSchema("tmp2");
  EXPECT_EQ(owner->ask(s, SvMessage::Attach, tableCreate("", {field("", 1, 4)})).code, 0);
  EXPECT_EQ(owner->tables(s).value, 1);
  // The owner is still connected here, so it is the restart and not the reaping of a client that
  // removes the table.
  EXPECT_EQ(server->stop(), 0);
  ASSERT_TRUE(server->start());
  auto again = peer();
  EXPECT_EQ(again->tables(again->open("tmp2").value).value, 0);
}

TEST_F(MrqsrvCatalogE2E, TheServerRefusesEachLimitAndGoesOnServing) {
  auto p = peer();
  const int32_t s = p->createSchema("lim");
  // Field 0 is text and field 1 binary; the index cases below name them by these numbers.
  const int32_t t = p->ask(s, SvMessage::Attach, tableCreate("t", {field("c", 1, 20), field("b", 9, 0)})).value;
  ASSERT_GT(t, 0);
  // Each case goes to the object that would hold the definition: the schema for tables, the server
  // object for schemas, the table for indexes. "Key part twice", for example, gives two parts that
  // both name field 0.
  const CatalogRequest cases[] = {
      {"type class 7", s, SvMessage::Attach, tableCreate("x", {field("f", 7, 1)})},
      {"number length 29", s, SvMessage::Attach, tableCreate("x", {field("f", 0, 29)})},
      {"256 fields", s, SvMessage::Attach, join({{32, 1, 1}, stringWords("x"), {0, 0, 1024, 256}})},
      {"record of 65,536 bytes", s, SvMessage::Attach, tableCreate("x", {field("f", 1, 65503)})},
      {"table name of 15", s, SvMessage::Attach, tableCreate("abcdefghijklmno", {field("f", 1, 1)})},
      {"table name with a TAB", s, SvMessage::Attach, tableCreate("a\tb", {field("f", 1, 1)})},
      {"schema name of 11", SV_SERVER_OBJECT, SvMessage::Attach, join({{16, 0, 1}, stringWords("abcdefghijk"), {0}})},
      {"schema name with a slash", SV_SERVER_OBJECT, SvMessage::Attach, join({{16, 0, 1}, stringWords("a/b"), {0}})},
      {"index name of 65", t, SvMessage::Create, join({stringWords(std::string(65, 'i')), {0x12, 1, 0, 1, 0, 0}})},
      {"key part of a binary field", t, SvMessage::Create, join({stringWords("i"), {0x12, 1, 1, 1, 0, 0}})},
      {"key part twice", t, SvMessage::Create, join({stringWords("i"), {0x12, 2, 0, 1, 0, 0, 0, 1, 0, 0}})},
      {"record-number index not unique", t, SvMessage::Create, join({stringWords("i"), {0x11, 1, -1, 0, 0, 0}})},
  };
  for (const CatalogRequest &k : cases) {
    Reply r = p->ask(k.object, k.op, k.data);
    EXPECT_EQ(r.value, -1) << k.what;
    EXPECT_EQ(r.code, kInvalidData) << k.what;
  }
  // Still the one table "t": no refused create left anything behind.
  EXPECT_EQ(p->tables(s).value, 1);
  EXPECT_EQ(p->ask(SV_SERVER_OBJECT, SvMessage::GetInfo, {1}).value, 1) << "serving goes on";
}

TEST_F(MrqsrvCatalogE2E, ANonOwnerAndAForeignObjectIdAreRefused) {
  auto owner = peer();
  const int32_t s = owner->createSchema("priv");
  ASSERT_GT(s, 0);
  const int32_t id = server->serverId();
  // The body runs as another user in a child, so it reports by its return value: 0 when all is
  // refused as expected, else the number of the failed step.
  const int rc = runClient(TestEnv::kUid, TestEnv::kGid, [&] {
    Peer p(id);
    if (!p.connect()) return 1;
    Reply r = p.open("priv");
    // The refused open still carries a body; its size is tested first because words 2 and 3 are
    // read.
    if (r.code != kNoPrivilege || r.body.size() < 4 || r.body[2] != 1101 || r.body[3] != 0) return 2;
    if (p.ask(SV_SERVER_OBJECT, SvMessage::Drop, stringWords("priv")).code != kNoPrivilege) return 3;
    // The number is valid in the owner's connection, yet here it names nothing, so the answer is
    // an invalid id and not a missing privilege.
    if (p.tables(s).code != kInvalidObjectId) return 4;  // the owner's object id
    if (p.ask(s, SvMessage::Attach, tableCreate("x", {field("f", 1, 1)})).code != kInvalidObjectId) return 5;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(owner->tables(s).code, 0);
}

TEST_F(MrqsrvCatalogE2E, AStaleSchemaListIsMendedAtStartAndFollowsEachCommit) {
  auto p = peer();
  ASSERT_GT(p->createSchema("alpha"), 0);
  EXPECT_EQ(schemasLine(), "Schemas\t\talpha");
  EXPECT_EQ(server->stop(), 0);
  {
    // The server is down while its file is rewritten. The other lines are collected in memory
    // first, because opening the file for output empties it.
    std::ifstream in(serverFile());
    std::stringstream rest;
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("Schemas", 0) != 0) rest << line << "\n";
    std::ofstream out(serverFile());
    out << rest.str() << "Schemas\t\tbogus,alpha,other\n";
  }
  ASSERT_TRUE(server->start());
  auto q = peer();  // once it answers, the start is over
  EXPECT_EQ(q->ask(SV_SERVER_OBJECT, SvMessage::GetInfo, {1}).value, 1);
  // Of the three names written, just "alpha" is in the catalog, so the list must come from there
  // and not from the file.
  EXPECT_EQ(schemasLine(), "Schemas\t\talpha");
  ASSERT_GT(q->createSchema("Beta"), 0);
  // The new name is appended in the case it was created with.
  EXPECT_EQ(schemasLine(), "Schemas\t\talpha,Beta");
  EXPECT_EQ(q->ask(SV_SERVER_OBJECT, SvMessage::Drop, stringWords("alpha")).code, 0);
  EXPECT_EQ(schemasLine(), "Schemas\t\tBeta");
}

TEST_F(MrqsrvCatalogE2E, MalformedFormsAndMissingReferencesOfSetAttribAreRefusedAndNothingIsKept) {
  auto p = peer();
  const int32_t s = p->createSchema("forms");
  Reply made = p->ask(s, SvMessage::Attach, tableCreate("t", {field("c", 1, 10), field("n", 0, 5)}));
  ASSERT_EQ(made.code, 0);
  const int32_t t = made.value;
  // The first word of the create reply identifies the table in references; the checks below use it
  // for both the field's and the index's table.
  const int32_t cls = made.body.at(0);
  ASSERT_EQ(p->ask(t, SvMessage::Create, join({stringWords("pk"), {0x12, 1, 0, 1, 0, 0}})).value, 0);
  // Taken after the index is made, so that any later difference comes from SetAttrib.
  const std::vector<int32_t> before = p->attach(p->open("forms").value, "t").body;
  // An in-check's words: kind, negation, nKeys, nDsp, the values (an
  // ObjectId value is tag 8 and its two words), the index.
  auto integrity = [](int32_t fieldClass, int32_t fieldNo, int32_t indexClass, int32_t slot) {
    // integrity(cls, 0, cls, 0) gives kind 0, no negation, one key, no dsp, the value 8, cls, 0
    // and then the index cls, 0: field 0 checked against index slot 0 of the same table.
    return std::vector<int32_t>{0, 0, 1, 0, 8, fieldClass, fieldNo, indexClass, slot};
  };
  // The last three cases are well formed and differ from the accepted check below in one number
  // each: the table has fields 0 and 1 and index slot 0, so field 2, slot 1 and cls + 999 refer to
  // nothing.
  const CatalogRequest cases[] = {
      {"an expression with an unknown instruction", t, SvMessage::SetAttrib, {0, 2, 0, 0, 9999}},
      {"a default cut short", t, SvMessage::SetAttrib, {0, 4, 5}},
      {"an in-check of kind 7", t, SvMessage::SetAttrib, {0, 1, 7, 0, 0, 0}},
      {"negative counts", t, SvMessage::SetAttrib, {0, 1, 1, 0, -1, 0}},
      {"an index of no table", t, SvMessage::SetAttrib, join({{0, 1}, integrity(cls, 0, cls + 999, 0)})},
      {"an index slot that does not exist", t, SvMessage::SetAttrib, join({{0, 1}, integrity(cls, 0, cls, 1)})},
      {"a field that does not exist", t, SvMessage::SetAttrib, join({{0, 1}, integrity(cls, 2, cls, 0)})},
  };
  for (const CatalogRequest &k : cases) {
    Reply r = p->ask(k.object, k.op, k.data);
    EXPECT_EQ(r.value, -1) << k.what;
    EXPECT_EQ(r.code, kInvalidData) << k.what;
  }
  EXPECT_EQ(p->attach(p->open("forms").value, "t").body, before) << "the catalog is unchanged";
  // A well-formed check is kept, and the server goes on serving.
  EXPECT_EQ(p->ask(t, SvMessage::SetAttrib, join({{0, 1}, integrity(cls, 0, cls, 0)})).code, 0);
  // The attach reply does change with a stored check, which gives the equality tested above its
  // meaning.
  EXPECT_NE(p->attach(p->open("forms").value, "t").body, before);
}
