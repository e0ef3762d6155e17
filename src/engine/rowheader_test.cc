/*
 * Checks the header in two ways: the words it sends over a real connection of each transport, and
 * the results of its parsing, type conversion and offset arithmetic. For the wire tests, each
 * entry of OUTPUT_CASES builds a clause, initOutput reads it, addTwoColumns appends a fixed pair
 * of columns, and sentBody returns what the client received. expectedWords builds the same words
 * by hand from the entry's Output, so it must change together with addTwoColumns and with send.
 * The plain tests need no connection.
 */
#include "engine/rowheader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/list.h"
#include "engine/value.h"
#include "lib/shadowconn_testutil.h"

namespace {

// A text as the connection sends it: the length word (0 for the empty or
// null text), then four characters a word in memory order, or, on a Java
// connection, two 16-bit units a word (the first in bits 16-31).
void addText(std::vector<int32_t> &w, const std::string &s, bool java) {
  // The length counts characters, not words: "amount" is 6 followed by two words ("amou", then
  // "nt" and two zero bytes), or by three on a Java connection.
  w.push_back(static_cast<int32_t>(s.size()));
  for (size_t i = 0; i < s.size(); i += java ? 2 : 4) {
    if (java) {
      // The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended over
      // the other half.
      const uint32_t hi = static_cast<unsigned char>(s[i]);
      // An odd length leaves the low half of the last word 0: "a" gives 0x00610000.
      const uint32_t lo = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
      w.push_back(static_cast<int32_t>(hi << 16 | lo));
    } else {
      int32_t word = 0;
      memcpy(&word, s.data() + i, std::min<size_t>(4, s.size() - i));
      w.push_back(word);
    }
  }
}

// The cases fill this struct by position, so the order of its members matters.
struct Output {
  int32_t kind, graphType, inverted, printer1, printer2;
  std::string name, delimiters;
  int32_t destination;
  std::string destText;
};

// The header of o with the two columns that addTwoColumns declares.
std::vector<int32_t> expectedWords(const Output &o, bool java) {
  std::vector<int32_t> w{o.kind, o.graphType, o.inverted, o.printer1, o.printer2};
  addText(w, o.name, java);
  addText(w, o.delimiters, java);
  w.push_back(o.destination);
  addText(w, o.destText, java);
  w.push_back(2);
  // Type, sqlType, width and decimals come before the name, the length after it.
  w.insert(w.end(), {0, 3, 10, 2});
  addText(w, "amount", java);
  w.push_back(12);
  w.insert(w.end(), {2, -1, 20, 0});
  addText(w, "name", java);
  w.push_back(20);
  return w;
}

void addTwoColumns(RowHeader &h) {
  // One column goes through each overload; VT_NUM must arrive as column type 0, the first word
  // that expectedWords lists for it.
  ASSERT_EQ(h.addColumn(static_cast<int16_t>(VT_NUM), 10, 2, String("amount"), 12, 3), 0);
  ASSERT_EQ(h.addColumn(ColumnDef::CT_STRING, 20, 0, String("name"), 20, -1), 0);
}

struct OutputCase {
  const char *what;
  Node *(*clause)();
  Output expected;
};

// Each clause is a function, not a list, because the test frees the list it gets and runs once for
// each transport. The plain and report clauses carry a delimiter cell, yet "" is expected:
// initOutput reads that cell for DELIMITED alone.
const OutputCase OUTPUT_CASES[] = {
    {"the empty OUTPUT form",
     [] { return list(cell::Int{0}, cell::Text{""}, cell::Int{4}, cell::Text{""}, cell::Int{0}, cell::Text{"\t\n"}); },
     {0, 0, 0, 0, 0, "", "", 4, ""}},
    {"plain to a file",
     [] {
       return list(cell::Int{0}, cell::Text{""}, cell::Int{1}, cell::Text{"out.txt"}, cell::Int{0},
                   cell::Text{"\t\n"});
     },
     {0, 0, 0, 0, 0, "", "", 1, "out.txt"}},
    {"a report",
     [] {
       return list(cell::Int{2}, cell::Text{"monthly"}, cell::Int{2}, cell::Text{""}, cell::Int{1},
                   cell::Text{"\t\n"});
     },
     {2, 0, 0, 0, 0, "monthly", "", 2, ""}},
    {"a graph to a printer without numbers",
     [] {
       // Printer flag 1 gives destination 2, and the two absent number cells give -1 each.
       return list(cell::Int{3}, cell::Text{""}, cell::Sub{list(cell::Int{5}, cell::Int{1})}, cell::Int{1});
     },
     {3, 5, 1, -1, -1, "", "", 2, ""}},
    {"a graph to a printer with numbers",
     [] {
       // The numbers are Long cells here, which must be accepted like Int cells.
       return list(cell::Int{3}, cell::Text{""}, cell::Sub{list(cell::Int{2}, cell::Int{0})}, cell::Int{1},
                   cell::Long{7}, cell::Long{8});
     },
     {3, 2, 0, 7, 8, "", "", 2, ""}},
    {"a graph without a printer",
     [] {
       // Printer flag 0 adds bit 1 to the destination: 1 | 2 = 3.
       return list(cell::Int{3}, cell::Text{""}, cell::Sub{list(cell::Int{0}, cell::Int{0})}, cell::Int{0});
     },
     {3, 0, 0, -1, -1, "", "", 3, ""}},
    {"delimited",
     [] {
       return list(cell::Int{5}, cell::Text{""}, cell::Int{3}, cell::Text{""}, cell::Int{1}, cell::Text{";|"});
     },
     {5, 0, 0, 0, 0, "", ";|", 3, ""}},
};

template <class Conn>
class RowHeaderWireTest : public shadowtest::ConnFixture<Conn> {
 protected:
  std::vector<int32_t> sentBody(const RowHeader &h) {
    // The base class depends on Conn, so its members are found only through this->. The reply has
    // to be finished before the client side can read the piece.
    this->conn->prepare(0);
    h.send(this->conn.get());
    EXPECT_EQ(this->conn->reply(), 0);
    const std::vector<char> piece = this->clientReceivesPiece();
    EXPECT_GE(piece.size(), 12u);
    // The first 12 bytes of the piece are not part of what send wrote and are skipped.
    std::vector<int32_t> words((piece.size() - 12) / 4);
    if (!words.empty()) memcpy(words.data(), piece.data() + 12, words.size() * 4);
    return words;
  }
};

using Transports = testing::Types<ShadowConnection, JavaShadowConnection>;
TYPED_TEST_SUITE(RowHeaderWireTest, Transports);

TYPED_TEST(RowHeaderWireTest, EveryOutputKindWithTwoColumns) {
  const bool java = std::is_same_v<TypeParam, JavaShadowConnection>;
  for (const OutputCase &c : OUTPUT_CASES) {
    RowHeader h;
    Node *clause = c.clause();
    ASSERT_EQ(h.initOutput(clause), 0) << c.what;
    // Freed before the send, so the header can rely only on what initOutput stored.
    list_free(clause);
    addTwoColumns(h);
    EXPECT_EQ(this->sentBody(h), expectedWords(c.expected, java)) << c.what;
  }
}

TYPED_TEST(RowHeaderWireTest, AFreshHeaderHasNullTextsAndZeroFields) {
  const bool java = std::is_same_v<TypeParam, JavaShadowConnection>;
  RowHeader h;
  addTwoColumns(h);
  // Null texts are expected as a bare length word of 0, just like empty ones.
  EXPECT_EQ(this->sentBody(h), expectedWords({0, 0, 0, 0, 0, "", "", 0, ""}, java));
}

TEST(RowHeaderTest, MalformedOutputClausesAreRefused) {
  // In order: no list, an unknown kind, a kind that is a text, a destination that is a text, a
  // list that ends after the name, DELIMITED without its delimiter, then three graphs: a spec that
  // is no list, a spec without the inverted cell, and no printer flag.
  Node *(*bad[])() = {
      [] { return static_cast<Node *>(nullptr); },
      [] { return list(cell::Int{7}, cell::Text{""}, cell::Int{4}, cell::Text{""}); },
      [] { return list(cell::Text{"0"}, cell::Text{""}, cell::Int{4}, cell::Text{""}); },
      [] { return list(cell::Int{0}, cell::Text{""}, cell::Text{"4"}, cell::Text{""}); },
      [] { return list(cell::Int{0}, cell::Text{""}); },
      [] { return list(cell::Int{5}, cell::Text{""}, cell::Int{4}, cell::Text{""}, cell::Int{1}); },
      [] { return list(cell::Int{3}, cell::Text{""}, cell::Int{1}, cell::Int{1}); },
      [] { return list(cell::Int{3}, cell::Text{""}, cell::Sub{list(cell::Int{1})}, cell::Int{1}); },
      [] { return list(cell::Int{3}, cell::Text{""}, cell::Sub{list(cell::Int{1}, cell::Int{0})}); },
  };
  for (auto make : bad) {
    RowHeader h;
    Node *clause = make();
    EXPECT_EQ(h.initOutput(clause), -1);
    list_free(clause);
  }
}

TEST(RowHeaderTest, ColumnsAndTheirTypes) {
  const struct {
    int16_t valueType;
    int32_t columnType;
  } table[] = {{0, 0}, {4, 1}, {1, 2}, {5, 3}, {2, 4}, {3, 5}, {10, 6}, {9, 7}, {8, 8},
               {-1, -1}, {6, -1}, {7, -1}, {11, -1}};
  // The literal numbers pin the column type codes, which go out on the wire. 6, 7 and 11 lie
  // beside valid codes and must give -1.
  for (const auto &row : table) EXPECT_EQ(RowHeader::convert(row.valueType), row.columnType) << row.valueType;

  RowHeader h;
  EXPECT_EQ(h.addColumn(static_cast<int16_t>(VT_UNSET), 1, 0, String("x"), 1, -1), -1);
  // 9 is one past CT_OBJECT, the last code accepted.
  EXPECT_EQ(h.addColumn(static_cast<ColumnDef::Type>(9), 1, 0, String("x"), 1, -1), -1);
  EXPECT_EQ(h.getnCols(), 0);
  ASSERT_EQ(h.addColumn(static_cast<int16_t>(VT_DATE), 8, 0, String("born"), 10, 12), 0);
  EXPECT_EQ(h.getnCols(), 1);
  EXPECT_EQ(h.getColumnType(0), ColumnDef::CT_DATE);
  EXPECT_EQ(h.getColumnSqlType(0), 12);
  EXPECT_EQ(h.getColumnWidth(0), 8);
  EXPECT_EQ(h.getColumnDec(0), 0);
  EXPECT_EQ(h.getColumnName(0), String("born"));
  EXPECT_EQ(h.getColumnLength(0), 10);
  // More than one block of 10.
  for (int i = 0; i < 25; ++i) ASSERT_EQ(h.addColumn(ColumnDef::CT_INT, 9, 0, String("c"), 9, -1), 0);
  EXPECT_EQ(h.getnCols(), 26);
  // A date and 25 ints, 4 bytes each: 104.
  EXPECT_EQ(h.storeLength(), 26 * 4);
}

TEST(RowHeaderTest, StoredLengths) {
  RowHeader h;
  ASSERT_EQ(h.addColumn(ColumnDef::CT_NUM, 10, 2, String("n"), 12, -1), 0);
  ASSERT_EQ(h.addColumn(ColumnDef::CT_STRING, 10, 0, String("s"), 10, -1), 0);
  ASSERT_EQ(h.addColumn(ColumnDef::CT_INT, 9, 0, String("i"), 9, -1), 0);
  // 16 for the number, 4 + 10 for the string at its full width, 4 for the int.
  EXPECT_EQ(h.storeLength(), 34);
  EXPECT_EQ(h.offsetField(nullptr, 0, 0), 0);
  EXPECT_EQ(h.offsetField(nullptr, 0, 1), 16);
  EXPECT_EQ(h.offsetField(nullptr, 0, 2), 30);
  // With three columns, 3 would still be accepted as the end of the row; 4 is the first index
  // refused.
  EXPECT_EQ(h.offsetField(nullptr, 0, 4), -1);

  // A stored row whose string holds 3 bytes.
  std::vector<char> row(16, 0);
  row.insert(row.end(), {0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 9});
  const int32_t n = static_cast<int32_t>(row.size());
  // The real length counts instead of the width: 16 + 4 + 3 = 23, and the int after it makes 27.
  EXPECT_EQ(h.offsetField(row.data(), n, 2), 23);
  EXPECT_EQ(h.offsetField(row.data(), n, -1), 27);
  // Lengths are read only within the bytes given.
  EXPECT_EQ(h.offsetField(row.data(), 18, 2), -1);
  // Here the length word fits, ending at 20, but the 3 bytes it announces would end at 23 > 22.
  EXPECT_EQ(h.offsetField(row.data(), 22, 2), -1);
  // The length becomes 0xff000003. Read as signed it would be negative and pull the offset back;
  // read as unsigned it runs far past the row.
  row[16] = static_cast<char>(0xff);
  EXPECT_EQ(h.offsetField(row.data(), n, 2), -1);

  RowHeader every;
  for (int32_t type = 0; type <= 8; ++type) {
    ASSERT_EQ(every.addColumn(static_cast<ColumnDef::Type>(type), 6, 0, String("c"), 6, -1), 0);
  }
  // The string counts 6 + 4 = 10; a type added to ColumnDef needs its own term here and a case in
  // offsetField.
  EXPECT_EQ(every.storeLength(), 16 + 16 + 10 + 4 + 4 + 4 + 4 + 20 + 8);

  // Widths near 2^31 do not overflow.
  RowHeader wide;
  ASSERT_EQ(wide.addColumn(ColumnDef::CT_STRING, INT32_MAX, 0, String("a"), 1, -1), 0);
  ASSERT_EQ(wide.addColumn(ColumnDef::CT_STRING, INT32_MAX, 0, String("b"), 1, -1), 0);
  // The first column alone passes the limit, so the result is the cap and not a wrapped sum.
  EXPECT_EQ(wide.storeLength(), INT32_MAX);
}

}  // namespace
