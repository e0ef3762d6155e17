// The catalog requests against the dispatch with an in-memory reply
// channel: byte-exact replies, rights, limits, transactional definitions,
// temporary objects, the schema lock, and what a restart keeps.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <unistd.h>

#include "dbconn/configfile.h"
#include "misc/userlookup.h"
#include "mrqsrv/catalog_testutil.h"
#include "mrqsrv/dispatch_testutil.h"
#include "mrqsrv/replystream.h"
#include "mrqsrv/server.h"
#include "testenv/startup.h"

using namespace mrqsrv_test;

namespace {

constexpr int32_t kServer = SV_SERVER_OBJECT;
// The refusal codes are compared with Reply.code. A refused attach or commit also carries -1 as
// its value, so a test can check either one.
constexpr int16_t kInvalidData = 35, kBeingUsed = 6, kLocked = 4, kNoPrivilege = 3, kInvalidObjectId = 17;
constexpr int32_t kOwner = 1000;

// Wraps the requests that nearly each test repeats. The helpers send them through ask and hand
// back the whole Reply where code and body matter; createSchema returns the bare id instead,
// because its tests go on to use it as the object of later requests.
class CatalogTest : public DispatchTest {
 protected:
  // A call without an argument connects as the schema owner, and two such calls give two separate
  // clients with the same uid. Tests that need a second user who may still open the owner's schema
  // take uid 0; an ordinary uid such as 4242 is refused there.
  Client &client(int32_t uid = kOwner) { return DispatchTest::client(uid); }
  // Meant for creates that should succeed: a refusal puts the exception's words before the owner,
  // so the body check here would fail. Tests that expect a refusal send the Attach themselves.
  int32_t createSchema(const Client &c, const std::string &name) {
    Reply r = ask(c, kServer, SvMessage::Attach, join({{16, 0, 1}, stringWords(name), stringWords("the schema")}));
    EXPECT_EQ(r.body, (std::vector<int32_t>{c.uid})) << "the one long: the owner";
    return r.value;
  }
  // Differs from the create in the last of the three leading words, 0 instead of 1, and sends no
  // description. Table attaches use the same word in the same way.
  Reply openSchema(const Client &c, const std::string &name) {
    return ask(c, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords(name)}));
  }
  // The final 0 is the version word. Another value there gets BadVersion, which the limits test
  // shows with this same request.
  Reply attachTable(const Client &c, int32_t schema, const std::string &name) {
    return ask(c, schema, SvMessage::Attach, join({{32, 1, 0}, stringWords(name), {0}}));
  }
  // The reply's value is the number of tables this client sees, its own uncommitted and temporary
  // ones included; the body lists them as name:classid.
  Reply tables(const Client &c, int32_t schema) { return ask(c, schema, SvMessage::GetTables, {}); }
  // The argument 1 commits; the same request with 0 rolls back.
  Reply commit(const Client &c) { return ask(c, kServer, SvMessage::EndTransact, {1}); }
  void begin(const Client &c) { EXPECT_EQ(ask(c, kServer, SvMessage::BegTransact, {0}).code, 0); }
};

// Three classes, so that the attach reply shows a length for text and number and none for the
// third field. The 8 of cdate is its flags word and comes back as the last word of that field.
const std::vector<Field> kItemFields = {{"name", 1, 10}, {"qty", 0, 5}, {"cdate", 2, 0, 8}};

}  // namespace

// Defines a table step by step as the owner, reads it as uid 0 and compares each word, then reads
// it again after a restart. A change to the order or content of the attach reply shows up here
// first.
TEST_F(CatalogTest, OpenCreateAndAttachRepliesAreByteExact) {
  Client &a = client();
  const int32_t sa = createSchema(a, "Sales");
  ASSERT_GT(sa, 0);
  Reply r = ask(a, sa, SvMessage::Attach, tableCreate("Items", kItemFields));
  ASSERT_EQ(r.code, 0);
  const int32_t classId = r.body.at(0);
  EXPECT_EQ(r.body, (std::vector<int32_t>{classId})) << "a named table: the class id alone";
  const int32_t items = r.value;
  // A key part starts with the field number, and -1 stands for the record number. That part is
  // accepted here with 0x12; the limits test shows it refused with 0x11, which does not make the
  // index unique.
  r = ask(a, items, SvMessage::Create, indexCreate("byname", 0x12, {{0, 1, 0, 0}, {2, 6, 0, 2}, {-1, 0, 0, 0}}));
  EXPECT_EQ(r.value, 0) << "the first index number";
  r = ask(a, items, SvMessage::Create, indexCreate("byqty", 0x11, {{1, 2, 0, 0}}));
  EXPECT_EQ(r.value, 1);
  // The first word is the field and the second selects the attribute: 8 sets the collating set of
  // field 0, 32 the referenced object of field 2. Both reappear in the expected reply, as "latin"
  // under name and as 77, 3 under cdate.
  EXPECT_EQ(ask(a, items, SvMessage::SetAttrib, join({{0, 8}, stringWords("latin")})).code, 0);
  EXPECT_EQ(ask(a, items, SvMessage::SetAttrib, {2, 32, 77, 3}).code, 0);

  Client &b = client(0);
  // Names are found without regard to case, while replies keep the spelling of the create: the
  // table made as Items is attached below as items and still listed as Items.
  r = openSchema(b, "SALES");
  EXPECT_GT(r.value, 0);
  EXPECT_EQ(r.body, join({{1101, kOwner}, stringWords("the schema"), {0}, {0}}))
      << "version, owner, description, an empty privilege list, no enumerations";
  const int32_t sb = r.value;
  r = tables(b, sb);
  EXPECT_EQ(r.value, 1);
  EXPECT_EQ(r.body, stringWords("Items:" + std::to_string(classId)));
  r = attachTable(b, sb, "items");
  ASSERT_EQ(r.code, 0);
  const std::vector<int32_t> e = emptyExpr();
  // The order is the wire order: description and table words, class id and field count, the
  // fields, the index count, the indexes with their numbers, and the privilege list. Each index
  // gives its flags, its number of parts and then four words a part, so byname has 2 + 3 * 4 = 14
  // words after its name.
  const std::vector<int32_t> expected = join({
      stringWords("a table"), {1 | 2 | 4, 1024}, e, {classId, 3},
      // name, class, attribute, default, mask, dim, length, ndec, e, in-check,
      // check, collating set, referenced object, description, flags
      stringWords("name"), {1, 7}, e, {0}, {0, 10, 0, 0}, {2}, e, stringWords("latin"), {0, 0}, {0}, {0},
      stringWords("qty"), {0, 7}, e, {0}, {0, 5, 0, 0}, {2}, e, {0}, {0, 0}, {0}, {0},
      stringWords("cdate"), {2, 7}, e, {0}, {0, 0, 0, 1}, {2}, e, {0}, {77, 3}, {0}, {8},
      {2},  // indexes
      {0}, stringWords("byname"), {0x12, 3, 0, 1, 0, 0, 2, 6, 0, 2, -1, 0, 0, 0},
      {1}, stringWords("byqty"), {0x11, 1, 1, 2, 0, 0},
      {0},  // the owner's table: an empty privilege list
  });
  EXPECT_EQ(r.body, expected);
  const std::vector<int32_t> before = r.body;
  // What a restart reads back is the same.
  restart();
  // A new client opens everything again, since ids belong to the client that attached them. It is
  // the owner, while the earlier body was read by uid 0, so the comparison also shows that both
  // get the same reply.
  Client &c = client();
  const int32_t sc = openSchema(c, "sales").value;
  EXPECT_EQ(attachTable(c, sc, "Items").body, before);
}

// A client reads the reply body even when the request failed, so a refusal must still send one of
// the right shape after the exception's own words. Leaving it out would put the client out of step
// with the stream.
TEST_F(CatalogTest, BodiesTheClientReadsGoOutOnFailure) {
  Client &a = client();
  createSchema(a, "s1");
  Client &other = client(4242);
  Reply r = openSchema(other, "s1");
  EXPECT_EQ(r.code, kNoPrivilege);
  // The description is sent empty although the schema has one: a client without rights learns the
  // version and the owner but not the text.
  EXPECT_EQ(r.body, join({{kServer, 0}, {1101, kOwner, 0, 0, 0}})) << "fields, then the body with the real owner";
  r = openSchema(other, "nosuch");
  EXPECT_EQ(r.code, kInvalidData);
  r = ask(a, kServer, SvMessage::Attach, join({{16, 0, 1}, stringWords("s1"), stringWords("")}));
  EXPECT_EQ(r.code, kInvalidData) << "the schema exists";
  EXPECT_EQ(r.body.back(), kOwner) << "the one long follows the exception";
  EXPECT_EQ(ask(other, kServer, SvMessage::Drop, stringWords("s1")).code, kNoPrivilege);
}

// Both clients have the same uid, so the refusals come from the id belonging to another connection
// and not from missing rights.
TEST_F(CatalogTest, ObjectsAreTheirAttachingClients) {
  Client &a = client(), &b = client();
  const int32_t s = createSchema(a, "own");
  Reply r = ask(b, s, SvMessage::GetTables, {});
  EXPECT_EQ(r.code, kInvalidObjectId) << "another client's id";
  EXPECT_EQ(r.body, (std::vector<int32_t>{s, 0})) << "the id, then the null list the client reads";
  for (int32_t id : {0, -1, 12345})
    EXPECT_EQ(ask(b, id, SvMessage::GetTables, {}).code, kInvalidObjectId) << id;
  EXPECT_EQ(ask(a, s, SvMessage::GetTables, {}).code, 0);
  // Ids keep the sign bit clear, so a valid one can't be mistaken for the -1 that marks a refusal.
  EXPECT_EQ((s & 0x80000000u), 0u);
}

TEST_F(CatalogTest, TheLimitsAreRefusedAndServingGoesOn) {
  Client &a = client();
  const int32_t s = createSchema(a, "lim");
  // The index cases below depend on these fields by number: 0 is a text of 20, 1 a number, 2 a
  // binary field.
  const int32_t t = ask(a, s, SvMessage::Attach, tableCreate("t", {{"c", 1, 20}, {"n", 0, 5}, {"b", 9, 0}})).value;
  ASSERT_GT(t, 0);
  // Each entry breaks a limit and has to leave the catalog as it was. The 256 fields are refused
  // on the count alone, as no field description follows it. "T" collides with the existing "t"
  // because case is ignored. The part past its field starts at 15 and takes 10 bytes, which ends
  // at 25 in a field of 20.
  const CatalogRequest cases[] = {
      {"type class 6", s, SvMessage::Attach, tableCreate("x1", {{"f", 6, 1}})},
      {"number length 29", s, SvMessage::Attach, tableCreate("x2", {{"f", 0, 29}})},
      {"256 fields", s, SvMessage::Attach, join({{32, 1, 1}, stringWords("x3"), {0, 0, 1024, 256}})},
      {"record over 65535", s, SvMessage::Attach, tableCreate("x4", {{"f", 1, 65503}})},
      {"text of 32768", s, SvMessage::Attach, tableCreate("x7", {{"f", 1, 32768}})},
      {"dim of 32768", s, SvMessage::Attach, tableCreate("x8", {{"f", 5, 1, 0, 32768}})},
      {"table name of 15", s, SvMessage::Attach, tableCreate("abcdefghijklmno", {{"f"}})},
      {"table name with a colon", s, SvMessage::Attach, tableCreate("a:b", {{"f"}})},
      {"same first ten", s, SvMessage::Attach, tableCreate("T", {{"f"}})},
      {"field twice", s, SvMessage::Attach, tableCreate("x5", {{"f"}, {"F"}})},
      {"a default the Expr reader refuses", s, SvMessage::Attach,
       join({{32, 1, 1}, stringWords("x6"), {0, 0, 1024, 1}, stringWords("f"), {0, 0, 1, 0, 4, 0, 0},
             stringWords("1"), {0, 9999}, {0}, {0}})},
      {"schema name of 11", kServer, SvMessage::Attach, join({{16, 0, 1}, stringWords("abcdefghijk"), {0}})},
      {"schema name with a comma", kServer, SvMessage::Attach, join({{16, 0, 1}, stringWords("a,b"), {0}})},
      {"schema name with a blank", kServer, SvMessage::Attach, join({{16, 0, 1}, stringWords("a b"), {0}})},
      {"key part twice", t, SvMessage::Create, indexCreate("i", 0x12, {{0, 1, 0, 0}, {0, 1, 0, 0}})},
      {"key part in a binary field", t, SvMessage::Create, indexCreate("i", 0x12, {{2, 1, 0, 0}})},
      {"key part past its field", t, SvMessage::Create, indexCreate("i", 0x12, {{0, 1, 15, 10}})},
      {"record-number index not unique", t, SvMessage::Create, indexCreate("i", 0x11, {{-1, 0, 0, 0}})},
      {"index name of 65", t, SvMessage::Create, indexCreate(std::string(65, 'i'), 0x12, {{0, 1, 0, 0}})},
  };
  for (const CatalogRequest &k : cases) {
    Reply r = ask(a, k.object, k.op, k.data);
    EXPECT_EQ(r.value, -1) << k.what;
    EXPECT_EQ(r.code, kInvalidData) << k.what;
  }
  EXPECT_EQ(tables(a, s).value, 1) << "nothing was made, and the server still serves";
  // Any other version of an attach is BadVersion, the lowest word too.
  for (int32_t v : {2, INT32_MIN}) {
    // The reply holds the version word less one: 2 gives 1, and INT32_MIN wraps to 2147483647. The
    // expected value is computed unsigned because the signed subtraction would overflow.
    Reply r = ask(a, s, SvMessage::Attach, join({{32, 1, 0}, stringWords("t"), {v}}));
    EXPECT_EQ(r.code, 8) << v;
    EXPECT_EQ(r.body.at(0), static_cast<int32_t>(static_cast<uint32_t>(v) - 1u)) << "the version asked for";
  }
}

// A length of 0 in a key part takes the whole field, so the first key has 200 + 60 = 260 bytes.
// Cutting the second part to 55 gives 255, the longest key shown to fit. It gets number 0, so the
// refused create used up no index number.
TEST_F(CatalogTest, AKeyOf256BytesIsRefused) {
  Client &a = client();
  const int32_t s = createSchema(a, "keys");
  const int32_t t = ask(a, s, SvMessage::Attach, tableCreate("t", {{"a", 1, 200}, {"b", 1, 60}})).value;
  EXPECT_EQ(ask(a, t, SvMessage::Create, indexCreate("i", 0x12, {{0, 1, 0, 0}, {1, 1, 0, 0}})).code, kInvalidData);
  EXPECT_EQ(ask(a, t, SvMessage::Create, indexCreate("i", 0x12, {{0, 1, 0, 0}, {1, 1, 0, 55}})).value, 0)
      << "255 bytes fit";
}

// Follows a create, a drop and a schema create through commit and roll back, each time comparing
// what the transaction's client sees with what the other one sees. Client b keeps its schema
// attachment throughout, so changes have to reach an attachment that is already open.
TEST_F(CatalogTest, DefinitionsInATransactionAreTheirClientsUntilTheCommit) {
  Client &a = client(), &b = client(0);
  const int32_t sa = createSchema(a, "tx");
  const int32_t sb = openSchema(b, "tx").value;
  begin(a);
  Reply made = ask(a, sa, SvMessage::Attach, tableCreate("mine", {{"f"}}));
  ASSERT_GT(made.value, 0);
  const int32_t classId = made.body.at(0);
  EXPECT_EQ(tables(a, sa).value, 1) << "the client's own later requests see it";
  EXPECT_EQ(tables(b, sb).value, 0) << "others do not";
  // The pending table is hidden from b's list, yet its name is taken, in any case of letters.
  // Without the reservation both clients could define the same name and clash at the commit.
  EXPECT_EQ(ask(b, sb, SvMessage::Attach, tableCreate("MINE", {{"f"}})).code, kBeingUsed) << "the name is reserved";
  EXPECT_EQ(commit(a).code, 0);
  EXPECT_EQ(tables(b, sb).value, 1);

  // A pending drop is Locked for others and gone after the roll back.
  begin(a);
  EXPECT_EQ(ask(a, sa, SvMessage::Drop, join({{32, 1}, stringWords("mine")})).code, 0);
  EXPECT_EQ(tables(a, sa).value, 0);
  EXPECT_EQ(attachTable(b, sb, "mine").code, kLocked);
  // The 0 rolls back, so the pending drop is undone and the table can be attached again.
  EXPECT_EQ(ask(a, kServer, SvMessage::EndTransact, {0}).code, 0);
  EXPECT_EQ(tables(a, sa).value, 1);
  const int32_t tb = attachTable(b, sb, "mine").value;
  EXPECT_GT(tb, 0);
  // Now b has it attached: a may not drop, rename or define it again.
  const int32_t ta = attachTable(a, sa, "mine").value;
  EXPECT_EQ(ask(a, sa, SvMessage::Drop, join({{32, 1}, stringWords("mine")})).code, kBeingUsed);
  EXPECT_EQ(ask(a, ta, SvMessage::Rename, stringWords("yours")).code, kBeingUsed);
  // The 3 asks for an existing table to be defined again, which the next test shows succeeding
  // when nobody else has the table attached.
  EXPECT_EQ(ask(a, sa, SvMessage::Attach, tableCreate("mine", {{"g"}}, 3)).code, kBeingUsed);
  EXPECT_EQ(ask(b, sb, SvMessage::Detach, {tb}).code, 0);
  EXPECT_EQ(ask(a, ta, SvMessage::Rename, stringWords("yours")).code, 0);
  EXPECT_EQ(tables(b, sb).body, stringWords("yours:" + std::to_string(classId)));

  // A rolled-back schema create leaves nothing, not even the object.
  begin(a);
  const int32_t gone = createSchema(a, "gone");
  EXPECT_GT(gone, 0);
  // To b the uncommitted schema looks like a name that does not exist: the code is InvalidData,
  // not Locked as for a pending drop.
  EXPECT_EQ(openSchema(b, "gone").code, kInvalidData);
  // An empty table name makes a temporary table. It is placed in the uncommitted schema to check
  // that the roll back also removes what hangs on it.
  Reply temp = ask(a, gone, SvMessage::Attach, tableCreate("", {{""}}));
  ASSERT_EQ(temp.code, 0);
  EXPECT_EQ(ask(a, kServer, SvMessage::AbortTransact, {}).code, 0);
  EXPECT_EQ(ask(a, gone, SvMessage::GetTables, {}).code, kInvalidObjectId);
  EXPECT_EQ(storage.catalog().temporary(temp.body[0]), nullptr) << "a temporary table of the schema goes too";
  EXPECT_EQ(ask(a, kServer, SvMessage::GetInfo, {1}).body, stringWords("tx"));
}

// Class id and object id survive both a rename and a redefinition, so clients can go on using
// them. Index numbers only go up: 0 and 1 are given, 1 is dropped, the next is 2, and after the
// redefinition has removed the indexes the count goes on with 3.
TEST_F(CatalogTest, RenameAndRedefinitionKeepTheClassId) {
  Client &a = client();
  const int32_t s = createSchema(a, "re");
  Reply r = ask(a, s, SvMessage::Attach, tableCreate("old", {{"f"}, {"g", 10, 0}}));
  const int32_t t = r.value, classId = r.body.at(0);
  EXPECT_EQ(ask(a, t, SvMessage::Create, indexCreate("k", 0x12, {{0, 1, 0, 0}})).value, 0);
  EXPECT_EQ(ask(a, t, SvMessage::Create, indexCreate("k2", 0x11, {{1, 1, 0, 0}})).value, 1);
  EXPECT_EQ(ask(a, t, SvMessage::Drop, {0}).code, kInvalidData) << "the first index stays";
  EXPECT_EQ(ask(a, t, SvMessage::Drop, {1}).code, 0);
  EXPECT_EQ(ask(a, t, SvMessage::Drop, {1}).code, 11) << "InvalidIndexNum";
  EXPECT_EQ(ask(a, t, SvMessage::Create, indexCreate("k3", 0x11, {{1, 1, 0, 0}})).value, 2) << "never reused";
  EXPECT_EQ(ask(a, t, SvMessage::Rename, stringWords("new")).code, 0);
  EXPECT_EQ(tables(a, s).body, stringWords("new:" + std::to_string(classId)));
  r = ask(a, s, SvMessage::Attach, tableCreate("NEW", {{"h", 5, 0}}, 3));
  EXPECT_EQ(r.value, t) << "the client's attachment is kept";
  EXPECT_EQ(r.body, (std::vector<int32_t>{classId}));
  r = attachTable(a, s, "new");
  // The last word is the empty privilege list, so the index count is the one before it when no
  // index follows.
  EXPECT_EQ(r.body.at(r.body.size() - 2), 0) << "no indexes after the redefinition";
  EXPECT_EQ(ask(a, t, SvMessage::Create, indexCreate("k4", 0x12, {{0, 1, 0, 0}})).value, 3);
}

// Covers a temporary table, which the creator alone sees, and a temporary index on a named table,
// which must not show in replies. Both are made with an empty name.
TEST_F(CatalogTest, TemporaryObjectsAreTheirCreatorsAlone) {
  Client &a = client(), &b = client(0);
  const int32_t sa = createSchema(a, "tmp");
  const int32_t sb = openSchema(b, "tmp").value;
  Reply r = ask(a, sa, SvMessage::Attach, tableCreate("", {{""}, {"", 10, 0}}));
  ASSERT_EQ(r.code, 0);
  // The body is the class id followed by the generated name. Just its size is compared, so the
  // test does not depend on which number the name carries.
  ASSERT_EQ(r.body.size(), 1u + stringWords("_t00000001").size());
  const int32_t t = r.value;
  EXPECT_EQ(ask(a, t, SvMessage::Create, indexCreate("", 2, {{0, 1, 0, 0}})).value, 0);
  EXPECT_EQ(tables(a, sa).value, 1);
  EXPECT_EQ(tables(b, sb).value, 0);
  const int32_t named = ask(b, sb, SvMessage::Attach, tableCreate("n", {{"f"}})).value;
  const std::vector<int32_t> plain = attachTable(a, sa, "n").body;
  // On a named table a temporary index is numbered from a range of its own, apart from the
  // permanent indexes that the attach reply lists. On the temporary table above the first index
  // simply got 0.
  const int32_t tempIndex = ask(b, named, SvMessage::Create, indexCreate("", 1, {{0, 1, 0, 0}})).value;
  EXPECT_GE(tempIndex, Catalog::kFirstTemporaryIndex);
  EXPECT_EQ(attachTable(a, sa, "n").body, plain) << "a temporary index is in no attach reply";
  EXPECT_EQ(attachTable(b, sb, "n").body, plain) << "not even its creator's";
  // The creator's end takes them along.
  const int32_t classId = r.body[0];
  ASSERT_NE(storage.catalog().temporary(classId), nullptr);
  tell(a, kServer, SvMessage::Disconnect, {});
  EXPECT_EQ(storage.catalog().temporary(classId), nullptr);
  Client &c = client();
  EXPECT_EQ(tables(c, openSchema(c, "tmp").value).value, 1);
  restart();
  Client &d = client();
  EXPECT_EQ(tables(d, openSchema(d, "tmp").value).value, 1) << "only the named table";
}

// Lock and Free nest per holder, and the lock keeps others from opening the schema as well as from
// locking it.
TEST_F(CatalogTest, TheSchemaLockIsCountedAndEndsWithTheLastFree) {
  Client &a = client(), &b = client(0);
  const int32_t s = createSchema(a, "lk");
  EXPECT_EQ(ask(a, s, SvMessage::Lock, {}).code, 0);
  EXPECT_EQ(ask(a, s, SvMessage::Lock, {}).code, 0);
  EXPECT_EQ(openSchema(b, "lk").code, kLocked);
  tell(a, s, SvMessage::Free, {});
  EXPECT_EQ(openSchema(b, "lk").code, kLocked);
  tell(a, s, SvMessage::Free, {});
  // One Free more than there were Locks. It must not count below zero: at -1 the single Lock that
  // a takes later would only bring the count back to 0, and b's open after the commit would not be
  // refused.
  tell(a, s, SvMessage::Free, {});
  const int32_t sb = openSchema(b, "lk").value;
  EXPECT_GT(sb, 0);
  // The lock is granted although a still has the schema attached; an attachment alone does not
  // block it.
  EXPECT_EQ(ask(b, sb, SvMessage::Lock, {}).code, 0);
  EXPECT_EQ(ask(a, s, SvMessage::Lock, {}).code, kLocked);
  // Detaching the schema gives up the lock without a Free, so a client that drops its attachment
  // can't leave the schema locked.
  EXPECT_EQ(ask(b, kServer, SvMessage::Detach, {sb}).code, 0) << "the Detach ends it";
  EXPECT_EQ(ask(a, s, SvMessage::Lock, {}).code, 0);
  // So does the holder's end; a transaction's end does not.
  begin(a);
  EXPECT_EQ(commit(a).code, 0);
  EXPECT_EQ(openSchema(b, "lk").code, kLocked);
  tell(a, kServer, SvMessage::Disconnect, {});
  EXPECT_GT(openSchema(b, "lk").value, 0);
}

// The dropping client's own attachment from createSchema is still there when the drop succeeds;
// the other client's is what blocks it.
TEST_F(CatalogTest, DroppingASchemaNeedsNoOtherAttachment) {
  Client &a = client(), &b = client(0);
  createSchema(a, "dr");
  const int32_t sb = openSchema(b, "dr").value;
  EXPECT_EQ(ask(a, kServer, SvMessage::Drop, stringWords("dr")).code, kBeingUsed);
  EXPECT_EQ(ask(b, kServer, SvMessage::Detach, {sb}).code, 0);
  EXPECT_EQ(ask(a, kServer, SvMessage::Drop, stringWords("dr")).code, 0);
  EXPECT_EQ(ask(a, kServer, SvMessage::GetInfo, {1}).value, 0);
  EXPECT_EQ(ask(a, kServer, SvMessage::GetVersInfo, {0, 3}).value, -1);
}

TEST_F(CatalogTest, TheTableStampIsThatOfTheLastCommit) {
  Client &a = client();
  const int32_t s = createSchema(a, "ts");
  // No transaction is begun, so the create takes effect by itself and the table has a stamp
  // without an EndTransact.
  const int32_t t = ask(a, s, SvMessage::Attach, tableCreate("t", {{"f"}})).value;
  Reply r = ask(a, t, SvMessage::GetInfo, {32});
  EXPECT_EQ(r.code, 0);
  ASSERT_EQ(r.body.size(), 2u) << "a TimeStamp";
  EXPECT_NE(r.body[0], INT32_MIN);
}

// A schema holds at most 240 tables. With 239 committed, a and b each see 240 after their own
// create, so both requests pass. After a's commit b's table would be the 241st, which is why the
// count has to be checked again at the commit and not just at the create.
TEST_F(CatalogTest, ACommitThatWouldBreakTheTableCountIsRefusedAndLeavesNothing) {
  Client &a = client(), &b = client(0);
  const int32_t sa = createSchema(a, "full");
  const int32_t sb = openSchema(b, "full").value;
  for (int i = 0; i < 239; ++i)
    ASSERT_GT(ask(a, sa, SvMessage::Attach, tableCreate("t" + std::to_string(i), {{"f"}})).value, 0) << i;
  begin(a);
  begin(b);
  EXPECT_GT(ask(a, sa, SvMessage::Attach, tableCreate("last_a", {{"f"}})).value, 0);
  EXPECT_GT(ask(b, sb, SvMessage::Attach, tableCreate("last_b", {{"f"}})).value, 0);
  EXPECT_EQ(ask(a, sa, SvMessage::Attach, tableCreate("over", {{"f"}})).code, kInvalidData) << "240 in a's view";
  EXPECT_EQ(commit(a).code, 0);
  Reply r = commit(b);
  EXPECT_EQ(r.value, -1);
  EXPECT_EQ(r.code, kInvalidData) << "the 241st table";
  EXPECT_EQ(tables(b, sb).value, 240);
  EXPECT_EQ(attachTable(b, sb, "last_b").code, kInvalidData) << "nothing of b's transaction is left";
  EXPECT_EQ(ask(b, kServer, SvMessage::GetInfo, {8}).value, 1);
}

TEST_F(CatalogTest, TheSchemaListIsWrittenAtOnceAndAfterEachCommitAndRetriedAfterAFailure) {
  std::vector<std::vector<std::string>> written;
  bool fail = true;
  // The writer is called as soon as it is set, hence the first entry before any request. Both
  // locals are captured by reference, so changing fail later changes what the installed writer
  // returns.
  server->setSchemaListWriter([&](const std::vector<std::string> &names) {
    written.push_back(names);
    return !fail;
  });
  ASSERT_EQ(written.size(), 1u);
  Client &a = client();
  begin(a);
  createSchema(a, "b2");
  createSchema(a, "a1");
  EXPECT_EQ(written.size(), 1u) << "nothing before the commit";
  EXPECT_EQ(commit(a).code, 0) << "a failed rewrite never fails the commit";
  ASSERT_EQ(written.size(), 2u);
  // The names come sorted, though b2 was created before a1.
  EXPECT_EQ(written.back(), (std::vector<std::string>{"a1", "b2"}));
  fail = false;
  // The write at the commit returned false, so housekeeping repeats it. This one succeeds and
  // clears the need, and the second call writes nothing.
  server->housekeeping(time(nullptr));
  EXPECT_EQ(written.size(), 3u) << "tried again";
  server->housekeeping(time(nullptr));
  EXPECT_EQ(written.size(), 3u) << "and then no more";
}

// The server file's list of schemas stays within what its readers take: a
// create that would pass it is refused with a text that says so, also at
// the commit of two transactions that each fit alone; a drop makes room.
TEST_F(CatalogTest, ASchemaListPastTheServerFilesLineIsRefused) {
  Client &a = client();
  // Names of 10 characters fill the list to 8 characters short of its bound.
  const int32_t fill = (ConfigFile::MAX_SCHEMA_LIST - 8 + 1) / 11;
  begin(a);
  for (int32_t i = 0; i < fill; ++i) {
    // Starting from 100000000 keeps the number at nine digits, so each name has exactly 10
    // characters and the length check after the commit is exact.
    const int32_t s = createSchema(a, "f" + std::to_string(100000000 + i));
    ASSERT_GT(s, 0) << i;
    ASSERT_EQ(ask(a, kServer, SvMessage::Detach, {s}).code, 0);
  }
  ASSERT_EQ(commit(a).code, 0);
  ASSERT_EQ(storage.catalog().schemaListLength(nullptr), fill * 11 - 1);

  // Sent directly rather than through createSchema, as the next request is to be refused and its
  // body checked in full.
  Reply r = ask(a, kServer, SvMessage::Attach, join({{16, 0, 1}, stringWords("eightch"), stringWords("")}));
  EXPECT_EQ(r.code, 0) << "a comma and 7 characters fit";
  ASSERT_EQ(ask(a, kServer, SvMessage::Detach, {r.value}).code, 0);
  r = ask(a, kServer, SvMessage::Attach, join({{16, 0, 1}, stringWords("x"), stringWords("")}));
  EXPECT_EQ(r.value, -1);
  ASSERT_EQ(r.code, kInvalidData);
  // The text stands where the exception's fields go, and the owner's long still follows it as in
  // other failed creates.
  EXPECT_EQ(r.body, join({stringWords(Catalog::schemaListFull()), {a.uid}}));

  // Two transactions that each fit alone: the second commit is refused.
  ASSERT_EQ(ask(a, kServer, SvMessage::Drop, stringWords("eightch")).code, 0);
  Client &b = client(2000);
  begin(a);
  begin(b);
  EXPECT_GT(createSchema(a, "aaaaaaa"), 0);
  EXPECT_GT(createSchema(b, "bbbbbbb"), 0);
  EXPECT_EQ(commit(a).code, 0);
  // Each name with its comma takes 8 characters and passed its own create, but together they need
  // 16. The second commit counts again with a's name in the list and fails as a whole.
  r = commit(b);
  EXPECT_EQ(r.code, kInvalidData);
  EXPECT_EQ(storage.catalog().schemaByName(nullptr, "bbbbbbb"), nullptr);
  EXPECT_LE(storage.catalog().schemaListLength(nullptr), ConfigFile::MAX_SCHEMA_LIST);
}
