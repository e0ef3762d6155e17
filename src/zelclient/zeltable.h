// The result forms of the zel client: an aligned table with the row
// header's column names, a rule and one line per row, then the row count;
// or, for scripts, one line per row with the values separated by tabs and
// no heading or count. A null value is written as the null marker (empty
// by default). Widths count bytes: the server's texts are 8-bit.
#pragma once

#include <string>
#include <vector>

#include "zelclient/zelrowheader.h"

// " name | n\n------+---\n bolt |  1\n(...)\n1 row\n"
std::string zelTable(const ZelRowHeader &header, const std::vector<ZelRow> &rows, const std::string &nullMarker);
// "bolt\t1\n" per row.
std::string zelTabbed(const std::vector<ZelRow> &rows, const std::string &nullMarker);
// "1 row", "3 rows".
std::string zelRowCount(size_t n);
