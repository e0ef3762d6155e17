// Database expressions and in-checks: the stored forms of checks byte for
// byte (buffer and FILE, round trip, malformed refused), the text forms,
// DbExpr over a table's record buffer (binding, field reads of any length,
// defaults cut to 255 characters), and the integrity lookup against a
// scripted server, which gives the caller's buffer back as it was.
#include "dbm/dbexpr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbm_testutil.h"
#include "dbm/dbrecord.h"
#include "dbm/obincheck.h"
#include "misc/byteenc.h"
#include "itypes/test_connection.h"

namespace {

using namespace dbm_test;

std::vector<uint8_t> stored(const InCheck &c) {
  std::vector<char> b(static_cast<size_t>(c.storeLength()) + 8, 'x');
  char *p = b.data();
  c.store(p);
  EXPECT_EQ(p - b.data(), c.storeLength());
  return std::vector<uint8_t>(b.data(), p);
}

std::string text(const InCheck *c, int32_t typeClass, int32_t size = 256) {
  std::vector<char> b(static_cast<size_t>(size), 'x');
  InCheckToString(c, b.data(), size, typeClass);
  return b.data();
}

TEST(InCheckStoredForm, BytesRoundTripAndMalformedRefused) {
  ObInList l(true);
  l.addKeyVal(AnyValue(String("A")));
  l.addDspFld(AnyValue(String("Al")));
  const std::vector<uint8_t> want = {0, 1, 1,           // in-list, negated
                                     0, 0, 0, 1,        // nKeys
                                     0, 1, 0, 0, 0, 1, 'A',  // String "A"
                                     0, 0, 0, 1,        // nDsp
                                     0, 1, 0, 0, 0, 2, 'A', 'l'};
  EXPECT_EQ(stored(l), want);
  ObIntegrity g(false, ObjectId(0, 0x010101));
  g.addKeyVal(AnyValue(ObjectId(0, 0x010202)));
  const std::vector<uint8_t> wantG = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1,  // kind, negated, index
                                      0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0, 1, 2, 2, 0, 0, 0, 0};
  EXPECT_EQ(stored(g), wantG);
  EXPECT_EQ(stored(InCheck()), (std::vector<uint8_t>{0, 2}));

  for (const InCheck *c : {static_cast<const InCheck *>(&l), static_cast<const InCheck *>(&g)}) {
    const std::vector<uint8_t> form = stored(*c);
    InCheck *back = LoadInCheck(reinterpret_cast<const char *>(form.data()), static_cast<int32_t>(form.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getType(), c->getType());
    EXPECT_EQ(stored(*back), form);
    DeleteInCheck(back);
    // Every cut of the form is refused.
    for (size_t n = 0; n < form.size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(LoadInCheck(reinterpret_cast<const char *>(form.data()), static_cast<int32_t>(n)), nullptr);
    }
    // FILE form: the same fields back.
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(c->store(f), 0);
    const long size = ftell(f);
    rewind(f);
    InCheck *fromFile = loadOb(f);
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(stored(*fromFile), form);
    DeleteInCheck(fromFile);
    // Cut short: refused.
    rewind(f);
    std::vector<char> bytes(static_cast<size_t>(size));
    ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
    FILE *cut = tmpfile();
    fwrite(bytes.data(), 1, bytes.size() - 1, cut);
    rewind(cut);
    EXPECT_EQ(loadOb(cut), nullptr);
    fclose(cut);
  }
  struct Bad {
    const char *what;
    std::vector<uint8_t> form;
  } bad[] = {
      {"negated byte 2", {0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"negative count", {0, 1, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}},
      {"count past the bound", {0, 1, 0, 0, 0, 0x20, 1, 0, 0, 0, 0}},
      {"unknown kind", {0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"value with a reference tag", {0, 1, 0, 0, 0, 0, 1, 0, 11, 0, 0, 0, 0}},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.what);
    EXPECT_EQ(LoadInCheck(reinterpret_cast<const char *>(b.form.data()), static_cast<int32_t>(b.form.size())), nullptr);
  }
  // StoreInCheck refuses a buffer too small and writes nothing.
  char small[8] = "unused";
  EXPECT_EQ(StoreInCheck(&l, small, sizeof small), -1);
  EXPECT_STREQ(small, "unused");
}

TEST(InCheckText, InListFormsByTypeClass) {
  ObInList l(false);
  l.addKeyVal(AnyValue(String("A")));
  l.addKeyVal(AnyValue(String("B")));
  l.addDspFld(AnyValue(String("Alpha")));
  l.addDspFld(AnyValue(String("Beta")));
  EXPECT_EQ(text(&l, 1), "in (\"A\":\"Alpha\", \"B\":\"Beta\")");
  l.setNegation(true);
  EXPECT_EQ(text(&l, 1), "not in (\"A\":\"Alpha\", \"B\":\"Beta\")");
  // Cut to the buffer, always ended.
  EXPECT_EQ(text(&l, 1, 8), "not in ");
  EXPECT_EQ(text(nullptr, 1), "");

  ObInList d(false);
  d.addKeyVal(AnyValue(String("TODAY")));
  d.addKeyVal(AnyValue(String("01/02/2000")));
  d.addKeyVal(AnyValue(String("\001HOME")));
  EXPECT_EQ(text(&d, 2), "in (TODAY, \"01/02/2000\", $HOME)");
  ObInList t(false);
  t.addKeyVal(AnyValue(String("HOUR")));
  t.addKeyVal(AnyValue(String("10:00:00")));
  EXPECT_EQ(text(&t, 3), "in (HOUR, \"10:00:00\")");
  ObInList n(false);
  n.addKeyVal(AnyValue(Num(5)));
  n.addDspFld(AnyValue(Num(7)));  // a display value that is no text
  EXPECT_EQ(text(&n, 0), "in (5:\"7\")");
  char dst[4];
  InCheckGetKeyVal(&l, 0, dst, sizeof dst);
  EXPECT_STREQ(dst, "A");
  InCheckGetDspVal(&l, 0, dst, sizeof dst);
  EXPECT_STREQ(dst, "Alp");
  InCheckGetDspVal(&l, 9, dst, sizeof dst);
  EXPECT_STREQ(dst, "");
}

TEST(InCheckValidity, InListNegatedAndEmpty) {
  ObInList l(false);
  l.addKeyVal(AnyValue(String("A")));
  ObInList empty(false);
  ObInList noneNegated(true);
  struct Case {
    InCheck *c;
    const char *value;
    bool valid;
  } cases[] = {
      {&l, "A", true}, {&l, "B", false}, {&empty, "A", false}, {&noneNegated, "A", true}, {nullptr, "x", true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.value);
    EXPECT_EQ(InCheckValidValue(k.c, AnyValue(String(k.value)), 0, 0, 0), k.valid);
  }
  l.setNegation(true);
  EXPECT_FALSE(InCheckValidValue(&l, AnyValue(String("A")), 0, 0, 0));
  EXPECT_TRUE(InCheckValidValue(&l, AnyValue(String("B")), 0, 0, 0));
}

TEST(DbFieldValues, EveryFieldClassReadsWithoutAnAssertion) {
  s_field obj;
  obj.type = 8;
  obj.d.f_itype = itype::kObject;
  const char ref[8] = {0, 0, 0, 5, 0, 0, 0, 9};
  EXPECT_EQ(cmp(DbFieldValueAt(obj, ref), AnyValue(ObjectId(5, 9))), 0);
  EXPECT_EQ(cmp(BuildAnyValue("*(5,9)", &obj), AnyValue(ObjectId(5, 9))), 0);
  s_field bin;
  bin.type = 9;
  bin.d.f_itype = itype::kBinary;
  const char words[12] = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  EXPECT_TRUE(DbFieldValueAt(bin, words).isVoid());
  EXPECT_TRUE(BuildAnyValue("x", &bin).isVoid());
  s_field num;
  num.type = 0;
  num.length = 7;
  num.ndec = 2;
  num.d.f_itype = itype::kLong;
  const char scaled[4] = {0, 0, 0x30, 0x39};  // 12345
  EXPECT_EQ(toString(DbFieldValueAt(num, scaled)), String("123.45"));
  EXPECT_EQ(toString(BuildAnyValue("12345", &num)), String("123.45"));
  // An in-list's display text, also for a display value that is no text.
  s_field code;
  code.type = 1;
  code.length = 4;
  auto *list = new ObInList(false);
  list->addKeyVal(AnyValue(String("A")));
  list->addKeyVal(AnyValue(String("B")));
  list->addDspFld(AnyValue(String("Alpha")));
  list->addDspFld(AnyValue(Num(2)));
  code.inCheck.reset(list);
  EXPECT_STREQ(InListDescr(&code, "A"), "Alpha");
  EXPECT_STREQ(InListDescr(&code, "B"), "2");
  EXPECT_EQ(InListDescr(&code, "C"), nullptr);
  EXPECT_EQ(InListMaxDescrLen(list), 5);
}

// "items" (class 17): code char 10 (32..42), n integer (43..46), qty
// number(7,2) as a long (47..50), d date (51..52), note char 300
// (53..353); a unique index on code, a plain one on n. "orders" (class 18):
// item char 10 (32..42), self-reference parent char 10 (43..53); unique
// index on item.
constexpr int32_t kItemsObj = 0x401;
constexpr int32_t kOrdersObj = 0x402;

class DbExprTest : public DbmPeerTest {
 protected:
  void SetUp() override {
    DbmPeerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const int32_t h = openSales("items:17\torders:18", 2);
    items_ = h | 1 << 8;
    orders_ = h | 2 << 8;
    reply(kItemsObj, attachBody(17,
                                {fieldWords("code", 1, 10), fieldWords("n", 10, 0), fieldWords("qty", 0, 7, 0, 2),
                                 fieldWords("d", 2, 0), fieldWords("note", 1, 300)},
                                {indexWords(0, "items_pk", 0x12, {{0, 0, 0, 0}}),
                                 indexWords(3, "by_n", 0x11, {{1, 0, 0, 0}})}));
    ASSERT_EQ(FindDbField(items_, "note"), items_ | 5);
    reply(kOrdersObj, attachBody(18, {fieldWords("item", 1, 10), fieldWords("parent", 1, 10)},
                                 {indexWords(0, "orders_pk", 0x12, {{0, 0, 0, 0}})}));
    ASSERT_EQ(FindDbField(orders_, "parent"), orders_ | 2);
    takeRequests();
    rec_ = _GetTabBuff(items_);
  }
  int32_t items_ = 0, orders_ = 0;
  char *rec_ = nullptr;
};

TEST_F(DbExprTest, NamesBindToFieldsAndValuesComeFromTheBuffer) {
  stlong(7, rec_ + 43);
  stlong(12345, rec_ + 47);  // qty 123.45
  struct Case {
    const char *source;
    int32_t field;
    bool result;
  } cases[] = {
      {"n > 0", items_ | 1, true},
      {"this > 0", items_ | 2, true},         // this is n
      {"qty == 123.45", items_ | 1, true},    // scaled back by its decimals
      {"this == 123.45", items_ | 3, true},
      {"n > 7", items_ | 1, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.source);
    DbExpr *e = CreateDbExpr(k.source, k.field, 0);
    ASSERT_TRUE(ChkSyntaxDbExpr(e));
    ASSERT_TRUE(ResolveFieldsDbExpr(e));
    EXPECT_EQ(EvalDbExpr(e), k.result);
    DeleteDbExpr(e);
  }
  // year(d) > 2000 on a date field.
  const Date d(5, 6, 2004);
  char *p = rec_ + 51;
  const int32_t day = toInt(AnyValue(d));
  p[0] = static_cast<char>(day >> 8);
  p[1] = static_cast<char>(day & 0xff);
  DbExpr *y = CreateDbExpr("year(d) > 2000", items_ | 4, 0);
  ASSERT_TRUE(ResolveFieldsDbExpr(y));
  EXPECT_TRUE(EvalDbExpr(y));
  // The stored form loads into an expression that works the same.
  std::vector<char> form(static_cast<size_t>(GetLenDbExpr(y)));
  EXPECT_EQ(StoreDbExpr(y, form.data()), static_cast<int32_t>(form.size()));
  DbExpr *back = CreateBuffDbExpr(form.data(), static_cast<int32_t>(form.size()));
  EXPECT_FALSE(EvalDbExpr(back));  // not resolved: never evaluated
  SetDbExpr(back, items_ | 4, 0);
  ASSERT_TRUE(ResolveFieldsDbExpr(back));
  EXPECT_TRUE(EvalDbExpr(back));
  EXPECT_STREQ(StringDbExpr(back), "year(d) > 2000");
  DeleteDbExpr(back);
  DeleteDbExpr(y);
  // Unknown names and functions fail the resolve; such an expression never
  // passes and gives no default.
  for (const char *src : {"nosuch > 1", "nosuchfn(n) > 1", "items > 1"}) {
    SCOPED_TRACE(src);
    DbExpr *e = CreateDbExpr(src, items_ | 1, 0);
    EXPECT_FALSE(ResolveFieldsDbExpr(e));
    EXPECT_FALSE(EvalDbExpr(e));
    EXPECT_EQ(ExecDbExpr(e), nullptr);
    DeleteDbExpr(e);
  }
  EXPECT_FALSE(ResolveFieldsDbExpr(nullptr));
  EXPECT_FALSE(ChkSyntaxDbExpr(nullptr));
}

TEST_F(DbExprTest, LongFieldsReadWholeAndDefaultsAreCutTo255) {
  std::string note(300, 'q');
  note[299] = 'z';
  memcpy(rec_ + 53, note.data(), note.size());
  DbExpr *e = CreateDbExpr("note", items_ | 5, 0);
  ASSERT_TRUE(ResolveFieldsDbExpr(e));
  EXPECT_EQ(std::string(toCharPtr(toString(DbFieldValue(items_ | 5, 0)))), note);
  EXPECT_EQ(std::string(ExecDbExpr(e)), note.substr(0, 255));
  DeleteDbExpr(e);
  DbExpr *v = CreateDbExpr("void", items_ | 5, 0);
  ASSERT_TRUE(ResolveFieldsDbExpr(v));
  EXPECT_EQ(ExecDbExpr(v), nullptr);
  DeleteDbExpr(v);
  // An assignment to a field changes nothing in the record.
  DbExpr *a = CreateDbExpr("n = 5", items_ | 2, 0);
  stlong(1, rec_ + 43);
  ASSERT_TRUE(ResolveFieldsDbExpr(a));
  EvalDbExpr(a);
  EXPECT_EQ(ldlong(rec_ + 43), 1);
  DeleteDbExpr(a);
}

TEST_F(DbExprTest, IntegrityTextForms) {
  InCheck *byPk = CreateIntegrity(items_ | 0, 1, 1, false);
  AddInCheckKeyFld(byPk, orders_ | 1);
  EXPECT_EQ(text(byPk, 1), "in items");
  AddInCheckDspFld(byPk, items_ | 1);
  AddInCheckDspFld(byPk, items_ | 5);
  EXPECT_EQ(text(byPk, 1), "in items:note");
  AddInCheckDspFld(byPk, items_ | 2);
  EXPECT_EQ(text(byPk, 1), "in items:(note, n)");
  DeleteInCheck(byPk);
  InCheck *byN = CreateIntegrity(0, 0, items_ | 1, 2, 0, true);
  AddInCheckKeyVal(byN, "42");
  AddInCheckKeyFld(byN, orders_ | 1);
  EXPECT_EQ(text(byN, 1), "not in items by by_n(42)");
  EXPECT_TRUE(InCheckReferenced(byN, items_));
  EXPECT_FALSE(InCheckReferenced(byN, orders_));
  EXPECT_EQ(IntegrityIndex(byN), items_ | 1);
  EXPECT_TRUE(IntegrityKeyValConst(byN, 0));
  EXPECT_EQ(IntegrityGetKeyFld(byN, 1), orders_ | 1);
  EXPECT_EQ(IntegrityGetKeyFld(byN, 0), -1);
  IntegrityCorrectRefs(byN, items_, orders_);
  EXPECT_EQ(IntegrityIndex(byN), orders_ | 1);
  EXPECT_EQ(IntegrityGetKeyFld(byN, 1), orders_ | 1);
  DeleteInCheck(byN);
}

TEST_F(DbExprTest, IntegrityLooksUpWithoutChangingTheCallersRecord) {
  // orders.parent references orders(item): the same table, checked from
  // an alias slot or from the table's own.
  char *orders = _GetTabBuff(orders_);
  strcpy(orders + 32, "o1");
  strcpy(orders + 43, "p9");
  InCheck *c = CreateIntegrity(orders_ | 0, 1, 0, false);
  AddInCheckKeyFld(c, orders_ | 2);
  std::vector<char> before(orders, orders + 58);
  // Found: the reply key lands in the lookup buffer, which is given back.
  reply(3, txt("p9"));
  EXPECT_TRUE(InCheckValidValue(c, AnyValue(), orders_ | 2, 0, 0));
  EXPECT_EQ(takeRequests(),
            (std::vector<Req>{{kOrdersObj, SvMessage::FindRecord, FakeWords{0, 0x80, 0} + txt("p9")}}));
  EXPECT_EQ(std::vector<char>(orders, orders + 58), before);
  reply(-1);
  EXPECT_FALSE(InCheckValidValue(c, AnyValue(), orders_ | 2, 0, 0));
  takeRequests();
  c->setNegation(true);
  reply(-1);
  EXPECT_TRUE(InCheckValidValue(c, AnyValue(), orders_ | 2, 0, 0));
  takeRequests();
  // A key looked up in another table: items by code from orders.item.
  InCheck *other = CreateIntegrity(items_ | 0, 1, 0, false);
  AddInCheckKeyFld(other, orders_ | 1);
  strcpy(rec_ + 32, "mine");
  reply(4, txt("o1"));
  EXPECT_TRUE(InCheckValid(other, "o1", orders_ | 1, 0, 0));
  EXPECT_EQ(takeRequests(),
            (std::vector<Req>{{kItemsObj, SvMessage::FindRecord, FakeWords{0, 0x80, 0} + txt("o1")}}));
  EXPECT_STREQ(rec_ + 32, "mine");
  // A check naming an index that does not exist fails, negated or not,
  // without a request.
  InCheck *gone = CreateIntegrity(items_ | 9, 1, 0, true);
  AddInCheckKeyFld(gone, orders_ | 1);
  EXPECT_FALSE(InCheckValidValue(gone, AnyValue(), orders_ | 1, 0, 0));
  EXPECT_TRUE(takeRequests().empty());
  DeleteInCheck(gone);
  DeleteInCheck(other);
  DeleteInCheck(c);
}

}  // namespace

namespace {

const Req kBeg{kConn, SvMessage::BegTransact, {0}};
const Req kCommit{kConn, SvMessage::EndTransact, {1}};

TEST_F(DbExprTest, SettersResolveFirstAndSendTheForms) {
  // A check that does not resolve: nothing sent, nothing kept.
  DbExpr *bad = CreateDbExpr("nosuch > 0", 0, 0);
  EXPECT_EQ(SetRelCheck(items_ | 2, bad), -1);
  EXPECT_TRUE(takeRequests().empty());
  EXPECT_EQ(_GetFldPtr(items_ | 2)->check, nullptr);
  DeleteDbExpr(bad);

  DbExpr *check = CreateDbExpr("n > 0", 0, 0);
  // The form goes resolved against its field.
  DbExpr *sent = CreateDbExpr("n > 0", items_ | 2, 0);
  ASSERT_TRUE(ResolveFieldsDbExpr(sent));
  const FakeWords sentWords = formWords(static_cast<const Expr &>(*sent));
  DeleteDbExpr(sent);
  reply(0);
  reply(0);
  reply(0);
  EXPECT_EQ(SetRelCheck(items_ | 2, check), 0);
  EXPECT_EQ(takeRequests(), (std::vector<Req>{kBeg, {kItemsObj, SvMessage::SetAttrib, FakeWords{1, 2} + sentWords},
                                               kCommit}));
  EXPECT_EQ(_GetFldPtr(items_ | 2)->check.get(), check);

  InCheck *list = CreateInList(1, true);
  AddInCheckKeyVal(list, "A");
  AddInCheckDspVal(list, "Alpha");
  reply(0);
  reply(0);
  reply(0);
  EXPECT_EQ(_SetInCheck(items_ | 1, list, "the list"), 0);
  EXPECT_EQ(takeRequests(),
            (std::vector<Req>{kBeg,
                              {kItemsObj, SvMessage::SetAttrib,
                               FakeWords{0, 1, 1, 1, 1, 1} + formWords(AnyValue(String("A"))) +
                                   formWords(AnyValue(String("Alpha"))) + txt("the list")},
                              kCommit}));
  EXPECT_EQ(_GetFldPtr(items_ | 1)->storedInCheck.size(), static_cast<size_t>(list->storeLength()));

  // An integrity check naming an index that does not exist: refused here.
  InCheck *gone = CreateIntegrity(items_ | 7, 1, 0, false);
  AddInCheckKeyFld(gone, orders_ | 1);
  EXPECT_EQ(SetInCheck(orders_ | 1, gone), -1);
  EXPECT_TRUE(takeRequests().empty());
  DeleteInCheck(gone);

  // orders.item in items: items can no longer be dropped.
  InCheck *ref = CreateIntegrity(items_ | 0, 1, 0, false);
  AddInCheckKeyFld(ref, orders_ | 1);
  reply(0);
  reply(0);
  reply(0);
  EXPECT_EQ(SetInCheck(orders_ | 1, ref), 0);
  EXPECT_EQ(takeRequests(),
            (std::vector<Req>{kBeg,
                              {kOrdersObj, SvMessage::SetAttrib,
                               FakeWords{0, 1, 0, 0, 1, 0} + formWords(AnyValue(ObjectId(18, 0))) + FakeWords{17, 0}},
                              kCommit}));
  EXPECT_EQ(FindTabReference(items_), orders_);
  EXPECT_EQ(DropTable(items_), -1);
  EXPECT_EQ(_io_errno_, IO_TAB_REFERENCE);
  EXPECT_TRUE(takeRequests().empty());
}

// "stock" (class 19) of the schema "stock", read from an attach reply with
// its forms: qty number(5) (32..35) with the default 7 and the check
// qty > 0, code char 10 (36..46) in an in-list of "A" and "B", parent
// char 10 (47..57) in stock by code, and the table check qty < 100.
TEST_F(DbExprTest, AttachKeepsTheFormsResolvedAndTheRecordCheckRunsThem) {
  reply(kSchemaObj + 1, openBody());
  reply(1, txt("stock:19"));
  const int32_t h = OpenSchema("stock", 0);
  ASSERT_EQ(h, 2 << 16);
  takeRequests();
  const int32_t t = h | 1 << 8;
  auto field = [](const char *name, int32_t type, int32_t length, const FakeWords &deflt, const FakeWords &inCheck,
                  const FakeWords &check) {
    return txt(name) + FakeWords{type, 3} + deflt + txt(nullptr) + FakeWords{0, length, 0, 0} + inCheck + check +
           txt(nullptr) + FakeWords{0, 0} + txt(nullptr) + FakeWords{0};
  };
  const FakeWords inList = FakeWords{1, 0, 2, 0} + formWords(AnyValue(String("A"))) + formWords(AnyValue(String("B"))) +
                           txt(nullptr);
  const FakeWords integrity = FakeWords{0, 0, 1, 0} + formWords(AnyValue(ObjectId(19, 2))) + FakeWords{19, 0};
  const FakeWords body = txt("Stock") + FakeWords{0, 1024} + exprWords("qty < 100") + FakeWords{19, 3} +
                         field("qty", 0, 5, exprWords("7"), {2}, exprWords("qty > 0")) +
                         field("code", 1, 10, emptyExpr(), inList, emptyExpr()) +
                         field("parent", 1, 10, emptyExpr(), integrity, emptyExpr()) + FakeWords{1} +
                         indexWords(0, "pk", 0x12, {{1, 0, 0, 0}}) + FakeWords{0};
  reply(0x403, body);
  ASSERT_EQ(FindDbField(t, "parent"), t | 3);
  takeRequests();
  char *rec = _GetTabBuff(t);
  InitRecord(t);
  EXPECT_EQ(toString(DbFieldValue(t | 1, 0)), String("7"));
  strcpy(rec + 36, "A");
  strcpy(rec + 47, "p");
  handled.clear();
  SetDbHandler(recordHandler);
  char text[128];
  struct Case {
    const char *what;
    int32_t qty;
    const char *code;
    int32_t found;  // the reply to the reference lookup; 0: none made
    int32_t result;
    const char *text;
  } cases[] = {
      {"good", 7, "A", 3, 0, ""},
      {"field check", -1, "A", 0, IO_CHECK_FLD, "qty qty > 0"},
      {"not in the list", 7, "C", 0, 22, "code (C)"},
      {"no such parent", 7, "B", -1, 23, "parent (p)"},
      {"table check", 200, "A", 3, IO_CHECK_TAB, "stock qty < 100"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    stlong(k.qty, rec + 32);
    memset(rec + 36, 0, 11);
    strcpy(rec + 36, k.code);
    if (k.found != 0) reply(k.found, txt("p"));
    EXPECT_EQ(CheckRecord(t, 1, text), k.result);
    EXPECT_STREQ(text, k.text);
    EXPECT_STREQ(rec + 47, "p");  // the record is the caller's, untouched
    takeRequests();
  }
  // A null code and a null parent pass the list and the reference: no
  // lookup is made.
  stlong(7, rec + 32);
  memset(rec + 36, 0, 22);
  EXPECT_EQ(CheckRecord(t, 1, text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_TRUE(takeRequests().empty());
  strcpy(rec + 47, "p");
  // A write reports 22 and 23 under the library's own keys, and the
  // library's own transaction is rolled back after the refusal.
  reply(0, {500, 1 << 16 | 7});
  reply(0);
  strcpy(rec + 36, "C");
  stlong(7, rec + 32);
  EXPECT_EQ(AddRecord(t), -1);
  ASSERT_EQ(handled.size(), 1u);
  EXPECT_EQ(handled[0], "IO_INLIST_FAILED|code (C)");
  EXPECT_FALSE(InTransaction());
  takeRequests();
  SetDbHandler(nullptr);
}

}  // namespace
