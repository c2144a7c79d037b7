#include "lang/builtin_system.h"

#include <stdlib.h>

#include <string>

#include "runtime/hooks.h"
#include "runtime/registers.h"
#include "runtime/strings.h"
#include "tests/lang/builtin_fixture.h"

namespace velora {
namespace {

using testing::BuiltinTest;
using testing::TempFolder;

class BuiltinSystemTest : public BuiltinTest {
 protected:
  std::string At(const std::string& name) const { return Lit(dir_.path() + "/" + name); }
  TempFolder dir_;
};

// --- EXEC$ -------------------------------------------------------------------------

TEST_F(BuiltinSystemTest, ExecRunsAFileOfExpressions) {
  dir_.Write("calc.txt", "A=1\r\nB=A+2\r\nC$='line'\r\n\r\n");
  dir_.Write("empty.txt", "");
  dir_.Write("bad.txt", "D=1\n'a'*2\nE=1");
  EXPECT_EQ(Eval("EXEC$(" + At("calc.txt") + ")"), "\"\"");
  EXPECT_EQ(Eval("B"), "3");
  EXPECT_EQ(Eval("C$"), "\"line\"");
  // An empty second argument is no script file.
  EXPECT_EQ(Eval("B=0;EXEC$(" + At("calc.txt") + ";'');B"), "3");
  // A bare name is looked for in the default folder.
  ASSERT_EQ(RegWrite(kRegSession, kSlotDefaultFolder, StrLit(dir_.path())), 0);
  EXPECT_EQ(Eval("B=0;EXEC$('calc.txt');B"), "3");
  // The file must exist and hold something; its first failure is the call's.
  std::string missing = dir_.path() + "/none.txt";  // as an internal path
  for (char& c : missing) c = c == '/' ? '\\' : c;
  EXPECT_EQ(Eval("EXEC$('none.txt')"), "error 164: " + missing + "\r\nEXEC$('none.txt')");
  EXPECT_EQ(Eval("EXEC$('empty.txt')").substr(0, 10), "error 164:");
  EXPECT_EQ(Eval("EXEC$('bad.txt')").substr(0, 10), "error 147:");
  EXPECT_EQ(Eval("D+E"), "1");
}

// The script interpreter's stand-in: what it was asked, and what it leaves.
struct ScriptCall {
  std::string entry;
  std::string file;
  uint16_t flags = 0;
  int calls = 0;
};
ScriptCall g_script;
RuntimeError g_script_result = 0;
const char* g_script_value = "done";

RuntimeError FakeScriptRun(StrDesc entry, StrDesc file, uint16_t flags) {
  g_script.entry = std::string(entry.view());
  g_script.file = std::string(file.view());
  g_script.flags = flags;
  ++g_script.calls;
  if (g_script_value != nullptr && (flags & kScriptKeepResult) != 0) {
    if (RuntimeError e = RegPush(kRegScriptResult, StrLit(g_script_value))) return e;
  }
  return g_script_result;
}

TEST_F(BuiltinSystemTest, ExecRunsAnEntryPointThroughTheScriptHook) {
  EXPECT_EQ(Eval("EXEC$('MAIN';'proc.prx')"), "error 148: EXEC$('MAIN';'proc.prx')");
  HookInstall(kHookScriptRun, FakeScriptRun);
  g_script = ScriptCall{};
  ASSERT_EQ(RegPush(kRegScriptResult, StrLit("older")), 0);
  EXPECT_EQ(Eval("EXEC$('MAIN';'proc.prx')"), "\"done\"");
  EXPECT_EQ(g_script.entry, "MAIN");
  EXPECT_EQ(g_script.file, "proc.prx");
  EXPECT_EQ(g_script.flags, kScriptKeepResult);
  EXPECT_EQ(std::string(RegPeek(kRegScriptResult).view()), "older");  // its value was taken
  // A name with an extension and no script file is a file of expressions.
  EXPECT_EQ(Eval("EXEC$('x.prx')").substr(0, 10), "error 164:");
  EXPECT_EQ(g_script.calls, 1);
  // Without a script file the entry is looked for among the loaded scripts.
  EXPECT_EQ(Eval("EXEC$('MAIN')"), "\"done\"");
  EXPECT_EQ(g_script.file, "");
  // A script that leaves nothing gives the empty string; a failure is the call's, and
  // what it left is dropped.
  g_script_value = nullptr;
  EXPECT_EQ(Eval("EXEC$('MAIN')"), "\"\"");
  g_script_value = "partial";
  g_script_result = 132;
  EXPECT_EQ(Eval("EXEC$('MAIN')"), "error 132: EXEC$('MAIN')");
  EXPECT_EQ(RegCount(kRegScriptResult), 1);
  g_script_result = 0;
  g_script_value = "done";
}

// --- ENVRON$ ----------------------------------------------------------------------

TEST_F(BuiltinSystemTest, EnvironReadsParametersThenTheEnvironment) {
  ASSERT_EQ(RegWrite(kRegSession, kSlotCommandLine, StrLit("velora /APNAME=KZ /VELORA_TEST_BOTH='ana b' /N:5")), 0);
  ASSERT_EQ(RegWrite(kRegSession, kSlotLanguage, StrLit("ES")), 0);
  ASSERT_EQ(setenv("VELORA_TEST_ENVRON", "from env", 1), 0);
  ASSERT_EQ(setenv("VELORA_TEST_BOTH", "not this one", 1), 0);
  unsetenv("VELORA_TEST_UNSET");
  struct Case {
    const char* name;
    const char* expr;
    const char* expected;
  } cases[] = {
      {"a parameter", "ENVRON$('APNAME')", "\"KZ\""},
      {"unquoted, and before the environment", "ENVRON$('VELORA_TEST_BOTH')", "\"ana b\""},
      {"with a colon", "ENVRON$('N';1)", "\"5\""},
      {"the environment when there is no parameter", "ENVRON$('VELORA_TEST_ENVRON')", "\"from env\""},
      {"neither", "ENVRON$('VELORA_TEST_UNSET')", "\"\""},
      {"a slot of 2 or more is the slot", "ENVRON$('ignored';4)", "\"ES\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.name;
  // Slot 0 is read the same way.
  ASSERT_EQ(RegWrite(kRegSession, 0, StrLit("N=7")), 0);
  EXPECT_EQ(Eval("ENVRON$('N';0)"), "\"7\"");
  ASSERT_EQ(RegWrite(kRegSession, 0, StrLit("")), 0);
  unsetenv("VELORA_TEST_ENVRON");
  unsetenv("VELORA_TEST_BOTH");
}

// --- MACRO$ ----------------------------------------------------------------------------

TEST_F(BuiltinSystemTest, MacroFlags) {
  ASSERT_EQ(setenv("VELORA_TEST_MACRO", "env value", 1), 0);
  struct Case {
    const char* name;
    const char* expr;
    const char* expected;
  } cases[] = {
      {"evaluated brackets", "N=4;MACRO$(\"n=[N*2] s=['a'+'b']\")", "\"n=8 s=ab\""},
      {"quoted values", "MACRO$('x=[1+1]';32)", "\"x='2'\""},
      {"double quotes preferred", "MACRO$('x=[1+1]';96)", "\"x=\"2\"\""},
      {"kept blanks", "MACRO$(\"['  a ']\";2)", "\"  a \""},
      {"trimmed blanks", "MACRO$(\"['  a ']\")", "\"a\""},
      {"parameters first", "MACRO$('[P]/[VELORA_TEST_MACRO]';4;'P=par')", "\"PAR/env value\""},
      {"then evaluated", "MACRO$('[1+2]+1';8)", "\"4\""},
      {"an empty value is only a notice", "MACRO$(\"[''] ok\";512)", "\" ok\""},
      {"names ending in % are not evaluated", "MACRO$('a[X%]b')", "\"ab\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expr), c.expected) << c.name;
  unsetenv("VELORA_TEST_MACRO");
}

// --- _$ on the argument stack --------------------------------------------------------

TEST_F(BuiltinSystemTest, RegisterDropsKeepTheArgumentsOfOuterCalls) {
  // INDEXOF's first argument is on the argument stack while its second is evaluated.
  EXPECT_EQ(Eval("INDEXOF('abc';_$(35;-9)+'c')"), "2");
  EXPECT_EQ(Eval("_$(35;0;'pushed')"), "\"pushed\"");
}

}  // namespace
}  // namespace velora
