/*
 * Checks three forms of an Expr against each other: the code words in memory, the bytes of store
 * and load, and the words sent over a Connection. Helpers capture the first two forms, and
 * buildMixed emits code by hand through begin, code and end. The tests compare exact layouts, run
 * round trips, re-bind functions by name, and feed in malformed input, which must leave an Expr
 * without code but with an error text. Where a loaded or received expression is evaluated, extra
 * functions are added first, then the form is read, and resolveObjects runs before eval.
 */
#include "expr/expr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "expr/exprcode.h"
#include "itypes/test_connection.h"
#include "expr/expr_testutil.h"
#include "misc/handlers.h"
#include "msgtable/message.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes stored(const Expr &e) {
  // The buffer has 64 spare bytes filled with 0xEE, so a store that writes slightly too far stays
  // inside owned memory and shows up as a changed byte at index n.
  Bytes b(static_cast<size_t>(e.storeLength()) + 64, 0xEE);
  int32_t n = e.store(b.data());
  EXPECT_EQ(n, e.storeLength());
  // Nothing past the declared length is touched.
  EXPECT_EQ(b[static_cast<size_t>(n)], 0xEE);
  b.resize(static_cast<size_t>(n));
  return b;
}

// Copies the code as it lies in memory, where a string operand is an index into the expression's
// own table. Two vectors can therefore differ in those words although the texts agree.
std::vector<ExprWord> words(const Expr &e) {
  if (e.codeWords() == nullptr) return {};
  return std::vector<ExprWord>(e.codeWords(), e.codeWords() + e.codeLength());
}

// Writes the most significant byte first whatever the host's byte order, so 12 becomes 00 00 00
// 0C.
void u32(Bytes &b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}
void u16(Bytes &b, uint16_t v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v));
}

// A stored form with no source and no flags around the given code words
// (operands in their stored form already inside).
Bytes form(uint32_t codeLength, const std::vector<uint16_t> &stream) {
  Bytes b;
  u32(b, 0);
  u32(b, 0);
  // The length counts code words, not bytes, and is not derived from the stream, so a caller can
  // declare a length that disagrees with the words it passes.
  u32(b, codeLength);
  for (uint16_t w : stream) u16(b, w);
  return b;
}

// A stored Num takes 16 bytes, the same room as the eight operand words behind num_type in the
// code.
Bytes storedNum(const Num &n) {
  Bytes b(16);
  char *p = reinterpret_cast<char *>(b.data());
  n.store(p);
  return b;
}

std::string text(const String &s) { return exprText(s); }

// Hand-built code: 'a' (a null string, a high-value string), the Nums -7, 0
// and null, an if whose then address is 1, a while, and the final null.
void buildMixed(Expr &e) {
  using I = Instruction;
  e.begin();
  e.code(String("text"));       // 0 pad, 1 string_type
  e.code(String());             // 4 pad, 5 string_type
  e.code(String(nullptr, String::HIGH_LENGTH));
  e.code(Num(-7));
  e.code(Num(0));
  e.code(Num());
  e.code(true);
  e.code(int32_t{-1});
  e.code(Time(1, 2, 3));
  e.code(Date(1, 2, 2003));
  // Addresses are word positions and must name the start of an instruction. Each string takes four
  // words (pad, string_type, two for the index), so 1, 5 and 9 are the three string_type words;
  // the 0 stands for no address in an if.
  const ExprWord ifOps[3] = {1, 0, 5};
  e.code(I::if_inst, ifOps, 3);
  const ExprWord whileOps[2] = {5, 9};
  e.code(I::while_inst, whileOps, 2);
  e.code(I::stop);
  e.code(I::null);
  // A fatal assertion needs a function returning void, and it leaves only this helper, not the
  // test that called it.
  ASSERT_EQ(e.end(), 0);
}

}  // namespace

class ExprForm : public ExprProcessTest {};

TEST_F(ExprForm, OneCompilesToTwelveWordsAndStoresThirtySevenBytes) {
  Expr e(String("1"), nullptr, nullptr);
  using I = Instruction;
  std::vector<ExprWord> w = words(e);
  // One pad, num_type, eight words of Num, stop and null make 12. The pad moves the operand to
  // word 2, an even position.
  ASSERT_EQ(w.size(), 12u);
  EXPECT_EQ(w[0], I::pad);
  EXPECT_EQ(w[1], I::num_type);
  EXPECT_EQ(w[10], I::stop);
  EXPECT_EQ(w[11], I::null);

  Bytes one = storedNum(Num(1));
  // Source length 1 and its byte, flags 0, code length 12, then the ids of pad and num_type: 17
  // bytes. With 16 for the Num and 4 for stop and null the total is 37.
  Bytes expect = {0, 0, 0, 1, '1', 0, 0, 0, 0, 0, 0, 0, 0x0C, 0x00, 0x02, 0x00, 0x08};
  expect.insert(expect.end(), one.begin(), one.end());
  expect.insert(expect.end(), {0x00, 0x00, 0x00, 0x01});
  EXPECT_EQ(stored(e), expect);
  EXPECT_EQ(e.storeLength(), 37);
}

TEST_F(ExprForm, NullSourceAndNoCodeStoreTheirShortForms) {
  Expr nullSource;
  ASSERT_TRUE(nullSource.compile(String()));
  EXPECT_TRUE(nullSource.isNull());
  // A compiled null source still has one code word, the final null, so the form is 4 + 4 + 4 + 2 =
  // 14 bytes. An Expr that was never compiled stores length 0 and no words, which gives 12.
  EXPECT_EQ(stored(nullSource), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}));

  Expr noCode;
  EXPECT_TRUE(noCode.isNull());
  EXPECT_FALSE(noCode.hasCode());
  Bytes b = stored(noCode);
  EXPECT_EQ(b, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Expr back;
  EXPECT_EQ(back.load(b.data(), static_cast<int32_t>(b.size())), 12);
  EXPECT_FALSE(back.hasCode());
  EXPECT_EQ(back.debugExpr(), String("nil"));
}

TEST_F(ExprForm, StoreLengthEqualsTheBytesWritten) {
  const char *sources[] = {"1", "'abc' + \"\" + null", "object x = 2; while (x < 5) x += 1; x",
                           "if (1 == 2) 'a'; else 'b'; num('3') + 4.25", "$HOME"};
  for (const char *src : sources) {
    Expr e(String(src), nullptr, nullptr);
    ASSERT_TRUE(e.hasCode()) << src << ": " << text(e.errorDescr());
    Bytes b = stored(e);
    Expr back;
    // On success load returns the number of bytes it consumed, so equality with the size shows
    // that nothing was left over.
    ASSERT_EQ(back.load(b.data(), static_cast<int32_t>(b.size())), static_cast<int32_t>(b.size())) << src;
    EXPECT_EQ(back.storeLength(), static_cast<int32_t>(b.size())) << src;
    EXPECT_EQ(stored(back), b) << src;
  }
  Expr mixed;
  buildMixed(mixed);
  stored(mixed);
}

TEST_F(ExprForm, StringOperandsAreAlignedAndHeldByIndex) {
  Expr e(String("'x'"), nullptr, nullptr);
  using I = Instruction;
  std::vector<ExprWord> w = words(e);
  ASSERT_EQ(w.size(), 6u);
  EXPECT_EQ(w[0], I::pad);
  EXPECT_EQ(w[1], I::string_type);
  // The operand is a 32-bit value spread over words 2 and 3, hence the read through readCodeLong
  // instead of a single word.
  EXPECT_EQ(readCodeLong(&w[2]), 0);  // the first text of the expression's table
  EXPECT_EQ(text(e.operandString(&e.codeWords()[2])), "x");
  EXPECT_EQ(w[4], I::stop);
  EXPECT_EQ(w[5], I::null);
}

TEST_F(ExprForm, StoreLoadAndSendReceiveKeepEveryOperand) {
  Expr e;
  buildMixed(e);
  const std::vector<ExprWord> code = words(e);
  Bytes b = stored(e);

  Expr loaded;
  ASSERT_EQ(loaded.load(b.data(), static_cast<int32_t>(b.size())), static_cast<int32_t>(b.size()))
      << text(loaded.errorDescr());
  TestConnection c(3);
  c << e;
  c.flushBuff();
  Expr received;
  c >> received;
  ASSERT_FALSE(c.failed()) << text(received.errorDescr());

  for (const Expr *x : {&loaded, &received}) {
    std::vector<ExprWord> got = words(*x);
    ASSERT_EQ(got.size(), code.size());
    EXPECT_EQ(x->debugExpr(), e.debugExpr());
    // String operands are indices; their texts must match, everything else
    // word for word.
    for (size_t i = 0; i < code.size(); i += 1 + Instruction::operandWords(code[i])) {
      // This has to be fatal: the loop steps by the operand count of code[i], and after a mismatch
      // the operands of got would be read at the wrong places.
      ASSERT_EQ(got[i], code[i]) << i;
      if (code[i] == Instruction::string_type) {
        const String &want = e.operandString(&e.codeWords()[i + 1]);
        const String &have = x->operandString(&x->codeWords()[i + 1]);
        // Lengths are compared besides the texts because buildMixed holds both a null string and
        // one made from a null pointer with HIGH_LENGTH.
        EXPECT_EQ(want.length(), have.length()) << i;
        EXPECT_EQ(cmp(want, have), 0) << i;
      } else {
        for (int32_t k = 1; k <= Instruction::operandWords(code[i]); k++) EXPECT_EQ(got[i + k], code[i + k]) << i;
      }
    }
    EXPECT_EQ(x->storeLength(), e.storeLength());
  }
}

TEST_F(ExprForm, ConnectionFormIsWordExact) {
  Expr e(String("'ab'"), nullptr, nullptr);
  TestConnection c(3);
  c << e;
  c.flushBuff();
  TestConnection expect(3);
  // The order is source, flags, then one 32-bit word per instruction, with a string's text in
  // place of its index. No code length is sent; the final null ends the form.
  expect << String("'ab'") << int32_t{0} << int32_t{Instruction::pad} << int32_t{Instruction::string_type}
         << String("ab") << int32_t{Instruction::stop} << int32_t{Instruction::null};
  expect.flushBuff();
  EXPECT_EQ(c.words(), expect.words());

  Expr none;
  TestConnection n(3);
  n << none;
  n.flushBuff();
  TestConnection nexpect(3);
  // Even without code a null instruction is sent, since the reader has no length to tell it where
  // to stop. The stored form says the same with code length 0.
  nexpect << String() << int32_t{0} << int32_t{Instruction::null};
  nexpect.flushBuff();
  EXPECT_EQ(n.words(), nexpect.words());
}

namespace {

void twice(ExprStack &s) {
  Num n = toNum(s.value());
  n *= Num(2);
  s.push(AnyValue(n));
}
void neg(ExprStack &s) { s.push(AnyValue(-toNum(s.value()))); }

}  // namespace

TEST_F(ExprForm, LoadAndReceiveRebindFunctionsByName) {
  Expr e;
  e.addFunction("twice", twice, nullptr);
  ASSERT_TRUE(e.compile(String("twice(4) + num('1')")));
  Bytes b = stored(e);
  TestConnection c(4);
  c << e;
  c.flushBuff();

  // The receivers know other functions first, so "twice" has another id.
  for (int viaConnection = 0; viaConnection < 2; viaConnection++) {
    Expr r;
    // Ten built-ins hold ids 0 to 9, so "twice" was 10 in the sender but is 11 here, where "neg"
    // took 10. Were the old id kept, the result would be -4 + 1 = -3 and not 8 + 1 = 9.
    r.addFunction("neg", neg, nullptr);
    r.addFunction("twice", twice, nullptr);
    if (viaConnection) {
      c >> r;
      ASSERT_FALSE(c.failed());
    } else {
      ASSERT_GT(r.load(b.data(), static_cast<int32_t>(b.size())), 0);
    }
    ASSERT_TRUE(r.resolveObjects()) << text(r.errorDescr());
    EXPECT_EQ(cmp(r.eval(), AnyValue(int32_t{9})), 0) << viaConnection;
  }
}

TEST_F(ExprForm, LoadIntoAUsedExpressionKeepsTheBuiltIns) {
  Expr src(String("num('5') + 1"), nullptr, nullptr);
  Bytes b = stored(src);
  Expr e(String("string(2)"), nullptr, nullptr);
  ASSERT_TRUE(e.resolveObjects());
  ASSERT_GT(e.load(b.data(), static_cast<int32_t>(b.size())), 0);
  ASSERT_TRUE(e.resolveObjects()) << text(e.errorDescr());
  EXPECT_EQ(cmp(e.eval(), AnyValue(int32_t{6})), 0);
  // Reading into a used expression must neither drop the ten built-ins nor append second copies of
  // them.
  EXPECT_EQ(e.functions().size(), 10u);
}

TEST_F(ExprForm, MalformedStoredFormsAreRefused) {
  using I = Instruction;
  struct Case {
    const char *what;
    Bytes bytes;
  };
  Bytes unknownId = form(2, {60, I::null});
  // The code has words 0 to 5: address 4 is the stop, while 40 lies outside.
  Bytes ifOutside = form(6, {I::if_inst, 4, 0, 40, I::stop, I::null});
  // Word 6 is inside the code but is the first half of the int_type operand at 6 and 7, so a range
  // check alone would accept it.
  Bytes ifIntoOperand = form(9, {I::if_inst, 6, 0, 8, I::pad, I::int_type, 0, 1, I::null});
  // Address 0 is accepted as a missing branch of an if, as in buildMixed, but a while needs a
  // body.
  Bytes whileZero = form(5, {I::while_inst, 0, 4, I::stop, I::null});
  // With 2 words declared, int_type at word 1 is the last one and its operand would fill words 2
  // and 3.
  Bytes pastLength = form(2, {I::pad, I::int_type, 0, 5, I::null});
  Bytes shortBytes = form(3, {I::pad, I::stop});
  Bytes noNull = form(2, {I::stop, I::stop});
  Bytes tooLong = form(70000, {I::null});
  Bytes longerThanSaid = form(3, {I::null, I::null, I::null});
  Bytes functionNoName = form(6, {I::pad, I::int_type, 0, 0, I::function, I::null});
  Bytes stringTooLong = form(4, {I::pad, I::string_type, 0x0001, 0x0000, I::null});
  // The length reads 0x1000, or 4,096 bytes, and a single byte follows.
  Bytes sourceTooLong = {0, 0, 0x10, 0, 'a'};
  std::vector<Case> cases = {
      {"instruction id outside the set", unknownId},
      {"if address outside the code", ifOutside},
      {"if address inside an operand", ifIntoOperand},
      {"while body address 0", whileZero},
      {"operand past the code length", pastLength},
      {"bytes end early", shortBytes},
      {"no final null", noNull},
      {"code length over 65,535", tooLong},
      {"null before the declared length", longerThanSaid},
      {"function without a name", functionNoName},
      {"string operand longer than the bytes", stringTooLong},
      {"source longer than the bytes", sourceTooLong},
  };
  for (const Case &c : cases) {
    Expr e;
    EXPECT_EQ(e.load(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), -1) << c.what;
    EXPECT_FALSE(e.hasCode()) << c.what;
    EXPECT_FALSE(e.errorDescr().isNull()) << c.what;
  }
}

TEST_F(ExprForm, MalformedConnectionFormsAreRefused) {
  using I = Instruction;
  struct Case {
    const char *what;
    std::vector<int32_t> words;
  };
  // Each list starts with a null source and flags 0, so code positions count from the third word.
  // In the case of the wide address, 0x10003 cut to 16 bits would be 3, the position of the stop,
  // so the range must be tested before narrowing.
  std::vector<Case> cases = {
      {"instruction id outside the set", {0, 0, 60, I::null}},
      {"negative instruction id", {0, 0, -3, I::null}},
      {"if address outside the code", {0, 0, I::if_inst, 4, 0, 400, I::stop, I::null}},
      {"address word above 16 bits", {0, 0, I::while_inst, 0x10003, 3, I::stop, I::null}},
      {"function without a name", {0, 0, I::int_type, 0, I::function, I::arg_end, I::null}},
      // Re-binding rewrites the id just before a call; an id elsewhere in
      // the code (here a constant before a bool) is never taken for it.
      {"function id not next to its call",
       {0, 0, I::string_type, 1, 'f', I::int_type, 7, I::bool_type, 1, I::function, I::arg_end, I::null}},
      {"stream ends early", {0, 0, I::stop}},
  };
  for (const Case &c : cases) {
    TestConnection conn(3);
    conn.load(c.words);
    Expr e;
    conn >> e;
    EXPECT_TRUE(conn.failed()) << c.what;
    EXPECT_FALSE(e.hasCode()) << c.what;
    EXPECT_FALSE(e.errorDescr().isNull()) << c.what;
  }
}

TEST_F(ExprForm, CodePastSixtyFiveThousandWordsIsRefused) {
  Expr e;
  e.begin();
  // Emitting past the limit reports nothing by itself; the failure comes out of end(), which also
  // drops the code.
  for (int i = 0; i < 70000; i++) e.code(Instruction::pad);
  e.code(Instruction::null);
  EXPECT_EQ(e.end(), -1);
  EXPECT_FALSE(e.hasCode());
  EXPECT_EQ(cmp(e.errorDescr(), libMsg("EXPRTOOLONG")), 0);
  // The buffer is usable again at once.
  EXPECT_TRUE(e.compile(String("2")));
}

TEST_F(ExprForm, EmittersSetTheFlags) {
  struct Case {
    Instruction::Id id;
    int32_t flags;
  };
  const Case cases[] = {{Instruction::local_get, Expr::HAVE_LVALUE | Expr::IS_COMPLEX},
                        {Instruction::foreign_obj_set, Expr::HAVE_LVALUE | Expr::IS_COMPLEX},
                        {Instruction::today, Expr::IS_COMPLEX},
                        {Instruction::function, Expr::IS_COMPLEX},
                        {Instruction::get_env, Expr::HAVE_ENV_VARS},
                        {Instruction::void_value, Expr::CAN_BE_VOID},
                        {Instruction::msg, Expr::HAVE_MSGS},
                        {Instruction::add, 0}};
  for (const Case &c : cases) {
    Expr e;
    e.begin();
    e.code(c.id);
    e.code(Instruction::null);
    ASSERT_EQ(e.end(), 0);
    // The comparison is exact, so a flag left over or set by the closing null would fail too, most
    // visibly for add, which expects 0.
    EXPECT_EQ(e.flags(), c.flags) << Instruction::descr(c.id);
  }
}

TEST_F(ExprForm, AddFunctionKeepsPlacesAndLowerCases) {
  Expr e;
  // The name is lower-cased before the lookup, so "NUM" finds the built-in at place 2, and a null
  // function pointer leaves the existing exec in place.
  EXPECT_EQ(e.addFunction("NUM", nullptr, nullptr), 2);
  EXPECT_NE(e.functions()[2].exec, nullptr);
  int32_t id = e.addFunction("Mine", nullptr, nullptr);
  EXPECT_EQ(id, 10);
  // A second call with the same name keeps id 10 and fills in the pointer that was null before.
  EXPECT_EQ(e.addFunction("mine", twice, nullptr), 10);
  EXPECT_EQ(e.functions()[10].exec, twice);
  EXPECT_EQ(text(e.functions()[10].name), "mine");
}

TEST_F(ExprForm, CopyIsIndependentAndSharesTexts) {
  Expr *e = new Expr(String("'abc' + 'd'"), nullptr, nullptr);
  ASSERT_TRUE(e->resolveObjects());
  Expr copy(*e);
  // The original goes before the copy is evaluated, so the copy may not lean on memory the
  // original owned. It also needs no resolveObjects of its own.
  delete e;
  EXPECT_EQ(text(toString(copy.eval())), "abcd");
}
