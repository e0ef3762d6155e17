// DbExpr: an expression whose global objects are the fields of one table,
// read from the table's record buffer at a given row. It serves as a
// field's default, a field's check and a table's check. Names bind to field
// numbers when the expression is resolved against its table (setInfo, then
// resolveFields); the values are read at run time, so one compiled
// expression serves every record. An expression that did not resolve is
// never evaluated: its check fails and its default gives nothing.
//
// The C layer below (CreateDbExpr ... InCheckToString) gives the library
// and the query engine both expressions and in-checks through plain calls;
// every call accepts a null pointer where the expression or check is
// optional.
#pragma once

#include <cstdint>
#include <memory>

#include "dbm/dbrecords.h"
#include "expr/anyvalue.h"
#include "expr/expr.h"

class InCheck;

class DbExpr : public Expr {
 public:
  // Compiles source (no message-table test), then sets field and row.
  DbExpr(const String &source, int32_t field, uint16_t row, EnumResolver enumResolver = nullptr);
  // The empty expression with field and row.
  DbExpr(int32_t field, uint16_t row);
  // The empty expression loaded from a stored form of size bytes (field -1:
  // setInfo follows). A malformed form leaves the null expression.
  DbExpr(const char *buffer, int32_t size);
  DbExpr(const DbExpr &e);
  // A copy of a received expression (field -1: setInfo follows).
  explicit DbExpr(const Expr &e);
  ~DbExpr() override;

  void setInfo(int32_t field, uint16_t row);
  int32_t getField() const { return field_; }
  uint16_t getRow() const { return row_; }

  // False for a null expression or one whose names do not all bind; else
  // true, and the expression may be evaluated.
  bool resolveFields();
  bool isResolved() const { return resolved_; }

  // "this" (the null name) is this field's number in its table; another
  // name the number of the field of that name (without case); -1 for none
  // and for the table's own name. The field must be set.
  int32_t resolveGlobalObj(const String &name) override;
  // Pushes the value of the field the id names, read at the row.
  void execGlobalObjGet() override;
  // A DbExpr cannot assign fields: the target is a throw-away value.
  void execGlobalObjSet() override;

  using Expr::execute;
  // The result as text (at most 255 characters; null String ""), or NULL
  // for a void result, for a failed evaluation and for an expression that
  // did not resolve. The text lives in one buffer that the next call
  // overwrites.
  const char *execute();
  // The result as a truth value: false for a failed evaluation and for an
  // expression that did not resolve.
  bool evalBool();
  // The result as a value: void for a failed evaluation and for an
  // expression that did not resolve.
  AnyValue value();

 private:
  int32_t field_ = -1;
  uint16_t row_ = 0;
  bool resolved_ = false;
  AnyValue scratch_;
};

// ---- field values ----
// The value of the field's element at row, by type class: number (scaled
// back by its decimals), text, date, time, float, boolean, integer as Num,
// an object reference as its ObjectId, binary null. Void while the table is
// detached.
AnyValue DbFieldValue(int32_t field, uint16_t row);
// The value of the element of f at place.
AnyValue DbFieldValueAt(const s_field &f, const char *place);
// The value a text stands for in field f: the scaled text of a number
// (shifted back by the decimals), a text, a date, a time, a float, a
// boolean, an integer, an object reference "*(class,instance)" or the
// instance alone; binary null.
AnyValue BuildAnyValue(const char *text, const s_field *f);
// Stores v into an element of f's storage at place (a text cut to the
// field's length, or to `length` characters when that is smaller); false
// when v does not convert (place then unchanged).
bool _StoreFieldValue(const s_field &f, const AnyValue &v, char *place, int32_t length);

// The table of a handle when its schema slot and table slot hold one
// (attached on the way), else null; never a fatal handle error.
s_table *_TableIfAny(int32_t handle);
// The full handle of a table's own slot (schema slot 1 or 2, never the
// current-schema or current-table shorthand 0).
int32_t _TableHandle(const s_table *tp);

// The library's expressions of fields and tables are DbExprs held as Expr
// (s_field::check, s_field::deflt, s_table::check): null for none.
DbExpr *_DbExprOf(const std::unique_ptr<Expr> &e);

// ---- expressions ----
DbExpr *CreateDbExpr(const char *text, int32_t field, uint16_t row);
// A stored form of size bytes; field -1 until SetDbExpr.
DbExpr *CreateBuffDbExpr(const char *buffer, int32_t size);
void DeleteDbExpr(DbExpr *e);
bool ResolveFieldsDbExpr(DbExpr *e);
bool ChkSyntaxDbExpr(const DbExpr *e);
int32_t AddressDbExpr(const DbExpr *e);
int32_t StoreDbExpr(const DbExpr *e, char *buffer);
int32_t LoadDbExpr(DbExpr *e, const char *buffer, int32_t size);
int32_t GetLenDbExpr(const DbExpr *e);
const char *StringDbExpr(const DbExpr *e);
void SetDbExpr(DbExpr *e, int32_t field, uint16_t row);
bool EvalDbExpr(DbExpr *e);
const char *ExecDbExpr(DbExpr *e);
bool HaveFieldsDbExpr(const DbExpr *e);

// ---- in-checks ----
// The largest stored form of an in-check the library keeps.
constexpr int32_t IN_CHECK_MAX_STORED = 8192;
// The index of an integrity check and every field the check names are
// fields and indexes of open, attached tables.
bool _InCheckRefsExist(const InCheck *c);
// The first table of table's schema (slot order, attached as needed) with
// a field whose in-check refers to table; with self false the table itself
// is passed over. Its handle, or -1.
int32_t _FindTabReference(int32_t table, bool self);
int32_t FindTabReference(int32_t table);
// nKeys, nDsp pre-size the lists; index names the referenced index.
// The lists start empty: the Add calls fill them.
InCheck *CreateIntegrity(int32_t index, int32_t nKeys, int32_t nDsp, bool negated);
// The query engine's form: the two leading words are not used.
InCheck *CreateIntegrity(int32_t, int32_t, int32_t index, int32_t nKeys, int32_t nDsp, bool negated);
InCheck *CreateInList(int32_t n, bool negated);
void AddInCheckKeyVal(InCheck *c, const char *text);
void AddInCheckDspVal(InCheck *c, const char *text);
void AddInCheckKeyFld(InCheck *c, int32_t field);
void AddInCheckDspFld(InCheck *c, int32_t field);
void DeleteInCheck(InCheck *c);
// The stored form of size bytes: an ObIntegrity, an ObInList, or null for
// no check and for a malformed form.
InCheck *LoadInCheck(const char *buffer, int32_t size);
// Writes the stored form; its length, or -1 when it does not fit in size
// bytes (nothing written).
int32_t StoreInCheck(const InCheck *c, char *buffer, int32_t size);
bool InCheckIsInList(const InCheck *c);
bool InCheckIsNegated(const InCheck *c);
// True without a check. An integrity check looks the key up (through the
// alias when its index lies in the checked field's table); an in-list
// looks for the value the text stands for.
bool InCheckValid(InCheck *c, const char *text, int32_t field, int32_t row, int32_t alias);
// The same for a value already read from the record.
bool InCheckValidValue(InCheck *c, const AnyValue &v, int32_t field, int32_t row, int32_t alias);
// The display text of the in-list entry equal to text, or NULL.
const char *InListDescr(const s_field *f, const char *text);
int32_t InListMaxDescrLen(const InCheck *c);
bool InCheckReferenced(const InCheck *c, int32_t table);
int32_t IntegrityIndex(const InCheck *c);
int32_t IntegritySetKey(InCheck *c, int32_t index, int32_t row, const char *record, int32_t table);
void IntegrityCorrectRefs(InCheck *c, int32_t oldTable, int32_t newTable);
int32_t InCheckNKeyVal(const InCheck *c);
int32_t InCheckNDspFld(const InCheck *c);
bool IntegrityKeyValConst(const InCheck *c, int32_t i);
int32_t IntegrityGetKeyFld(const InCheck *c, int32_t i);
int32_t IntegrityGetDspFld(const InCheck *c, int32_t i);
// Texts copied into dst of size bytes (cut to fit, always ended by a NUL;
// "" for null).
void InCheckGetKeyVal(const InCheck *c, int32_t i, char *dst, int32_t size);
void InCheckGetDspVal(const InCheck *c, int32_t i, char *dst, int32_t size);
void InCheckToString(const InCheck *c, char *dst, int32_t size, int32_t typeClass);
