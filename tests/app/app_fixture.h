// AppSessionTest: tests that start the application's session themselves.
//
// The fixture's own session is closed before the test and opened again after it, so
// the session a test starts is closed by SessionClose, whose result then reports a
// leak (178). Every test works in a fresh folder: the drive "F:" names it, the
// program is "F:\app\veloratrans" (so the default folder is "F:\app" and the data
// folder "F:\data"), and the current folder is its "work" folder, where the session
// log and the start log go.
#ifndef VELORA_TESTS_APP_APP_FIXTURE_H_
#define VELORA_TESTS_APP_APP_FIXTURE_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/session_start.h"
#include "data/sql_session.h"
#include "runtime/fonts.h"
#include "runtime/session.h"
#include "tests/support/pg_test_server.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/scoped_env.h"

namespace velora::testing {

inline constexpr char kProgram[] = "F:\\app\\veloratrans";

class AppSessionTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ASSERT_EQ(RuntimeClose(), 0);
    FontReset();
    std::filesystem::create_directories(root_.path() + "/work");
    std::filesystem::create_directories(root_.path() + "/app");
    ASSERT_EQ(::chdir((root_.path() + "/work").c_str()), 0);
  }
  void TearDown() override {
    SqlReset();
    FontReset();
    if (!RuntimeIsOpen()) {
      ASSERT_EQ(RuntimeOpen(), 0);
    }
    RuntimeTest::TearDown();
  }

  // The native path of `relative` inside the test's folder.
  std::string Native(const std::string& relative) const { return root_.path() + "/" + relative; }
  // Writes `bytes` to `relative` ("app/KZDICC.DAT"), making its folders.
  void Write(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path path = Native(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& relative) const { return root_.Read(relative); }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(Native(relative)); }
  // A small dictionary of the prefix in `folder`.
  void WriteDictionary(const std::string& folder, const std::string& prefix = "KZ") const {
    Write(folder + "/" + prefix + "DICC.DAT", "01*          *01clientes\r\n01       006 ACODE\r\n");
  }

  TempFolder root_;
  ScopedEnv drive_{"VELORA_DRIVE_F", root_.path().c_str()};
  ScopedCurrentFolder folder_;
};

// The throwaway PostgreSQL server of the test run and a database of the test's own,
// dropped afterwards. Without a server the test is skipped, unless CI is set: then it
// fails.
class AppSqlTest : public AppSessionTest {
 protected:
  void SetUp() override {
    AppSessionTest::SetUp();
    VELORA_REQUIRE_PG(pg_);
    // The remembered password's key file must not land in the user's folder.
    config_env_.Set(Native("config").c_str());
    database_.emplace(&pg_, "velora_app");
    ASSERT_FALSE(database_->name().empty()) << pg_.error();
    host_ = pg_.host();
    user_ = pg_.user();
    db_ = database_->name();
  }
  void TearDown() override {
    SqlReset();
    database_.reset();
    AppSessionTest::TearDown();
  }

  bool InDb(const std::string& sql, std::string* value = nullptr) { return pg_.Admin(sql, db_, value); }
  // The login form answered with the test's server, database and user, not remembered.
  void QueueLogin() { window_.QueueFormValues({host_, db_, user_, "", "0"}); }
  // The marker of `script` as the data folder names it.
  std::string Marker(const std::string& script) const { return "data/" + host_ + "." + db_ + "." + script; }
  std::string MarkerInternal(const std::string& script) const {
    return "F:\\data\\" + host_ + "." + db_ + "." + script;
  }

  PgTestServer pg_;
  std::optional<PgTestDatabase> database_;
  std::string host_, user_, db_;
  ScopedEnv config_env_{"XDG_CONFIG_HOME", nullptr};
};

}  // namespace velora::testing

#endif  // VELORA_TESTS_APP_APP_FIXTURE_H_
