// Operator codes of the query engine's expression and condition lists, and
// their names for messages (value type names: TypeName in value.h). An
// operator code is a 32-bit word: the high half is the arity (255 = a list
// of any length), the low half the operator; the low half's group tells
// comparisons (0x00xx), arithmetic and text operators (0x01xx), functions
// (0x02xx) and logical operators (0x03xx).
#pragma once

#include <cstdint>

enum OperCode : int32_t {
  OP_NULL = 0x0,
  OP_EQ = 0x20001,
  OP_NE = 0x20002,
  OP_GT = 0x20003,
  OP_LT = 0x20004,
  OP_GE = 0x20005,
  OP_LE = 0x20006,
  OP_IN = 0xff0007,
  OP_NOT_IN = 0xff0008,
  OP_BETWEEN = 0x30009,
  OP_NOT_BETWEEN = 0x3000a,
  OP_LIKE = 0x2000b,
  OP_NOT_LIKE = 0x2000c,
  OP_IS_NULL = 0x1000d,
  OP_IS_NOT_NULL = 0x1000e,
  OP_ADD = 0x20100,
  OP_SUB = 0x20101,
  OP_MUL = 0x20102,
  OP_DIV = 0x20103,
  OP_MOD = 0x20104,
  OP_POW = 0x20105,
  OP_UMINUS = 0x10106,
  OP_CAT = 0x20107,
  OP_SUBSTRING = 0x30108,
  OP_SUBINDEX = 0x20109,
  OP_SUM = 0x10200,
  OP_AVG = 0x10201,
  OP_COUNT = 0x10202,
  OP_MIN = 0x10203,
  OP_MAX = 0x10204,
  OP_RUNSUM = 0x10205,
  OP_RUNAVG = 0x10206,
  OP_RUNCOUNT = 0x10207,
  OP_RUNMIN = 0x10208,
  OP_RUNMAX = 0x10209,
  OP_DAYNAME = 0x10210,
  OP_MONTHNAME = 0x10211,
  OP_DAY = 0x10212,
  OP_MONTH = 0x10213,
  OP_YEAR = 0x10214,
  OP_IN_DESCR = 0x10215,
  OP_STRING = 0x10216,
  OP_NUM = 0x10217,
  OP_INT = 0x10234,
  OP_MINOR = 0xff0218,
  OP_MAJOR = 0xff0219,
  OP_SCLSUBQ = 0x50228,
  OP_INSCL = 0x50222,
  OP_NOT_INSCL = 0x50223,
  OP_INTBL = 0x50220,
  OP_NOT_INTBL = 0x50221,
  OP_ALLANY = 0x50224,
  OP_NOT_ALLANY = 0x50225,
  OP_EXISTS = 0x50226,
  OP_NOT_EXISTS = 0x50227,
  OP_OR = 0x20300,
  OP_AND = 0x20301,
  OP_NOT = 0x10302,
  OP_IF = 0x30303,
  OP_ROUND = 0x1020b,
  OP_TRUNC = 0x1020a,
  OP_ABS = 0x1020c,
  OP_LOWER = 0x1020f,
  OP_UPPER = 0x1020e,
  OP_LENGTH = 0x1020d,
};

// The arity of an operator code (255 for a list of any length).
constexpr int32_t operArity(int32_t code) { return (code >> 16) & 0xff; }

// The comparisons =, !=, >, <, >= and <=.
constexpr bool isComparison(int32_t op) { return op >= OP_EQ && op <= OP_LE; }
// The comparison with its operands exchanged (a < b is b > a).
constexpr int32_t mirrored(int32_t op) {
  switch (op) {
    case OP_GT: return OP_LT;
    case OP_LT: return OP_GT;
    case OP_GE: return OP_LE;
    case OP_LE: return OP_GE;
    default: return op;
  }
}

// The name of an operator code; "Invalid Operator" for a code not listed.
const char *OperName(int32_t code);

