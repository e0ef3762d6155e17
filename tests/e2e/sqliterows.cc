/*
 * Runs one SQL text in SQLite and turns each result row into a line of values joined by "|", so
 * that a test can compare it with ZEL rows as plain strings.
 */
#include "e2e/sqliterows.h"

#include <cstdio>

std::vector<std::string> sqliteRows(sqlite3 *db, const std::string &text, const std::string &kinds) {
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) != SQLITE_OK)
    return {"sqlite: " + std::string(sqlite3_errmsg(db)) + ": " + text};
  std::vector<std::string> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int col = 0; col < static_cast<int>(kinds.size()); ++col) {
      if (col > 0) row += "|";
      // The type is asked before the value is read: a converting read such as sqlite3_column_text
      // leaves a later sqlite3_column_type undefined.
      const bool null = sqlite3_column_type(st, col) == SQLITE_NULL;
      if (kinds[static_cast<size_t>(col)] == 's') {
        if (!null) row += reinterpret_cast<const char *>(sqlite3_column_text(st, col));
      } else if (null) {
        row += "null";
      } else if (kinds[static_cast<size_t>(col)] == 'i') {
        row += std::to_string(sqlite3_column_int64(st, col));
      } else {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2f", sqlite3_column_double(st, col));
        row += buffer;
      }
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  return rows;
}
