// Reading a table in key order through the scan iteration (ScanFirst/ScanNext, pages
// of 512 rows, each row loaded into the record) against its anchor: one plain
// "SELECT * FROM scan ORDER BY k" of the same rows read value by value through libpq,
// in the same run, interleaved round by round. The table (bench/sql_scan_bench.sh
// loads it) is scan (k integer PRIMARY KEY, v varchar(20) NOT NULL, w integer NOT NULL).
//
// A second line reads the anchor's rows in code page 1252, as the session reads every
// value (its client encoding): the server then converts each value it sends, which on
// a UTF-8 database is most of its work per row. It shows how much of the gap is that
// conversion; the anchor stays the plain read.
//
// Each figure is the best round's wall time per row; what to compare is the ratio.
//
// Usage: velora_sql_scan_bench [ROWS [ROUNDS]]; VELORA_PGHOST, VELORA_PGPORT (through
// PGPORT), VELORA_PGUSER and VELORA_PGDATABASE name the server.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/data_file.h"
#include "data/sql_scan.h"
#include "data/sql_session.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/session.h"
#include "runtime/strings.h"
#include "runtime/variables.h"

namespace velora {
namespace {

using Clock = std::chrono::steady_clock;

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

double PerRow(Clock::time_point start, long rows) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(rows);
}

// The iteration over the whole table; -1 when it fails or misses a row.
double Iterate(uint8_t f, long expected) {
  const auto start = Clock::now();
  ScanCursor c;
  long rows = 0;
  size_t bytes = 0;
  RuntimeError rc = ScanFirst(f, 1, StrLit(""), StrLit("\xFF"), StrLit(""), nullptr, nullptr, &c);
  while (rc == kOk) {
    ++rows;
    bytes += RecordView(f, 1).len;
    rc = ScanNext(f, &c, nullptr, nullptr);
  }
  if (rc != kNoticeEndOfFile || rows != expected || bytes == 0) return -1;
  return PerRow(start, rows);
}

// The anchor: the same rows in one statement, every value read.
double Anchor(PGconn* conn, long expected) {
  const auto start = Clock::now();
  PGresult* r = PQexec(conn, "SELECT * FROM scan ORDER BY k;");
  if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != expected) {
    PQclear(r);
    return -1;
  }
  size_t bytes = 0;
  const int cols = PQnfields(r);
  for (int row = 0; row < PQntuples(r); ++row) {
    for (int col = 0; col < cols; ++col) bytes += std::strlen(PQgetvalue(r, row, col));
  }
  PQclear(r);
  if (bytes == 0) return -1;
  return PerRow(start, expected);
}

int Run(long rows, int rounds) {
  const std::string host = Env("VELORA_PGHOST", "127.0.0.1");
  const std::string db = Env("VELORA_PGDATABASE", "velora_bench");
  const std::string user = Env("VELORA_PGUSER", "velora");
  if (RuntimeOpen() != 0) return 1;
  // The file as the schema loader defines it from the table: the primary key is key
  // 1, the columns hold no null.
  if (SqlOpen(StrLit(host), StrLit(db), StrLit(user), StrLit(""), kSqlLoadTables | kSqlLoadColumns) != kOk) {
    std::fprintf(stderr, "sql_scan_bench: no connection to %s/%s\n", host.c_str(), db.c_str());
    return 1;
  }
  const uint8_t f = FileByRef(StrLit("scan"));
  if (f == 0) {
    std::fprintf(stderr, "sql_scan_bench: the table scan was not loaded\n");
    return 1;
  }
  if (DataFileOpen(f, kOpenRead) != kOk) return 1;

  const std::string conninfo = "host=" + host + " dbname=" + db + " user=" + user;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  PGconn* cp1252 = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK || PQstatus(cp1252) != CONNECTION_OK) return 1;
  if (PQsetClientEncoding(cp1252, "WIN1252") != 0) return 1;

  double best[3] = {1e30, 1e30, 1e30};
  for (int r = 0; r < rounds; ++r) {
    const double got[3] = {Anchor(conn, rows), Iterate(f, rows), Anchor(cp1252, rows)};
    for (int i = 0; i < 3; ++i) {
      if (got[i] < 0) {
        std::fprintf(stderr, "sql_scan_bench: case %d failed\n", i);
        return 1;
      }
      best[i] = std::min(best[i], got[i]);
    }
  }
  std::printf("anchor (one SELECT ... ORDER BY k)  %8.1f ns/row\n", best[0]);
  std::printf("ScanFirst/ScanNext, pages of 512    %8.1f ns/row  x%.2f anchor\n", best[1], best[1] / best[0]);
  std::printf("(the anchor read in code page 1252  %8.1f ns/row  x%.2f anchor; the scan x%.2f of it)\n", best[2],
              best[2] / best[0], best[1] / best[2]);
  PQfinish(cp1252);
  PQfinish(conn);
  DataFileCloseAll();
  SqlReset();
  RuntimeClose();
  return 0;
}

}  // namespace
}  // namespace velora

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  return velora::Run(rows > 0 ? rows : 100000, rounds > 0 ? rounds : 3);
}
