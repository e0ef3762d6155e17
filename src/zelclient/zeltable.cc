/*
 * Turns fetched rows into text held in one string. The aligned form needs two passes, since column
 * widths must be known before the heading is written; the tabbed form needs one. Both replace
 * nulls through the same helper, so the marker counts towards a width like any value.
 */
#include "zelclient/zeltable.h"

#include <algorithm>

namespace {

// Returns a reference into an argument, so both must outlive its use; an empty value stays empty.
const std::string &shown(const ZelValue &v, const std::string &nullMarker) { return v ? *v : nullMarker; }

// Text wider than the column is returned whole, never cut.
std::string padded(const std::string &s, size_t width, bool right) {
  const std::string fill(width > s.size() ? width - s.size() : 0, ' ');
  return right ? fill + s : s + fill;
}

}  // namespace

std::string zelRowCount(size_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

std::string zelTable(const ZelRowHeader &header, const std::vector<ZelRow> &rows, const std::string &nullMarker) {
  const std::vector<ZelColumn> &cols = header.columns;
  std::vector<size_t> width(cols.size());
  for (size_t c = 0; c < cols.size(); ++c) {
    // Starting from the heading's size keeps the subtraction for room from wrapping.
    width[c] = cols[c].name.size();
    for (const ZelRow &r : rows)
      if (c < r.size()) width[c] = std::max(width[c], shown(r[c], nullMarker).size());
  }
  std::string out;
  for (size_t c = 0; c < cols.size(); ++c) {
    out += c == 0 ? " " : " | ";
    // Headings are centred over their columns, as psql does.
    const size_t room = width[c] - cols[c].name.size();
    // An odd blank goes right: room 3 gives 1 before, 2 after.
    out += std::string(room / 2, ' ') + cols[c].name + std::string(room - room / 2, ' ');
  }
  out += "\n";
  for (size_t c = 0; c < cols.size(); ++c) out += (c == 0 ? "" : "+") + std::string(width[c] + 2, '-');
  out += "\n";
  for (const ZelRow &r : rows) {
    for (size_t c = 0; c < cols.size(); ++c) {
      out += c == 0 ? " " : " | ";
      out += padded(c < r.size() ? shown(r[c], nullMarker) : nullMarker, width[c], cols[c].alignRight());
    }
    // No blanks at the end of a line.
    out.erase(out.find_last_not_of(' ') + 1);
    // The trim stops at the previous newline, so an all-blank row leaves an empty line.
    out += "\n";
  }
  return out + zelRowCount(rows.size()) + "\n";
}

std::string zelTabbed(const std::vector<ZelRow> &rows, const std::string &nullMarker) {
  std::string out;
  for (const ZelRow &r : rows) {
    // The row's own length decides here, not a header's.
    for (size_t c = 0; c < r.size(); ++c) {
      if (c != 0) out += '\t';
      out += shown(r[c], nullMarker);
    }
    out += '\n';
  }
  return out;
}
