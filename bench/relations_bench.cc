// A related record changed while actions run: the one UPDATE the runtime sends on a
// connection, and the read, change and write it does otherwise, against their anchor,
// a plain libpq «UPDATE cust SET total = total + 1 WHERE k = n» round trip, in the same
// run and interleaved round by round. The table (bench/relations_bench.sh loads it)
// is cust (k integer PRIMARY KEY, total integer NOT NULL); the record the relation
// starts from is a record area of its own whose CUST field names the customer.
//
// Each figure is the best round's wall time per change; what to compare are the
// ratios.
//
// Usage: velora_relations_bench [ROWS [ROUNDS]]; VELORA_PGHOST, VELORA_PGPORT (through
// PGPORT), VELORA_PGUSER and VELORA_PGDATABASE name the server.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/data_file.h"
#include "data/field_hooks.h"
#include "data/relations.h"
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

double PerChange(Clock::time_point start, int n) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

// Changes of the related record through relation 1 of file 1, one per customer;
// -1 when one fails.
double Related(bool one_update, int rows) {
  VarIntFlag(kSysUpStat, kUpSqlActions, one_update);
  const StrDesc data = one_update ? StrLit("'\"total\"=\"total\"+1'") : StrLit("total{2}=total{2}+1");
  const auto start = Clock::now();
  for (int k = 1; k <= rows; ++k) {
    const std::string key = std::to_string(k);
    if (FieldPut(1, 1, StrLit(key)) != kOk) return -1;
    if (RelatedRecord(1, 2, 1, 0, data) != kOk) return -1;
  }
  VarIntFlag(kSysUpStat, kUpSqlActions, false);
  return PerChange(start, rows);
}

double Anchor(PGconn* conn, int rows) {
  const auto start = Clock::now();
  for (int k = 1; k <= rows; ++k) {
    char sql[96];
    std::snprintf(sql, sizeof sql, "UPDATE cust SET total = total + 1 WHERE k = %d;", k);
    PGresult* r = PQexec(conn, sql);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK && std::string(PQcmdTuples(r)) == "1";
    PQclear(r);
    if (!ok) return -1;
  }
  return PerChange(start, rows);
}

int Run(int rows, int rounds) {
  const std::string host = Env("VELORA_PGHOST", "127.0.0.1");
  const std::string db = Env("VELORA_PGDATABASE", "velora_bench");
  const std::string user = Env("VELORA_PGUSER", "velora");
  if (RuntimeOpen() != 0) return 1;
  if (SqlOpen(StrLit(host), StrLit(db), StrLit(user), StrLit(""), 0) != kOk) {
    std::fprintf(stderr, "relations_bench: no connection to %s/%s\n", host.c_str(), db.c_str());
    return 1;
  }
  VarIntFlag(kSysAuxStat, kAuxKeepCase, true);
  FieldHooksInstall();
  // File 1: the record the relation starts from (never read or written).
  FileDefine(0, StrLit("src"), StrLit(""));
  FieldDefine(StrLit("CUST"), 10, 'N');
  const KeySegment src_key{0, 10};
  KeyDefine(1, 1, &src_key);
  RecordAreaCreate(1);
  RelationAppend(1, StrLit("2R1K1=CUST{1}"));
  // File 2: the table as the schema loader defines it.
  FileDefine(0, StrLit("cust"), StrLit(""));
  FieldDefine(StrLit("k"), 10, 'N');
  FieldDefine(StrLit("total"), 10, 'N');
  const KeySegment seg{0, 10};
  KeyDefine(2, 1, &seg);
  FileSetOrigin(2, kFileTable);
  for (uint16_t j = 1; j <= 2; ++j) FieldSetFlags(2, j, kFieldNotNull);
  if (DataFileOpen(2, kOpenWrite) != kOk) return 1;
  CurrentFile(1, true);

  const std::string conninfo = "host=" + host + " dbname=" + db + " user=" + user;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) return 1;

  double best[3] = {1e30, 1e30, 1e30};
  for (int r = 0; r < rounds; ++r) {
    const double got[3] = {Anchor(conn, rows), Related(true, rows), Related(false, rows)};
    for (int i = 0; i < 3; ++i) {
      if (got[i] < 0) {
        std::fprintf(stderr, "relations_bench: case %d failed\n", i);
        return 1;
      }
      best[i] = std::min(best[i], got[i]);
    }
  }
  std::printf("anchor (plain UPDATE)         %8.1f us/change\n", best[0]);
  std::printf("one UPDATE (actions running)  %8.1f us/change  x%.2f anchor\n", best[1], best[1] / best[0]);
  std::printf("read, change, write           %8.1f us/change  x%.2f anchor\n", best[2], best[2] / best[0]);
  PQfinish(conn);
  DataFileCloseAll();
  SqlReset();
  RuntimeClose();
  return 0;
}

}  // namespace
}  // namespace velora

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  return velora::Run(rows > 0 ? rows : 5000, rounds > 0 ? rounds : 3);
}
