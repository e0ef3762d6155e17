/*
 * Turns an operator code into its printable name by a linear search of a constant table. The names
 * are string literals, so a returned pointer stays valid for the whole run and must not be freed.
 * A code without an entry gives a fixed text instead of null, so a message can print any result
 * directly.
 */
#include "engine/opername.h"

namespace {

struct OperEntry {
  int32_t code;
  const char *name;
};

// Searched from the first entry: the order is part of the contract (no code
// is listed twice, so it only decides speed).
constexpr OperEntry OPERATORS[] = {
    {OP_NULL, "NULL"},
    {OP_EQ, "="},
    {OP_NE, "!="},
    {OP_GT, ">"},
    {OP_LT, "<"},
    {OP_GE, ">="},
    {OP_LE, "<="},
    {OP_IN, "IN"},
    {OP_NOT_IN, "NOT_IN"},
    {OP_BETWEEN, "BETWEEN"},
    {OP_NOT_BETWEEN, "NOT_BETWEEN"},
    {OP_LIKE, "LIKE"},
    {OP_NOT_LIKE, "NOT_LIKE"},
    {OP_IS_NULL, "IS NULL"},
    {OP_IS_NOT_NULL, "IS NOT NULL"},
    {OP_ADD, "+"},
    {OP_SUB, "-"},
    {OP_MUL, "*"},
    {OP_DIV, "/"},
    {OP_MOD, "%"},
    {OP_POW, "^"},
    {OP_UMINUS, "UNARY -"},
    {OP_CAT, "CAT"},
    {OP_SUBSTRING, "SUBSTRING"},
    {OP_SUBINDEX, "SUBINDEX"},
    {OP_SUM, "SUM"},
    {OP_AVG, "AVG"},
    {OP_COUNT, "COUNT"},
    {OP_MIN, "MIN"},
    {OP_MAX, "MAX"},
    {OP_RUNSUM, "RUNSUM"},
    {OP_RUNAVG, "RUNAVG"},
    {OP_RUNCOUNT, "RUNCOUNT"},
    {OP_RUNMIN, "RUNMIN"},
    {OP_RUNMAX, "RUNMAX"},
    {OP_DAYNAME, "DAYNAME"},
    {OP_MONTHNAME, "MONTHNAME"},
    {OP_DAY, "DAY"},
    {OP_MONTH, "MONTH"},
    {OP_YEAR, "YEAR"},
    {OP_IN_DESCR, "IN_DESCR"},
    {OP_STRING, "STRING"},
    {OP_NUM, "NUM"},
    {OP_INT, "INT"},
    {OP_MINOR, "MINOR"},
    {OP_MAJOR, "MAJOR"},
    {OP_SCLSUBQ, "SCLSUBQ"},
    {OP_INSCL, "INSCL"},
    {OP_NOT_INSCL, "NOT_INSCL"},
    {OP_INTBL, "INTBL"},
    {OP_NOT_INTBL, "NOT_INTBL"},
    {OP_ALLANY, "ALLANY"},
    {OP_NOT_ALLANY, "NOT_ALLANY"},
    {OP_EXISTS, "EXISTS"},
    {OP_NOT_EXISTS, "NOT_EXISTS"},
    {OP_OR, "OR"},
    {OP_AND, "AND"},
    {OP_NOT, "NOT"},
    {OP_IF, "IF"},
    {OP_ROUND, "ROUND"},
    {OP_TRUNC, "TRUNC"},
    {OP_ABS, "ABS"},
    {OP_LOWER, "LOWER"},
    {OP_UPPER, "UPPER"},
    {OP_LENGTH, "LENGTH"},
};
// Guards the number of entries only: adding or removing one must change the 65 too, while a wrong
// name or a repeated code would still compile.
static_assert(sizeof OPERATORS / sizeof OPERATORS[0] == 65, "the operator table has 65 entries");

}  // namespace

const char *OperName(int32_t code) {
  for (const OperEntry &e : OPERATORS) {
    // The whole word must match, arity included: 0x20009 has the low half of OP_BETWEEN (0x30009)
    // but finds no entry.
    if (e.code == code) return e.name;
  }
  return "Invalid Operator";
}

