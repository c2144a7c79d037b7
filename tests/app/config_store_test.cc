/*
 * Tests loading and storing the configuration: reading values and list items, and reloading in
 * place. A file that exists but cannot be used keeps the configuration loaded before; a missing
 * one brings a question box. Also covered are the per-process terminal list, the six-character
 * counters file of each terminal, the user-variable files run before the configuration, and the
 * reset that renames the file to a timestamped backup. The base fixture sets the default folder
 * and application code and writes an empty KZCLCFIX.DAT, the user variable file that must exist.
 */
#include "app/config_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "lang/expr.h"
#include "runtime/errors.h"
#include "runtime/os_env.h"
#include "runtime/params.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "tests/app/config_test_support.h"

namespace velora {
namespace {

class ConfigStoreTest : public testing::ConfigTest {
 protected:
  // Two terminals whose exchange folders are "t1" and "t2" inside the test folder.
  void WriteTerminals(const std::string& options) {
    // The third name holds a comma inside double quotes, so it stays one item. `options` goes into
    // TERMINAL_OPTIONS$ as written.
    WriteConfig("TERMINAL_TEXT$='Norte,Sur,\"Este, 3\"'\r\n"
                "TERMINAL_VALUE$='" + folder_ + "\\t1," + folder_ + "\\t2," + folder_ + "\\t3'\r\n"
                "TERMINAL_OPTIONS$=\"" + options + "\"\r\n");
    // Only t1 is created. Terminals 2 and 3 point at folders that do not exist, which the counters
    // tests rely on.
    ASSERT_EQ(mkdir((dir_.path() + "/t1").c_str(), 0700), 0);
  }
  // Runs `expr` through the expression engine and returns its string result, converted before the
  // scratch scope ends.
  static std::string Eval(const char* expr) {
    ScratchScope scope;
    return Str(ExprString(StrLit(expr)));
  }
};

TEST_F(ConfigStoreTest, LoadReadsValuesAndItems) {
  // PROCESS_VALUE$ is double-quoted around single-quoted items, so the commas inside
  // 'CONNECT,PED.TXT;1' do not split it. NAME$ appears twice.
  WriteConfig("PROCESS_TEXT$='Pedidos,Clientes'\r\n"
              "PROCESS_VALUE$=\"'CONNECT,PED.TXT;1','CLI.TXT;3'\"\r\n"
              "NAME$=first\r\n"
              "NAME$=second\r\n");
  ASSERT_EQ(LoadConfiguration(), 0);
  EXPECT_TRUE(ConfigLoaded());
  EXPECT_EQ(Value("NAME$"), "first");  // the earlier line wins
  EXPECT_EQ(Value("ABSENT$"), "");
  ScratchScope scope;
  EXPECT_EQ(Str(ConfigItem(kCfgProcessText, 2)), "Clientes");
  EXPECT_EQ(Str(ConfigItem(kCfgProcessValue, 1)), "CONNECT,PED.TXT;1");  // its quotes removed
  // Out-of-range item 3, an absent list, and key 0 all read as "".
  EXPECT_EQ(Str(ConfigItem(kCfgProcessText, 3)), "");
  EXPECT_EQ(Str(ConfigItem(kCfgTerminalText, 1)), "");
  EXPECT_EQ(Str(ConfigItem(0, 1)), "");
}

TEST_F(ConfigStoreTest, ReloadReplacesTheConfigurationOnTheStack) {
  WriteConfig("NAME$=old\r\n");
  ASSERT_EQ(LoadConfiguration(), 0);
  WriteConfig("NAME$=new\r\n");
  ASSERT_EQ(LoadConfiguration(), 0);
  EXPECT_EQ(Value("NAME$"), "new");
  // A reload replaces the loaded configuration rather than pushing a second one, so the stack
  // still holds one entry.
  EXPECT_EQ(RegCount(kRegParameters), 1);
}

// A file that exists but cannot be used leaves the configuration loaded before in
// place, on the stack and on disk.
TEST_F(ConfigStoreTest, BadConfigurationKeepsTheOldOne) {
  const struct {
    const char* row;
    const char* text;
    RuntimeError error;
    const char* names;        // the file the detail names
    const char* detail_ends;  // the line it points at
  } cases[] = {
      {"unbalanced_quotes", "NAME$='open\r\nOTHER$=x\r\n", 163, "", "KZDorazAzev.cfg:1"},
      {"quote_left_open_after_closed_ones", "A$='x:y'\r\n\r\nB$=\"a\r\nC$='it''s'\r\n", 163, "",
       "KZDorazAzev.cfg:3"},
      {"missing_include", "NAME$=x\r\n#include\tKZMISSING.INC\r\n", 164, "KZMISSING.INC", "KZDorazAzev.cfg:2"},
      {"unreadable_include", "NAME$=x\r\n#include\tKZFOLDER.INC\r\n", 131, "KZFOLDER.INC",
       "KZDorazAzev.cfg:2"},
  };
  // A folder named as the include exists but cannot be read as a file, which gives the 131 case.
  ASSERT_EQ(mkdir((dir_.path() + "/KZFOLDER.INC").c_str(), 0700), 0);
  for (const auto& c : cases) {
    WriteConfig("NAME$=old\r\n");
    ASSERT_EQ(LoadConfiguration(), 0) << c.row;
    WriteConfig(c.text);
    // Cleared so the detail checked is the one this load wrote.
    ErrorDetailClear();
    EXPECT_EQ(LoadConfiguration(), c.error) << c.row;
    const std::string detail = Str(ErrorDetailText());
    EXPECT_TRUE(detail.ends_with(std::string("/") + c.detail_ends)) << c.row << ": " << detail;
    EXPECT_NE(detail.find(c.names), std::string::npos) << c.row << ": " << detail;
    EXPECT_EQ(Value("NAME$"), "old") << c.row;
    EXPECT_EQ(RegCount(kRegParameters), 1) << c.row;
    EXPECT_TRUE(window_.boxes().empty()) << c.row << ": no assistant for a file that exists";
    // Pops the configuration loaded at the start of this case, so the next case begins from
    // nothing loaded.
    UnloadConfiguration();
  }
}

TEST_F(ConfigStoreTest, MissingConfigurationDeclinedLeavesNothingLoaded) {
  WriteConfig("NAME$=old\r\n");
  ASSERT_EQ(LoadConfiguration(), 0);
  // With the file gone, the next load asks a yes/no question instead of failing quietly.
  ASSERT_EQ(::remove((dir_.path() + "/" + kConfig).c_str()), 0);
  window_.QueueAnswer(MessageAnswer::kNo);
  // Declining returns 122 and also drops the configuration that was loaded before.
  EXPECT_EQ(LoadConfiguration(), 122);
  EXPECT_FALSE(ConfigLoaded());
  ASSERT_EQ(window_.boxes().size(), 1u);
  EXPECT_EQ(window_.boxes()[0].text, Message("1005"));
  EXPECT_EQ(window_.boxes()[0].buttons, MessageButtons::kYesNo);
}

TEST_F(ConfigStoreTest, TerminalListFollowsTheOptions) {
  // Norte: processes 1 and 3; Sur: every process; "Este, 3": process 2.
  WriteTerminals("1;3,,2");
  ASSERT_EQ(LoadConfiguration(), 0);
  const struct {
    uint16_t process;
    const char* list;
  } cases[] = {
      {0, "Norte,Sur,\"Este, 3\""},
      {1, "Norte,Sur"},
      {2, "Sur,\"Este, 3\""},
      {3, "Norte,Sur"},
      {4, "Sur"},
  };
  for (const auto& c : cases) {
    ScratchScope scope;
    // A name that held a comma is written back in its double quotes, so the list still splits
    // correctly.
    EXPECT_EQ(Str(TerminalList(c.process)), c.list) << "process " << c.process;
  }
}

TEST_F(ConfigStoreTest, TerminalFolderExpandsReferences) {
  // %APPPATH_DEFAULT% expands to the default folder the fixture wrote into the session register,
  // which is `folder_`.
  WriteConfig("TERMINAL_VALUE$='%APPPATH_DEFAULT%\\out'\r\n");
  ASSERT_EQ(LoadConfiguration(), 0);
  ScratchScope scope;
  EXPECT_EQ(Str(TerminalFolder(1)), folder_ + "\\out");
}

// The file is cut into six-character fields, each trimmed and joined with commas. 14 bytes give 6
// + 6 + 2, so the last field is "ab". "1 2   " is a single field: its trailing blanks go and its
// inner blank stays.
TEST_F(ConfigStoreTest, ReadCountersCutsSixCharacterFields) {
  WriteTerminals("");
  ASSERT_EQ(LoadConfiguration(), 0);
  const struct {
    const char* row;
    const char* bytes;  // nullptr: no file
    const char* counters;
  } cases[] = {
      {"missing", nullptr, ""},
      {"empty", "", ""},
      {"two_fields", "    42   107", "42,107"},
      {"fourteen_bytes", "     1    22ab", "1,22,ab"},
      {"no_trailing_trim_of_inner_blanks", "1 2   ", "1 2"},
  };
  for (const auto& c : cases) {
    ::remove((dir_.path() + "/t1/LASTNUMS.DAT").c_str());
    if (c.bytes != nullptr) dir_.Write("t1/LASTNUMS.DAT", c.bytes);
    ScratchScope scope;
    EXPECT_EQ(Str(ReadCounters(1)), c.counters) << c.row;
  }
}

TEST_F(ConfigStoreTest, UnreadableCountersFileIsAnError) {
  WriteTerminals("");
  ASSERT_EQ(LoadConfiguration(), 0);
  // A folder at the counters path makes the read fail with 131. The error is carried in the
  // returned descriptor, not a return code.
  ASSERT_EQ(mkdir((dir_.path() + "/t1/LASTNUMS.DAT").c_str(), 0700), 0);
  {
    ScratchScope scope;
    const StrDesc got = ReadCounters(1);
    EXPECT_EQ(StrErrorOf(got), 131);
    EXPECT_TRUE(Str(ErrorDetailText()).ends_with("LASTNUMS.DAT"));
  }
  // The failed read leaves the loaded configuration and the stack untouched.
  EXPECT_EQ(Value("TERMINAL_OPTIONS$"), "");
  EXPECT_EQ(RegCount(kRegParameters), 1);
  EXPECT_EQ(WriteCounters(1, S("1,2")), kErrAnonymous);
}

// Each counter is right-aligned in six characters; "42, 7" gives "    42" and "     7". The write
// overwrites from the start without truncating, so an 18-byte file keeps its third field "000003".
TEST_F(ConfigStoreTest, WriteCountersOverwritesWithoutTruncating) {
  WriteTerminals("");
  ASSERT_EQ(LoadConfiguration(), 0);
  const struct {
    const char* row;
    const char* before;  // nullptr: no file
    const char* counters;
    const char* after;
  } cases[] = {
      {"new_file", nullptr, "42", "    42"},
      {"two_counters", nullptr, "42, 7", "    42     7"},
      {"six_digits", "", "123456", "123456"},
      {"longer_file_kept", "000001000002000003", "42,7", "    42     7000003"},
  };
  for (const auto& c : cases) {
    ::remove((dir_.path() + "/t1/LASTNUMS.DAT").c_str());
    if (c.before != nullptr) dir_.Write("t1/LASTNUMS.DAT", c.before);
    EXPECT_EQ(WriteCounters(1, S(c.counters)), 0) << c.row;
    EXPECT_EQ(dir_.Read("t1/LASTNUMS.DAT"), c.after) << c.row;
  }
  ScratchScope scope;
  // The kept third field reads back with its leading zeros, because only blanks are trimmed.
  EXPECT_EQ(Str(ReadCounters(1)), "42,7,000003");
  // Terminal 2's folder does not exist: the file cannot be written.
  EXPECT_EQ(WriteCounters(2, S("1")), kErrAnonymous);
}

TEST_F(ConfigStoreTest, UserVariableFilesRunInOrderBeforeTheConfiguration) {
  // Run order is KZCLCUSR.DAT, KZCLCFIX.DAT, QVCLCUSR.DAT. B# goes 1 → 2 → 20, and C$ uses A$ set
  // by the first file. KZLANGVARS.DAT binds names to message codes with '=' or ','; blank lines
  // and ';' lines are skipped.
  dir_.Write("KZCLCUSR.DAT", "A$='usr'\r\nB#=1");
  dir_.Write("KZCLCFIX.DAT", "B#=B#+1;C$=A$+'fix'");
  dir_.Write("QVCLCUSR.DAT", "B#=B#*10\n");
  dir_.Write("KZLANGVARS.DAT", "TITLE$=0049\r\n\r\n; comment\r\nNONE$ , 0007\r\n");
  WriteConfig("NAME$=x\r\n");
  ASSERT_EQ(LoadConfiguration(), 0);
  EXPECT_EQ(Eval("C$"), "usrfix");
  EXPECT_EQ(Eval("B#"), "20");
  EXPECT_EQ(Eval("TITLE$"), Message("0049"));
  EXPECT_EQ(Eval("NONE$"), Message("0007"));
  // Loaded once: a reload pops the configuration and runs no file again.
  ASSERT_EQ(LoadConfiguration(), 0);
  EXPECT_EQ(Eval("B#"), "20");
}

TEST_F(ConfigStoreTest, UserVariableErrors) {
  const struct {
    const char* row;
    const char* fix;       // nullptr: KZCLCFIX.DAT missing
    const char* langvars;  // nullptr: no language variables file
    RuntimeError error;
    const char* detail_ends;
  } cases[] = {
      {"level_one_missing", nullptr, nullptr, 164, "KZCLCFIX.DAT"},
      {"level_one_empty_is_there", "", nullptr, 0, ""},
      {"language_line_without_code", "", "; remark\r\nTITLE$\r\n", 163, "TITLE$\r\n*KZLANGVARS.DAT:2"},
      {"user_variable_error", "A=1\r\nB='x'*2\r\n", nullptr, 147, "2\r\n*KZCLCFIX.DAT:2"},
  };
  for (const auto& c : cases) {
    ::remove((dir_.path() + "/KZCLCFIX.DAT").c_str());
    ::remove((dir_.path() + "/KZLANGVARS.DAT").c_str());
    if (c.fix != nullptr) dir_.Write("KZCLCFIX.DAT", c.fix);
    if (c.langvars != nullptr) dir_.Write("KZLANGVARS.DAT", c.langvars);
    ErrorDetailClear();
    EXPECT_EQ(LoadUserVariables(), c.error) << c.row;
    // '*' stands for the folder, in its native form.
    std::string ends = c.detail_ends;
    // `ErrorDetailText()` gives the folder in native form, so the expected suffix is built from
    // `dir_.path()`.
    if (const size_t star = ends.find('*'); star != std::string::npos) ends.replace(star, 1, dir_.path() + "/");
    EXPECT_TRUE(Str(ErrorDetailText()).ends_with(ends)) << c.row << ": " << Str(ErrorDetailText());
    // The line-queue register is left empty whether the load succeeded or not.
    EXPECT_EQ(RegCount(kRegLineQueue), 0) << c.row;
  }
  // The load stops at the error: no configuration is read.
  ::remove((dir_.path() + "/KZCLCFIX.DAT").c_str());
  WriteConfig("NAME$=x\r\n");
  // LoadConfiguration runs the user variables first in this test, so the missing KZCLCFIX.DAT
  // fails it with the same 164.
  EXPECT_EQ(LoadConfiguration(), 164);
  EXPECT_FALSE(ConfigLoaded());
}

TEST_F(ConfigStoreTest, ResetKeepsADatedBackup) {
  OsSetClock([]() -> int64_t { return 1706706309; });  // 2024-01-31 13:05:09 UTC
  // TZ is pinned so the local time used in the backup name matches the UTC clock above.
  testing::ScopedEnv tz("TZ", "UTC0");
  WriteConfig("NAME$=old\r\n");
  ASSERT_EQ(LoadConfiguration(), 0);

  window_.QueueAnswer(MessageAnswer::kNo);
  // Declining the first question returns 122 and keeps the file and the loaded values.
  EXPECT_EQ(ResetConfiguration(), 122);
  EXPECT_TRUE(Exists(kConfig));
  EXPECT_EQ(Value("NAME$"), "old");

  window_.QueueAnswer(MessageAnswer::kYes);  // "1007": reset
  window_.QueueAnswer(MessageAnswer::kNo);   // "1005": no assistant
  // After the reset the missing-file question follows. Declining it leaves nothing loaded, and the
  // old file is renamed to its base name plus the 14-digit timestamp.
  EXPECT_EQ(ResetConfiguration(), 122);
  OsSetClock(nullptr);
  EXPECT_FALSE(Exists(kConfig));
  EXPECT_EQ(dir_.Read("KZDorazAzev20240131130509.cfg"), "NAME$=old\r\n");
  EXPECT_FALSE(ConfigLoaded());
  // Three boxes in all: the declined reset, then the reset question and the missing-file question.
  ASSERT_EQ(window_.boxes().size(), 3u);
  EXPECT_EQ(window_.boxes()[1].text, Message("1007"));
  EXPECT_EQ(window_.boxes()[2].text, Message("1005"));
}

// Resets within one second: each backup takes the next free name, none is replaced.
TEST_F(ConfigStoreTest, ResetsInOneSecondKeepEveryBackup) {
  OsSetClock([]() -> int64_t { return 1706706309; });
  testing::ScopedEnv tz("TZ", "UTC0");
  // No load is needed before a reset. Each pass writes a new file that the reset then renames.
  for (const char* text : {"NAME$=first\r\n", "NAME$=second\r\n", "NAME$=third\r\n"}) {
    WriteConfig(text);
    window_.QueueAnswer(MessageAnswer::kYes);  // "1007": reset
    window_.QueueAnswer(MessageAnswer::kNo);   // "1005": no assistant
    EXPECT_EQ(ResetConfiguration(), 122);
  }
  OsSetClock(nullptr);
  EXPECT_EQ(dir_.Read("KZDorazAzev20240131130509.cfg"), "NAME$=first\r\n");
  EXPECT_EQ(dir_.Read("KZDorazAzev20240131130509-1.cfg"), "NAME$=second\r\n");
  EXPECT_EQ(dir_.Read("KZDorazAzev20240131130509-2.cfg"), "NAME$=third\r\n");
  EXPECT_FALSE(Exists(kConfig));
}

// A terminal without a folder has no counters file: refused, naming the terminal,
// and nothing lands in the current folder. A link planted as the counters file is
// refused, its target untouched.
TEST_F(ConfigStoreTest, CountersRefuseAMissingFolderAndALink) {
  // The first TERMINAL_VALUE$ item is empty, so Norte has no folder; Sur uses t2.
  WriteConfig("TERMINAL_TEXT$='Norte,Sur'\r\nTERMINAL_VALUE$='," + folder_ + "\\t2'\r\n");
  ASSERT_EQ(mkdir((dir_.path() + "/t2").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir_.path() + "/cwd").c_str(), 0700), 0);
  ASSERT_EQ(LoadConfiguration(), 0);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Switching to an empty folder shows any counters file that would be resolved against the
  // current folder.
  ASSERT_EQ(::chdir((dir_.path() + "/cwd").c_str()), 0);
  // The refusal names the terminal in the error detail, because there is no path to name.
  EXPECT_EQ(WriteCounters(1, S("5")), 163);
  EXPECT_NE(Str(ErrorDetailText()).find("Norte"), std::string::npos) << Str(ErrorDetailText());
  ErrorDetailClear();
  {
    ScratchScope scope;
    EXPECT_EQ(StrErrorOf(ReadCounters(1)), 163);
  }
  ErrorDetailClear();
  EXPECT_FALSE(Exists("cwd/LASTNUMS.DAT"));
  ASSERT_EQ(::chdir(cwd), 0);

  dir_.Write("victim", "precious");
  // The counters path is a symlink to another file; the write must fail and leave its target's
  // content as it was.
  ASSERT_EQ(::symlink((dir_.path() + "/victim").c_str(), (dir_.path() + "/t2/LASTNUMS.DAT").c_str()), 0);
  EXPECT_EQ(WriteCounters(2, S("5")), kErrAnonymous);
  EXPECT_TRUE(Str(ErrorDetailText()).ends_with("LASTNUMS.DAT"));
  ErrorDetailClear();
  EXPECT_EQ(dir_.Read("victim"), "precious");
}

}  // namespace
}  // namespace velora
