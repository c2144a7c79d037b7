// Navigation steps on a table of the database against their anchor, a plain libpq
// "SELECT * FROM t WHERE k > v ORDER BY k LIMIT 1" round trip, in the same run and
// interleaved round by round. The table (bench/sql_nav_bench.sh loads it) is
// nav (k integer PRIMARY KEY, v varchar(20) NOT NULL, w integer NOT NULL).
//
// Each figure is the best round's wall time per step; what to compare are the ratios.
// Rows: NXT and PRV steps as the runtime takes them (statements prepared once per
// shape, duplicates found from the two rows a step reads), the same NXT steps with
// the COUNT statement after each read, and the anchors forward and backward (each
// statement sent as text, parsed and planned by the server every time).
//
// Usage: velora_sql_nav_bench [STEPS [ROUNDS]]; VELORA_PGHOST, VELORA_PGPORT (through
// PGPORT), VELORA_PGUSER and VELORA_PGDATABASE name the server.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/data_file.h"
#include "data/sql_nav.h"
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

double PerStep(Clock::time_point start, int steps) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / steps;
}

// Steps of the runtime from one end of the table; -1 when a step fails.
double Steps(uint8_t f, uint16_t first, uint16_t step, int steps) {
  if (DataFileRead(f, first) != kOk) return -1;
  const auto start = Clock::now();
  for (int i = 0; i < steps; ++i) {
    if (DataFileRead(f, step) != kOk) return -1;
  }
  return PerStep(start, steps);
}

// The anchor: one plain statement per step, the next key read back from the row.
double Anchor(PGconn* conn, bool backward, long rows, int steps) {
  long key = backward ? rows + 1 : 0;
  const auto start = Clock::now();
  for (int i = 0; i < steps; ++i) {
    char sql[128];
    std::snprintf(sql, sizeof sql, "SELECT * FROM nav WHERE k %s %ld ORDER BY k%s LIMIT 1;", backward ? "<" : ">", key,
                  backward ? " DESC" : "");
    PGresult* r = PQexec(conn, sql);
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
      PQclear(r);
      return -1;
    }
    key = std::strtol(PQgetvalue(r, 0, 0), nullptr, 10);
    PQclear(r);
  }
  return PerStep(start, steps);
}

int Run(int steps, int rounds) {
  const std::string host = Env("VELORA_PGHOST", "127.0.0.1");
  const std::string db = Env("VELORA_PGDATABASE", "velora_bench");
  const std::string user = Env("VELORA_PGUSER", "velora");
  if (RuntimeOpen() != 0) return 1;
  // The file as the schema loader defines it from the table: the primary key is key
  // 1, the columns hold no null.
  if (SqlOpen(StrLit(host), StrLit(db), StrLit(user), StrLit(""), kSqlLoadTables | kSqlLoadColumns) != kOk) {
    std::fprintf(stderr, "sql_nav_bench: no connection to %s/%s\n", host.c_str(), db.c_str());
    return 1;
  }
  const uint8_t f = FileByRef(StrLit("nav"));
  if (f == 0) {
    std::fprintf(stderr, "sql_nav_bench: the table nav was not loaded\n");
    return 1;
  }
  if (DataFileOpen(f, kOpenRead) != kOk) return 1;

  const std::string conninfo = "host=" + host + " dbname=" + db + " user=" + user;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) return 1;
  // A step past either end of the table fails, so a small table takes fewer steps.
  PGresult* count = PQexec(conn, "SELECT count(*) FROM nav;");
  const long rows = PQresultStatus(count) == PGRES_TUPLES_OK ? std::strtol(PQgetvalue(count, 0, 0), nullptr, 10) : 0;
  PQclear(count);
  if (rows < 2) {
    std::fprintf(stderr, "sql_nav_bench: the table nav needs at least 2 rows\n");
    return 1;
  }
  steps = static_cast<int>(std::min<long>(steps, rows - 1));

  double best[5] = {1e30, 1e30, 1e30, 1e30, 1e30};
  for (int r = 0; r < rounds; ++r) {
    const double got[5] = {
        Anchor(conn, false, rows, steps),
        Steps(f, kCmdTop, kCmdNxt, steps),
        Anchor(conn, true, rows, steps),
        Steps(f, kCmdBot, kCmdPrv, steps),
        (SqlNavCountDuplicates(true), Steps(f, kCmdTop, kCmdNxt, steps)),
    };
    SqlNavCountDuplicates(false);
    for (int i = 0; i < 5; ++i) {
      if (got[i] < 0) {
        std::fprintf(stderr, "sql_nav_bench: case %d failed\n", i);
        return 1;
      }
      best[i] = std::min(best[i], got[i]);
    }
  }
  std::printf("anchor NXT (plain LIMIT 1)   %8.1f us/step\n", best[0]);
  std::printf("NXT                          %8.1f us/step  x%.2f anchor\n", best[1], best[1] / best[0]);
  std::printf("anchor PRV (plain LIMIT 1)   %8.1f us/step\n", best[2]);
  std::printf("PRV                          %8.1f us/step  x%.2f anchor\n", best[3], best[3] / best[2]);
  std::printf("NXT with a COUNT per read    %8.1f us/step  x%.2f anchor\n", best[4], best[4] / best[0]);
  PQfinish(conn);
  DataFileCloseAll();
  SqlReset();
  RuntimeClose();
  return 0;
}

}  // namespace
}  // namespace velora

int main(int argc, char** argv) {
  const int steps = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  return velora::Run(steps > 0 ? steps : 20000, rounds > 0 ? rounds : 3);
}
