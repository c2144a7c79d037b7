#include "app/session_start.h"

#include <string>
#include <vector>

#include "app/velora_trans_app.h"
#include "data/structure.h"
#include "lang/script.h"
#include "runtime/error_codes.h"
#include "runtime/hooks.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/variables.h"
#include "tests/app/app_fixture.h"

namespace velora {
namespace {

using testing::AppSessionTest;
using testing::AppSqlTest;
using testing::kProgram;

// A callback that records its event words and answers each phase with a set code.
std::vector<uint16_t> g_events;
RuntimeError g_answers[4] = {};

RuntimeError RecordCommand(uint16_t, const CommandArgs&) { return 0; }

RuntimeError Recorder(uint16_t event) {
  g_events.push_back(event);
  return g_answers[event & 0xF];
}

class SessionStartTest : public AppSessionTest {
 protected:
  void SetUp() override {
    AppSessionTest::SetUp();
    g_events.clear();
    for (RuntimeError& a : g_answers) a = 0;
  }
  RuntimeError Start(const std::string& options, uint8_t flags = 0) {
    command_line_ = std::string(kProgram) + options;
    StartRequest request;
    request.instance = &instance_;
    request.command_line = command_line_;
    request.app_code = S(kAppCode);
    request.description = S(kAppDescription);
    request.flags = flags;
    request.callback = &Recorder;
    return SessionStart(request);
  }
  RuntimeError Close(RuntimeError forced = 0) { return SessionClose(&Recorder, forced); }
  static std::string Slot(uint16_t s) { return Str(RegRead(kRegSession, s)); }

  std::string command_line_;
  int instance_ = 0;
};

TEST_F(SessionStartTest, SessionValues) {
  ASSERT_EQ(Start("  -apname:AB   --trace=4 "), 0);
  EXPECT_EQ(Slot(kSlotCommandLine), "F:\\app\\veloratrans /apname:AB /trace=4");
  EXPECT_EQ(Slot(kSlotAppCode), "AB:DedezOrovIvuv");
  EXPECT_EQ(Slot(kSlotAppDescription), kAppDescription);
  EXPECT_EQ(Slot(kSlotLanguage), "ES");
  EXPECT_EQ(Slot(kSlotDefaultFolder), "F:\\app");
  EXPECT_EQ(Slot(kSlotHelpFolder), "F:\\app\\Help");
  EXPECT_FALSE(Slot(0).empty()) << "the number and date formats";
  const std::string number = Slot(kSlotSessionNumber);
  EXPECT_FALSE(number.empty());
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
  EXPECT_EQ(TraceLevel(), 4);
  EXPECT_EQ(SessionInstance(), &instance_);
  EXPECT_TRUE(window_.boxes().empty());
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(g_events, (std::vector<uint16_t>{1, 2, 3})) << "flags 0: the phases alone";
  EXPECT_FALSE(RuntimeIsOpen());
}

TEST_F(SessionStartTest, TraceOption) {
  struct Case {
    const char* name;
    const char* options;
    uint16_t level;
  };
  const Case cases[] = {
      {"absent", "", 0},
      {"zero", " /TRACE:0", 0},
      {"SQL statements", " /TRACE:4", 4},
      {"two dashes and equals", " --trace=48", 48},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Start(c.options), 0) << c.name;
    EXPECT_EQ(TraceLevel(), c.level) << c.name;
    EXPECT_EQ(LogEnabled(true, 0xFFFF), c.level != 0) << c.name;
    EXPECT_EQ(Close(), 0) << c.name;
  }
  EXPECT_FALSE(Exists("work/log.txt"));
}

TEST_F(SessionStartTest, FailingFirstPhaseEndsTheStart) {
  g_answers[kEventBeforeSetup] = 150;
  EXPECT_EQ(Start(""), 150);
  EXPECT_EQ(Slot(kSlotLanguage), "") << "the session values are not set";
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(g_events, (std::vector<uint16_t>{1, 3}));
}

TEST_F(SessionStartTest, Dictionary) {
  struct Case {
    const char* name;
    const char* dictionary_folder;  // where KZDICC.DAT is; null: nowhere
    const char* options;
    uint8_t flags;
    RuntimeError result;
    bool second_phase;       // the callback ran its phase 2
    const char* default_folder;  // slot 5 after the start; "" for the current folder's ..\APPS
    bool loaded;
  };
  const Case cases[] = {
      {"from the program's folder", "app", "", 0x2, 0, true, "F:\\app", true},
      {"again from DPATH", "apps2", " /DPATH:'F:\\apps2'", 0x2, 0, true, "F:\\apps2", true},
      {"again from ..\\APPS", "APPS", "", 0x2, 0, true, "", true},
      {"missing: 164 ends the start", nullptr, "", 0x2, 164, false, "", false},
      {"flag 4: a missing one is no error", nullptr, "", 0x2 | 0x4, 0, true, "", false},
      {"short prefix: 156 goes on", "app", " /APNAME:K", 0x2, 0, true, "F:\\app", false},
      {"flag 8 with another identity", nullptr, " /APNAME:AB", 0x2 | 0x8, 0, true, "F:\\app", false},
      {"flag 8 with its own identity", "app", "", 0x2 | 0x8, 0, true, "F:\\app", true},
      {"without flag 2 nothing is loaded", "app", "", 0, 0, true, "F:\\app", false},
  };
  const std::string apps = InternalPath(Native("APPS"));
  for (const Case& c : cases) {
    std::filesystem::remove_all(Native("app"));
    std::filesystem::remove_all(Native("apps2"));
    std::filesystem::remove_all(Native("APPS"));
    std::filesystem::create_directories(Native("app"));
    if (c.dictionary_folder != nullptr) WriteDictionary(c.dictionary_folder);
    g_events.clear();
    EXPECT_EQ(Start(c.options, c.flags), c.result) << c.name;
    const uint16_t flags = c.flags;
    const std::vector<uint16_t> phases =
        c.second_phase ? std::vector<uint16_t>{uint16_t(flags * 16 + 1), uint16_t(flags * 16 + 2)}
                       : std::vector<uint16_t>{uint16_t(flags * 16 + 1)};
    EXPECT_EQ(g_events, phases) << c.name;
    EXPECT_EQ(Slot(kSlotDefaultFolder), *c.default_folder != '\0' ? c.default_folder : apps) << c.name;
    EXPECT_EQ(FileCount() > 0, c.loaded) << c.name;
    EXPECT_EQ(Close(), 0) << c.name;
  }
}

TEST_F(SessionStartTest, FontFile) {
  WriteDictionary("app");
  Write("app/QVFONT.PPN", "20;9;BOLD;Arial\r\n");
  ASSERT_EQ(Start("", 0x2), 0);
  ASSERT_EQ(FontCount(), 1u);
  EXPECT_EQ(FontAt(0)->height, 20);
  EXPECT_EQ(FontAt(0)->weight, kFontWeightBold);
  EXPECT_EQ(std::string(FontAt(0)->face), "Arial");
  EXPECT_EQ(Close(), 0);
}

TEST_F(SessionStartTest, StartLogTraceEndsTheStartUnshown) {
  Write("work/log.txt", "old run\r\n");
  EXPECT_EQ(Start(" /TRACE:272", 0x2 | 0x4), 121);  // 0x110
  EXPECT_EQ(Read("work/log.txt"), "0,ES\r\n") << "named anew, then the start line";
  EXPECT_EQ(g_events, (std::vector<uint16_t>{0x61})) << "no data access phase";
  EXPECT_TRUE(window_.boxes().empty());
  EXPECT_TRUE(window_.forms().empty());
  EXPECT_EQ(Close(), 0);
}

TEST_F(SessionStartTest, StartLogTraceKeepsTheCodeOfAFailedStep) {
  // No dictionary anywhere: the load fails with 164 before the trace set-up ends the start.
  EXPECT_EQ(Start(" /TRACE:272", 0x2), kErrFileNotFound);
  EXPECT_EQ(Read("work/log.txt"), "0,ES\r\n") << "the start line is written all the same";
  EXPECT_EQ(g_events, (std::vector<uint16_t>{0x21})) << "no data access phase";
  EXPECT_EQ(Close(), 0);
}

TEST_F(SessionStartTest, TheSessionIsWired) {
  command_line_ = kProgram;
  StartRequest request;
  request.command_line = command_line_;
  request.app_code = S(kAppCode);
  request.description = S(kAppDescription);
  request.wiring.commands = &RecordCommand;
  ASSERT_EQ(SessionStart(request), 0);
  EXPECT_NE(HookGet(kHookScriptRun), nullptr) << "EXEC$ reaches the script interpreter";
  EXPECT_NE(HookGet(kHookFieldRead), nullptr) << "field references reach the data layer";
  EXPECT_NE(HookGet(kHookFieldAssign), nullptr);
  EXPECT_NE(HookGet(kHookNameClass), nullptr);
  EXPECT_NE(HookGet(kHookSqlResultSlot), nullptr);
  EXPECT_EQ(ScriptSetCommandHandler(0, nullptr), &RecordCommand) << "the program's command handler";
  EXPECT_EQ(ErrorPending().code, 0) << "the missing font file leaves no error recorded";
  EXPECT_EQ(SessionClose(nullptr, 0), 0);
  EXPECT_EQ(HookGet(kHookScriptRun), nullptr) << "close empties the table";
}

TEST_F(SessionStartTest, StartupTraceShowsTheAboutBox) {
  ASSERT_EQ(Start(" /TRACE:256"), 0);  // 0x100
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_EQ(window_.boxes()[0].caption, "Acerca de");
  EXPECT_NE(window_.boxes()[0].text.find("Idioma: ES 2\r\n"), std::string::npos)
      << "the precision as extra text: " << window_.boxes()[0].text;
  EXPECT_EQ(g_events, (std::vector<uint16_t>{1, 2})) << "the start goes on";
  EXPECT_FALSE(Exists("work/log.txt"));
  EXPECT_EQ(Close(), 0);
}

TEST_F(SessionStartTest, CloseResult) {
  struct Case {
    const char* name;
    RuntimeError forced;
    RuntimeError closing;  // the callback's answer to the closing phase
    bool leak;
    RuntimeError expected;
  };
  const Case cases[] = {
      {"all well", 0, 0, false, 0},
      {"notice 127 is no process result", 0, 127, false, 0},
      {"the callback's error", 0, 164, false, 164},
      {"forced wins", 131, 164, false, 131},
      {"forced notice", 121, 164, false, 0},
      {"a leak at close", 0, 0, true, 178},
      {"the callback's error before a leak", 0, 164, true, 164},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Start(""), 0) << c.name;
    if (c.leak) {
      ASSERT_NE(MemAlloc(8, 10), nullptr);
    }
    g_answers[kEventClosing] = c.closing;
    EXPECT_EQ(Close(c.forced), c.expected) << c.name;
    EXPECT_FALSE(RuntimeIsOpen()) << c.name;
    g_answers[kEventClosing] = 0;
  }
}

// Against the real server: the application's callback runs the data access dialogue
// and then the pending update scripts.
class SqlUpdateTest : public AppSqlTest {
 protected:
  void SetUp() override {
    AppSqlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteDictionary("app");
    std::filesystem::create_directories(Native("data"));
  }
  // With `login`, the dialogue is answered with the test's server.
  RuntimeError Start(bool login = true) {
    if (login) QueueLogin();
    command_line_ = kProgram;
    StartRequest request;
    request.command_line = command_line_;
    request.app_code = S(kAppCode);
    request.description = S(kAppDescription);
    request.flags = kStartLoadDictionary;
    request.callback = &VeloraTransEvent;
    return SessionStart(request);
  }
  RuntimeError Close() { return SessionClose(&VeloraTransEvent, 0); }
  std::string Count(const std::string& table) {
    std::string n;
    return InDb("SELECT count(*) FROM " + table, &n) ? n : "<" + pg_.error() + ">";
  }
  std::string command_line_;
};

TEST_F(SqlUpdateTest, PendingScriptRunsOnceAndLeavesItsMarker) {
  ASSERT_TRUE(InDb("CREATE TABLE t (n integer)")) << pg_.error();
  Write("app/001_fill.sql", "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);");
  ASSERT_EQ(Start(), 0) << Str(ErrorDetailText());
  ASSERT_EQ(window_.forms().size(), 1u);
  EXPECT_EQ(window_.forms()[0].title, "Acceso a Datos");
  const std::string line = "/sqlupdate: " + MarkerInternal("001_fill.sql") + " error: " + Str(ErrorText(0));
  EXPECT_EQ(Read(Marker("001_fill.sql")), line);
  EXPECT_NE(Read("work/KZlog.txt").find(line), std::string::npos) << "the session log has the line too";
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(Count("t"), "2");

  // The marker is there: the next start runs nothing.
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(Count("t"), "2");
}

TEST_F(SqlUpdateTest, NoScriptsNoMarker) {
  Write("app/notes.txt", "not a script");
  ASSERT_EQ(Start(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(Native("data")));
  EXPECT_EQ(Close(), 0);
}

TEST_F(SqlUpdateTest, FailingScriptStopsTheRest) {
  Write("app/001_bad.sql", "SELEC 1");
  Write("app/002_good.sql", "CREATE TABLE t2 (n integer)");
  EXPECT_EQ(Start(), 162);
  const std::string marker = Read(Marker("001_bad.sql"));
  EXPECT_EQ(marker.rfind("/sqlupdate: " + MarkerInternal("001_bad.sql") + " error: ", 0), 0u) << marker;
  EXPECT_NE(marker.find("syntax error"), std::string::npos) << marker;
  EXPECT_FALSE(Exists(Marker("002_good.sql")));
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(Count("t2").front(), '<') << "the second script never ran";
}

TEST_F(SqlUpdateTest, UnwritableMarkerAfterASuccessfulRunIs131) {
  std::filesystem::remove_all(Native("data"));
  Write("app/001_make.sql", "CREATE TABLE t3 (n integer)");
  EXPECT_EQ(Start(), 131);
  EXPECT_EQ(Str(ErrorDetailText()), MarkerInternal("001_make.sql"));
  EXPECT_EQ(Close(), 0);
  EXPECT_EQ(Count("t3"), "0") << "the script itself ran";
}

TEST_F(SqlUpdateTest, SocketFolderServerGivesAPlainMarkerName) {
  const std::string socket = testing::PgTestServer::Env("VELORA_PGSOCKET");
  if (socket.empty()) {
    if (!testing::PgTestServer::Env("CI").empty()) FAIL() << "VELORA_PGSOCKET unset";
    GTEST_SKIP() << "no socket folder of the server";
  }
  Write("app/001_make.sql", "CREATE TABLE t4 (n integer)");
  window_.QueueFormValues({socket, db_, user_, "", "0"});
  ASSERT_EQ(Start(/*login=*/false), 0) << Str(ErrorDetailText());
  std::string name = socket;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  EXPECT_TRUE(Exists("data/" + name + "." + db_ + ".001_make.sql")) << name;
  EXPECT_EQ(Close(), 0);
}

TEST_F(SqlUpdateTest, ClosingPhaseClosesEveryConnection) {
  ASSERT_EQ(Start(), 0);
  ASSERT_TRUE(SlotConnected(0));
  ASSERT_EQ(SqlOpen(S(host_), S(db_), S(user_), S(""), 0), 0);
  ASSERT_TRUE(SlotConnected(1));
  EXPECT_EQ(Close(), 0);
  for (int s = 0; s < kSqlSlots; ++s) EXPECT_FALSE(SlotConnected(s)) << s;
}

}  // namespace
}  // namespace velora
