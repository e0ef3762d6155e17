// The rows of a query in SQLite 3, formatted as the ZEL rows of zelrows.h
// are, for comparing a query's results with SQLite's on the same data.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

// Columns by kinds: 'i' an integer or "null", 's' a text (null empty), 'n'
// a number with two decimals or "null". A text SQLite refuses gives one
// line "sqlite: " with its message and the text.
std::vector<std::string> sqliteRows(sqlite3 *db, const std::string &text, const std::string &kinds);
