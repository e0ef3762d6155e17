// ZelRowHeader: the description of a statement's output as zelsrv sends it
// before the rows (the OUTPUT clause's fields, then one ZelColumn per result
// column), and the reading of packed rows by those columns, into texts or
// into the values as they travelled.
//
// Wire form of the header (words of the reply body, texts as the stream's
// Strings): kind, graph type, inverted, printer 1, printer 2, name,
// delimiters, destination, destination text, ncols, then per column: type,
// SQL type, width, decimals, heading, length.
//
// A row: the columns in order, each by its column type: num and float a
// Num, string a text, bool a word (the null long for null), date a Date,
// time a Time, int a word, binary five words, object two words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbconn/columntype.h"
#include "itypes/num.h"

class Connection;

struct ZelColumn {
  int32_t type = CT_STRING;  // a ColumnType
  int32_t sqlType = -1;
  int32_t width = 0;
  int32_t decimals = 0;
  std::string name;
  int32_t length = 0;
  // Numbers and times align right in a table, texts left.
  bool alignRight() const;
};

// One value of a row: its text form, or null.
using ZelValue = std::optional<std::string>;
using ZelRow = std::vector<ZelValue>;

// One value of a row in the form it travelled, for callers that compute with
// the values rather than show them: a number (CT_NUM, CT_FLOAT) as its Num,
// an integer or a boolean (CT_INT, CT_BOOL) as its word, every other type as
// its text form (as in ZelRow).
struct ZelField {
  bool null = true;
  int32_t word = 0;
  Num num;
  std::string text;
};

struct ZelRowHeader {
  // More columns than any statement can have: a header that claims more is
  // malformed.
  static constexpr int32_t kMaxColumns = 1024;

  int32_t kind = 0;
  int32_t graphType = 0;
  int32_t inverted = 0;
  int32_t printer1 = -1;
  int32_t printer2 = -1;
  std::string name;
  std::string delimiters;
  int32_t destination = 0;
  std::string destinationText;
  std::vector<ZelColumn> columns;

  // Reads the header from the reply on c: false when it is malformed (a
  // column count out of range).
  bool read(Connection &c);
  // Reads one row of these columns from c into fields, one a column (the
  // vector is reused: a caller reading many rows keeps one).
  void readFields(Connection &c, std::vector<ZelField> &fields) const;
  // The text forms of a row read by readFields.
  ZelRow texts(const std::vector<ZelField> &fields) const;
  // Reads one row of these columns from c as texts.
  ZelRow readRow(Connection &c) const;
};

// Values read by readRow are texts: a number with its column's decimals
// (a point as the separator), a date and a time in the library's default
// forms, a boolean true or false, an object as the library writes one, a
// binary-object id as its 20 hexadecimal digits. zelNumText is the number's.
std::string zelNumText(const Num &n, int32_t decimals);
