/*
 * Collects the output clause and the columns of a result, writes both to a connection, and
 * computes byte offsets within a stored row. initOutput and addColumn fill the header
 * independently of each other; send and offsetField then read it. Both forms of addColumn end in
 * the one that takes a column type, which appends to columns_ and counts in ncols_. That count
 * bounds the loops of send and offsetField and the check in column.
 */
#include "engine/rowheader.h"

#include <algorithm>

#include "engine/list.h"
#include "itypes/num.h"
#include "lib/shadowconn.h"
#include "misc/assertion.h"
#include "misc/byteenc.h"

namespace {

// Bytes of the stored forms.
constexpr int64_t NUM_BYTES = NUM_KEY_LENGTH;
constexpr int64_t WORD_BYTES = 4;
constexpr int64_t OBJECT_BYTES = 8;
constexpr int64_t BINARY_BYTES = 20;

// Leaves *v alone on failure, so the caller's default stands. Both integer cell types are read
// through the same union member.
bool intCell(Node *c, int32_t *v) {
  if (c == nullptr || (c->vtype != N_INT && c->vtype != N_LONG)) return false;
  *v = c->car.ival;
  return true;
}

bool textCell(Node *c, String *s) {
  if (c == nullptr || c->vtype != N_TEXT) return false;
  *s = String(c->car.text, -1);
  return true;
}

}  // namespace

RowHeader::RowHeader() = default;

RowHeader::~RowHeader() {
  // The header owns the definitions that addColumn allocated; the array holds bare pointers to
  // them.
  for (int32_t i = 0; i < columns_.dim(); ++i) delete columns_.elem(i);
}

int32_t RowHeader::convert(int16_t valueType) {
  // The two numberings differ in order, so a cast would not do: value type 1 is a string, but
  // column type 1 is a float.
  switch (valueType) {
    case 0: return ColumnDef::CT_NUM;
    case 4: return ColumnDef::CT_FLOAT;
    case 1: return ColumnDef::CT_STRING;
    case 5: return ColumnDef::CT_BOOL;
    case 2: return ColumnDef::CT_DATE;
    case 3: return ColumnDef::CT_TIME;
    case 10: return ColumnDef::CT_INT;
    case 9: return ColumnDef::CT_BINARY;
    case 8: return ColumnDef::CT_OBJECT;
    default: return -1;
  }
}

int32_t RowHeader::addColumn(ColumnDef::Type type, int32_t width, int32_t decimals, const String &name,
                             int32_t length, int32_t sqlType) {
  if (type < ColumnDef::CT_NUM || type > ColumnDef::CT_OBJECT) return -1;
  auto *c = new ColumnDef{type, static_cast<int16_t>(sqlType), width, decimals, name, length};
  // The count goes up only after a successful add, so ncols_ stays equal to the number of stored
  // definitions.
  if (columns_.add(c) < 0) {
    delete c;
    return -1;
  }
  ++ncols_;
  return 0;
}

int32_t RowHeader::addColumn(int16_t valueType, int32_t width, int32_t decimals, const String &name,
                             int32_t length, int32_t sqlType) {
  const int32_t type = convert(valueType);
  if (type < 0) return -1;
  return addColumn(static_cast<ColumnDef::Type>(type), width, decimals, name, length, sqlType);
}

int32_t RowHeader::initOutput(Node *output) {
  // The clause is parsed into locals and the members are assigned after the last check, so a
  // refused clause leaves the header as it was.
  int32_t kind = 0;
  String name;
  if (!intCell(output, &kind) || !textCell(nth(output, 1), &name)) return -1;
  int32_t destination = 0;
  String destText;
  String delimiters;
  bool inverted = false;
  int32_t graphType = 0;
  int32_t printers[2] = {0, 0};
  switch (kind) {
    case PLAIN:
    case REPORT:
    case DELIMITED:
      if (!intCell(nth(output, 2), &destination) || !textCell(nth(output, 3), &destText)) return -1;
      // [kind, name, destination, destination text, format flag, delimiter]
      if (kind == DELIMITED && !textCell(nth(output, 5), &delimiters)) return -1;
      break;
    case GRAPH: {
      // The third cell is a list of its own: [graph type, inverted].
      Node *spec = nth(output, 2);
      int32_t inv = 0;
      int32_t printerFlag = 0;
      if (spec == nullptr || spec->vtype != N_LIST || !intCell(spec->car.listval, &graphType) ||
          !intCell(nth(spec->car.listval, 1), &inv) || !intCell(nth(output, 3), &printerFlag)) {
        return -1;
      }
      inverted = inv != 0;
      // A flag of 0 gives destination 1 | 2 = 3, any other flag gives 2.
      destination = (printerFlag == 0 ? 1 : 0) | 2;
      for (int i = 0; i < 2; ++i) {
        // A printer number may be missing: it becomes -1 and the clause is still accepted.
        if (!intCell(nth(output, 4 + i), &printers[i])) printers[i] = -1;
      }
      break;
    }
    default: return -1;
  }
  kind_ = kind;
  name_ = name;
  destination_ = destination;
  destText_ = destText;
  delimiters_ = delimiters;
  inverted_ = inverted;
  graphType_ = graphType;
  printers_[0] = printers[0];
  printers_[1] = printers[1];
  return 0;
}

void RowHeader::send(ShadowConnection *c) const {
  Connection &out = *c;
  // The order of these items is the wire form, so a change here must be matched by the client. The
  // bool goes out as a whole word.
  out << kind_ << graphType_ << static_cast<int32_t>(inverted_ ? 1 : 0) << printers_[0] << printers_[1];
  out << name_ << delimiters_ << destination_ << destText_ << ncols_;
  for (int32_t i = 0; i < ncols_; ++i) {
    const ColumnDef &col = column(i);
    out << static_cast<int32_t>(col.type) << static_cast<int32_t>(col.sqlType) << col.width << col.decimals
        << col.name << col.length;
  }
}

int32_t RowHeader::offsetField(const char *row, int32_t rowBytes, int32_t n) const {
  // n == ncols_ is accepted and gives the end of the last column, the same as -1.
  if (n < -1 || n > ncols_) return -1;
  const int32_t end = n < 0 ? ncols_ : n;
  int64_t offset = 0;
  for (int32_t i = 0; i < end; ++i) {
    const ColumnDef &col = column(i);
    switch (col.type) {
      case ColumnDef::CT_NUM:
      case ColumnDef::CT_FLOAT: offset += NUM_BYTES; break;
      case ColumnDef::CT_STRING:
        if (row == nullptr) {
          // A negative width counts as 0, so the offset never moves backwards.
          offset += WORD_BYTES + std::max<int64_t>(col.width, 0);
        } else {
          // The length word itself must lie inside the row before it is read: at offset 16 of an
          // 18-byte row, 20 > 18 refuses it.
          if (offset + WORD_BYTES > rowBytes) return -1;
          // Unsigned: a length with the top bit set runs past the row.
          const int64_t len = static_cast<uint32_t>(ldlong(row + offset));
          offset += WORD_BYTES + len;
          if (offset > rowBytes) return -1;
        }
        break;
      case ColumnDef::CT_BOOL:
      case ColumnDef::CT_DATE:
      case ColumnDef::CT_TIME:
      case ColumnDef::CT_INT: offset += WORD_BYTES; break;
      case ColumnDef::CT_BINARY: offset += BINARY_BYTES; break;
      case ColumnDef::CT_OBJECT: offset += OBJECT_BYTES; break;
      default: OB_ASSERT_TEXT(false, "0");
    }
    // The sum is kept in 64 bits and cut off here: one string of width INT32_MAX already makes
    // 2147483651 and ends the loop.
    if (offset >= INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(std::min<int64_t>(offset, INT32_MAX));
}

const ColumnDef &RowHeader::column(int32_t n) const {
  OB_PRECOND(n >= 0 && n < ncols_);
  return *columns_.elem(n);
}
