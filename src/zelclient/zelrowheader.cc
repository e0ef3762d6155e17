/*
 * Decodes zelsrv's packed replies from a Connection, which is a plain sequence of words and texts
 * without field marks, so each read must follow the order in which the server wrote.
 * ZelRowHeader::read fills the columns first, and their types then steer how readFields takes each
 * row apart. texts turns those fields into display strings, and readRow chains the two for one
 * row.
 */
#include "zelclient/zelrowheader.h"

#include <cstdio>
#include <utility>

#include "itypes/connection.h"
#include "itypes/date.h"
#include "itypes/num.h"
#include "itypes/objectid.h"
#include "itypes/string.h"
#include "itypes/time.h"

namespace {

int32_t word(Connection &c) {
  int32_t w = 0;
  c >> w;
  return w;
}

std::string text(Connection &c) {
  String s;
  c >> s;
  return s.isNull() || !s ? std::string() : std::string(toCharPtr(s));
}

// A C text of the library (null for null, (char *)1 for the high value).
ZelValue libraryText(const char *t) {
  if (t == nullptr) return std::nullopt;
  // This pointer is a marker and not an address, so it must be caught before std::string would
  // read through it.
  if (t == reinterpret_cast<const char *>(1)) return std::string("(high value)");
  return std::string(t);
}

// A value known by its text form only.
void setText(ZelField &f, ZelValue v) {
  // A null leaves the text of an earlier row in f.text, so readers must test f.null first.
  f.null = !v;
  if (v) f.text = std::move(*v);
}

}  // namespace

bool ZelColumn::alignRight() const {
  return type == CT_NUM || type == CT_FLOAT || type == CT_INT || type == CT_DATE || type == CT_TIME;
}

std::string zelNumText(const Num &n, int32_t decimals) {
  // Decimals outside what a column can declare: the digits the number has.
  const int32_t precision = decimals >= 0 && decimals <= 28 ? decimals : INT32_MAX;
  std::string t = NumToStr(&n, 0, precision);
  // The library writes the decimal separator of its character table; a
  // table reads the same everywhere with a point.
  for (char &ch : t)
    if (ch == ',') ch = '.';
  const size_t first = t.find_first_not_of(' ');
  return first == std::string::npos ? t : t.substr(first);
}

bool ZelRowHeader::read(Connection &c) {
  kind = word(c);
  graphType = word(c);
  inverted = word(c);
  printer1 = word(c);
  printer2 = word(c);
  name = text(c);
  delimiters = text(c);
  destination = word(c);
  destinationText = text(c);
  const int32_t n = word(c);
  columns.clear();
  // Checked before the loop, so a bad count cannot drive the reads. On false the header is left
  // partly filled.
  if (n < 0 || n > kMaxColumns) return false;
  for (int32_t i = 0; i < n; ++i) {
    ZelColumn col;
    col.type = word(c);
    col.sqlType = word(c);
    col.width = word(c);
    col.decimals = word(c);
    col.name = text(c);
    col.length = word(c);
    if (col.type < CT_NUM || col.type > CT_OBJECT) return false;
    columns.push_back(std::move(col));
  }
  return true;
}

void ZelRowHeader::readFields(Connection &c, std::vector<ZelField> &fields) const {
  // Keeps the elements of the previous row, whose strings can reuse their storage.
  fields.resize(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    ZelField &f = fields[i];
    switch (columns[i].type) {
      case CT_NUM:
      case CT_FLOAT:
        c >> f.num;
        f.null = f.num.isNull();
        break;
      case CT_BOOL:
        f.word = word(c);
        // Any negative word counts as null, INT32_MIN among them.
        f.null = f.word == INT32_MIN || f.word < 0;
        break;
      case CT_INT:
        f.word = word(c);
        f.null = f.word == INT32_MIN;
        break;
      case CT_STRING: {
        String s;
        c >> s;
        setText(f, s.isNull() ? ZelValue() : libraryText(toCharPtr(s)));
        break;
      }
      case CT_DATE: {
        Date d;
        c >> d;
        setText(f, libraryText(toCharPtr(d, 0)));
        break;
      }
      case CT_TIME: {
        Time t;
        c >> t;
        setText(f, libraryText(toCharPtr(t, 0)));
        break;
      }
      case CT_BINARY: {
        // Words a, b, c, e, d; the id's text form is a, b and c in hex.
        int32_t w[5];
        // All five words are consumed though three are used; otherwise the next column would start
        // inside this id.
        for (int32_t &x : w) x = word(c);
        char t[32];
        // The mask keeps c to four digits: words 1, 2 and 0x10003 give 00000001, 00000002 and
        // 0003, 20 characters that fit t with their terminator.
        std::snprintf(t, sizeof t, "%08X%08X%04X", static_cast<uint32_t>(w[0]), static_cast<uint32_t>(w[1]),
                      static_cast<uint32_t>(w[2]) & 0xffffu);
        setText(f, w[0] == 0 && w[1] == 0 && w[2] == 0 ? ZelValue() : ZelValue(t));
        break;
      }
      default: {
        ObjectId id;
        c >> id;
        setText(f, id.isNull() ? ZelValue() : libraryText(toCharPtr(id)));
        break;
      }
    }
  }
}

ZelRow ZelRowHeader::texts(const std::vector<ZelField> &fields) const {
  ZelRow row;
  row.reserve(fields.size());
  for (size_t i = 0; i < fields.size() && i < columns.size(); ++i) {
    const ZelField &f = fields[i];
    if (f.null) {
      // An empty optional holds the null's place, so later values stay under their columns.
      row.emplace_back();
      continue;
    }
    switch (columns[i].type) {
      case CT_NUM:
      case CT_FLOAT: row.emplace_back(zelNumText(f.num, columns[i].decimals)); break;
      case CT_BOOL: row.emplace_back(f.word != 0 ? "true" : "false"); break;
      case CT_INT: row.emplace_back(std::to_string(f.word)); break;
      default: row.emplace_back(f.text); break;
    }
  }
  return row;
}

ZelRow ZelRowHeader::readRow(Connection &c) const {
  std::vector<ZelField> fields;
  readFields(c, fields);
  return texts(fields);
}
