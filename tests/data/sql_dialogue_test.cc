#include "data/sql_dialogue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "data/sql_session.h"
#include "runtime/error_codes.h"
#include "runtime/context.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/file_replace.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"
#include "tests/data/data_fixture.h"
#include "tests/support/pg_test_server.h"

namespace velora {
namespace {

using testing::DataTest;
using testing::TempFolder;

class SqlDialogueTest : public DataTest {
 protected:
  static mode_t Mode(const std::string& path) {
    struct stat st = {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // How many names other than the key the folder holds.
  static size_t Names(const std::string& folder) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) n += e.path().filename() != "secret.key";
    return n;
  }
  void SetUp() override {
    DataTest::SetUp();
    const char* old = std::getenv("XDG_CONFIG_HOME");
    old_xdg_ = old != nullptr ? old : "";
    had_xdg_ = old != nullptr;
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    ASSERT_EQ(RegWrite(kRegSession, kSlotDefaultFolder, StrLit(work_folder_ = InternalPath(work_.path()))), kOk);
  }
  void TearDown() override {
    SqlReset();
    if (had_xdg_) {
      setenv("XDG_CONFIG_HOME", old_xdg_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    DataTest::TearDown();
  }
  TempFolder config_, work_;
  std::string old_xdg_, work_folder_;
  bool had_xdg_ = false;
};

TEST_F(SqlDialogueTest, PasswordsAreSealedWithAPrivateKey) {
  const std::string sealed = Str(SqlSealPassword(S("s3cret")));
  ASSERT_EQ(sealed.rfind(kSealedPrefix, 0), 0u) << sealed;
  EXPECT_EQ(sealed.find("s3cret"), std::string::npos);
  EXPECT_EQ(Str(SqlOpenPassword(S(sealed))), "s3cret");
  // Two seals of the same password differ (fresh nonce).
  EXPECT_NE(Str(SqlSealPassword(S("s3cret"))), sealed);
  struct stat st;
  ASSERT_EQ(::stat((config_.path() + "/veloratrans/secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A clear password written earlier reads as it is; a damaged seal does not open.
  EXPECT_EQ(Str(SqlOpenPassword(S("plain"))), "plain");
  std::string damaged = sealed;
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(StrErrorOf(SqlOpenPassword(S(damaged))), kErrData);
}

TEST_F(SqlDialogueTest, KeyFolderIsMadeWholeAndAMissingKeyIsNamed) {
  // A fresh account: the configuration folder itself does not exist yet.
  const std::string nested = config_.path() + "/fresh/.config";
  setenv("XDG_CONFIG_HOME", nested.c_str(), 1);
  const std::string sealed = Str(SqlSealPassword(S("pw")));
  EXPECT_EQ(sealed.rfind(kSealedPrefix, 0), 0u) << sealed;
  struct stat st;
  ASSERT_EQ(::stat((nested + "/veloratrans").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A key that cannot be had says which file it is.
  work_.Write("file", "x");
  setenv("XDG_CONFIG_HOME", (work_.path() + "/file").c_str(), 1);
  EXPECT_EQ(StrErrorOf(SqlSealPassword(S("pw"))), kErrFileIo);
  EXPECT_NE(Str(ErrorDetailText()).find("secret.key"), std::string::npos) << Str(ErrorDetailText());
}

// The key's folders are the user's own whatever the umask; a failed key write leaves
// no key behind; a key that is short, empty, readable by others or a link is refused
// with its path and what to do, and never used.
TEST_F(SqlDialogueTest, KeyFileFaultsAreReportedNeverLeftBehind) {
  const std::string home = config_.path() + "/fresh/.config";
  const std::string key = home + "/veloratrans/secret.key";
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  const mode_t old_mask = ::umask(0);
  FileReplaceFaults faults;
  faults.fail_after = 5;  // the disk fills while the key is written
  FileReplaceSetFaults(&faults);
  EXPECT_EQ(StrErrorOf(SqlSealPassword(S("pw"))), 131);
  FileReplaceSetFaults(nullptr);
  EXPECT_NE(Str(ErrorDetailText()).find("secret.key"), std::string::npos) << Str(ErrorDetailText());
  ErrorDetailClear();
  EXPECT_EQ(Mode(key), 0u) << "no key file is left";
  EXPECT_EQ(Names(home + "/veloratrans"), 0u) << "nor a temporary one";
  const std::string sealed = Str(SqlSealPassword(S("pw")));
  ::umask(old_mask);
  EXPECT_EQ(sealed.rfind(kSealedPrefix, 0), 0u) << sealed;
  for (const std::string& folder : {config_.path() + "/fresh", home, home + "/veloratrans"}) {
    EXPECT_EQ(Mode(folder), 0700u) << folder;
  }
  EXPECT_EQ(Mode(key), 0600u);

  std::string bytes;
  {
    FILE* f = std::fopen(key.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[64];
    bytes.assign(buf, std::fread(buf, 1, sizeof buf, f));
    std::fclose(f);
  }
  struct Case {
    const char* row;
    std::string contents;
    mode_t mode;
    const char* says;
  } cases[] = {
      {"empty", "", 0600, "damaged (0 bytes"},
      {"short", bytes.substr(0, 7), 0600, "damaged (7 bytes"},
      {"readable by others", bytes, 0644, "chmod 600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    {
      FILE* f = std::fopen(key.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(c.contents.data(), 1, c.contents.size(), f);
      std::fclose(f);
    }
    ASSERT_EQ(::chmod(key.c_str(), c.mode), 0);
    EXPECT_EQ(StrErrorOf(SqlOpenPassword(S(sealed))), 131);
    const std::string detail = Str(ErrorDetailText());
    EXPECT_NE(detail.find("secret.key"), std::string::npos) << detail;
    EXPECT_NE(detail.find(c.says), std::string::npos) << detail;
    ErrorDetailClear();
    EXPECT_EQ(Mode(key), c.mode) << "the key is left as it was found";
  }
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  EXPECT_EQ(Str(SqlOpenPassword(S(sealed))), "pw") << "once made private the key opens again";

  ASSERT_EQ(::rename(key.c_str(), (key + ".mine").c_str()), 0);
  ASSERT_EQ(::symlink((key + ".mine").c_str(), key.c_str()), 0);
  EXPECT_EQ(StrErrorOf(SqlOpenPassword(S(sealed))), 131);
  EXPECT_NE(Str(ErrorDetailText()).find("link"), std::string::npos) << Str(ErrorDetailText());
  ErrorDetailClear();
}

TEST_F(SqlDialogueTest, RememberedFileNames) {
  EXPECT_EQ(Str(SqlRememberedFile(0)), "sqlusrprm.dat");
  EXPECT_EQ(Str(SqlRememberedFile(0x4)), "sqladmprm.dat");
  EXPECT_EQ(Str(SqlRememberedFile(0x8 | 0x3)), "slqusrpr2.dat");
  EXPECT_EQ(Str(SqlRememberedFile(0xC)), "");
}

TEST_F(SqlDialogueTest, RememberWritesTheDescriptionBeforeConnecting) {
  setenv("PGPORT", "1", 1);  // no server there: the attempt fails after writing
  EXPECT_EQ(SqlConnectDescription(S("'dbhost','sales','ana','pw1','S'"), 0), kErrSql);
  const std::string stored = work_.Read("sqlusrprm.dat");
  EXPECT_EQ(stored.rfind("'dbhost','sales','ana',", 0), 0u) << stored;
  EXPECT_EQ(stored.find("pw1"), std::string::npos) << stored;
  // The next form offers the remembered values, the password opened again.
  const std::string form = Str(SqlLoginForm(S("sqlusrprm.dat"), 0x3));
  EXPECT_NE(form.find("'Servidor:':'A30'::'dbhost','Base:':'A30'::'sales','Usuario:':'A30'::'ana'"), std::string::npos)
      << form;
  EXPECT_NE(form.find("'P30'::pw1,"), std::string::npos) << form;
  // It holds the sealed password: its owner's only, even when it was not before, and
  // never written through a link planted under its name.
  EXPECT_EQ(Mode(work_.path() + "/sqlusrprm.dat"), 0600u);
  ASSERT_EQ(::chmod((work_.path() + "/sqlusrprm.dat").c_str(), 0644), 0);
  EXPECT_EQ(SqlConnectDescription(S("'dbhost','sales','eva','pw2','S'"), 0), 162);
  EXPECT_EQ(Mode(work_.path() + "/sqlusrprm.dat"), 0600u);
  EXPECT_EQ(work_.Read("sqlusrprm.dat").rfind("'dbhost','sales','eva',", 0), 0u);
  ::unlink((work_.path() + "/sqlusrprm.dat").c_str());
  work_.Write("victim", "precious");
  ASSERT_EQ(::symlink((work_.path() + "/victim").c_str(), (work_.path() + "/sqlusrprm.dat").c_str()), 0);
  EXPECT_EQ(SqlConnectDescription(S("'dbhost','sales','eva','pw2','S'"), 0), 131);
  EXPECT_EQ(work_.Read("victim"), "precious");
  unsetenv("PGPORT");
}

TEST_F(SqlDialogueTest, LoginFormDefaults) {
  EXPECT_EQ(Str(SqlLoginForm(S("none.dat"), 0x3)).rfind("'Servidor:':'A30'::'localhost','Base:':'A30'::,", 0), 0u);
  work_.Write("QVRHOST.DAT", "db.example\r\n");
  ASSERT_EQ(VarIntWrite(kSysSafe, 0x3), kOk);
  const std::string form = Str(SqlLoginForm(S("none.dat"), 0x3));
  EXPECT_EQ(form.rfind("'Servidor:':'A30'::'db.example',", 0), 0u) << form;
  EXPECT_NE(form.find(" /NOEDIT$=\"_SCRF1$\""), std::string::npos) << form;
}

// Without a parameter file there is nothing to connect with: 162 with an empty
// detail, and no connection is tried (none is traced, none is recorded).
TEST_F(SqlDialogueTest, ParameterFileWithoutItGives162) {
  TraceLevelSet(kTraceSql);
  for (const char* description : {"", "missing.dat"}) {
    SCOPED_TRACE(description);
    ContextCurrent()->error = ErrorRecord{};
    ErrorDetail(kErrSql, S("stale"));
    EXPECT_EQ(SqlConnectDescription(S(description), 0), kErrSql);
    EXPECT_EQ(Str(ErrorDetailText()), "");
    EXPECT_NE(ErrorPending().subsystem, kSubSqlConnect);
    EXPECT_FALSE(SlotConnected(0));
  }
  EXPECT_EQ(LogText().find("host="), std::string::npos) << LogText();
}

// A description of fewer than four items connects with the command line's values,
// else with a parameter file's (includes followed); the database and user connected
// to are the ones named.
TEST_F(SqlDialogueTest, ParameterFileAndCommandLineConnect) {
  testing::PgTestServer pg;
  VELORA_REQUIRE_PG(pg);
  testing::PgTestDatabase db(&pg, "velora_dlg");
  ASSERT_FALSE(db.name().empty()) << pg.error();
  auto connected_to = [] {
    if (SqlExec(StrLit("SELECT current_database() || ',' || current_user"), -1, nullptr) != kOk) {
      return Str(ErrorDetailText());
    }
    return Str(SqlValue(0, 0, 8));
  };
  const std::string want = db.name() + "," + pg.user();
  work_.Write("sqlparams.dat", "sqlhost=" + pg.host() + "\r\ndatabase=" + db.name() + "\r\nuser=" + pg.user() +
                                   "\r\npassw=\r\n");
  ASSERT_EQ(SqlConnectDescription(S(""), 0), kOk) << Str(ErrorDetailText());
  EXPECT_EQ(connected_to(), want);
  SqlReset();
  work_.Write("other.dat", "# the connection of the sales office\r\n#include\tconn.inc\r\n");
  work_.Write("conn.inc", "database=" + db.name() + "\r\nsqlhost=" + pg.host() + "\r\nuser=" + pg.user() + "\r\n");
  ASSERT_EQ(SqlConnectDescription(S("other.dat"), 0), kOk) << Str(ErrorDetailText());
  EXPECT_EQ(connected_to(), want);
  SqlReset();
  // The command line wins over the parameter file, which now names no database.
  work_.Write("sqlparams.dat", "sqlhost=" + pg.host() + "\r\ndatabase=nosuchdb\r\nuser=" + pg.user() + "\r\n");
  ASSERT_EQ(RegWrite(kRegSession, kSlotCommandLine,
                     S("veloratrans /sqlhost=" + pg.host() + " /database=" + db.name() + " /user=" + pg.user())),
            kOk);
  ASSERT_EQ(SqlConnectDescription(S("'x','y','z'"), 0), kOk) << Str(ErrorDetailText());
  EXPECT_EQ(connected_to(), want);
}

// The text read for the form is never cut, and a file that is there but cannot be
// read is reported, naming it.
TEST_F(SqlDialogueTest, LoginFormFilesAreReadWholeOrRefused) {
  ASSERT_EQ(VarIntWrite(kSysSafe, 0x2), kOk);
  EXPECT_EQ(StrErrorOf(SqlLoginForm(S("none.dat"), 0x3)), kErrFileNotFound);
  EXPECT_EQ(ErrorPending().subsystem, kSubSqlConnect);
  EXPECT_NE(Str(ErrorDetailText()).find("QVRHOST.DAT"), std::string::npos) << Str(ErrorDetailText());
  work_.Write("QVRHOST.DAT", std::string(65536, 'h'));
  EXPECT_EQ(StrErrorOf(SqlLoginForm(S("none.dat"), 0x3)), kErrTooLong);
  work_.Write("QVRHOST.DAT", "db.example");
  // A folder stands where the remembered file should be: it opens but cannot be read.
  ASSERT_EQ(::mkdir((work_.path() + "/sqlusrprm.dat").c_str(), 0700), 0);
  EXPECT_EQ(StrErrorOf(SqlLoginForm(S("sqlusrprm.dat"), 0x3)), kErrFileIo);
  EXPECT_NE(Str(ErrorDetailText()).find("sqlusrprm.dat"), std::string::npos) << Str(ErrorDetailText());
}

TEST_F(SqlDialogueTest, CancelledFormEndsTheDialogue) {
  window_.QueueFormExit(kErrCancelled, kFormExitCancel);
  EXPECT_EQ(SqlDialogue(S(""), 0xC, S("Acceso a Datos")), kErrCancelled);
  ASSERT_EQ(window_.forms().size(), 1u);
  EXPECT_EQ(window_.forms()[0].title, "Acceso a Datos");
}

TEST_F(SqlDialogueTest, FormValuesConnect) {
  testing::PgTestServer pg;
  VELORA_REQUIRE_PG(pg);
  const std::string& host = pg.host();
  const std::string& user = pg.user();
  // A first attempt with a wrong user, then the right one.
  window_.QueueFormValues({host, "postgres", "nobody", "", "0"});
  window_.QueueFormValues({host, "postgres", user, "", "0"});
  EXPECT_EQ(SqlDialogue(S(""), 0xC, S("Acceso a Datos")), kOk);
  EXPECT_EQ(window_.forms().size(), 2u);
  EXPECT_TRUE(SlotConnected(0));
  EXPECT_EQ(Str(RegRead(kRegSession, kSlotDatabaseValues)), host + ",postgres," + user + ",,0");
}

}  // namespace
}  // namespace velora
