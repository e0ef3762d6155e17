// The forms of defaults, checks and in-checks that SetAttrib keeps: returned
// at every later attach and after a restart, malformed forms and missing
// references refused with the catalog unchanged, and the drops that would
// leave a kept check naming the wrong index or no table refused.
#include <gtest/gtest.h>

#include "expr/anyvalue.h"
#include "expr/expr.h"
#include "itypes/objectid.h"
#include "mrqsrv/catalog_testutil.h"
#include "mrqsrv/definitions.h"
#include "mrqsrv/dispatch_testutil.h"
#include "mrqsrv/replystream.h"

using namespace mrqsrv_test;

namespace {

constexpr int32_t kServer = SV_SERVER_OBJECT;
constexpr int16_t kInvalidData = 35, kBeingUsed = 6;
constexpr int32_t kOwner = 1000;

std::vector<int32_t> exprWords(const char *source) {
  ReplyStream r;
  r << Expr(String(source), nullptr, nullptr);
  return r.words();
}

// An in-check's connection form: kind, negation, counts, values, then the
// index of an integrity check or the text of an in-list.
std::vector<int32_t> inCheckWords(int32_t kind, bool negated, const std::vector<AnyValue> &keys,
                                  const std::vector<AnyValue> &dsp, const ObjectId &index, const char *text = nullptr) {
  ReplyStream r;
  r << kind << int32_t{negated ? 1 : 0} << static_cast<int32_t>(keys.size()) << static_cast<int32_t>(dsp.size());
  for (const AnyValue &v : keys) r << v;
  for (const AnyValue &v : dsp) r << v;
  if (kind == 0) r << index;
  if (kind == 1) r << String(text);
  return r.words();
}

class CatalogChecksTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    a_ = &client(kOwner);
    Client &a = *a_;
    schema_ = ask(a, kServer, SvMessage::Attach, join({{16, 0, 1}, stringWords("shop"), stringWords("d")})).value;
    ASSERT_GT(schema_, 0);
    Reply r = ask(a, schema_, SvMessage::Attach, tableCreate("items", {{"code", 1, 10}, {"n", 0, 5}}));
    items_ = r.value;
    itemsClass_ = r.body.at(0);
    ASSERT_EQ(ask(a, items_, SvMessage::Create, indexCreate("pk", 0x12, {{0, 1, 0, 0}})).value, 0);
    ASSERT_EQ(ask(a, items_, SvMessage::Create, indexCreate("by_n", 0x11, {{1, 1, 0, 0}})).value, 1);
    ASSERT_EQ(ask(a, items_, SvMessage::Create, indexCreate("by_n_code", 0x11, {{1, 1, 0, 0}, {0, 1, 0, 0}})).value, 2);
    r = ask(a, schema_, SvMessage::Attach, tableCreate("orders", {{"item", 1, 10}, {"qty", 0, 5}}));
    orders_ = r.value;
    ordersClass_ = r.body.at(0);
    ASSERT_EQ(ask(a, orders_, SvMessage::Create, indexCreate("opk", 0x12, {{0, 1, 0, 0}})).value, 0);
  }
  AnyValue fieldRef(int32_t classId, int32_t n) {
    return AnyValue(ObjectId(static_cast<uint32_t>(classId), static_cast<uint32_t>(n)));
  }
  std::vector<int32_t> integrityOn(int32_t slot) {
    return inCheckWords(0, false, {fieldRef(ordersClass_, 0)}, {fieldRef(itemsClass_, 0)},
                        ObjectId(static_cast<uint32_t>(itemsClass_), static_cast<uint32_t>(slot)));
  }
  Reply setAttrib(int32_t object, int32_t field, int32_t kind, const std::vector<int32_t> &form) {
    return ask(*a_, object, SvMessage::SetAttrib, join({{field, kind}, form}));
  }
  // After a restart: a new client with orders attached again.
  void reattach() {
    a_ = &client(kOwner);
    const int32_t s = ask(*a_, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("shop")})).value;
    orders_ = ask(*a_, s, SvMessage::Attach, join({{32, 1, 0}, stringWords("orders"), {0}})).value;
    ASSERT_GT(orders_, 0);
  }
  // The attach reply of orders as another client sees it.
  std::vector<int32_t> ordersReply() {
    Client &b = client(kOwner);
    const int32_t s = ask(b, kServer, SvMessage::Attach, join({{16, 1, 0}, stringWords("shop")})).value;
    Reply r = ask(b, s, SvMessage::Attach, join({{32, 1, 0}, stringWords("orders"), {0}}));
    EXPECT_EQ(r.code, 0);
    return r.body;
  }
  Client *a_ = nullptr;
  int32_t schema_ = 0, items_ = 0, orders_ = 0, itemsClass_ = 0, ordersClass_ = 0;
};

TEST_F(CatalogChecksTest, FormsAreKeptAndReturnedAtEveryAttach) {
  const std::vector<int32_t> inList =
      inCheckWords(1, true, {AnyValue(String("A")), AnyValue(String("B"))}, {AnyValue(String("Alpha"))}, ObjectId(),
                   "the list");
  EXPECT_EQ(setAttrib(orders_, 0, 1, integrityOn(2)).code, 0);
  EXPECT_EQ(setAttrib(orders_, 1, 1, inList).code, 0);
  EXPECT_EQ(setAttrib(orders_, 1, 2, exprWords("this > 0")).code, 0);
  EXPECT_EQ(setAttrib(orders_, 0, 4, exprWords("\"x\"")).code, 0);
  EXPECT_EQ(setAttrib(orders_, -1, 16, exprWords("qty < 100")).code, 0);
  const std::vector<int32_t> e = emptyExpr();
  const std::vector<int32_t> want = join({
      stringWords("a table"), {0, 1024}, exprWords("qty < 100"), {ordersClass_, 2},
      // name, class, attribute, default, mask, dim, length, ndec, e, in-check,
      // check, collating set, referenced object, description, flags
      stringWords("item"), {1, 7}, exprWords("\"x\""), {0}, {0, 10, 0, 0}, integrityOn(2), e, {0}, {0, 0}, {0}, {0},
      stringWords("qty"), {0, 7}, e, {0}, {0, 5, 0, 0}, inList, exprWords("this > 0"), {0}, {0, 0}, {0}, {0},
      {1}, {0}, stringWords("opk"), {0x12, 1, 0, 1, 0, 0},
      {0},
  });
  EXPECT_EQ(ordersReply(), want);
  restart();
  EXPECT_EQ(ordersReply(), want) << "the forms are stored with the table";
  // Kind 2 and the empty expression take the forms away.
  reattach();
  EXPECT_EQ(setAttrib(orders_, 1, 1, {2}).code, 0);
  EXPECT_EQ(setAttrib(orders_, -1, 16, e).code, 0);
  const std::vector<int32_t> after = ordersReply();
  EXPECT_EQ(std::vector<int32_t>(after.begin() + 5, after.begin() + 5 + static_cast<long>(e.size())), e);
}

TEST_F(CatalogChecksTest, MalformedFormsAndMissingReferencesAreRefusedAndNothingIsKept) {
  const std::vector<int32_t> before = ordersReply();
  struct Case {
    const char *what;
    int32_t field, kind;
    std::vector<int32_t> form;
  } cases[] = {
      {"an expression with an unknown instruction", 0, 2, {0, 0, 9999}},
      {"an expression cut short", 0, 4, {5}},
      {"a table check on a field", 0, 16, exprWords("1")},
      {"a field check on no field", 2, 2, exprWords("1")},
      {"an in-check of kind 7", 0, 1, {7, 0, 0, 0}},
      {"negative counts", 0, 1, {1, 0, -1, 0}},
      {"counts past the bound", 0, 1, {1, 0, 9000, 0}},
      {"an in-list cut short", 0, 1, {1, 0, 2, 0, 1}},
      {"an in-list without its text", 0, 1, inCheckWords(0, false, {}, {}, ObjectId(), nullptr)},
      {"an index of no table", 0, 1,
       inCheckWords(0, false, {fieldRef(ordersClass_, 0)}, {}, ObjectId(999, 0))},
      {"an index slot that does not exist", 0, 1, integrityOn(3)},
      {"a field that does not exist", 0, 1,
       inCheckWords(0, false, {fieldRef(ordersClass_, 5)}, {}, ObjectId(static_cast<uint32_t>(itemsClass_), 0))},
      {"a field of no table", 0, 1, inCheckWords(1, false, {fieldRef(4242, 0)}, {}, ObjectId(), "t")},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Reply r = setAttrib(orders_, k.field, k.kind, k.form);
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(r.code, kInvalidData);
  }
  EXPECT_EQ(ordersReply(), before);
}

TEST_F(CatalogChecksTest, ADropThatWouldMoveOrTakeACheckedIndexIsRefused) {
  ASSERT_EQ(setAttrib(orders_, 0, 1, integrityOn(1)).code, 0);
  Client &a = *a_;
  // by_n (slot 1) is named; by_n_code (slot 2) comes after it.
  EXPECT_EQ(ask(a, items_, SvMessage::Drop, {1}).code, kBeingUsed);
  EXPECT_EQ(ask(a, items_, SvMessage::Drop, {2}).code, 0);
  EXPECT_EQ(ask(a, schema_, SvMessage::Drop, join({{32, 1}, stringWords("items")})).code, kBeingUsed);
  EXPECT_EQ(ask(a, schema_, SvMessage::Attach, tableCreate("items", {{"code", 1, 10}}, 3)).code, kBeingUsed);
  // A check of a table on itself does not keep it.
  ASSERT_EQ(setAttrib(orders_, 0, 1,
                      inCheckWords(0, false, {fieldRef(ordersClass_, 0)}, {},
                                   ObjectId(static_cast<uint32_t>(ordersClass_), 0)))
                .code,
            0);
  EXPECT_EQ(ask(a, items_, SvMessage::Drop, {1}).code, 0);
  EXPECT_EQ(ask(a, schema_, SvMessage::Drop, join({{32, 1}, stringWords("items")})).code, 0);
  EXPECT_EQ(ask(a, schema_, SvMessage::Drop, join({{32, 1}, stringWords("orders")})).code, 0);
}

}  // namespace

TEST(TableRecordFormats, ARecordWithoutChecksStillReads) {
  TableDef t;
  t.classId = 7;
  t.schemaId = 3;
  t.name = "old";
  t.fields.resize(2);
  t.fields[0].name = "a";
  t.fields[1].name = "b";
  t.fields[1].checkForm = {1, 2, 3};
  std::vector<int32_t> words = encode(t);
  TableDef back;
  ASSERT_TRUE(decode(words, back));
  EXPECT_EQ(back.fields[1].checkForm, (std::vector<int32_t>{1, 2, 3}));
  // The first format ends after the indexes: the table's check count and
  // two counts per field are not there.
  t.fields[1].checkForm.clear();
  words = encode(t);
  words.resize(words.size() - 1 - 2 * t.fields.size());
  words[0] = 0x54420001;
  ASSERT_TRUE(decode(words, back));
  EXPECT_EQ(back.name, "old");
  EXPECT_EQ(back.fields.size(), 2u);
  EXPECT_TRUE(back.checkForm.empty() && back.fields[1].checkForm.empty() && back.fields[1].inCheckForm.empty());
  words[0] = 0x54420003;
  EXPECT_FALSE(decode(words, back));
}

// A damaged stored table whose field has no storage (a class or number
// length that no definition may have) reads as damaged, not as a table that
// would stop the server when its record form is built.
TEST(TableRecordFormats, AFieldWithoutAStorageReadsAsDamaged) {
  struct Case {
    int32_t typeClass, length;
    bool reads;
  };
  const Case cases[] = {{0, 28, true}, {0, 29, false}, {6, 4, false}, {7, 4, false}, {11, 4, false}, {-1, 4, false},
                        {10, 4, true}, {1, 200, true}};
  for (const Case &c : cases) {
    TableDef t;
    t.classId = 7;
    t.schemaId = 3;
    t.name = "t";
    t.fields.resize(1);
    t.fields[0].name = "a";
    t.fields[0].typeClass = c.typeClass;
    t.fields[0].length = c.length;
    TableDef back;
    EXPECT_EQ(decode(encode(t), back), c.reads) << c.typeClass << " " << c.length;
  }
}
