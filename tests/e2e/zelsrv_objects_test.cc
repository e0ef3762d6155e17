// End-to-end: object and binary columns in SELECT through the real zelsrv
// and mrqsrv with the ZEL client: their column descriptions, their words on
// the wire (an object as its class id and record number, a binary id as
// a, b, c, e, d, where e is the object's table and d its field), plain, with
// WHERE on another column and through the temporary table of an ORDER BY,
// a null one as zeros; comparing, ordering or grouping them is refused
// before any record is read. A binary object's store that the client never
// closed leaves no temporary file in the repository, however zelsrv ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dbm/dbfield.h"
#include "dbm/dbm.h"
#include "dbm/dbrecord.h"
#include "dbm/dbrecords.h"
#include "e2e/mrqsrv_env.h"
#include "e2e/zelclient.h"
#include "e2e/zelsrv_fixture.h"
#include "misc/byteenc.h"
#include "misc/processconfig.h"

namespace {

class ZelsrvObjects : public ZelsrvFixture {};

using Rows = std::vector<std::string>;

struct Doc {
  int32_t k, n;
  int32_t cls, rec;  // the object reference (0, 0: none)
  int32_t a, b, c;   // the binary id (0, 0, 0: none)
};
const Doc kDocs[] = {
    {1, 30, 0x00010002, 7, 0x11111111, 0x22222222, 0x0333},
    {2, 10, 0x00010002, 9, 1, 2, 3},
    {3, 20, 0, 0, 0, 0, 0},
};

// shop::docs (k int, unique; n int, no index; obj object; doc binary) and
// its rows, written through the database access library (SQL has no object
// type and INSERT sets no binary field). The binary words go into the
// record image as the field stores them: a, b, c high byte first.
int writeDocs() {
  const int32_t s = CreateSchema("shop", "Shop");
  if (s < 0) return 1;
  const int32_t t = CreateTable(s, "docs", nullptr, 0, 0, 4);
  if (t < 0) return 2;
  if (AddTabField(t, "k", nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr) != (t | 1) ||
      AddTabField(t, "n", nullptr, 0, 10, 0, 9, 0, 0, nullptr, nullptr) != (t | 2) ||
      AddTabField(t, "obj", nullptr, 0, 8, 0, 8, 0, 0, nullptr, nullptr) != (t | 3) ||
      AddTabField(t, "doc", nullptr, 0, 9, 0, 9, 0, 0, nullptr, nullptr) != (t | 4))
    return 3;
  const int32_t ix = CreateIndex(t, "byk", 0);
  if (ix < 0 || AddIndField(ix, t | 1, 0, 0, 0) != 0 || CompleteIndex(ix) != 0) return 4;
  for (const Doc &d : kDocs) {
    InitRecord(t);
    SetLFld(t | 1, d.k);
    SetLFld(t | 2, d.n);
    SetObjFld(t | 3, d.cls, d.rec);
    char *place = _GetFldBuff(_GetTabBuff(t), _GetFldPtr(t | 4), _GetTabPtr(t), 0, "writeDocs");
    if (place == nullptr) return 5;
    stlong(d.a, place);
    stlong(d.b, place + 4);
    stlong(d.c, place + 8);
    if (AddRecord(t) != 0) return 6;
  }
  CloseSchema(s);
  return 0;
}

std::string objectText(const Doc &d) { return "{" + std::to_string(d.cls) + " " + std::to_string(d.rec) + "}"; }
// The binary id as the client reads it: a b c e d.
std::string binaryText(const Doc &d, int32_t table) {
  return "{" + std::to_string(d.a) + " " + std::to_string(d.b) + " " + std::to_string(d.c) + " " +
         std::to_string(table) + " " + std::to_string(table | 4) + "}";
}

// Word e of the first binary value of a listing's first row (column 2).
int32_t tableWord(const std::string &row) {
  // "k | {cls rec} | {a b c e d}"
  const size_t open = row.rfind('{');
  std::vector<int64_t> w;
  size_t at = open + 1;
  while (at < row.size() && row[at] != '}') {
    size_t used = 0;
    w.push_back(std::stoll(row.substr(at), &used));
    at += used;
    while (at < row.size() && row[at] == ' ') ++at;
  }
  return w.size() == 5 ? static_cast<int32_t>(w[3]) : -1;
}

TEST_F(ZelsrvObjects, ObjectAndBinaryColumnsGoOutAsTheirIds) {
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, writeDocs), 0);
  User u;
  ASSERT_TRUE(open(u));
  ASSERT_EQ(u.run("USE shop;"), "ok") << u.error();

  const ZelClient::Listing plain = u.show("SELECT k, obj, doc FROM docs;");
  ASSERT_EQ(plain.failure, "") << u.error();
  // Column type 8 object (width 8, display 17), 7 binary (display 3).
  EXPECT_EQ(plain.columns, (Rows{"6 0 9 -1 'k' 10", "8 0 8 -1 'obj' 17", "7 0 9 -1 'doc' 3"}));
  ASSERT_EQ(plain.rows.size(), 3u);
  // Word e names the object's table in zelsrv (schema and table bits, no
  // field), word d the field doc (4) of it.
  const int32_t table = tableWord(plain.rows[0]);
  EXPECT_NE(table, -1);
  EXPECT_EQ(table & 0xff, 0);
  EXPECT_NE(table & 0xff0000, 0);
  EXPECT_NE(table & 0xff00, 0);
  Rows expected;
  for (const Doc &d : kDocs)
    expected.push_back(std::to_string(d.k) + " | " + objectText(d) + " | " + binaryText(d, table));
  EXPECT_EQ(plain.rows, expected);

  // WHERE on another column; the null object and id are zeros.
  EXPECT_EQ(u.show("SELECT doc, obj FROM docs WHERE n > 15;").rows,
            (Rows{binaryText(kDocs[0], table) + " | " + objectText(kDocs[0]),
                  binaryText(kDocs[2], table) + " | " + objectText(kDocs[2])}));

  // ORDER BY a column without an index (a temporary index) and by an
  // expression (the temporary table, whose columns are copies of the
  // fields): the values unchanged, words d and e still the source's.
  EXPECT_EQ(u.show("SELECT k, obj, doc FROM docs ORDER BY n;").rows,
            (Rows{expected[1], expected[2], expected[0]}));
  EXPECT_EQ(u.show("SELECT k, obj, doc FROM docs ORDER BY n DESC;").rows,
            (Rows{expected[0], expected[2], expected[1]}));
  EXPECT_EQ(u.show("SELECT k, obj, doc FROM docs ORDER BY n + 0;").rows,
            (Rows{expected[1], expected[2], expected[0]}));
  EXPECT_EQ(u.show("SELECT k, obj, doc FROM docs WHERE k > 1 ORDER BY 0 - n;").rows,
            (Rows{expected[2], expected[1]}));
  // An alias reads the same table: e is the table, not the alias.
  EXPECT_EQ(u.show("SELECT x.k, x.obj, x.doc FROM docs x WHERE x.k = 2;").rows, (Rows{expected[1]}));
  // SELECT * describes and sends them too.
  EXPECT_EQ(u.show("SELECT * FROM docs WHERE k = 3;").rows,
            (Rows{"3 | 20 | " + objectText(kDocs[2]) + " | " + binaryText(kDocs[2], table)}));

  // The words of one getRow reply exactly as they come off the wire: the
  // row count, then per row the id's five words and the object's two.
  int32_t count = 0;
  ASSERT_EQ(u.runOne("SELECT doc, obj FROM docs WHERE k < 3 ORDER BY n + 0;", &count), 0) << u.error();
  std::optional<Reply> h = u.zel.method(u.command, kCmdHasOutput);
  ASSERT_TRUE(h && h->value == 1);
  std::optional<Reply> r = u.zel.method(u.command, kCmdGetRow);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, 2);
  EXPECT_EQ(r->body, (std::vector<int32_t>{1, 2, 3, table, table | 4, 0x00010002, 9,                  //
                                           0x11111111, 0x22222222, 0x0333, table, table | 4, 0x00010002, 7}));
}

TEST_F(ZelsrvObjects, ComparingOrderingOrGroupingThemIsRefusedBeforeAnyRecordIsRead) {
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid, writeDocs), 0);
  User u;
  ASSERT_TRUE(open(u));
  ASSERT_EQ(u.run("USE shop;"), "ok") << u.error();
  struct Case {
    const char *text, *error;
  };
  const Case cases[] = {
      {"SELECT k FROM docs WHERE doc = doc;",
       "(ER_INC_OP): The operator = does not take the types binary/text and binary/text together."},
      {"SELECT k FROM docs WHERE obj <> obj;",
       "(ER_INC_OP): The operator != does not take the types object and object together."},
      {"SELECT k FROM docs ORDER BY doc;",
       "(ER_ORDER_TYPE): A value of type binary/text has no order: it cannot be in ORDER BY, GROUP BY or DISTINCT."},
      {"SELECT k FROM docs ORDER BY n, obj DESC;",
       "(ER_ORDER_TYPE): A value of type object has no order: it cannot be in ORDER BY, GROUP BY or DISTINCT."},
      {"SELECT obj FROM docs GROUP BY obj;",
       "(ER_ORDER_TYPE): A value of type object has no order: it cannot be in ORDER BY, GROUP BY or DISTINCT."},
      {"SELECT DISTINCT doc FROM docs;",
       "(ER_ORDER_TYPE): A value of type binary/text has no order: it cannot be in ORDER BY, GROUP BY or DISTINCT."},
      {"SELECT k FROM docs WHERE doc = (SELECT doc FROM docs WHERE k = 1);",
       "(ER_INC_OP): The operator = does not take the types binary/text and binary/text together."},
      {"SELECT k FROM docs WHERE obj IN (SELECT obj FROM docs WHERE k = 1);",
       "(ER_INC_OP): The operator = does not take the types object and object together."},
      {"SELECT MAX(doc) FROM docs;", ""},
      {"SELECT MIN(obj) FROM docs;", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const ZelClient::Listing l = u.show(c.text);
    EXPECT_NE(l.failure, "");
    EXPECT_TRUE(l.rows.empty());
    const std::string error = u.error();
    if (*c.error != '\0') EXPECT_EQ(error, c.error);
    else EXPECT_EQ(error.rfind("(ER_INV_OP): ", 0), 0u) << error;
  }
  // The session goes on: a plain read afterwards.
  EXPECT_EQ(u.show("SELECT k FROM docs WHERE n = 10;").rows, (Rows{"2"}));
}

// zelsrv's server file names an object repository: a sticky directory
// that every user may write.
class ZelsrvBinaryStore : public ZelsrvObjects {
 protected:
  std::string repository() const { return env->marquena() + "/objects"; }
  std::string serverSettings() const override {
    std::filesystem::create_directories(repository());
    chmod(repository().c_str(), 01777);
    return ZelsrvObjects::serverSettings() + "objectrepository\t" + repository() + "\n";
  }
  // The files of the repository whose names end in ".tmp".
  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(repository())) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
    }
    return found;
  }
};

// A store begun and never closed (no empty chunk, no detach) is cut off by
// a Disconnect, by the client closing its socket, or by a stop of zelsrv
// (here the stop after a request it refuses: a code past the last): each
// time the temporary file goes with the process and the object's old
// contents stay.
TEST_F(ZelsrvBinaryStore, AStoreCutOffLeavesNoTemporaryFile) {
  // A server with a repository is reached directly, as zelsrv reaches it.
  ASSERT_EQ(runClient(TestEnv::kUid, TestEnv::kGid,
                      [] {
                        setUserServer(true);
                        return writeDocs();
                      }),
            0);
  const std::string object = repository() + "/00000001000000020003";
  std::ofstream(object) << "old";
  ASSERT_EQ(chown(object.c_str(), TestEnv::kUid, TestEnv::kGid), 0);
  enum class End { Disconnect, ClosedSocket, Stopped };
  for (End end : {End::Disconnect, End::ClosedSocket, End::Stopped}) {
    SCOPED_TRACE(static_cast<int>(end));
    User u;
    ASSERT_TRUE(open(u));
    const pid_t pid = u.pid;
    ASSERT_EQ(u.run("USE shop;"), "ok") << u.error();
    const ZelClient::Listing docs = u.show("SELECT doc FROM docs WHERE k = 1;");
    ASSERT_EQ(docs.rows.size(), 1u) << u.error();
    const int32_t table = tableWord("1 | " + docs.rows[0]);
    ASSERT_NE(table, -1);
    ASSERT_TRUE(u.raw.send(kServerObject, 0, RequestBody().word(16).word(1).word(0).text("BinaryObjServer")));
    std::optional<Reply> attached = u.raw.receive();
    ASSERT_TRUE(attached && attached->code == 0);
    // Method 1 (store) of object 1 2 3 of the table: one chunk, no end.
    ASSERT_TRUE(u.raw.send(attached->value, 44,
                           RequestBody().word(1).word(1).word(2).word(3).word(table).word(-1).text("half")));
    std::optional<Reply> stored = u.raw.receive();
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->value, 0);
    ASSERT_EQ(temporaryFiles().size(), 1u) << "the store writes a temporary file";
    switch (end) {
      case End::Disconnect:
        ASSERT_TRUE(u.raw.send(kServerObject, kDisconnectOp));
        break;
      case End::ClosedSocket:
        u.raw.close();
        break;
      case End::Stopped:
        ASSERT_TRUE(u.raw.send(kServerObject, 60));
        break;
    }
    EXPECT_NE(env->waitChild(pid, 20), -1) << "zelsrv ended";
    EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
    std::ifstream kept(object);
    std::string contents((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents, "old");
  }
}

}  // namespace
