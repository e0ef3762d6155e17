// ColumnDef: the description of one result column as the client receives
// it (type, SQL type, width, decimals, heading, display length), and the
// array of them that a RowHeader owns.
#pragma once

#include <cstdint>

#include "arrays/ptrarray.h"
#include "itypes/string.h"

struct ColumnDef {
  // Column type codes as they travel (RowHeader::convert maps value types).
  enum Type : int32_t {
    CT_NUM = 0,
    CT_FLOAT = 1,
    CT_STRING = 2,
    CT_BOOL = 3,
    CT_DATE = 4,
    CT_TIME = 5,
    CT_INT = 6,
    CT_BINARY = 7,
    CT_OBJECT = 8,
  };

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
