// The side-by-side workloads on PostgreSQL (bench/peers.h) over its Unix
// socket with libpq: every statement prepared, results in binary format,
// read a row at a time (single-row mode: the client holds one row, as the
// other systems' clients do, never the whole result). The server is the private one that bench/peers starts
// (socket directory DIR, user postgres). The grouping and the join are also
// run with max_parallel_workers_per_gather = 0 ("group1000000_serial",
// "join_serial"): one ZEL query runs on one thread of each server.
// Usage: peers_pg SOCKETDIR
#include <arpa/inet.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "peers.h"

namespace {

using peers::Sum;

std::string gConnInfo;

PGconn *connect() {
  PGconn *c = PQconnectdb(gConnInfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "peers_pg: connect: %s", PQerrorMessage(c));
    PQfinish(c);
    return nullptr;
  }
  return c;
}

bool ok(PGresult *r, std::string &why) {
  const ExecStatusType s = PQresultStatus(r);
  const bool good = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_COPY_IN;
  if (!good) why = PQresultErrorMessage(r);
  return good;
}

bool exec(PGconn *c, const std::string &text, std::string &why) {
  PGresult *r = PQexec(c, text.c_str());
  const bool good = ok(r, why);
  PQclear(r);
  return good;
}

// The rows of a binary result: int4 or int8 columns, or null.
void addRows(PGresult *r, Sum &rows) {
  const int n = PQntuples(r), cols = PQnfields(r);
  for (int i = 0; i < n; ++i) {
    peers::RowHash h;
    for (int c = 0; c < cols; ++c) {
      const char *v = PQgetvalue(r, i, c);
      if (PQgetisnull(r, i, c)) {
        h.addNull();
      } else if (PQgetlength(r, i, c) == 4) {
        uint32_t w;
        std::memcpy(&w, v, 4);
        h.add(static_cast<int32_t>(ntohl(w)));
      } else if (PQgetlength(r, i, c) == 8) {
        uint32_t hi, lo;
        std::memcpy(&hi, v, 4);
        std::memcpy(&lo, v + 4, 4);
        h.add(static_cast<int64_t>((static_cast<uint64_t>(ntohl(hi)) << 32) | ntohl(lo)));
      } else {
        // Not a type of these workloads: counts as a value of its own.
        h.add(INT64_MIN);
      }
    }
    rows.add(h);
  }
}

// The results of the query just sent, in single-row mode: each row into
// rows when given; false when the statement failed.
bool results(PGconn *c, Sum *rows, std::string &why) {
  if (PQsetSingleRowMode(c) != 1) return why = "single-row mode refused", false;
  bool good = true;
  while (PGresult *r = PQgetResult(c)) {
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
      if (rows != nullptr) addRows(r, *rows);
    } else if (good && !ok(r, why)) {
      good = false;
    }
    PQclear(r);
  }
  return good;
}

// Runs the prepared statement name with int4 parameters (text form of the
// values is avoided: binary in, binary out); rows added when given.
bool run(PGconn *c, const char *name, const std::vector<int32_t> &params, Sum *rows, std::string &why) {
  uint32_t net[4];
  const char *values[4];
  int lengths[4], formats[4];
  for (size_t i = 0; i < params.size(); ++i) {
    net[i] = htonl(static_cast<uint32_t>(params[i]));
    values[i] = reinterpret_cast<const char *>(&net[i]);
    lengths[i] = 4;
    formats[i] = 1;
  }
  if (PQsendQueryPrepared(c, name, static_cast<int>(params.size()), values, lengths, formats, 1) != 1)
    return why = PQerrorMessage(c), false;
  return results(c, rows, why);
}

bool prepare(PGconn *c, const char *name, const std::string &text, int params, std::string &why) {
  std::string t = text;
  for (int i = 1; i <= params; ++i) t.replace(t.find('?'), 1, "$" + std::to_string(i));
  PGresult *r = PQprepare(c, name, t.c_str(), 0, nullptr);
  const bool good = ok(r, why);
  PQclear(r);
  return good;
}

bool copyRows(PGconn *c, const std::string &table, const std::string &data, std::string &why) {
  PGresult *r = PQexec(c, ("COPY " + table + " FROM STDIN").c_str());
  const bool good = ok(r, why);
  PQclear(r);
  if (!good || PQputCopyData(c, data.data(), static_cast<int>(data.size())) != 1 || PQputCopyEnd(c, nullptr) != 1)
    return false;
  r = PQgetResult(c);
  const bool done = ok(r, why);
  PQclear(r);
  while ((r = PQgetResult(c)) != nullptr) PQclear(r);
  return done;
}

bool load(PGconn *c, std::string &why) {
  for (int32_t n : peers::kSizes) {
    const std::string t = peers::tableName(n);
    if (!exec(c, "CREATE TABLE " + t + " (id int4 NOT NULL PRIMARY KEY, k int4, g int4, v int4)", why) ||
        !exec(c, "CREATE INDEX " + t + "_k ON " + t + " (k)", why))
      return false;
    std::string data;
    for (int64_t i = 1; i <= n; ++i) {
      const peers::Row r = peers::row(i, n);
      data += std::to_string(r.id) + "\t" + std::to_string(r.k) + "\t" + std::to_string(r.g) + "\t" +
              std::to_string(r.v) + "\n";
    }
    if (!copyRows(c, t, data, why)) return false;
  }
  for (const std::string &text : peers::joinTablesText())
    if (!exec(c, text, why)) return false;
  if (!exec(c, "CREATE TABLE dim (id int4 NOT NULL PRIMARY KEY, cat int4, w int4)", why)) return false;
  std::string data;
  for (int32_t i = 0; i < peers::kDimRows; ++i) {
    const peers::DimRow r = peers::dimRow(i);
    data += std::to_string(r.id) + "\t" + std::to_string(r.cat) + "\t" + std::to_string(r.w) + "\n";
  }
  return copyRows(c, "dim", data, why) && exec(c, "VACUUM ANALYZE", why);
}

bool points(PGconn *c, const std::vector<int32_t> &keys, Sum &rows, std::string &why) {
  for (int32_t key : keys)
    if (!run(c, "point", {key}, &rows, why)) return false;
  return true;
}

bool freshIns(PGconn *c, std::string &why) {
  return exec(c, "DROP TABLE IF EXISTS ins", why) &&
         exec(c, "CREATE TABLE ins (id int4 NOT NULL PRIMARY KEY, k int4, g int4, v int4)", why) &&
         exec(c, "CREATE INDEX ins_k ON ins (k)", why);
}

// Private and resident memory of an idle backend: a fresh connection that
// has run one statement.
void backendMemory() {
  PGconn *c = connect();
  if (c == nullptr) return;
  PGresult *r = PQexec(c, "SELECT pg_backend_pid()");
  if (PQresultStatus(r) == PGRES_TUPLES_OK) peers::printMemory("pg", "backend", std::atoi(PQgetvalue(r, 0, 0)));
  PQclear(r);
  PQfinish(c);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: peers_pg SOCKETDIR\n");
    return 2;
  }
  gConnInfo = std::string("host=") + argv[1] + " dbname=postgres user=postgres";
  PGconn *c = connect();
  std::string why;
  if (c == nullptr || !load(c, why)) {
    std::fprintf(stderr, "peers_pg: load: %s\n", why.c_str());
    return 1;
  }
  backendMemory();
  peers::Program program;
  if (!prepare(c, "point", peers::kPointText, 1, why)) {
    std::fprintf(stderr, "peers_pg: %s\n", why.c_str());
    return 1;
  }
  const std::vector<int32_t> keys = peers::pointKeys();
  program.add("point1", [&](Sum &rows, std::string &w, double &) { return points(c, keys, rows, w); });
  peers::Parallel par;
  PGconn *mine = nullptr;
  par.prepare = [&](int) {
    std::string w;
    return (mine = connect()) != nullptr && prepare(mine, "point", peers::kPointText, 1, w);
  };
  par.body = [&](int p, Sum &rows) {
    std::string w;
    return points(mine, peers::shareOf(keys, p), rows, w);
  };
  program.add("point8", [&](Sum &rows, std::string &w, double &s) { return par.run(rows, w, s); });

  const auto checkIns = [&](Sum &rows, std::string &w) {
    if (PQsendQueryParams(c, peers::kInsCheckText, 0, nullptr, nullptr, nullptr, nullptr, 1) != 1)
      return w = PQerrorMessage(c), false;
    return results(c, &rows, w);
  };
  program.add("insert", [&](Sum &rows, std::string &w, double &s) {
    if (!freshIns(c, w)) return false;
    exec(c, "DEALLOCATE ALL", w);
    if (!prepare(c, "ins", peers::kInsertText, 4, w)) return false;
    const double t0 = peers::now();
    if (!exec(c, "BEGIN", w)) return false;
    for (int64_t i = 1; i <= peers::kInsertRows; ++i) {
      const peers::Row r = peers::row(i, peers::kInsertRows);
      if (!run(c, "ins", {r.id, r.k, r.g, r.v}, nullptr, w)) return false;
    }
    if (!exec(c, "COMMIT", w)) return false;
    s = peers::now() - t0;
    return checkIns(rows, w);
  });
  program.add("insertselect", [&](Sum &rows, std::string &w, double &s) {
    if (!freshIns(c, w)) return false;
    exec(c, "DEALLOCATE ALL", w);
    if (!prepare(c, "insel", peers::kInsertSelectText, 0, w)) return false;
    const double t0 = peers::now();
    if (!run(c, "insel", {}, nullptr, w)) return false;
    s = peers::now() - t0;
    return checkIns(rows, w);
  });
  const auto query = [&](const std::string &text) {
    return [&c, text](Sum &rows, std::string &w, double &) {
      exec(c, "DEALLOCATE ALL", w);
      return prepare(c, "q", text, 0, w) && run(c, "q", {}, &rows, w);
    };
  };
  program.add("range", query(peers::rangeText()));
  peers::addQueries(program, query);
  // The serial forms: the setting made before the workload's runs, reset after.
  const auto serial = [&]() {
    std::string w;
    return exec(c, "SET max_parallel_workers_per_gather = 0", w) ? std::string() : w;
  };
  const auto parallel = [&](int64_t) {
    std::string w;
    exec(c, "RESET max_parallel_workers_per_gather", w);
  };
  program.add("group1000000_serial", query(peers::groupText(1000000)), serial, parallel);
  program.add("join_serial", query(peers::joinText()), serial, parallel);
  // Its dirty buffers written out and synced, so that the next run's commits
  // (its own or another system's) do not wait behind them.
  program.settle = [&]() {
    std::string w;
    return exec(c, "CHECKPOINT", w) ? std::string() : w;
  };
  const int rc = program.serve();
  PQfinish(c);
  return rc;
}
