// ZelRowHeader: the description of a statement's output as zelsrv sends it
// before the rows (the OUTPUT clause's fields, then one ZelColumn per result
// column), and the reading of packed rows by those columns into texts.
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

class Connection;
class Num;

// Column type codes of the header.
enum ZelColumnType : int32_t {
  ZEL_COL_NUM = 0,
  ZEL_COL_FLOAT = 1,
  ZEL_COL_STRING = 2,
  ZEL_COL_BOOL = 3,
  ZEL_COL_DATE = 4,
  ZEL_COL_TIME = 5,
  ZEL_COL_INT = 6,
  ZEL_COL_BINARY = 7,
  ZEL_COL_OBJECT = 8,
};

struct ZelColumn {
  int32_t type = ZEL_COL_STRING;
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
  // Reads one row of these columns from c.
  ZelRow readRow(Connection &c) const;
};

// Values read by readRow are texts: a number with its column's decimals
// (a point as the separator), a date and a time in the library's default
// forms, a boolean true or false, an object as the library writes one, a
// binary-object id as its 20 hexadecimal digits. zelNumText is the number's.
std::string zelNumText(const Num &n, int32_t decimals);
