// RowHeader: what a statement's output looks like: where it goes (the
// OUTPUT clause) and one ColumnDef per result column. It sends itself to the
// client before the rows and computes the stored length of a row, which
// decides how many rows fit into one reply.
//
// Wire form (send), every item a word or a text of the connection:
//   output kind; graph type; inverted (0/1); first and second printer
//   number; text name; text delimiters; destination; text destination;
//   ncols; then per column: type, sqlType, width, decimals, text name,
//   length.
// Stored row (offsetField): the columns one after the other, no padding:
//   num and float 16 bytes, string 4 bytes of big-endian length and the
//   bytes, bool, date, time and int 4, object 8, binary 20.
#pragma once

#include <cstdint>

#include "engine/columndef.h"
#include "itypes/string.h"

class Node;
class ShadowConnection;

class RowHeader {
 public:
  // Output kinds of the OUTPUT clause.
  static constexpr int32_t PLAIN = 0;
  static constexpr int32_t REPORT = 2;
  static constexpr int32_t GRAPH = 3;
  static constexpr int32_t DELIMITED = 5;

  RowHeader();
  ~RowHeader();
  RowHeader(const RowHeader &) = delete;
  RowHeader &operator=(const RowHeader &) = delete;

  // The column type of a value type; -1 for a code that has none.
  static int32_t convert(int16_t valueType);

  // Appends a column; -1 (nothing added) for a type outside the codes.
  int32_t addColumn(ColumnDef::Type type, int32_t width, int32_t decimals, const String &name, int32_t length,
                    int32_t sqlType);
  int32_t addColumn(int16_t valueType, int32_t width, int32_t decimals, const String &name, int32_t length,
                    int32_t sqlType);

  // The output fields from the OUTPUT clause list [int kind, text name,
  // ...] as the grammar builds it; -1 (nothing changed) for a list of
  // another shape.
  int32_t initOutput(Node *output);
  // The wire form, through the connection's own operators (so a Java
  // connection encodes its texts).
  void send(ShadowConnection *c) const;

  // Byte offset of column n (n = -1: the length of the whole row). With a
  // row of rowBytes bytes, string lengths are read from it (only within
  // those bytes; -1 when they do not fit); without, a string counts as
  // width + 4. At most INT32_MAX.
  int32_t offsetField(const char *row, int32_t rowBytes, int32_t n) const;
  int32_t storeLength() const { return offsetField(nullptr, 0, -1); }

  int32_t getnCols() const { return ncols_; }
  ColumnDef::Type getColumnType(int32_t n) const { return column(n).type; }
  int32_t getColumnSqlType(int32_t n) const { return column(n).sqlType; }
  int32_t getColumnWidth(int32_t n) const { return column(n).width; }
  int32_t getColumnDec(int32_t n) const { return column(n).decimals; }
  const String &getColumnName(int32_t n) const { return column(n).name; }
  int32_t getColumnLength(int32_t n) const { return column(n).length; }

 private:
  const ColumnDef &column(int32_t n) const;

  int32_t ncols_ = 0;
  ColumnDefPtrArray columns_;
  int32_t kind_ = 0;
  String name_;
  int32_t destination_ = 0;
  String destText_;
  bool inverted_ = false;
  int32_t graphType_ = 0;
  String delimiters_;
  int32_t printers_[2] = {0, 0};
};
