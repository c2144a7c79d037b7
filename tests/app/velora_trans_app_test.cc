/*
 * Drives CVeloraTransApp::InitInstance with stub hook and console functions that record their
 * effects in file-level globals: how often the console ran, and whether the app-hooks flag was set
 * while it ran. The tests check which start-ups reach the console, what the window shows, the
 * default font, and that the runtime is closed afterwards. Because the globals outlive a test,
 * each fixture's SetUp resets them.
 */
#include "app/velora_trans_app.h"

#include <string>

#include "app/session_start.h"
#include "runtime/fonts.h"
#include "runtime/variables.h"
#include "tests/app/app_fixture.h"

namespace velora {
namespace {

using testing::AppSessionTest;
using testing::AppSqlTest;
using testing::kProgram;

int g_console_runs = 0;
bool g_hooks_flag_seen = false;
RuntimeError g_hooks_result = 0;

void Console() {
  ++g_console_runs;
  // The flag is sampled while the console runs, so it records the state the hooks left behind.
  g_hooks_flag_seen = VarIntTest(kSysAuxStat, kAuxAppHooks);
}
// Returns g_hooks_result, so a test can make hook registration fail with any code.
RuntimeError RegisterHooks() { return g_hooks_result; }

void ResetCounters() {
  g_console_runs = 0;
  g_hooks_flag_seen = false;
  g_hooks_result = 0;
}

int RunApp(const std::string& options) {
  // The options are appended to kProgram to form the command line the app reads.
  CVeloraTransApp app(std::string(kProgram) + options);
  app.set_register_hooks(&RegisterHooks);
  app.set_run_console(&Console);
  return app.InitInstance();
}

class VeloraTransAppTest : public AppSessionTest {
 protected:
  void SetUp() override {
    AppSessionTest::SetUp();
    ResetCounters();
  }
};

TEST_F(VeloraTransAppTest, StartLogTraceClosesWithoutTheConsole) {
  WriteDictionary("app");
  // With /TRACE:272 the app returns 0 without running the console and without showing a box or
  // form, yet the first font is still set up.
  EXPECT_EQ(RunApp(" /TRACE:272"), 0);
  EXPECT_EQ(g_console_runs, 0);
  EXPECT_TRUE(window_.boxes().empty()) << "121 is not shown";
  EXPECT_TRUE(window_.forms().empty());
  ASSERT_GE(FontCount(), 1u);
  EXPECT_EQ(FontAt(0)->height, 18);
  EXPECT_EQ(FontAt(0)->width, 8);
  EXPECT_EQ(FontAt(0)->weight, 400);
  EXPECT_EQ(std::string(FontAt(0)->face), "Courier New");
  EXPECT_FALSE(RuntimeIsOpen());
}

TEST_F(VeloraTransAppTest, FailedStartIsShownThenClosed) {
  // No dictionary anywhere: 164.
  EXPECT_EQ(RunApp(""), 0) << "the close decides the result";
  EXPECT_EQ(g_console_runs, 0);
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_EQ(window_.boxes()[0].kind, 3) << "an error box";
  EXPECT_NE(window_.boxes()[0].text.find("KZDICC.DAT"), std::string::npos) << window_.boxes()[0].text;
  EXPECT_FALSE(RuntimeIsOpen());
}

class VeloraTransAppSqlTest : public AppSqlTest {
 protected:
  void SetUp() override {
    AppSqlTest::SetUp();
    ResetCounters();
    WriteDictionary("app");
  }
};

TEST_F(VeloraTransAppSqlTest, ConsoleRunsAfterTheHooks) {
  QueueLogin();
  EXPECT_EQ(RunApp(""), 0);
  EXPECT_EQ(g_console_runs, 1);
  EXPECT_TRUE(g_hooks_flag_seen);
  EXPECT_EQ(window_.forms().size(), 1u) << "the data access dialogue";
  EXPECT_TRUE(window_.boxes().empty());
  // After the run, no SQL slot is left connected.
  for (int s = 0; s < kSqlSlots; ++s) EXPECT_FALSE(SlotConnected(s)) << s;
}

TEST_F(VeloraTransAppSqlTest, FailedHooksSkipTheConsole) {
  g_hooks_result = 163;
  QueueLogin();
  // Even when the hooks fail with 163, the app returns 0, skips the console and shows no box.
  EXPECT_EQ(RunApp(""), 0) << "the hooks' code is not kept";
  EXPECT_EQ(g_console_runs, 0);
  EXPECT_TRUE(window_.boxes().empty());
}

}  // namespace
}  // namespace velora
