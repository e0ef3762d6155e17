// ColumnDef: the description of one result column as the client receives
// it (type, SQL type, width, decimals, heading, display length), and the
// array of them that a RowHeader owns.
#pragma once

#include <cstdint>

#include "arrays/ptrarray.h"
#include "dbconn/columntype.h"
#include "itypes/string.h"

struct ColumnDef {
  // Column type codes as they travel (RowHeader::convert maps value
  // types); ColumnDef::CT_NUM and the others name them here too.
  using Type = ColumnType;
  using enum ColumnType;

  Type type;
  // The SQL type index (a row of the SQL type table; a field's attribute
  // word), -1 for constants, expressions and columns without one.
  int16_t sqlType;
  int32_t width;
  int32_t decimals;
  String name;
  int32_t length;
};

// Blocks of 10 slots; the owner deletes the ColumnDefs.
class ColumnDefPtrArray : public PtrArray<ColumnDef> {
 public:
  ColumnDefPtrArray() : PtrArray<ColumnDef>(0, 10) {}
};
