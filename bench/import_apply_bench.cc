// The apply phase of an import (transfer/import_apply.h) writing ROWS records of five
// fields (text key, text, integer, decimal, date) from the temporary import file into
// the table imp, and the anchors bench/import_apply_bench.sh runs beside it: `psql
// \copy` of the same records from a text file this program writes, and a naive loop
// of one autocommit INSERT per record through libpq.
//
//   velora_import_apply_bench gen ROWS FILE      the records as COPY text (for \copy)
//   velora_import_apply_bench apply ROWS ROUNDS  best round of the apply (bulk insert)
//   velora_import_apply_bench onebyone ROWS      the apply record by record
//   velora_import_apply_bench naive ROWS         autocommit INSERT per record
//   velora_import_apply_bench hook ROWS ROUNDS   best round of the application's apply
//                                                hook (hook slot 21 of a run's transfer)
//
// Each case truncates imp first and prints "rows/s N" (and the apply its peak
// resident set, "maxrss_kb N", which must not grow with ROWS). VELORA_PGHOST,
// VELORA_PGPORT (through PGPORT), VELORA_PGUSER and VELORA_PGDATABASE name the server;
// the table is imp (code varchar(10) PRIMARY KEY, name varchar(30), qty integer,
// price numeric(12,2), day date).
#include <libpq-fe.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/run_driver.h"
#include "data/data_file.h"
#include "data/sql_session.h"
#include "data/structure.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/registers.h"
#include "runtime/session.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "transfer/import_apply.h"
#include "transfer/import_file.h"
#include "transfer/transfer_engine.h"

namespace velora {
namespace {

using Clock = std::chrono::steady_clock;

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

std::string ConnInfo() {
  return "host=" + Env("VELORA_PGHOST", "127.0.0.1") + " dbname=" + Env("VELORA_PGDATABASE", "velora_bench") +
         " user=" + Env("VELORA_PGUSER", "velora");
}

// Record i's five values as text (blank: NULL; every seventh record has no price).
void Values(long i, std::string v[5]) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "K%08ld", i);
  v[0] = buffer;
  std::snprintf(buffer, sizeof buffer, "customer O'Hara %ld", i * 7919 % 100003);
  v[1] = buffer;
  v[2] = std::to_string(i % 1000 - 500);
  if (i % 7 == 0) {
    v[3].clear();
  } else {
    std::snprintf(buffer, sizeof buffer, "%ld.%02ld", i % 100000, i % 100);
    v[3] = buffer;
  }
  std::snprintf(buffer, sizeof buffer, "2026%02ld%02ld", i % 12 + 1, i % 28 + 1);
  v[4] = buffer;
}

bool Exec(PGconn* conn, const char* sql) {
  PGresult* r = PQexec(conn, sql);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
  if (!ok) std::fprintf(stderr, "import_apply_bench: %s: %s", sql, PQerrorMessage(conn));
  PQclear(r);
  return ok;
}

long Count(PGconn* conn) {
  PGresult* r = PQexec(conn, "SELECT count(*) FROM imp;");
  const long n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atol(PQgetvalue(r, 0, 0)) : -1;
  PQclear(r);
  return n;
}

double Rate(Clock::time_point start, long rows) {
  return static_cast<double>(rows) / std::chrono::duration<double>(Clock::now() - start).count();
}

int Gen(long rows, const char* path) {
  FILE* out = std::fopen(path, "w");
  if (out == nullptr) return 1;
  std::string v[5];
  for (long i = 1; i <= rows; ++i) {
    Values(i, v);
    // No value holds a tab, a line end or a backslash: the text is COPY text as it is.
    std::fprintf(out, "%s\t%s\t%s\t%s\t%s\n", v[0].c_str(), v[1].c_str(), v[2].c_str(),
                 v[3].empty() ? "\\N" : v[3].c_str(), v[4].c_str());
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

int Naive(long rows) {
  PGconn* conn = PQconnectdb(ConnInfo().c_str());
  if (PQstatus(conn) != CONNECTION_OK || !Exec(conn, "TRUNCATE imp;")) return 1;
  std::string v[5];
  const auto start = Clock::now();
  for (long i = 1; i <= rows; ++i) {
    Values(i, v);
    const char* params[5] = {v[0].c_str(), v[1].c_str(), v[2].c_str(), v[3].empty() ? nullptr : v[3].c_str(),
                             v[4].c_str()};
    PGresult* r = PQexecParams(conn, "INSERT INTO imp VALUES ($1, $2, $3, $4, $5)", 5, nullptr, params, nullptr,
                               nullptr, 0);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok) return 1;
  }
  std::printf("rows/s %.0f\n", Rate(start, rows));
  const bool all = Count(conn) == rows;
  PQfinish(conn);
  return all ? 0 : 1;
}

enum class ApplyWay { kBulk, kOneByOne, kHook };

// The apply, `rounds` times; the best round is printed. kHook goes through the hook a
// run installs in slot 21 (one statement per record, a savepoint each, one transaction),
// with the temporary file as the engine hands it over.
int Apply(long rows, int rounds, ApplyWay way) {
  const bool one_by_one = way == ApplyWay::kOneByOne;
  if (RuntimeOpen() != 0) return 1;
  const std::string host = Env("VELORA_PGHOST", "127.0.0.1");
  const std::string db = Env("VELORA_PGDATABASE", "velora_bench");
  const std::string user = Env("VELORA_PGUSER", "velora");
  if (SqlOpen(StrLit(host), StrLit(db), StrLit(user), StrLit(""), 0) != kOk) return 1;
  VarIntFlag(kSysAuxStat, kAuxKeepCase, true);
  // The file as the schema loader defines it.
  FileDefine(0, StrLit("imp"), StrLit(""));
  const uint8_t f = FileCount();
  FieldDefine(StrLit("code"), 10, 'A');
  FieldDefine(StrLit("name"), 30, 'A');
  FieldDefine(StrLit("qty"), 11, 'N');
  FieldDefine(StrLit("price"), 14, '2');
  FieldDefine(StrLit("day"), 8, 'D');
  const KeySegment seg{0, 10};
  KeyDefine(f, 1, &seg);
  FileSetOrigin(f, kFileTable);
  FieldSetFlags(f, 1, kFieldNotNull);
  if (DataFileOpen(f, kOpenWrite) != kOk) return 1;
  PGconn* conn = PQconnectdb(ConnInfo().c_str());
  if (PQstatus(conn) != CONNECTION_OK) return 1;

  double best = 0;
  double best_cpu = 0;  // the client's CPU time per record in the best round
  std::string v[5];
  for (int round = 0; round < rounds; ++round) {
    if (!Exec(conn, "TRUNCATE imp;")) return 1;
    TransferState state;
    state.file = f;
    state.name = "imp.csv";
    state.flags = kKindImportDelimited | kTransferBatchMode;
    ImportFile& file = state.temp;
    if (file.Create(f) != kOk) return 1;
    for (long i = 1; i <= rows; ++i) {
      Values(i, v);
      RecordClear(f);
      for (uint16_t j = 0; j < 5; ++j) FieldPut(f, static_cast<uint16_t>(j + 1), StrLit(v[j]));
      if (file.Append() != kOk) return 1;
    }
    state.report.accepted = static_cast<uint32_t>(rows);
    ApplyRequest req;
    req.file = f;
    req.records = &file;
    req.batch = true;
    req.one_by_one = one_by_one;
    ApplyCounts counts;
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    RuntimeError rc = kOk;
    if (way == ApplyWay::kHook) {
      rc = RunApplyHook(state);
      counts.inserted = state.report.inserted;
    } else {
      rc = ApplyImport(req, &counts);
    }
    const double rate = Rate(start, rows);
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    auto micros = [](const timeval& t) { return t.tv_sec * 1000000.0 + t.tv_usec; };
    const double cpu = micros(after.ru_utime) - micros(before.ru_utime) + micros(after.ru_stime) -
                       micros(before.ru_stime);
    const long bulk = way == ApplyWay::kBulk ? rows : 0;
    if (rc != kOk || counts.inserted != rows || Count(conn) != rows || counts.bulk != bulk) {
      std::fprintf(stderr, "import_apply_bench: apply gave %u, %ld inserted, %ld in bulk\n", unsigned{rc},
                   static_cast<long>(counts.inserted), static_cast<long>(counts.bulk));
      return 1;
    }
    if (rate > best) best_cpu = cpu / static_cast<double>(rows);
    best = std::max(best, rate);
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("rows/s %.0f\nmaxrss_kb %ld\nclient_cpu_us_per_row %.2f\n", best, usage.ru_maxrss, best_cpu);
  PQfinish(conn);
  DataFileCloseAll();
  SqlReset();
  RuntimeClose();
  return 0;
}

}  // namespace
}  // namespace velora

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const long rows = argc > 2 ? std::atol(argv[2]) : 100000;
  if (rows <= 0) return 2;
  if (mode == "gen" && argc > 3) return velora::Gen(rows, argv[3]);
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  if (mode == "apply") return velora::Apply(rows, rounds, velora::ApplyWay::kBulk);
  if (mode == "onebyone") return velora::Apply(rows, 1, velora::ApplyWay::kOneByOne);
  if (mode == "hook") return velora::Apply(rows, rounds, velora::ApplyWay::kHook);
  if (mode == "naive") return velora::Naive(rows);
  std::fprintf(stderr, "usage: velora_import_apply_bench gen|apply|onebyone|naive ROWS [FILE|ROUNDS]\n");
  return 2;
}
