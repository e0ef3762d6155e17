#include "zelclient/zelrowheader.h"

#include <cstdio>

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
  if (t == reinterpret_cast<const char *>(1)) return std::string("(high value)");
  return std::string(t);
}

}  // namespace

bool ZelColumn::alignRight() const {
  return type == ZEL_COL_NUM || type == ZEL_COL_FLOAT || type == ZEL_COL_INT || type == ZEL_COL_DATE ||
         type == ZEL_COL_TIME;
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
  if (n < 0 || n > kMaxColumns) return false;
  for (int32_t i = 0; i < n; ++i) {
    ZelColumn col;
    col.type = word(c);
    col.sqlType = word(c);
    col.width = word(c);
    col.decimals = word(c);
    col.name = text(c);
    col.length = word(c);
    if (col.type < ZEL_COL_NUM || col.type > ZEL_COL_OBJECT) return false;
    columns.push_back(std::move(col));
  }
  return true;
}

ZelRow ZelRowHeader::readRow(Connection &c) const {
  ZelRow row;
  row.reserve(columns.size());
  for (const ZelColumn &col : columns) {
    switch (col.type) {
      case ZEL_COL_NUM:
      case ZEL_COL_FLOAT: {
        Num n;
        c >> n;
        row.push_back(n.isNull() ? ZelValue() : ZelValue(zelNumText(n, col.decimals)));
        break;
      }
      case ZEL_COL_STRING: {
        String s;
        c >> s;
        row.push_back(s.isNull() ? ZelValue() : libraryText(toCharPtr(s)));
        break;
      }
      case ZEL_COL_BOOL: {
        const int32_t b = word(c);
        row.push_back(b == INT32_MIN || b < 0 ? ZelValue() : ZelValue(b != 0 ? "true" : "false"));
        break;
      }
      case ZEL_COL_DATE: {
        Date d;
        c >> d;
        row.push_back(libraryText(toCharPtr(d, 0)));
        break;
      }
      case ZEL_COL_TIME: {
        Time t;
        c >> t;
        row.push_back(libraryText(toCharPtr(t, 0)));
        break;
      }
      case ZEL_COL_INT: {
        const int32_t v = word(c);
        row.push_back(v == INT32_MIN ? ZelValue() : ZelValue(std::to_string(v)));
        break;
      }
      case ZEL_COL_BINARY: {
        // Words a, b, c, e, d; the id's text form is a, b and c in hex.
        int32_t w[5];
        for (int32_t &x : w) x = word(c);
        char t[32];
        std::snprintf(t, sizeof t, "%08X%08X%04X", static_cast<uint32_t>(w[0]), static_cast<uint32_t>(w[1]),
                      static_cast<uint32_t>(w[2]) & 0xffffu);
        row.push_back(w[0] == 0 && w[1] == 0 && w[2] == 0 ? ZelValue() : ZelValue(t));
        break;
      }
      default: {
        ObjectId id;
        c >> id;
        row.push_back(id.isNull() ? ZelValue() : libraryText(toCharPtr(id)));
        break;
      }
    }
  }
  return row;
}
