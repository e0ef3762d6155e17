// The column type codes of a result's row header as they travel from zelsrv
// to its clients: the server writes each result column's code and then
// every value of that column in the code's form; a client reads the values
// by the same codes. The command's parameterIs takes the same codes for the
// kind of a parameter value. The numbers are the wire's; they never change.
#pragma once

#include <cstdint>

enum ColumnType : int32_t {
  CT_NUM = 0,     // a Num
  CT_FLOAT = 1,   // a Num
  CT_STRING = 2,  // a String
  CT_BOOL = 3,    // a word, the null long for null
  CT_DATE = 4,    // a Date
  CT_TIME = 5,    // a Time
  CT_INT = 6,     // a word, INT32_MIN for null
  CT_BINARY = 7,  // five words of a binary-object id
  CT_OBJECT = 8,  // an object id
};
