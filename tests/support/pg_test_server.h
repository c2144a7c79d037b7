// The throwaway PostgreSQL server of a test run (scripts/test.sh exports VELORA_PGHOST,
// VELORA_PGPORT and VELORA_PGUSER) and databases a test makes for itself.
//
// Without a server a test is skipped, unless CI is set: then it fails, so a CI run
// never passes by skipping what it was meant to check. libpq takes the port from
// PGPORT (connection strings here carry none), which the server's guard sets.
// Include only from test programs that link libpq.
#ifndef VELORA_TESTS_SUPPORT_PG_TEST_SERVER_H_
#define VELORA_TESTS_SUPPORT_PG_TEST_SERVER_H_

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/scoped_env.h"

namespace velora::testing {

class PgTestServer {
 public:
  PgTestServer() : host_(Env("VELORA_PGHOST")), port_(Env("VELORA_PGPORT")), user_(Env("VELORA_PGUSER")) {
    if (found()) port_env_.Set(port_.c_str());
  }

  bool found() const { return !host_.empty() && !port_.empty() && !user_.empty(); }
  const std::string& host() const { return host_; }
  const std::string& port() const { return port_; }
  const std::string& user() const { return user_; }
  // Points libpq at a port where no server listens (a server that is down), or back.
  void PortDown(bool down) { port_env_.Set(down ? "1" : port_.c_str()); }

  // Runs `sql` in database `db`; false with error() set on failure. With `value`, the
  // first column of the first row.
  bool Admin(const std::string& sql, const std::string& db = "postgres", std::string* value = nullptr) {
    const std::string conn = "host=" + host_ + " user=" + user_ + " dbname=" + db;
    PGconn* c = PQconnectdb(conn.c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (ok) {
      PGresult* r = PQexec(c, sql.c_str());
      ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
      if (!ok) error_ = PQresultErrorMessage(r);
      if (ok && value != nullptr) *value = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
      PQclear(r);
    } else {
      error_ = PQerrorMessage(c);
    }
    PQfinish(c);
    return ok;
  }
  const std::string& error() const { return error_; }

  static std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
  }

 private:
  std::string host_, port_, user_, error_;
  ScopedEnv port_env_{"PGPORT", nullptr};
};

// A database of the test's own, "<prefix><pid>_<n>", dropped (connections and all)
// when the guard goes.
class PgTestDatabase {
 public:
  PgTestDatabase(PgTestServer* server, const std::string& prefix) : server_(server) {
    static int counter = 0;
    name_ = prefix + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    if (!server_->Admin("CREATE DATABASE " + name_)) name_.clear();
  }
  ~PgTestDatabase() {
    if (!name_.empty()) server_->Admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }
  PgTestDatabase(const PgTestDatabase&) = delete;
  PgTestDatabase& operator=(const PgTestDatabase&) = delete;

  // Empty when the database could not be made (the server's error() says why).
  const std::string& name() const { return name_; }

 private:
  PgTestServer* server_;
  std::string name_;
};

}  // namespace velora::testing

// In a test or SetUp: skips, or fails under CI, when the run has no server.
#define VELORA_REQUIRE_PG(server)                                                            \
  do {                                                                                       \
    if (!(server).found()) {                                                                 \
      if (!::velora::testing::PgTestServer::Env("CI").empty()) {                             \
        FAIL() << "no PostgreSQL server: VELORA_PGHOST/VELORA_PGPORT/VELORA_PGUSER unset";   \
      }                                                                                      \
      GTEST_SKIP() << "no PostgreSQL server (run through scripts/test.sh)";                  \
    }                                                                                        \
  } while (0)

#endif  // VELORA_TESTS_SUPPORT_PG_TEST_SERVER_H_
