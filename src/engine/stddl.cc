// CREATE and DROP of tables and indexes. Each acts in phase 1 through the
// library's definition calls, in its own transaction unless the user has one
// open. A failure leaves nothing half made: CREATE and DROP TABLE roll back
// and reopen the schema (so the session's view of it is the server's), CREATE
// INDEX drops its half-built index and rolls back, DROP INDEX rolls back.
#include "engine/stddl.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "basic/cdatetime.h"
#include "basic/cproc.h"
#include "dbm/dbcursor.h"
#include "dbm/dbexpr.h"
#include "dbm/dbm.h"
#include "engine/aliastab.h"
#include "engine/cursor.h"
#include "engine/environ.h"
#include "engine/errmsg.h"
#include "engine/list.h"
#include "engine/statement.h"
#include "engine/stsupport.h"
#include "engine/tableaccess.h"

namespace {

// The token numbers of the grammar's table elements and default literals.
constexpr int32_t EL_COLUMN = 410;
constexpr int32_t EL_UNIQUE = 308;
constexpr int32_t EL_PRIMARY = 343;
constexpr int32_t EL_FOREIGN = 398;
constexpr int32_t EL_CHECK = 385;
constexpr int32_t LIT_INTEGER = 408;
constexpr int32_t LIT_TEXT = 409;
constexpr int32_t LIT_EXPONENT = 411;
constexpr int32_t LIT_DECIMAL = 412;
constexpr int32_t LIT_USER = 399;
constexpr int32_t LIT_TODAY = 309;
constexpr int32_t LIT_HOUR = 310;
constexpr int32_t LIT_TRUE = 375;
constexpr int32_t LIT_FALSE = 374;
// The whole-expression row of a field's or table's check.
constexpr uint16_t CHECK_ROW = 0x7fff;
// BuildIndex: build even when the index exists already.
constexpr int32_t BUILD_ALWAYS = 128;
// A table holds at most this many fields (the count is one byte).
constexpr int32_t MAX_COLUMNS = 255;

using Names = std::vector<const char *>;

Names textsOf(Node *list) {
  Names names;
  for (Node *n = list; n != nullptr; n = n->cdr) names.push_back(n->car.text);
  return names;
}

Node *sublist(Node *cell) { return cell != nullptr && holdsSublist(cell->vtype) ? cell->car.listval : nullptr; }

// A column definition as the grammar lays it out.
struct Column {
  const char *name;
  int32_t type, sqlType, dimension, length, decimals;
  bool notNull, unique, primary;
  Node *references;  // [sub-list table ref, sub-list columns] or null
  Node *defaults;    // [int kind, text] or null
  const char *check;

  explicit Column(Node *d)
      : name(nth(d, 0)->car.text),
        type(nth(d, 1)->car.ival),
        sqlType(nth(d, 2)->car.ival),
        dimension(nth(d, 3)->car.ival),
        length(nth(d, 4)->car.ival),
        decimals(nth(d, 5)->car.ival),
        notNull(nth(d, 6)->car.ival != 0),
        unique(nth(d, 7)->car.ival != 0),
        primary(nth(d, 8)->car.ival != 0),
        references(sublist(nth(d, 9))),
        defaults(sublist(nth(d, 10))),
        check(nth(d, 11)->car.text) {}
};

// Digits before and after the point of a number literal ("-12.50": 2, 2).
void digitsOf(const char *text, int32_t &integer, int32_t &decimals) {
  integer = decimals = 0;
  bool afterPoint = false;
  bool leading = true;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '.') {
      afterPoint = true;
    } else if (*p >= '0' && *p <= '9') {
      if (afterPoint) {
        ++decimals;
      } else if (!(leading && *p == '0')) {
        leading = false;
        ++integer;
      }
    }
  }
}

}  // namespace

// The kept text of a number is its digits without the point, padded to the
// column's decimals.
bool ValCheck(int32_t kind, const char *text, int16_t type, int32_t length, int32_t decimals, std::string &out) {
  out.clear();
  if (text == nullptr) return true;
  const bool number = kind == LIT_INTEGER || kind == LIT_DECIMAL;
  switch (type) {
    case 0:
      if (number) {
        int32_t integer = 0;
        int32_t dec = 0;
        digitsOf(text, integer, dec);
        if (dec > decimals) return ErrMsg("E_TOO_MANY_DEC", dec, decimals) == 0;
        if (integer > length - decimals) return ErrMsg("E_TOO_MANY_INT", integer, length - decimals) == 0;
        for (const char *p = text; *p != '\0'; ++p)
          if (*p != '.') out += *p;
        out.append(static_cast<size_t>(decimals - dec), '0');
        return true;
      }
      break;
    case 1:
      if (kind == LIT_TEXT || kind == LIT_USER) {
        const int32_t n = kind == LIT_USER ? 8 : static_cast<int32_t>(std::strlen(text));
        if (n > length) return ErrMsg("E_VAL_TOO_LONG", n, length) == 0;
        out = text;
        return true;
      }
      break;
    case 2:
      if (kind == LIT_TODAY) {
        out = "TODAY";
        return true;
      }
      if (kind == LIT_TEXT) {
        if (StrNXToD(text) == C_NULL_DATE) return ErrMsg("E_INVDATE", text) == 0;
        out = text;
        return true;
      }
      break;
    case 3:
      if (kind == LIT_HOUR) {
        out = "HOUR";
        return true;
      }
      if (kind == LIT_TEXT) {
        if (StrToT(text) == C_NULL_TIME) return ErrMsg("E_INVTIME", text) == 0;
        out = text;
        return true;
      }
      break;
    case 4:
      if (number || kind == LIT_EXPONENT) {
        out = text;
        return true;
      }
      break;
    case 5:
      if (kind == LIT_TRUE || kind == LIT_FALSE) {
        out = kind == LIT_TRUE ? "1" : "0";
        return true;
      }
      break;
    case 10:
      if (kind == LIT_INTEGER) {
        out = text;
        return true;
      }
      break;
    default:
      break;
  }
  return ErrMsg("E_INCPVAL", text) == 0;
}

namespace {

// Longest plain form of an exponent literal: a float holds far less (its
// null and high values are -1e50 and 1e50).
constexpr size_t MAX_PLAIN_NUMBER = 80;

// An exponent literal ("1E3", "-2.5e-1") as plain digits with at most one
// point ("1000", "-0.25"), the only number form the expression language
// reads; "" when it is no such literal or too long a number.
std::string plainDecimal(const char *text) {
  const char *p = text;
  std::string sign;
  if (*p == '-' || *p == '+') {
    if (*p == '-') sign = "-";
    ++p;
  }
  std::string digits;
  int64_t point = -1;  // digits before the point
  for (; (*p >= '0' && *p <= '9') || *p == '.'; ++p) {
    if (*p == '.') {
      if (point >= 0) return std::string();
      point = static_cast<int64_t>(digits.size());
    } else {
      digits += *p;
    }
  }
  if (digits.empty()) return std::string();
  if (point < 0) point = static_cast<int64_t>(digits.size());
  int64_t exponent = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    if (*p < '0' || *p > '9') return std::string();
    for (; *p >= '0' && *p <= '9'; ++p) {
      exponent = exponent * 10 + (*p - '0');
      if (exponent > static_cast<int64_t>(MAX_PLAIN_NUMBER)) return std::string();
    }
    if (negative) exponent = -exponent;
  }
  if (*p != '\0') return std::string();
  point += exponent;
  if (point > static_cast<int64_t>(MAX_PLAIN_NUMBER) || -point > static_cast<int64_t>(MAX_PLAIN_NUMBER))
    return std::string();
  // Zeros added where the point moved past the digits.
  if (point <= 0) {
    digits.insert(0, static_cast<size_t>(1 - point), '0');
    point = 1;
  } else if (point > static_cast<int64_t>(digits.size())) {
    digits.append(static_cast<size_t>(point) - digits.size(), '0');
  }
  std::string whole = digits.substr(0, static_cast<size_t>(point));
  std::string fraction = digits.substr(static_cast<size_t>(point));
  while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return sign + whole + (fraction.empty() ? std::string() : "." + fraction);
}

}  // namespace

// Dates and times go as quoted texts: the expression language has no date
// or time constant, and the field's own conversion reads the text. An
// exponent literal goes as plain digits, which is how that language writes
// a number.
std::string defaultSource(int32_t kind, const char *text) {
  switch (kind) {
    case LIT_EXPONENT: return plainDecimal(text);
    case LIT_TODAY: return "today";
    case LIT_HOUR: return "hour";
    case LIT_USER: return "user";
    case LIT_TRUE: return "true";
    case LIT_FALSE: return "false";
    case LIT_TEXT: {
      const char quote = std::strchr(text, '\'') == nullptr ? '\'' : '"';
      if (std::strchr(text, quote) != nullptr) return std::string();
      return std::string(1, quote) + text + quote;
    }
    default: return text;
  }
}

namespace {

// What one CREATE TABLE builds; every step records its message and gives -1.
class TableBuilder {
 public:
  TableBuilder(Statement &st, int32_t schema, int32_t table, const char *tableName)
      : st_(st), schema_(schema), table_(table), tableName_(tableName) {}

  int addFields(Node *&element, int32_t nColumns) {
    int32_t added = 0;
    for (; element != nullptr && element->car.ival == EL_COLUMN; element = element->cdr->cdr) {
      const Column c(element->cdr->car.listval);
      std::string source;
      bool hasDefault = false;
      if (c.defaults != nullptr) {
        std::string kept;
        if (!ValCheck(c.defaults->car.ival, c.defaults->cdr->car.text, static_cast<int16_t>(c.type), c.length,
                      c.decimals, kept))
          return -1;
        if (kept.empty()) {
          if (c.notNull) return RunMsg("ER_NO_DEFNULL", c.name);
        } else {
          source = defaultSource(c.defaults->car.ival, c.defaults->cdr->car.text);
          if (source.empty()) return RunMsg("ER_ADD_FIELD", c.name);
          hasDefault = true;
        }
      }
      // The library keeps a field's length and dimension in 16 bits: a
      // larger one is refused here, never cut to another length.
      if (c.length > INT16_MAX || c.dimension > INT16_MAX) return RunMsg("ER_COL_TOO_LONG", c.name, INT16_MAX);
      ++added;
      _io_errno_ = 0;
      const int32_t rc = AddTabField(table_, c.name, "", static_cast<int16_t>(c.dimension),
                                     static_cast<int16_t>(c.type), static_cast<int16_t>(c.sqlType),
                                     static_cast<int16_t>(c.length), static_cast<int16_t>(c.decimals),
                                     c.notNull ? FLD_NOT_NULL : 0, hasDefault ? source.c_str() : nullptr, nullptr);
      if (rc < 0) {
        // The last field sends the table: a refusal of rights arrives here.
        if (added == nColumns && _io_errno_ == IO_ALTER_PERM) return alterPerm();
        // The field would carry the record past its 65,535 bytes.
        if (_io_errno_ == IO_TOO_MANY) return RunMsg("ER_REC_TOO_LONG", c.name, DB_MAX_RECORD - DB_PREFIX_LEN);
        return RunMsg("ER_ADD_FIELD", c.name);
      }
      if (c.unique && takeList(unique_, Names{c.name}, "ER_UNIQUE") < 0) return -1;
      if (c.primary && takeList(primary_, Names{c.name}, "ER_PRIMARY") < 0) return -1;
    }
    return 0;
  }

  // The checks and references of the columns, numbered from 1.
  int addColumnChecks(Node *elements) {
    int32_t number = 1;
    for (Node *e = elements; e != nullptr && e->car.ival == EL_COLUMN; e = e->cdr->cdr, ++number) {
      const Column c(e->cdr->car.listval);
      const int32_t field = (table_ & ~0xff) | number;
      if (c.check != nullptr) {
        DbExpr *expr = CreateDbExpr(c.check, field, CHECK_ROW);
        if (expr == nullptr) return ErrMsg("E_IN_CHECK", c.check);
        if (SetRelCheck(field, expr) != 0) {
          DeleteDbExpr(expr);
          return RunMsg("ER_SET_CHECK", c.name);
        }
      }
      if (c.references != nullptr &&
          foreignKey(field, Names{c.name}, sublist(c.references), textsOf(sublist(c.references->cdr))) < 0)
        return -1;
    }
    return 0;
  }

  int addConstraints(Node *element) {
    bool tableCheck = false;
    for (Node *e = element; e != nullptr;) {
      switch (e->car.ival) {
        case EL_UNIQUE:
        case EL_PRIMARY: {
          const Names cols = textsOf(sublist(e->cdr));
          const bool unique = e->car.ival == EL_UNIQUE;
          if (takeList(unique ? unique_ : primary_, cols, unique ? "ER_UNIQUE" : "ER_PRIMARY") < 0) return -1;
          e = e->cdr->cdr;
          break;
        }
        case EL_CHECK: {
          const char *text = e->cdr->car.text;
          if (tableCheck) return RunMsg("ER_TAB_CHECK", tableName_);
          tableCheck = true;
          DbExpr *expr = CreateDbExpr(text, table_, CHECK_ROW);
          if (expr == nullptr) return ErrMsg("E_IN_CHECK", text != nullptr ? text : "");
          if (SetTabRelCheck(table_, expr) != 0) {
            DeleteDbExpr(expr);
            return RunMsg("ER_SET_CHECK", tableName_);
          }
          e = e->cdr->cdr;
          break;
        }
        case EL_FOREIGN: {
          Node *rest = e->cdr;
          if (foreignKey(-1, textsOf(sublist(rest)), sublist(rest->cdr), textsOf(sublist(rest->cdr->cdr))) < 0)
            return -1;
          e = rest->cdr->cdr->cdr;
          break;
        }
        default:
          return RunMsg("ER_CREATE_FIELDS");
      }
    }
    return 0;
  }

  int addIndexes() {
    if (!primary_.empty()) {
      if (defineIndex(primary_.front(), primary_) < 0) return -1;
    } else if (defineIndex("self", Names{"self"}) < 0) {
      return -1;
    }
    if (unique_.empty()) return 0;
    const std::string name = std::string(tableName_) + "_unique";
    return defineIndex(name.c_str(), unique_);
  }

 private:
  int alterPerm() const { return RunMsg("ER_ALTER_PERM", schemaNameOf(schema_), ownerName(schema_)); }

  static int takeList(Names &list, const Names &cols, const char *key) {
    if (!list.empty()) return RunMsg(key, cols.empty() ? "" : cols.front());
    list = cols;
    return 0;
  }

  // A unique index over the table's own fields.
  int defineIndex(const char *name, const Names &cols) {
    const int32_t index = CreateIndex(table_, name, IND_UNIQUE, 0);
    if (index < 0) return RunMsg("ER_CREATE_INDEX", name);
    for (const char *col : cols) {
      const int32_t field = FindDbField(table_, col);
      if (field < 0) {
        DropIndex(index);
        return RunMsg("ER_FLD_NOTF", col);
      }
      if (AddIndField(index, field, 0, 0, 0) < 0) {
        DropIndex(index);
        return RunMsg("ER_IND_FLD", col);
      }
    }
    if (CompleteIndex(index) < 0) return RunMsg("ER_CREATE_INDEX", name);
    return 0;
  }

  // The index of table whose key is exactly fields in order, or -1.
  static int32_t indexOver(int32_t table, const std::vector<int32_t> &fields) {
    for (int32_t i = 0;; ++i) {
      const std::optional<IndexInfo> ix = indexInfo((table & ~0xff) | i);
      if (!ix) return -1;
      if (ix->parts.size() != fields.size() || ix->number == -1) continue;
      bool same = true;
      for (size_t k = 0; k < fields.size(); ++k) same = same && (ix->parts[k].field & 0xff) == (fields[k] & 0xff);
      if (same) return (table & ~0xff) | i;
    }
  }

  // A reference from local to the fields refCols of the table ref: an
  // integrity check on field (-1: the first local field), over an index of
  // the referenced table (made when it has none).
  int foreignKey(int32_t field, const Names &local, Node *ref, const Names &refCols) {
    if (local.size() != refCols.size() || local.empty()) return RunMsg("ER_INV_FKEY");
    const auto [refSchemaName, refTableName] = refNames(ref);
    const int32_t refSchema = st_.mapSchName(refSchemaName);
    if (refSchema < 0) return -1;
    if ((refSchema & 0xff0000) != (schema_ & 0xff0000)) return RunMsg("ER_FKEY_SCH", orEmpty(refSchemaName));
    const int32_t refTable = FindDbTable(schema_, refTableName);
    if (refTable < 0) return RunMsg("ER_NO_TABLE", orEmpty(refTableName));
    std::vector<int32_t> localFields;
    std::vector<int32_t> refFields;
    for (size_t i = 0; i < local.size(); ++i) {
      const int32_t lf = FindDbField(table_, local[i]);
      if (lf < 0) return RunMsg("ER_FLD_NOTF", local[i]);
      const int32_t rf = FindDbField(refTable, refCols[i]);
      if (rf < 0) return RunMsg("ER_FLD_NOTF", refCols[i]);
      const std::optional<FieldInfo> l = fieldInfo(lf);
      const std::optional<FieldInfo> r = fieldInfo(rf);
      if (l->type != r->type) return RunMsg("ER_REF_TYPE", local[i], refCols[i]);
      if (l->length < r->length) return RunMsg("ER_REF_LEN", refCols[i], local[i]);
      if (l->ndec < r->ndec) return RunMsg("ER_REF_NDEC", refCols[i], local[i]);
      localFields.push_back(lf);
      refFields.push_back(rf);
    }
    int32_t index = indexOver(refTable, refFields);
    if (index < 0) {
      const std::string name = std::string(refTableName) + "_integ" + std::to_string(integrityIndexes_++);
      index = CreateIndex(refTable, name.c_str(), 0, 0);
      if (index < 0) return RunMsg("ER_CREATE_INDEX", name.c_str());
      for (int32_t rf : refFields) {
        if (AddIndField(index, rf, 0, 0, 0) < 0) {
          DropIndex(index);
          return RunMsg("ER_IND_FLD", name.c_str());
        }
      }
      if (BuildIndex(index, BUILD_ALWAYS) < 0) return RunMsg("ER_CREATE_INDEX", name.c_str());
    }
    const int32_t target = field >= 0 ? field : localFields.front();
    if (field < 0 && fieldHasInCheck(target)) return RunMsg("ER_COMPLEX_REF", local.front());
    InCheck *check =
        CreateIntegrity(0, indexInfo(index)->number, index, static_cast<int32_t>(localFields.size()), 0, false);
    for (int32_t lf : localFields) AddInCheckKeyFld(check, lf);
    if (SetInCheck(target, check) != 0) {
      DeleteInCheck(check);
      return RunMsg("ER_SET_INCHECK", local.front());
    }
    return 0;
  }

  Statement &st_;
  int32_t schema_;
  int32_t table_;
  const char *tableName_;
  int32_t integrityIndexes_ = 0;
  Names unique_;
  Names primary_;
};

// Ends a catalog change on a schema: its lock is freed, the release sent at
// once (another client may lock the schema when the statement has run) and,
// after a failure, the schema is read again so that the session sees the
// server's.
// Reads a schema again after a failed definition. Its reopening deletes the
// library's cursors of the schema, so the queries' cursors over it let theirs
// go first (a query of the same text may hold one).
void reopenSchema(int32_t schema) {
  Cursor::releaseSchema(schema);
  AliasTab::releaseSchema(schema);
  _ReOpenSchema(schema);
}

int finishSchemaChange(int32_t schema, int rc) {
  DbCheckPoint(schema);
  FreeSchema(schema);
  DbFlushReq(schema);
  if (rc != 0) reopenSchema(schema);
  return rc;
}

// Ends an index statement: the table's lock is freed and the release sent
// at once; after a failure the schema is read again.
int finishTableChange(int32_t schema, int32_t table, int rc) {
  FreeTable(table);
  DbFlushReq(schema);
  if (rc != 0) reopenSchema(schema);
  return rc;
}

}  // namespace

int StCreateTable::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  const auto [schemaName, tableName] = refNames(args_->car.listval);
  const int32_t nColumns = args_->cdr->car.ival;
  Node *elements = args_->cdr->cdr;
  const int32_t schema = mapSchName(schemaName, env);
  if (schema < 0) return -1;
  if (FindDbTable(schema, tableName) >= 0) return RunMsg("ER_TAB_EXIST", tableName);
  // A table needs a field, and its field count is one byte.
  if (nColumns < 1 || nColumns > MAX_COLUMNS) return RunMsg("ER_TAB_CREATE", tableName);
  // The columns come first: a column after a constraint is refused before
  // anything is declared.
  int32_t leading = 0;
  for (Node *e = elements; e != nullptr && e->car.ival == EL_COLUMN; e = e->cdr->cdr) ++leading;
  if (leading != nColumns) return RunMsg("ER_CREATE_FIELDS");
  if (LockSchema(schema, 3) != 0) return RunMsg("ER_SCH_LOCK", schemaNameOf(schema));
  env.beginTrans(false);
  int rc = 0;
  const int32_t table = CreateTable(schema, tableName, "", 0, 0, nColumns);
  if (table < 0) {
    rc = RunMsg("ER_TAB_CREATE", tableName);
  } else {
    TableBuilder builder(*this, schema, table, tableName);
    Node *element = elements;
    if (builder.addFields(element, nColumns) < 0 || builder.addColumnChecks(elements) < 0 ||
        builder.addConstraints(element) < 0 || builder.addIndexes() < 0)
      rc = -1;
  }
  rc = rc == 0 ? endOwn(env) : failOwn(env);
  return finishSchemaChange(schema, rc);
}

int StDropTable::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  const auto [schemaName, tableName] = refNames(args_->car.listval);
  const int32_t schema = mapSchName(schemaName, env);
  if (schema < 0) return -1;
  const int32_t table = FindDbTable(schema, tableName);
  if (table < 0) return RunMsg("ER_TAB_NOTF", tableName);
  if (LockSchema(schema, 3) != 0) return RunMsg("ER_SCH_LOCK", schemaNameOf(schema));
  env.beginTrans(false);
  // The drop deletes the table's library cursors: a query of the same text
  // lets its own go first (after a refusal the schema is read again anyway).
  Cursor::releaseTable(table | (schema & 0xff0000));
  AliasTab::releaseTable(table | (schema & 0xff0000));
  const int32_t dropped = DropTable(table | (schema & 0xff0000));
  int rc = 0;
  if (dropped == -2) {
    rc = RunMsg("ER_TAB_LOCK", tableName);
  } else if (dropped != 0) {
    if (_io_errno_ == IO_ALTER_PERM) {
      rc = RunMsg("ER_ALTER_PERM", schemaNameOf(schema), ownerName(schema));
    } else if (_io_errno_ == IO_TAB_REFERENCE) {
      rc = RunMsg("ER_TAB_REFERENCE", tableName);
    } else {
      rc = RunMsg("ER_CANT_DROP", tableName);
    }
  }
  rc = rc == 0 ? endOwn(env) : failOwn(env);
  return finishSchemaChange(schema, rc);
}

int StCreateIndex::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  const auto [ignoredSchema, indexName] = refNames(args_->car.listval);
  (void)ignoredSchema;
  const bool unique = args_->cdr->car.ival != 0;
  const auto [schemaName, tableName] = refNames(args_->cdr->cdr->car.listval);
  Node *fields = sublist(args_->cdr->cdr->cdr);
  // The index statements name an open schema (not an alias), or none.
  const int32_t schema = mapSchName(schemaName);
  if (schema < 0) return -1;
  const int32_t found = FindDbTable(schema, tableName);
  if (found < 0) return RunMsg("ER_TAB_NOTF", tableName);
  const int32_t table = found | (schema & 0xff0000);
  if (lockTableMsg(table, 3, tableName) < 0) return -1;
  env.beginTrans(false);
  int rc = 0;
  std::vector<int32_t> handles;
  for (Node *f = fields; f != nullptr && rc == 0; f = f->cdr) {
    const char *name = f->car.listval->car.text;
    const int32_t h = FindDbField(table, name);
    if (h < 0) rc = RunMsg("ER_FLD_NOTF", name);
    handles.push_back(h);
  }
  int32_t index = -1;
  if (rc == 0) {
    index = CreateIndex(table, indexName, unique ? IND_UNIQUE : 0, 0);
    if (index == -2) {
      rc = RunMsg("ER_SCH_LOCK", schemaNameOf(schema));
    } else if (index < 0) {
      rc = _io_errno_ == IO_ALTER_PERM ? RunMsg("ER_ALTER_PERM", schemaNameOf(schema), ownerName(schema))
                                       : RunMsg("ER_CREATE_INDEX", indexName);
    }
  }
  size_t k = 0;
  for (Node *f = fields; f != nullptr && rc == 0; f = f->cdr, ++k) {
    Node *part = f->car.listval;
    const int32_t start = part->cdr->car.ival;
    const int32_t length = part->cdr->cdr->car.ival;
    const int32_t flags = part->cdr->cdr->cdr->car.ival;
    if (AddIndField(index, handles[k], static_cast<int16_t>(flags), static_cast<int16_t>(start),
                    static_cast<int16_t>(length)) < 0)
      rc = RunMsg("ER_ADD_IFIELD", part->car.text, indexName);
  }
  if (rc == 0 && BuildIndex(index, BUILD_ALWAYS) < 0) {
    rc = _io_errno_ == IO_ALTER_PERM ? RunMsg("ER_ALTER_PERM", schemaNameOf(schema), ownerName(schema))
                                     : RunMsg("ER_CREATE_INDEX", indexName);
  }
  if (rc != 0 && index >= 0) {
    // The refusal is the statement's answer: the drop must not replace it.
    const KeepException keep;
    DropIndex(index);
  }
  rc = rc == 0 ? endOwn(env) : failOwn(env);
  return finishTableChange(schema, table, rc);
}

int StDropIndex::run(int phase, Environ &env) {
  if (phase != 1) return 0;
  const auto [schemaName, indexName] = refNames(args_->car.listval);
  // The index statements name an open schema (not an alias), or none.
  const int32_t schema = mapSchName(schemaName);
  if (schema < 0) return -1;
  // Every slot that holds a table of its own is searched, holes of dropped
  // tables and alias slots passed over.
  int32_t table = -1;
  int32_t index = -1;
  for (int32_t t : tablesOf(schema)) {
    index = FindDbIndex(t, indexName);
    if (index >= 0) {
      table = t;
      break;
    }
  }
  if (table < 0) return RunMsg("ER_IND_NOTF", indexName);
  const char *tableName = tableNameOf(table);
  if (lockTableMsg(table, 3, tableName) < 0) return -1;
  env.beginTrans(false);
  const int32_t dropped = DropIndex(index);
  int rc = 0;
  if (dropped == -2) {
    rc = RunMsg("ER_SCH_LOCK", schemaNameOf(schema));
  } else if (dropped != 0) {
    rc = _io_errno_ == IO_ALTER_PERM ? RunMsg("ER_ALTER_PERM", schemaNameOf(schema), ownerName(schema))
                                     : RunMsg("ER_CANT_DROP", indexName);
  }
  rc = rc == 0 ? endOwn(env) : failOwn(env);
  return finishTableChange(schema, table, rc);
}
